// goto, shift, exit and stall.
#include "Level1Commands.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// The NULL row ends a table, so this one accepts no flags at all.
constexpr SHELL_PARAM_CHECK mEmptyParamList[] = {{NULL, ParamFlag}};
constexpr SHELL_PARAM_CHECK mExitParamList[] = {{u"/b", ParamFlag}, {NULL, ParamFlag}};

// Parses the command line against Table. FALSE when the command ends here: *ShellStatus is then
// SHELL_INVALID_PARAMETER after an unknown flag (reported with Name), SHELL_OUT_OF_RESOURCES when
// memory ran out, else SHELL_SUCCESS.
BOOLEAN ParseOrReport(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, LIST_LINK **Package,
                      SHELL_STATUS *ShellStatus) {
  return ShellCommandParseArguments(Table, Name, FALSE, gLevel1HiiHandle, STR_UNKNOWN_FLAG, SHELL_SUCCESS, Package,
                                    ShellStatus);
}

// The single positional argument of goto and stall; messages for none or more than one.
CONST CHAR16 *SingleArgument(LIST_LINK *Package, CONST CHAR16 *Name) {
  // Position 0 is the command word, so position 2 is a second argument. Callers use the returned
  // text before they free Package.
  if (ShellParamGetRaw(Package, 2) != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_TOO_MANY, gLevel1HiiHandle, Name);
    return NULL;
  }
  CONST CHAR16 *Argument = ShellParamGetRaw(Package, 1);
  if (Argument == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_TOO_FEW, gLevel1HiiHandle, Name);
  }
  return Argument;
}

}  // namespace

SHELL_STATUS EFIAPI GotoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  if (!Level1InScript(u"Goto")) {
    return SHELL_UNSUPPORTED;
  }
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!ParseOrReport(mEmptyParamList, u"goto", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  CONST CHAR16 *Label = SingleArgument(Package, u"goto");
  if (Label == NULL) {
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // Label lines start with a colon, so "goto done" searches for ":done"; the failure message shows
  // that form too.
  CHAR16 *Search = NULL;
  UINTN Size = 0;
  if (ShellStrAppendGrow(&Search, &Size, u":", 0) == NULL || ShellStrAppendGrow(&Search, &Size, Label, 0) == NULL) {
    ShellParamFree(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  // The for/endfor pair keeps the nesting count, so a label inside some other loop is not a hit.
  // Wrapping around lets goto jump backwards, but the lines below are searched first: of two equal
  // labels, the one after the goto wins. CurrentLine stops on the label line itself, not past it.
  if (!FindMatchingTag(GetNextNode, u"endfor", u"for", Search, Script, FALSE, FALSE, TRUE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, Search, u"Goto", Level1CurrentLineNumber(Script));
    ShellStatus = SHELL_NOT_FOUND;
  }
  FreePoolBuffer(Search);
  ShellParamFree(Package);
  return ShellStatus;
}

SHELL_STATUS EFIAPI ShiftCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  if (!Level1InScript(u"shift")) {
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  // The last remaining argument is never shifted out, so Argc stays at least 1 and Argc - 1 below
  // cannot wrap.
  if (Script->Argc <= 1 || Script->Argv == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_TOO_FEW, gLevel1HiiHandle, u"shift");
    return SHELL_UNSUPPORTED;
  }
  // Only the dropped string is freed; the others change slots as pointers. With Argc 3, {a, b, c}
  // becomes {b, c, NULL} and Argc 2.
  if (Script->Argv[0] != NULL) {
    FreePoolBuffer(Script->Argv[0]);
  }
  for (UINTN Index = 1; Index < Script->Argc; Index++) {
    Script->Argv[Index - 1] = Script->Argv[Index];
  }
  // The last string now sits one slot lower as well; clearing its old slot leaves it with a single
  // owner.
  Script->Argv[Script->Argc - 1] = NULL;
  Script->Argc--;
  return SHELL_SUCCESS;
}

// Unlike goto and shift, exit also works outside a script, so it has no Level1InScript check.
SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!ParseOrReport(mExitParamList, u"exit", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  // A plain "exit" requests code 0.
  UINT64 Code = 0;
  CONST CHAR16 *Text = ShellParamGetRaw(Package, 1);
  if (Text != NULL && EFI_ERROR(ShellTextToU64(Text, &Code, FALSE, FALSE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BAD_ARGUMENT, gLevel1HiiHandle, u"exit", Text);
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // /b counts only while a script runs; at the prompt "exit /b" acts like "exit". The code travels
  // in the request, while the handler itself returns SHELL_SUCCESS.
  BOOLEAN ScriptOnly = gShellProtocol->BatchIsActive() && ShellParamGetFlag(Package, u"/b");
  ShellCommandRequestExit(ScriptOnly, Code);
  ShellParamFree(Package);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI StallCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!ParseOrReport(mEmptyParamList, u"stall", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  CONST CHAR16 *Text = SingleArgument(Package, u"stall");
  UINT64 Microseconds = 0;
  // SingleArgument has already printed the message, so only the status is set. Every branch falls
  // through to the one ShellParamFree at the end.
  if (Text == NULL) {
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(ShellTextToU64(Text, &Microseconds, FALSE, FALSE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BAD_ARGUMENT, gLevel1HiiHandle, u"stall", Text);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(gBS->Stall(static_cast<UINTN>(Microseconds)))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_STALL_FAILED, gLevel1HiiHandle, u"stall");
    ShellStatus = SHELL_DEVICE_ERROR;
  }
  ShellParamFree(Package);
  return ShellStatus;
}
