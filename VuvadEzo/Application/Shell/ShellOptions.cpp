// The shell's own command line: its options, the startup command and the arguments of that
// command, read from the shell's parameters protocol into ShellInfoObject.ShellInitSettings.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

namespace {

struct SHELL_OPTION {
  CONST CHAR16 *Name;
  UINT16 Bit;
};

// In the order the names are compared.
constexpr SHELL_OPTION mShellOptions[] = {
    {u"-startup", SHELL_OPT_STARTUP},
    {u"-nostartup", SHELL_OPT_NO_STARTUP},
    {u"-noconsoleout", SHELL_OPT_NO_CONSOLE_OUT},
    {u"-noconsolein", SHELL_OPT_NO_CONSOLE_IN},
    {u"-nointerrupt", SHELL_OPT_NO_INTERRUPT},
    {u"-nomap", SHELL_OPT_NO_MAP},
    {u"-noversion", SHELL_OPT_NO_VERSION},
    {u"-delay", SHELL_OPT_DELAY},
#if QOR_RELEASE_OLDER
    {u"-_exit", SHELL_OPT_EXIT},
#else
    {u"-exit", SHELL_OPT_EXIT},
    {u"-nonest", SHELL_OPT_NO_NEST},
#endif
};

UINT16 OptionBit(CONST CHAR16 *Argument) {
  for (CONST SHELL_OPTION &Option : mShellOptions) {
    if (gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Argument),
                                  const_cast<CHAR16 *>(Option.Name)) == 0) {
      return Option.Bit;
    }
  }
  return 0;
}

// Appends Argument to *Text, in double quotes when it holds a space. FALSE when memory runs out
// (*Text is then freed and NULL).
BOOLEAN AppendArgument(CHAR16 **Text, UINTN *Size, CONST CHAR16 *Argument) {
  BOOLEAN Quote = StrStr(Argument, u" ") != NULL;
  return (!Quote || ShellStrAppendGrow(Text, Size, u"\"", 0) != NULL) &&
         ShellStrAppendGrow(Text, Size, Argument, 0) != NULL &&
         (!Quote || ShellStrAppendGrow(Text, Size, u"\"", 0) != NULL);
}

// The startup command Argv[Index] and every later argument as its options.
EFI_STATUS TakeStartupCommand(SHELL_INIT_SETTINGS *Settings, CHAR16 *CONST *Argv, UINTN Argc, UINTN Index) {
  UINTN NameSize = 0;
  if (!AppendArgument(&Settings->FileName, &NameSize, Argv[Index])) {
    ShellFreeStartupCommand(Settings);
    return EFI_OUT_OF_RESOURCES;
  }
  Settings->Bits |= SHELL_OPT_NO_STARTUP;
  UINTN OptionsSize = 0;
  for (UINTN Next = Index + 1; Next < Argc; Next++) {
    BOOLEAN Ok = (Settings->FileOptions == NULL || ShellStrAppendGrow(&Settings->FileOptions, &OptionsSize, u" ", 0) != NULL) &&
                 AppendArgument(&Settings->FileOptions, &OptionsSize, Argv[Next]);
    if (!Ok) {
      ShellFreeStartupCommand(Settings);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ShellParseCommandLine(VOID) {
  EFI_STATUS Status = ShellCommandLibInit();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SHELL_INIT_SETTINGS *Settings = &ShellInfoObject.ShellInitSettings;
  Settings->Bits = 0;
  Settings->Delay = SHELL_DEFAULT_DELAY;
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  if (Parameters == NULL) {
    return EFI_SUCCESS;
  }
  CHAR16 *CONST *Argv = Parameters->Argv;
  UINTN Argc = Parameters->Argv != NULL ? Parameters->Argc : 0;
  BOOLEAN ImageNameSeen = FALSE;
  for (UINTN Index = 0; Index < Argc; Index++) {
    CONST CHAR16 *Argument = Argv[Index];
    if (Argument == NULL) {
      continue;
    }
    UINT16 Bit = OptionBit(Argument);
    if (Bit != 0) {
      Settings->Bits |= Bit;
      if (Bit == SHELL_OPT_DELAY && Index + 1 < Argc && Argv[Index + 1] != NULL) {
        CONST CHAR16 *Value = Argv[Index + 1];
        if (*Value == u':') {
          Value++;
        }
        UINT64 Seconds = 0;
        if (ShellTextToU64(Value, &Seconds, FALSE, FALSE) == EFI_SUCCESS) {
          Settings->Delay = (UINTN) Seconds;
          Index++;
        }
      }
      continue;
    }
    if (*Argument == u'-') {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_BAD_OPTION, ShellInfoObject.HiiHandle, Argument);
      return EFI_INVALID_PARAMETER;
    }
    // The first argument that is no option is the image's own name (the load options start with
    // it; options from "ShellOpt" come before it).
    if (!ImageNameSeen) {
      ImageNameSeen = TRUE;
      continue;
    }
    Status = TakeStartupCommand(Settings, Argv, Argc, Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    break;
  }
  if ((Settings->Bits & SHELL_OPT_NO_INTERRUPT) != 0) {
    Settings->Delay = 0;
  }
  return EFI_SUCCESS;
}

VOID EFIAPI ShellFreeStartupCommand(SHELL_INIT_SETTINGS *Settings) {
  if (Settings->FileName != NULL) {
    FreePoolBuffer(Settings->FileName);
    Settings->FileName = NULL;
  }
  if (Settings->FileOptions != NULL) {
    FreePoolBuffer(Settings->FileOptions);
    Settings->FileOptions = NULL;
  }
}
