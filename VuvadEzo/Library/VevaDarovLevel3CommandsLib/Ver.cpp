// ver: the shell's level and version, the supplier and the firmware's revision.
#include "Level3Commands.h"

#include <Library/PcdLib.h>

namespace {

// Parses the flags, rejects a bad command line, then prints a short version line or a longer one
// with the support level's name. The supplier and firmware lines follow the longer one unless a
// terse flag is given. Once parsing succeeds, each path reaches the single package free at the
// end.
constexpr SHELL_PARAM_CHECK mVerParamList[] = {
    {u"-s", ParamFlag}, {u"-terse", ParamFlag}, {u"-t", ParamFlag}, {u"-_pa", ParamFlag}, {NULL, ParamFlag}};

// Names of the support levels 0 to 3.
constexpr CONST CHAR16 *mSupportLevelNames[] = {u"Minimal", u"Scripting", u"Basic", u"Interactive"};

constexpr CONST CHAR16 *mSupplier = u"MAV II";

// Gives -1, the value the other prints pass for their position, when there is no console output or
// mode to read a row from.
INT32 CursorRow() { return gST->ConOut != NULL && gST->ConOut->Mode != NULL ? gST->ConOut->Mode->CursorRow : -1; }

}  // namespace

SHELL_STATUS EFIAPI VerCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Level3ParseCommandLine(mVerParamList, u"ver", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  BOOLEAN Short = ShellParamGetFlag(Package, u"-s");
  BOOLEAN Terse = ShellParamGetFlag(Package, u"-terse") || ShellParamGetFlag(Package, u"-t");
  UINT8 Level = FixedPcdGet8(PcdShellSupportLevel);
  if (ShellParamGetRaw(Package, 1) != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gLevel3HiiHandle, u"ver");
    ShellStatus = SHELL_INVALID_PARAMETER;
#if !QOR_RELEASE_OLDER
  } else if (Short && Terse) {
    // Where this branch is compiled out, -s wins over -t, because Short is tested first below.
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_CON2, gLevel3HiiHandle, u"ver", u"-t or -terse", u"-s");
    ShellStatus = SHELL_INVALID_PARAMETER;
#endif
  } else {
    if (Short) {
      ShellPrintHiiFmt(0, CursorRow(), NULL, STR_VER_OUTPUT_SIMPLE, gLevel3HiiHandle, gShellProtocol->MajorVersion,
                       gShellProtocol->MinorVersion);
    } else {
      // A level past the end of the name table prints an empty name instead of indexing beyond it.
      ShellPrintHiiFmt(0, CursorRow(), NULL, STR_VER_OUTPUT_SHELL, gLevel3HiiHandle,
                       Level < ARRAY_SIZE(mSupportLevelNames) ? mSupportLevelNames[Level] : u"",
                       gShellProtocol->MajorVersion, gShellProtocol->MinorVersion);
      if (!Terse) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_VER_OUTPUT_SUPPLIER, gLevel3HiiHandle, mSupplier);
        // The high 16 bits are the major number and the low 16 the minor: 0x00020046 gives 2 and
        // 70.
        ShellPrintHiiFmt(-1, -1, NULL, STR_VER_OUTPUT_UEFI, gLevel3HiiHandle, gST->Hdr.Revision >> 16,
                         gST->Hdr.Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
      }
    }
    // Independent of -s and -t, but not reached after a rejected command line.
    if (ShellParamGetFlag(Package, u"-_pa")) {
      ShellPrintFmt(-1, -1, u"%d\r\n", static_cast<INT32>(sizeof(UINTN) * 8));
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}
