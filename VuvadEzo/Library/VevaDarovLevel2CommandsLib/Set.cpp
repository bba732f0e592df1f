// The set command: lists, shows, creates and deletes shell environment variables through the
// shell library (and so through the shell protocol's environment).
#include <Library/BaseLib.h>
#include <Library/VevaDarovLib.h>

#include "CommandOptions.h"
#include "EnvCommands.h"
#include "Level2CommandsInternal.h"

namespace {

// Works on shell environment variables in four ways, chosen by the arguments. The handler parses
// the command line and RunSet decides: -d deletes, no name lists everything through
// PrintAllEnvironment, a name with a value sets it, and a name alone shows it. The argument check
// comes first, so nothing is changed by a malformed line.
constexpr SHELL_PARAM_CHECK kSetParams[] = {{u"-d", ParamValue}, {u"-v", ParamFlag}, {nullptr, ParamFlag}};

SHELL_STATUS RunSet(LIST_LINK *Package) {
  if (ShellParamGetFlag(Package, u"-?")) {
    return SHELL_SUCCESS;
  }
  CONST CHAR16 *Name = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *Value = ShellParamGetRaw(Package, 2);
  BOOLEAN Delete = ShellParamGetFlag(Package, u"-d");
  BOOLEAN Volatile = ShellParamGetFlag(Package, u"-v");
  // The name to delete is the value of -d itself, so any positional name beside it is one too
  // many.
  if (ShellParamGetRaw(Package, 3) != nullptr || (Name != nullptr && Delete)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"set");
    return SHELL_INVALID_PARAMETER;
  }
  if (Delete) {
    CONST CHAR16 *Victim = ShellParamGetValue(Package, u"-d");
    if (Victim == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_VALUE, gLevel2HiiHandle, u"set", u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    // Deleting uses the same call as setting, with an empty value.
    if (EFI_ERROR(ShellEnvSet(Victim, u"", Volatile))) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_SET_ND, gLevel2HiiHandle, u"set", Victim);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }
  if (Name == nullptr) {
    return PrintAllEnvironment();
  }
  if (Value != nullptr) {
    // The status is kept because the return value is made from it by clearing the top bit: on a
    // 64-bit machine EFI_ACCESS_DENIED, 0x800000000000000F, becomes 0xF, which is
    // SHELL_ACCESS_DENIED.
    EFI_STATUS Status = ShellEnvSet(Name, Value, Volatile);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_SET_ERROR_SET, gLevel2HiiHandle, u"set", Name);
      // The shell status of the same number as the EFI error (access denied, invalid name...).
      return static_cast<SHELL_STATUS>(Status & ~MAX_BIT);
    }
    return SHELL_SUCCESS;
  }
  CONST CHAR16 *Current = ShellEnvGet(Name);
  // An unknown name gets a message, yet the command still ends with SHELL_SUCCESS.
  if (Current == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_SET_NF, gLevel2HiiHandle, u"set", Name);
  } else {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_SET_DISP, gLevel2HiiHandle, Name, Current);
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI PrintAllEnvironment(VOID) {
  if (gShellProtocol == nullptr) {
    return SHELL_SUCCESS;
  }
  // A sequence of NUL-terminated names ended by an empty one; owned by the shell.
  CONST CHAR16 *Names = gShellProtocol->GetEnv(nullptr);
  // Each step skips the name and its terminator: from "path" the pointer moves 4 + 1 characters to
  // the next name. A null list or an empty first name prints nothing.
  for (CONST CHAR16 *Name = Names; Name != nullptr && *Name != 0; Name += StrLen(Name) + 1) {
    CONST CHAR16 *Value = gShellProtocol->GetEnv(Name);
    // A name whose value cannot be fetched is still listed, with an empty value.
    ShellPrintHiiFmt(-1, -1, nullptr, STR_SET_DISP, gLevel2HiiHandle, Name, Value != nullptr ? Value : u"");
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI SetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level2ParseOptions(kSetParams, u"set", FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  Result = RunSet(Package);
  // Name and value strings used by RunSet come from Package, so it is freed only after RunSet is
  // done.
  ShellParamFree(Package);
  return Result;
}
