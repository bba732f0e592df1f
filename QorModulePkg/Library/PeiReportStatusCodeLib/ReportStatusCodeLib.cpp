// Status-code reporting for early-phase modules: through the ReportStatusCode PEI service, which
// the foundation routes to the status-code PPI; before that PPI exists, through the hook.
#include <PiPei.h>
#include <Guid/CallerId.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>

namespace {

// The stack record: a 20-byte header and at most 492 bytes of data.
constexpr UINTN kStackRecordSize = 512;
constexpr UINTN kStackRecordDataSize = kStackRecordSize - sizeof(EFI_STATUS_CODE_DATA);
// Callers depend on this limit, so a change in the header's size stops the build here.
static_assert(kStackRecordDataSize == 492, "stack record holds 492 data bytes");

BOOLEAN KindEnabled(EFI_STATUS_CODE_TYPE Type) {
  // Only the kind bits decide; the severity bits of Type play no part. A kind not listed below is
  // never reported.
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      return IsProgressCodeEnabled();
    case EFI_ERROR_CODE:
      return IsErrorCodeEnabled();
    case EFI_DEBUG_CODE:
      return IsDebugCodeReportEnabled();
    default:
      return FALSE;
  }
}

}  // namespace

BOOLEAN EFIAPI IsProgressCodeEnabled(VOID) {
  // The mask is a fixed PCD, so the answer is settled when the module is built.
  return (FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_PROGRESS_CODE_ENABLED) != 0;
}

BOOLEAN EFIAPI IsErrorCodeEnabled(VOID) {
  return (FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_ERROR_CODE_ENABLED) != 0;
}

BOOLEAN EFIAPI IsDebugCodeReportEnabled(VOID) {
  return (FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_DEBUG_CODE_ENABLED) != 0;
}

EFI_STATUS EFIAPI InternalReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           CONST EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  // The filter comes first, so a disabled kind reaches neither the PEI service nor the hook, and
  // the caller gets EFI_UNSUPPORTED.
  if (!KindEnabled(Type)) {
    return EFI_UNSUPPORTED;
  }
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  EFI_STATUS Status = (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
  // Only this status leads to the hook; any other result of the service goes back to the caller
  // unchanged.
  if (Status == EFI_NOT_AVAILABLE_YET) {
    // No status-code PPI yet: the hook takes the code.
    Status = OemStatusCodeHookInit();
    // If the hook cannot be initialised, its error is returned in place of EFI_NOT_AVAILABLE_YET.
    if (!EFI_ERROR (Status)) {
      return OemStatusCodeHookReport(Type, Value, Instance, CallerId, Data);
    }
  }
  return Status;
}

EFI_STATUS EFIAPI ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return InternalReportStatusCode(Type, Value, 0, &gEfiCallerIdGuid, NULL);
}

// Early-phase stacks are small and pool is never given back: the record always lives on the
// stack, which bounds the data to 492 bytes.
EFI_STATUS EFIAPI ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           CONST EFI_GUID *CallerId, CONST EFI_GUID *ExtendedDataGuid,
                                           CONST VOID *ExtendedData, UINTN ExtendedDataSize) {
  // Data and size must be given together or left out together. Both may be absent, which sends a
  // record with a header only.
  ASSERT (!((ExtendedData == NULL) && (ExtendedDataSize != 0)));
  ASSERT (!((ExtendedData != NULL) && (ExtendedDataSize == 0)));
  // This must come before the copy and the UINT16 casts: 492 bytes fill the buffer exactly, and
  // 493 would run past it.
  if (ExtendedDataSize > kStackRecordDataSize) {
    DEBUG ((DEBUG_ERROR, "Status code extended data is too large to be reported!\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  // UINT64 elements give the record 8-byte alignment; 64 of them make the 512 bytes. The record is
  // gone when this method returns, so a receiver that needs it later must copy it.
  UINT64 Buffer[kStackRecordSize / sizeof(UINT64)];
  auto *Record = (EFI_STATUS_CODE_DATA *) Buffer;
  Record->HeaderSize = (UINT16) sizeof(EFI_STATUS_CODE_DATA);
  Record->Size = (UINT16) ExtendedDataSize;
  CopyGuid(&Record->Type, ExtendedDataGuid != NULL ? ExtendedDataGuid : &gEfiStatusCodeSpecificDataGuid);
  if (ExtendedData != NULL && ExtendedDataSize != 0) {
    // The data follows the header directly, from byte 20 of the buffer.
    CopyMem(Record + 1, ExtendedData, ExtendedDataSize);
  }
  return InternalReportStatusCode(Type, Value, Instance, CallerId != NULL ? CallerId : &gEfiCallerIdGuid, Record);
}

EFI_STATUS EFIAPI ReportStatusCodeExtended(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                           CONST VOID *ExtendedData, UINTN ExtendedDataSize) {
  ASSERT (ExtendedData != NULL);
  ASSERT (ExtendedDataSize != 0);
  // The two NULLs select this module's caller GUID and the specific-data type.
  return ReportStatusCodeWithData(Type, Value, 0, NULL, NULL, ExtendedData, ExtendedDataSize);
}
