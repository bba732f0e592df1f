// ShellRunCommandLine: the one road every command line takes, from the raw text to the internal
// command, script, image or mapping change it names, with redirection around the run and
// "lasterror" kept.
#include "Shell.h"
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

namespace {

using shellprotocol::NamesEqual;

CONST CHAR16 *CONST mScriptOnlyCommands[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};

BOOLEAN EndsWithNsh(CONST CHAR16 *Path) {
  UINTN Length = StrLen(Path);
  return Length > 4 && NamesEqual(Path + Length - 4, u".nsh");
}

// Prints the failure of a run: with the script's line number inside a script (current release).
VOID ReportRunFailure(EFI_STATUS Status) {
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
#if !QOR_RELEASE_OLDER
  if (Script != NULL && Script->CurrentLine != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_SCRIPT_ERROR, ShellInfoObject.HiiHandle, Status,
                     Script->CurrentLine->LineNumber);
    return;
  }
#else
  (VOID) Script;
#endif
  ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_COMMAND_ERROR, ShellInfoObject.HiiHandle, Status);
}

// An internal command: a fresh Argv for the command, the registry's run, the statuses.
EFI_STATUS RunInternal(CONST CHAR16 *Line, CONST CHAR16 *FirstWord, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                       EFI_STATUS *CommandStatus) {
  CHAR16 *Copy = (CHAR16 *) AllocateCopyPool(StrSize(Line), Line);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // "^#" was kept through comment cutting; the command sees a plain '#'.
  for (CHAR16 *At = Copy; *At != 0; At++) {
    if (At[0] == SHELL_ESCAPE_CHAR && At[1] == u'#') {
      CopyMem(At, At + 1, StrSize(At + 1));
    }
  }
  CHAR16 **OldArgv = NULL;
  UINTN OldArgc = 0;
  EFI_STATUS Status = ShellArgvReplace(Parameters, Copy, ShellKindInternal, &OldArgv, &OldArgc);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Copy);
    return Status;
  }
  BOOLEAN ScriptOnly = ShellIsScriptOnlyCommand(FirstWord);
  SHELL_STATUS CommandResult = SHELL_SUCCESS;
  BOOLEAN CanAffectLastError = FALSE;
  Status = ShellCommandInvoke(FirstWord, &CommandResult, &CanAffectLastError);
  if (!EFI_ERROR(Status)) {
    if (CommandStatus != NULL) {
      *CommandStatus = (CommandResult == SHELL_SUCCESS) ? EFI_SUCCESS : (EFI_STATUS) (CommandResult | MAX_BIT);
    }
    if (CanAffectLastError) {
      ShellSetLastError((UINT32) CommandResult);
    }
    if (ShellCommandExitRequested()) {
      Status = (EFI_STATUS) CommandResult;
    } else if (CommandResult != SHELL_SUCCESS && ScriptOnly) {
      Status = EFI_ABORTED;
    } else if (ShellCommandGetCurrentScript() != NULL && CommandResult == SHELL_ABORTED) {
      Status = EFI_ABORTED;
    }
  }
  ShellArgvRestore(Parameters, &OldArgv, &OldArgc);
  FreePoolBuffer(Copy);
  // Failures of ordinary commands do not stop a script; failing flow control and aborts do.
  if (ShellCommandGetCurrentScript() != NULL && !ScriptOnly && Status != EFI_ABORTED) {
    Status = EFI_SUCCESS;
  }
  return Status;
}

// An image: loaded and started with the line as its command line and the current standard files.
EFI_STATUS RunExecutable(CONST CHAR16 *Line, CONST CHAR16 *Path, EFI_STATUS *CommandStatus) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = ShellInfoObject.NewEfiShellProtocol->GetDevicePathFromFilePath(Path);
  if (DevicePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS StartStatus = EFI_SUCCESS;
  EFI_STATUS Status = ShellExecuteDevicePath(&gImageHandle, DevicePath, Line, NULL, &StartStatus);
  FreePoolBuffer(DevicePath);
  UINT32 Result = EFI_ERROR(Status) ? (UINT32) (Status & ~MAX_BIT) : (UINT32) StartStatus;
  if (CommandStatus != NULL) {
    // An image that is no application is reported as such, so that an Execute caller sees a
    // failure and not a warning-sized number.
    *CommandStatus = (Status == EFI_UNSUPPORTED) ? EFI_UNSUPPORTED : (EFI_STATUS) Result;
  }
  ShellSetLastError(Result);
  return Status;
}

EFI_STATUS RunKind(SHELL_COMMAND_KIND Kind, CONST CHAR16 *Line, CONST CHAR16 *FirstWord, CONST CHAR16 *FoundPath,
                   EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *CommandStatus) {
  if (Kind == ShellKindInternal) {
    return RunInternal(Line, FirstWord, Parameters, CommandStatus);
  }
  // A path with a device part that names a file is taken as it is; else the search result.
  CONST CHAR16 *Path = FoundPath;
  if (StrStr(FirstWord, u":") != NULL && ShellPathIsFile(FirstWord) == EFI_SUCCESS) {
    Path = FirstWord;
  }
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Kind == ShellKindScript) {
    return ShellRunScriptFile(Path, NULL, Line, Parameters);
  }
  return RunExecutable(Line, Path, CommandStatus);
}

// Redirection around the run; the redirection is undone whatever happened.
EFI_STATUS RunRedirected(SHELL_COMMAND_KIND Kind, CHAR16 *Line, CONST CHAR16 *FirstWord, CONST CHAR16 *FoundPath,
                         EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *CommandStatus) {
  SHELL_FILE_HANDLE OldStdIn = NULL;
  SHELL_FILE_HANDLE OldStdOut = NULL;
  SHELL_FILE_HANDLE OldStdErr = NULL;
  SAVED_CONSOLES Saved = {};
  EFI_STATUS Status = ShellRedirectSetup(Parameters, Line, &OldStdIn, &OldStdOut, &OldStdErr, &Saved);
  if (!EFI_ERROR(Status)) {
    ShellTrimSpaces(&Line);
    Status = RunKind(Kind, Line, FirstWord, FoundPath, Parameters, CommandStatus);
  }
  if (EFI_ERROR(Status)) {
    ReportRunFailure(Status);
  }
  ShellRedirectRestore(Parameters, OldStdIn, OldStdOut, OldStdErr, &Saved);
  return Status;
}

// The current directory went away with the command (its volume or directory was removed).
VOID ForgetVanishedDirectory(VOID) {
  if (ShellInfoObject.NewEfiShellProtocol == NULL) {
    return;
  }
  CONST CHAR16 *CurDir = ShellInfoObject.NewEfiShellProtocol->GetCurDir(NULL);
  if (CurDir != NULL && ShellPathIsDirectory(CurDir) != EFI_SUCCESS) {
    ShellEnvSetInternal(u"cwd", NULL, TRUE);
    gShellCurrentMap = NULL;
  }
}

// The first word of Line as it stands (up to the first space), for messages about a line whose
// first parameter cannot be split.
VOID CopyRawFirstWord(CONST CHAR16 *Line, CHAR16 *Buffer, UINTN BufferSize) {
  UINTN Length = 0;
  while (Line[Length] != 0 && Line[Length] != u' ' && Length + 1 < BufferSize / sizeof (CHAR16)) {
    Length++;
  }
  CopyMem(Buffer, Line, Length * sizeof (CHAR16));
  Buffer[Length] = 0;
}

}  // namespace

BOOLEAN EFIAPI ShellIsScriptOnlyCommand(CONST CHAR16 *CommandName) {
  if (CommandName == NULL) {
    return FALSE;
  }
  for (CONST CHAR16 *Name : mScriptOnlyCommands) {
    if (NamesEqual(CommandName, Name)) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI ShellSetLastError(UINT32 ErrorCode) {
  CHAR16 Text[19];
  PrintToUnicodeBuffer(Text, sizeof (Text), u"0x%Lx", (UINT64) ErrorCode);
  DEBUG_CODE(ShellEnvSetInternal(u"debuglasterror", Text, TRUE););
  ShellEnvSetInternal(u"lasterror", Text, TRUE);
  return EFI_SUCCESS;
}

SHELL_COMMAND_KIND EFIAPI ShellCommandKind(CONST CHAR16 *FirstWord, CHAR16 **FoundPath) {
  if (FoundPath != NULL) {
    *FoundPath = NULL;
  }
  if (FirstWord == NULL || *FirstWord == 0) {
    return ShellKindUnknown;
  }
  if (ShellCommandIsOnList(FirstWord)) {
    return ShellKindInternal;
  }
  UINTN Length = StrLen(FirstWord);
  if (FirstWord[Length - 1] == u':') {
    if (StrStr(FirstWord, u" ") != NULL) {
      return ShellKindUnknown;
    }
    return (StrStr(FirstWord, u":") == FirstWord + Length - 1) ? ShellKindMapping : ShellKindUnknown;
  }
  CHAR16 *Path = ShellPathFindFileWithExtensions(FirstWord, u".NSH;.EFI");
  if (Path == NULL) {
    return ShellKindUnknown;
  }
  SHELL_COMMAND_KIND Kind = EndsWithNsh(Path) ? ShellKindScript : ShellKindExecutable;
  if (FoundPath != NULL) {
    *FoundPath = Path;
  } else {
    FreePoolBuffer(Path);
  }
  return Kind;
}

EFI_STATUS EFIAPI ShellChangeMapping(CONST CHAR16 *FirstWord) {
  EFI_STATUS Status = ShellInfoObject.NewEfiShellProtocol->SetCurDir(NULL, FirstWord);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_INVALID_MAPPING, ShellInfoObject.HiiHandle, FirstWord);
  }
  return Status;
}

namespace {

// One command line, from the raw text to the run of its command.
EFI_STATUS RunNestedCommandLine(CONST CHAR16 *CmdLine, EFI_STATUS *CommandStatus) {
  CHAR16 *Line = (CHAR16 *) AllocateCopyPool(StrSize(CmdLine), CmdLine);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ShellTrimSpaces(&Line);
  ShellStripComments(Line);
  ShellTrimSpaces(&Line);
  if (*Line == 0) {
    FreePoolBuffer(Line);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ShellExpandCommandLine(&Line);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Line);
    return Status;
  }
  if (ShellHasPipe(Line)) {
    Status = ShellRunPipeLine(Line);
    FreePoolBuffer(Line);
    return Status;
  }

  UINTN WordSize = StrSize(Line);
  CHAR16 *FirstWord = (CHAR16 *) AllocateZeroedPool(WordSize);
  if (FirstWord == NULL) {
    FreePoolBuffer(Line);
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Walker = Line;
  CHAR16 *FoundPath = NULL;
  SHELL_COMMAND_KIND Kind = ShellKindUnknown;
  if (ShellNextParameter(&Walker, &FirstWord, WordSize, TRUE) == EFI_SUCCESS) {
    Kind = ShellCommandKind(FirstWord, &FoundPath);
  } else {
    CopyRawFirstWord(Line, FirstWord, WordSize);
  }

  switch (Kind) {
    case ShellKindUnknown:
      ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_NOT_FOUND, ShellInfoObject.HiiHandle, FirstWord);
      ShellSetLastError((UINT32) SHELL_NOT_FOUND);
      // The line itself succeeded (the prompt and scripts go on), but a caller that asked for the
      // command's status (an in-place Execute) learns that nothing ran.
      if (CommandStatus != NULL) {
        *CommandStatus = EFI_NOT_FOUND;
      }
      Status = EFI_SUCCESS;
      break;
    case ShellKindMapping:
      Status = ShellChangeMapping(FirstWord);
      break;
    case ShellKindInternal:
    case ShellKindScript:
    case ShellKindExecutable:
      Status = RunRedirected(Kind, Line, FirstWord, FoundPath, ShellInfoObject.NewShellParametersProtocol,
                             CommandStatus);
      break;
  }
  ForgetVanishedDirectory();

  if (FoundPath != NULL) {
    FreePoolBuffer(FoundPath);
  }
  FreePoolBuffer(FirstWord);
  FreePoolBuffer(Line);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI ShellRunCommandLine(CONST CHAR16 *CmdLine, EFI_STATUS *CommandStatus) {
  if (CmdLine == NULL || *CmdLine == 0) {
    return EFI_SUCCESS;
  }
  // Scripts that start scripts, the stages of a pipe and Execute from a command all run their
  // lines through here, each inside the one before: beyond the fixed depth the line is refused
  // before it runs, with its own message, so the stack and the pool stay bounded whatever the
  // input. The refusal is a failing line: the script that asked ends (as it does for a nested
  // script that cannot start) and "lasterror" tells the scripts around it.
  UINTN MaxDepth = FixedPcdGet16(PcdShellMaxNestingDepth);
  if (ShellInfoObject.NestingDepth >= MaxDepth) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_NESTING_TOO_DEEP, ShellInfoObject.HiiHandle, CmdLine, MaxDepth);
    ShellSetLastError((UINT32) SHELL_ABORTED);
    if (CommandStatus != NULL) {
      *CommandStatus = EFI_ABORTED;
    }
    return EFI_ABORTED;
  }
  ShellInfoObject.NestingDepth++;
  EFI_STATUS Status = RunNestedCommandLine(CmdLine, CommandStatus);
  ShellInfoObject.NestingDepth--;
  return Status;
}

EFI_STATUS EFIAPI ShellRunCommand(CONST CHAR16 *CmdLine) { return ShellRunCommandLine(CmdLine, NULL); }

