// The level-2 command library's constructor and destructor: adds the string package and
// registers the file-system, mapping, environment and time commands and their aliases.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

EFI_HII_HANDLE gLevel2HiiHandle = nullptr;

namespace {

struct LEVEL2_COMMAND {
  CONST CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  BOOLEAN CanAffectLastError;
  EFI_STRING_ID HelpId;
};

// Registered at level 2. Rows of the other commands of this library are added in their place.
constexpr LEVEL2_COMMAND mLevel2Commands[] = {
    {u"attrib", AttribCommandHandler, TRUE, STR_GET_HELP_ATTRIB},
    {u"cd", CdCommandHandler, TRUE, STR_GET_HELP_CD},
    {u"cp", CpCommandHandler, TRUE, STR_GET_HELP_CP},
    {u"load", LoadCommandHandler, TRUE, STR_GET_HELP_LOAD},
    {u"map", MapCommandHandler, TRUE, STR_GET_HELP_MAP},
    {u"mkdir", MkdirCommandHandler, TRUE, STR_GET_HELP_MKDIR},
    {u"mv", MvCommandHandler, TRUE, STR_GET_HELP_MV},
    {u"parse", ParseCommandHandler, TRUE, STR_GET_HELP_PARSE},
#if QOR_RELEASE_OLDER
    {u"reset", ResetCommandHandler, TRUE, STR_GET_HELP_RESET_OLDER},
#else
    {u"reset", ResetCommandHandler, TRUE, STR_GET_HELP_RESET},
#endif
    {u"set", SetCommandHandler, FALSE, STR_GET_HELP_SET},
    {u"ls", LsCommandHandler, TRUE, STR_GET_HELP_LS},
    {u"rm", RmCommandHandler, TRUE, STR_GET_HELP_RM},
    {u"vol", VolCommandHandler, TRUE, STR_GET_HELP_VOL},
};

// Alias first, command second.
constexpr CONST CHAR16 *mLevel2Aliases[][2] = {
    {u"del", u"rm"},    {u"dir", u"ls"},    {u"copy", u"cp"}, {u"md", u"mkdir"}, {u"cd..", u"cd .."},
    {u"cd\\", u"cd \\"}, {u"ren", u"mv"},   {u"move", u"mv"}, {u"mount", u"map"},
};

// date, time and timezone: at the support level itself when it is 2 or 3; above that, in builds
// with debug code, under "l2" names at level 2.
struct LEVEL2_TIME_COMMAND {
  CONST CHAR16 *Name;
  CONST CHAR16 *DebugName;
  SHELL_RUN_COMMAND Handler;
  EFI_STRING_ID HelpId;
};
constexpr LEVEL2_TIME_COMMAND mLevel2TimeCommands[] = {
    {u"date", u"l2date", DateCommandHandler, STR_GET_HELP_DATE},
    {u"time", u"l2time", TimeCommandHandler, STR_GET_HELP_TIME},
    {u"timezone", u"l2timezone", TimezoneCommandHandler, STR_GET_HELP_TIMEZONE},
};

}  // namespace

CONST CHAR16 *EFIAPI Level2CommandsManFile(VOID) { return u"ShellCommands"; }

EFI_STATUS EFIAPI Level2CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UINT32 Level = FixedPcdGet8(PcdShellSupportLevel);
  if (Level < 2) {
    return EFI_SUCCESS;
  }
  gLevel2HiiHandle = HiiAddPackageList(&gLevel2CommandsHiiGuid, gImageHandle, Level2CommandsStrings, nullptr);
  if (gLevel2HiiHandle == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Registration and alias failures leave the command out and do not stop the shell.
  for (CONST LEVEL2_COMMAND &Command : mLevel2Commands) {
    ShellCommandRegister(Command.Name, Command.Handler, Level2CommandsManFile, 2, u"", Command.CanAffectLastError,
                         gLevel2HiiHandle, Command.HelpId);
  }
  for (CONST auto &Alias : mLevel2Aliases) {
    ShellCommandAddAlias(Alias[1], Alias[0]);
  }
  for (CONST LEVEL2_TIME_COMMAND &Command : mLevel2TimeCommands) {
    if (Level == 2 || Level == 3) {
      ShellCommandRegister(Command.Name, Command.Handler, Level2CommandsManFile, Level, u"", TRUE, gLevel2HiiHandle,
                           Command.HelpId);
    } else if (IsDebugCodeEnabled()) {
      ShellCommandRegister(Command.DebugName, Command.Handler, Level2CommandsManFile, 2, u"", TRUE, gLevel2HiiHandle,
                           Command.HelpId);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level2CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gLevel2HiiHandle != nullptr) {
    HiiRemovePackageList(gLevel2HiiHandle);
    gLevel2HiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}
