// The shared part of the command libraries' constructors and destructors: the string package
// and a table of built-in commands registered in its order.
#include <Library/HiiLib.h>
#include <Library/PcdLib.h>
#include <Library/VevaDarovCommandLib.h>

// Gates a whole library on the build's support level and profile mask before anything is
// published, then adds its string package and hands the table rows to ShellCommandRegister under
// that one handle. A library that is gated out returns success with a NULL handle, which
// ShellCommandLibraryUnregister takes as nothing to remove.
EFI_STATUS EFIAPI ShellCommandLibraryRegister(CONST SHELL_COMMAND_LIBRARY *Library, EFI_HANDLE ImageHandle,
                                              BOOLEAN WithHelp, EFI_HII_HANDLE *HiiHandle) {
  *HiiHandle = NULL;
  // A ProfileMaskBit of 0 means no profile is needed. A bit of 4 against a mask of 3 gives 0, so
  // that library is skipped.
  if (FixedPcdGet8(PcdShellSupportLevel) < Library->Level ||
      (Library->ProfileMaskBit != 0 && (FixedPcdGet8(PcdShellProfileMask) & Library->ProfileMaskBit) == 0)) {
    return EFI_SUCCESS;
  }
  *HiiHandle = HiiAddPackageList(Library->PackageGuid, ImageHandle, Library->Strings, NULL);
  if (*HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  for (UINTN Index = 0; Index < Library->CommandCount; Index++) {
    CONST SHELL_COMMAND_TABLE_ROW &Command = Library->Commands[Index];
    ShellCommandRegister(Command.Name, Command.Handler, Library->GetManFileName, Library->Level,
                         Library->ProfileName != NULL ? Library->ProfileName : u"",
                         Command.CanAffectLastError, *HiiHandle, WithHelp ? Command.HelpId : 0);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI ShellCommandLibraryUnregister(EFI_HII_HANDLE *HiiHandle) {
  if (*HiiHandle != NULL) {
    HiiRemovePackageList(*HiiHandle);
    *HiiHandle = NULL;
  }
}
