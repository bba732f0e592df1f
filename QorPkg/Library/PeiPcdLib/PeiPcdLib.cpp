// Dynamic configuration values for early-phase modules, through the configuration database's
// PPI. Early-phase images have no writable globals, so the PPI is located at every call.
#include <PiPei.h>
#include <Ppi/Pcd.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>

// The database runs before every module that reads or sets a value: not finding it is an
// assertion failure.
PCD_PPI *EFIAPI LocatePcdPpi(VOID) {
  PCD_PPI *Ppi = NULL;
  EFI_STATUS Status = PeiServicesLocatePpi(&gPcdPpiGuid, 0, NULL, (VOID **) &Ppi);
  ASSERT_EFI_ERROR (Status);
  return Ppi;
}

UINT16 EFIAPI LibPcdGet16(UINTN TokenNumber) {
  return LocatePcdPpi()->Get16(TokenNumber);
}

UINT32 EFIAPI LibPcdGet32(UINTN TokenNumber) {
  return LocatePcdPpi()->Get32(TokenNumber);
}

UINT64 EFIAPI LibPcdGet64(UINTN TokenNumber) {
  return LocatePcdPpi()->Get64(TokenNumber);
}

BOOLEAN EFIAPI LibPcdGetBool(UINTN TokenNumber) {
  return LocatePcdPpi()->GetBool(TokenNumber);
}

RETURN_STATUS EFIAPI LibPcdSet16(UINTN TokenNumber, UINT16 Value) {
  return LocatePcdPpi()->Set16(TokenNumber, Value);
}

RETURN_STATUS EFIAPI LibPcdSet32(UINTN TokenNumber, UINT32 Value) {
  return LocatePcdPpi()->Set32(TokenNumber, Value);
}

#if QOR_RELEASE_OLDER
UINT64 EFIAPI LibPcdSet64(UINTN TokenNumber, UINT64 Value) {
#else
RETURN_STATUS EFIAPI LibPcdSet64(UINTN TokenNumber, UINT64 Value) {
#endif
  return LocatePcdPpi()->Set64(TokenNumber, Value);
}

RETURN_STATUS EFIAPI LibPcdSetBool(UINTN TokenNumber, BOOLEAN Value) {
  return LocatePcdPpi()->SetBool(TokenNumber, Value);
}
