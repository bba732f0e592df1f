// Self-test application for the DXE phase's HOB, configuration-value, status-code and
// firmware-volume libraries, written only against the published tables: it runs on the testbed
// and on a real machine alike, and returns EFI_SUCCESS when every check holds (otherwise the
// status of the first that failed).
#include <Uefi.h>
#include <Guid/CallerId.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>
#include <Protocol/StatusCode.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

UINTN mReports;
UINT32 mToken7;

EFI_STATUS EFIAPI CountReport(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  mReports++;
  return (Data != NULL && Data->HeaderSize == sizeof(EFI_STATUS_CODE_DATA)) || Data == NULL ? EFI_SUCCESS
                                                                                           : EFI_PROTOCOL_ERROR;
}

UINT32 EFIAPI Get32(UINTN Token) { return Token == 7 ? mToken7 : 0; }
EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) {
  if (Token != 7) {
    return EFI_NOT_FOUND;
  }
  mToken7 = Value;
  return EFI_SUCCESS;
}

EFI_STATUS_CODE_PROTOCOL mStatusCode = {CountReport};
PCD_PROTOCOL mPcd;

// A check that fails stops the test with its status.
#define CHECK(Condition, Failure) \
  do {                            \
    if (!(Condition)) {           \
      return (Failure);           \
    }                             \
  } while (FALSE)

EFI_STATUS CheckHobs() {
  CHECK(GetBootMode() == BOOT_WITH_FULL_CONFIGURATION, EFI_INCOMPATIBLE_VERSION);
  auto *Cpu = (EFI_HOB_CPU *) FindFirstHobOfType(EFI_HOB_TYPE_CPU);
  CHECK(Cpu != NULL && Cpu->SizeOfMemorySpace != 0, EFI_NOT_FOUND);
  return EFI_SUCCESS;
}

EFI_STATUS CheckStatusCodes() {
  // Without the protocol every report is refused; the first after its installation arrives.
  CHECK(ReportStatusCodeSimple(EFI_PROGRESS_CODE, 1) == EFI_UNSUPPORTED, EFI_ALREADY_STARTED);
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE, &mStatusCode);
  CHECK(!EFI_ERROR(Status), Status);
  UINT8 Data[16] = {1, 2, 3};
  Status = ReportStatusCodeExtended(EFI_ERROR_CODE, 2, Data, sizeof(Data));
  gBS->UninstallProtocolInterface(Handle, &gEfiStatusCodeRuntimeProtocolGuid, &mStatusCode);
  CHECK(!EFI_ERROR(Status) && mReports == 1, EFI_PROTOCOL_ERROR);
  CHECK(ReportStatusCodeSimple(0x4, 3) == EFI_UNSUPPORTED, EFI_PROTOCOL_ERROR);
  return EFI_SUCCESS;
}

EFI_STATUS CheckConfigurationValues() {
  mPcd.Get32 = Get32;
  mPcd.Set32 = Set32;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &mPcd);
  CHECK(!EFI_ERROR(Status), Status);
  CHECK(LibPcdSet32(7, 0x600D) == EFI_SUCCESS && LibPcdGet32(7) == 0x600D, EFI_COMPROMISED_DATA);
  CHECK(LibPcdSet32(8, 1) == EFI_NOT_FOUND, EFI_COMPROMISED_DATA);
  return EFI_SUCCESS;
}

// The image's own file: no firmware volume holds it here, but its device path names it.
EFI_STATUS CheckFiles(EFI_HANDLE ImageHandle) {
  VOID *Buffer = NULL;
  UINTN Size = 0;
  CHECK(ReadSectionFromOwnFile(EFI_SECTION_RAW, 0, &Buffer, &Size) == EFI_NOT_FOUND, EFI_VOLUME_CORRUPTED);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  CHECK(!EFI_ERROR(Status), Status);
  if (Loaded->DeviceHandle == NULL || Loaded->FilePath == NULL) {
    return EFI_SUCCESS;  // loaded from a buffer: nothing to read back
  }
  EFI_DEVICE_PATH_PROTOCOL *Device = DevicePathFromHandle(Loaded->DeviceHandle);
  CHECK(Device != NULL, EFI_NOT_FOUND);
  EFI_DEVICE_PATH_PROTOCOL *Full = AppendDevicePath(Device, Loaded->FilePath);
  CHECK(Full != NULL, EFI_OUT_OF_RESOURCES);
  UINT32 Authentication = 1;
  auto *File = (UINT8 *) ReadFileByDevicePath(TRUE, Full, &Size, &Authentication);
  FreePoolBuffer(Full);
  CHECK(File != NULL, EFI_LOAD_ERROR);
  BOOLEAN IsImage = Size > 2 && File[0] == 'M' && File[1] == 'Z' && Authentication == 0;
  DEBUG ((DEBUG_INFO, "PhaseLibrariesSelfTest: read its own file, %u bytes\n", (UINT32) Size));
  FreePoolBuffer(File);
  CHECK(IsImage, EFI_LOAD_ERROR);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI PhaseLibrariesSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = CheckHobs();
  if (!EFI_ERROR(Status)) {
    Status = CheckStatusCodes();
  }
  if (!EFI_ERROR(Status)) {
    Status = CheckConfigurationValues();
  }
  if (!EFI_ERROR(Status)) {
    Status = CheckFiles(ImageHandle);
  }
  DEBUG ((DEBUG_INFO, "PhaseLibrariesSelfTest: %r\n", Status));
  return Status;
}
