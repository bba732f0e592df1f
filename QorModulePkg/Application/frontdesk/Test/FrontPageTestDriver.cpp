// The front page tests' driver, started before frontdesk: it reads the variable
// "FrontPageTestSetup" (3C5A1E00-2B7D-4F18-9E63-0A4B5C6D7EA0; byte 0 the number of class form
// sets, byte 1 flags: 1 an unnamed one more, 2 the reset-bound set, 4 PcdTestKeyUsed TRUE) and
// registers what it names.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <PlatformPcdTokens.h>

#include "FrontPageTestSets.h"

EFI_STATUS EFIAPI FrontPageTestDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_GUID Vendor = {0x3C5A1E00, 0x2B7D, 0x4F18, {0x9E, 0x63, 0x0A, 0x4B, 0x5C, 0x6D, 0x7E, 0xA0}};
  UINT8 Setup[2] = {0, 0};
  UINTN Size = sizeof(Setup);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"FrontPageTestSetup", &Vendor, NULL, &Size, Setup))) {
    Setup[0] = Setup[1] = 0;
  }
  FrontPageTestRegisterClassSets(1, Setup[0], (Setup[1] & 1) != 0);
  if ((Setup[1] & 2) != 0) {
    FrontPageTestRegisterResetSet();
  }
  if ((Setup[1] & 4) != 0) {
    LibPcdSetBool(PcdToken(PcdTestKeyUsed), TRUE);
  }
  DebugMessage(DEBUG_INFO, "FrontPageTestDriver: %d class form sets, flags 0x%x\n", Setup[0], Setup[1]);
  return EFI_SUCCESS;
}
