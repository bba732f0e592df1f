// The level-2 command library's constructor and destructor: adds the string package and
// registers the file-system, mapping, environment and time commands and their aliases.
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

EFI_HII_HANDLE gLevel2HiiHandle = nullptr;

namespace {

// Registered at level 2. Rows of the other commands of this library are added in their place.
constexpr SHELL_COMMAND_TABLE_ROW mLevel2Commands[] = {
    {u"attrib", AttribCommandHandler, STR_GET_HELP_ATTRIB, TRUE},
    {u"cd", CdCommandHandler, STR_GET_HELP_CD, TRUE},
    {u"cp", CpCommandHandler, STR_GET_HELP_CP, TRUE},
    {u"load", LoadCommandHandler, STR_GET_HELP_LOAD, TRUE},
    {u"map", MapCommandHandler, STR_GET_HELP_MAP, TRUE},
    {u"mkdir", MkdirCommandHandler, STR_GET_HELP_MKDIR, TRUE},
    {u"mv", MvCommandHandler, STR_GET_HELP_MV, TRUE},
    {u"parse", ParseCommandHandler, STR_GET_HELP_PARSE, TRUE},
#if QOR_RELEASE_OLDER
    {u"reset", ResetCommandHandler, STR_GET_HELP_RESET_OLDER, TRUE},
#else
    {u"reset", ResetCommandHandler, STR_GET_HELP_RESET, TRUE},
#endif
    {u"set", SetCommandHandler, STR_GET_HELP_SET, FALSE},
    {u"ls", LsCommandHandler, STR_GET_HELP_LS, TRUE},
    {u"rm", RmCommandHandler, STR_GET_HELP_RM, TRUE},
    {u"vol", VolCommandHandler, STR_GET_HELP_VOL, TRUE},
};

constexpr SHELL_COMMAND_LIBRARY mLevel2Library = {
    &gLevel2CommandsHiiGuid, Level2CommandsStrings, mLevel2Commands, ARRAY_SIZE(mLevel2Commands), 2,
    Level2CommandsManFile,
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
  // Registration and alias failures leave the command out and do not stop the shell.
  EFI_STATUS Status = ShellCommandLibraryRegister(&mLevel2Library, gImageHandle, TRUE, &gLevel2HiiHandle);
  if (EFI_ERROR(Status) || gLevel2HiiHandle == nullptr) {
    return Status;  // no package: below level 2 nothing is registered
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
  ShellCommandLibraryUnregister(&gLevel2HiiHandle);
  return EFI_SUCCESS;
}
