// Status-code reporting for DXE images, through the status-code protocol. The protocol comes from
// outside this system and may appear late: the lookup is retried at every report until it
// succeeds, and never repeated after.
#include <Uefi.h>
#include <Guid/CallerId.h>
#include <Protocol/StatusCode.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

EFI_STATUS_CODE_PROTOCOL *mReportStatusCodeLibStatusCodeProtocol = NULL;

// A record taken from the stack when pool cannot be used: a 20-byte header and 492 data bytes.
constexpr UINTN kStackRecordSize = 512;
constexpr UINTN kStackRecordDataSize = kStackRecordSize - sizeof(EFI_STATUS_CODE_DATA);
static_assert(kStackRecordDataSize == 492, "stack record holds 492 data bytes");

BOOLEAN KindEnabled(EFI_STATUS_CODE_TYPE Type) {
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

// The current task priority level, read by raising to the highest level and restoring it.
EFI_TPL CurrentTpl() {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

}  // namespace

// A native machine starts afresh: forget the protocol of the previous one.
EFI_STATUS EFIAPI DxeReportStatusCodeLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mReportStatusCodeLibStatusCodeProtocol = NULL;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsProgressCodeEnabled(VOID) {
  return (FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_PROGRESS_CODE_ENABLED) != 0;
}

BOOLEAN EFIAPI IsErrorCodeEnabled(VOID) {
  return (FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_ERROR_CODE_ENABLED) != 0;
}

BOOLEAN EFIAPI IsDebugCodeReportEnabled(VOID) {
  return (FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_DEBUG_CODE_ENABLED) != 0;
}

VOID EFIAPI LocateStatusCodeProtocol(VOID) {
  if (mReportStatusCodeLibStatusCodeProtocol != NULL) {
    return;
  }
  if (gBS == NULL || gBS->LocateProtocol == NULL) {
    return;
  }
  EFI_STATUS_CODE_PROTOCOL *Protocol = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, NULL, (VOID **) &Protocol);
  if (!EFI_ERROR (Status)) {
    mReportStatusCodeLibStatusCodeProtocol = Protocol;
  }
}

EFI_STATUS EFIAPI InternalReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           CONST EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  if (!KindEnabled(Type)) {
    return EFI_UNSUPPORTED;
  }
  LocateStatusCodeProtocol();
  if (mReportStatusCodeLibStatusCodeProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  return mReportStatusCodeLibStatusCodeProtocol->ReportStatusCode(Type, Value, Instance, (EFI_GUID *) CallerId, Data);
}

EFI_STATUS EFIAPI ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return InternalReportStatusCode(Type, Value, 0, &gEfiCallerIdGuid, NULL);
}

// At or below the notify level the record comes from pool and is sized to the data; above it,
// or when pool is exhausted, the 512-byte stack record serves.
EFI_STATUS EFIAPI ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           CONST EFI_GUID *CallerId, CONST EFI_GUID *ExtendedDataGuid,
                                           CONST VOID *ExtendedData, UINTN ExtendedDataSize) {
  ASSERT (!((ExtendedData == NULL) && (ExtendedDataSize != 0)));
  ASSERT (!((ExtendedData != NULL) && (ExtendedDataSize == 0)));
  if (gBS == NULL || gBS->AllocatePool == NULL || gBS->FreePool == NULL) {
    return EFI_UNSUPPORTED;
  }
  // The record's size field is 16 bits wide: larger data cannot be described.
  if (ExtendedDataSize > MAX_UINT16) {
    DEBUG ((DEBUG_ERROR, "Status code extended data is too large to be reported!\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 Buffer[kStackRecordSize / sizeof(UINT64)];
  EFI_STATUS_CODE_DATA *Record = NULL;
  if (CurrentTpl() <= TPL_NOTIFY) {
    EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_STATUS_CODE_DATA) + ExtendedDataSize,
                                          (VOID **) &Record);
    if (EFI_ERROR (Status)) {
      Record = NULL;
    }
  }
  BOOLEAN FromPool = Record != NULL;
  if (!FromPool) {
    if (ExtendedDataSize > kStackRecordDataSize) {
      DEBUG ((DEBUG_ERROR, "Status code extended data is too large to be reported!\n"));
      return EFI_OUT_OF_RESOURCES;
    }
    Record = (EFI_STATUS_CODE_DATA *) Buffer;
  }
  Record->HeaderSize = (UINT16) sizeof(EFI_STATUS_CODE_DATA);
  Record->Size = (UINT16) ExtendedDataSize;
  CopyGuid(&Record->Type, ExtendedDataGuid != NULL ? ExtendedDataGuid : &gEfiStatusCodeSpecificDataGuid);
  if (ExtendedData != NULL && ExtendedDataSize != 0) {
    CopyMem(Record + 1, ExtendedData, ExtendedDataSize);
  }
  EFI_STATUS Status =
      InternalReportStatusCode(Type, Value, Instance, CallerId != NULL ? CallerId : &gEfiCallerIdGuid, Record);
  if (FromPool) {
    gBS->FreePool(Record);
  }
  return Status;
}

EFI_STATUS EFIAPI ReportStatusCodeExtended(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                           CONST VOID *ExtendedData, UINTN ExtendedDataSize) {
  ASSERT (ExtendedData != NULL);
  ASSERT (ExtendedDataSize != 0);
  return ReportStatusCodeWithData(Type, Value, 0, NULL, NULL, ExtendedData, ExtendedDataSize);
}
