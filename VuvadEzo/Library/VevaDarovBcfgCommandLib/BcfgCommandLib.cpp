// Registration of bcfg: the string package and the command, under the profile of the first
// command library that asks (Debug1 or Install1).
#include "Bcfg.h"

#include <Library/HiiLib.h>

EFI_HII_HANDLE gBcfgHiiHandle = NULL;

namespace {

EFI_GUID mBcfgHiiGuid = {0x5f5f605d, 0x1583, 0x4a2d, {0xa6, 0xb2, 0xeb, 0x12, 0xda, 0xb4, 0xa2, 0xb6}};

}  // namespace

CONST CHAR16 *EFIAPI BcfgManFile(VOID) { return u"ShellCommands"; }

EFI_STATUS EFIAPI BcfgCommandRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                      CONST CHAR16 *ProfileName) {
  if (gBcfgHiiHandle != NULL) {
    return EFI_SUCCESS;
  }
  gBcfgHiiHandle = HiiAddPackageList(&mBcfgHiiGuid, gImageHandle, BcfgCommandStrings, NULL);
  if (gBcfgHiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  ShellCommandRegister(u"bcfg", BcfgCommandHandler, BcfgManFile, 0, ProfileName, FALSE, gBcfgHiiHandle,
                       STR_GET_HELP_BCFG);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BcfgCommandUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gBcfgHiiHandle);
  return EFI_SUCCESS;
}
