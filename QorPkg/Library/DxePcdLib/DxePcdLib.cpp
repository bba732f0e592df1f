// Dynamic configuration values for DXE images, through the configuration database's protocol,
// located on first use and kept for the image's life.
#include <Uefi.h>
#include <Protocol/Pcd.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
PCD_PROTOCOL *mPcd = NULL;
}  // namespace

// The database is installed before any client runs: not finding it is an assertion failure.
PCD_PROTOCOL *EFIAPI LocatePcdProtocol(VOID) {
  if (mPcd == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol(&gPcdProtocolGuid, NULL, (VOID **) &mPcd);
    ASSERT_EFI_ERROR (Status);
    ASSERT (mPcd != NULL);
  }
  return mPcd;
}

// A native machine starts afresh: forget the protocol of the previous one.
EFI_STATUS EFIAPI DxePcdLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mPcd = NULL;
  return EFI_SUCCESS;
}

UINT16 EFIAPI LibPcdGet16(UINTN TokenNumber) {
  return LocatePcdProtocol()->Get16(TokenNumber);
}

UINT32 EFIAPI LibPcdGet32(UINTN TokenNumber) {
  return LocatePcdProtocol()->Get32(TokenNumber);
}

UINT64 EFIAPI LibPcdGet64(UINTN TokenNumber) {
  return LocatePcdProtocol()->Get64(TokenNumber);
}

BOOLEAN EFIAPI LibPcdGetBool(UINTN TokenNumber) {
  return LocatePcdProtocol()->GetBool(TokenNumber);
}

RETURN_STATUS EFIAPI LibPcdSet16(UINTN TokenNumber, UINT16 Value) {
  return LocatePcdProtocol()->Set16(TokenNumber, Value);
}

RETURN_STATUS EFIAPI LibPcdSet32(UINTN TokenNumber, UINT32 Value) {
  return LocatePcdProtocol()->Set32(TokenNumber, Value);
}

#if QOR_RELEASE_OLDER
// The older interface hands the value back, whatever the database answered.
UINT64 EFIAPI LibPcdSet64(UINTN TokenNumber, UINT64 Value) {
  LocatePcdProtocol()->Set64(TokenNumber, Value);
  return Value;
}
#else
RETURN_STATUS EFIAPI LibPcdSet64(UINTN TokenNumber, UINT64 Value) {
  return LocatePcdProtocol()->Set64(TokenNumber, Value);
}
#endif

RETURN_STATUS EFIAPI LibPcdSetBool(UINTN TokenNumber, BOOLEAN Value) {
  return LocatePcdProtocol()->SetBool(TokenNumber, Value);
}
