// Running a script: the file is read whole into a record, the record is pushed on the command
// library's script stack and its lines run one by one through ShellRunCommandLine. The
// flow-control commands move the record's CurrentLine; the runner advances only when a line left
// it where it was. A CurrentLine of NULL, or one at the list head (where the flow-control
// commands put it to mean "past the last line"), ends the script.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

namespace {


// "lasterror" (and "debuglasterror" in builds with debug code) as "0x%Lx" of an exit code.
VOID SetExitCodeVariables(UINT64 Code) {
  CHAR16 Text[19];
  PrintToUnicodeBuffer(Text, sizeof(Text), u"0x%Lx", Code);
  DEBUG_CODE_BEGIN();
  ShellEnvSetInternal(u"debuglasterror", Text, TRUE);
  DEBUG_CODE_END();
  ShellEnvSetInternal(u"lasterror", Text, TRUE);
}

// The prompt and the line, when echo is on.
VOID EchoLine(CONST CHAR16 *Line) {
  CONST CHAR16 *CurDir = (gShellProtocol != NULL) ? gShellProtocol->GetEnv(u"cwd") : NULL;
  if (CurDir != NULL && StrLen(CurDir) > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_PROMPT_DIR, ShellInfoObject.HiiHandle, CurDir);
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_PROMPT, ShellInfoObject.HiiHandle);
  }
  ShellPrintFmt(-1, -1, u"%s\r\n", Line);
}

// "@echo -off" and "@echo -on" (trailing blanks ignored) change the echo for good.
BOOLEAN IsEchoSwitch(CONST CHAR16 *Line) {
  UINTN Length = StrLen(Line);
  while (Length > 0 && (Line[Length - 1] == u' ' || Line[Length - 1] == u'\t')) {
    Length--;
  }
  return (Length == 10 && StrnCompare(Line, u"@echo -off", 10) == 0) ||
         (Length == 9 && StrnCompare(Line, u"@echo -on", 9) == 0);
}

// A line refused before it ran: the message a failing command line of a script gets.
VOID ReportRefusedLine(EFI_STATUS Status, CONST SCRIPT_LINE *Line) {
#if QOR_RELEASE_OLDER
  (void)Line;
  ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_COMMAND_ERROR, ShellInfoObject.HiiHandle, Status);
#else
  ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_SCRIPT_ERROR, ShellInfoObject.HiiHandle, Status, Line->LineNumber);
#endif
}

// Runs one prepared line; EFI_SUCCESS for labels and lines that became empty.
EFI_STATUS RunPreparedLine(CHAR16 *Prepared) {
  CHAR16 *Text = Prepared;
  while (*Text == u' ') {
    Text++;
  }
  if (*Text == 0 || *Text == u':') {
    return EFI_SUCCESS;
  }
  if (*Text == u'@') {
    BOOLEAN PreviousEcho = ShellCommandGetEcho();
    ShellCommandSetEcho(FALSE);
    EFI_STATUS Status = ShellRunCommandLine(Text + 1, NULL);
    if (!IsEchoSwitch(Text)) {
      ShellCommandSetEcho(PreviousEcho);
    }
    return Status;
  }
  if (ShellCommandGetEcho()) {
    EchoLine(Text);
  }
  return ShellRunCommandLine(Text, NULL);
}

// The line after Line, NULL at the end of the script. The lines were checked whole as the run
// started (RunLines): a check at every line would make a run cost the square of its length.
SCRIPT_LINE *NextLine(SCRIPT_RECORD *Script, SCRIPT_LINE *Line) {
  LIST_LINK *Next = Line->Link.ForwardLink;
  return IsHeadNode(&Script->Lines, Next) ? NULL : SCRIPT_LINE_FROM_LINK(Next);
}

BOOLEAN AtEnd(SCRIPT_RECORD *Script) {
  return Script->CurrentLine == NULL || &Script->CurrentLine->Link == &Script->Lines;
}

VOID RunLines(SCRIPT_RECORD *Script, CHAR16 *Buffer, CHAR16 *Work, UINTN BufferSize) {
  Script->CurrentLine = IsListEmpty(&Script->Lines) ? NULL : SCRIPT_LINE_FROM_LINK(GetFirstNode(&Script->Lines));
  while (!AtEnd(Script)) {
    SCRIPT_LINE *Ran = Script->CurrentLine;
    LIST_LINK SetAside;
    ShellMoveList(&ShellInfoObject.ReturnedBuffers, &SetAside);

    EFI_STATUS Status = ShellScriptPrepareLine(Script, Ran->CommandLine, Buffer, Work, BufferSize);
    if (EFI_ERROR(Status)) {
      ReportRefusedLine(Status, Ran);
    } else {
      Status = RunPreparedLine(Buffer);
    }

    ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
    ShellMoveList(&SetAside, &ShellInfoObject.ReturnedBuffers);

    if (ShellCommandExitRequested() && ShellCommandGetScriptExit()) {
      // "exit /b": this script ends and its code becomes "lasterror"; the caller goes on.
      SetExitCodeVariables(ShellCommandExitValue());
      ShellCommandClearExit();
      break;
    }
    // The break (Ctrl-C) stays signalled when it is read, so the scripts around this one end too;
    // the prompt loop clears it.
    if (ShellGetExecutionBreak() || EFI_ERROR(Status) || ShellCommandExitRequested()) {
      break;
    }
    if (Script->CurrentLine == Ran) {
      Script->CurrentLine = NextLine(Script, Ran);
      if (Script->CurrentLine != NULL) {
        Script->CurrentLine->FreshEntry = TRUE;
      }
    }
  }
}

}  // namespace

EFI_STATUS EFIAPI ShellRunScriptHandle(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Name) {
  if (Handle == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN EchoBefore = ShellCommandGetEcho();
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  SCRIPT_RECORD *Script = (Parameters != NULL)
                              ? ShellScriptNewRecord(Name, Parameters->Argv, Parameters->Argc)
                              : ShellScriptNewRecord(Name, NULL, 0);
  if (Script == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellScriptReadLines(Handle, Script);
  if (EFI_ERROR(Status)) {
    ShellCommandFreeScript(Script);
    return Status;
  }
  if (ShellCommandSwitchScript(Script) != Script) {
    ShellCommandFreeScript(Script);
    return EFI_OUT_OF_RESOURCES;
  }

  UINTN BufferSize = SHELL_PRINT_BUFFER_SIZE;
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocateZeroedPool(BufferSize));
  CHAR16 *Work = static_cast<CHAR16 *>(AllocateZeroedPool(BufferSize));
  Status = (Buffer == NULL || Work == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  if (!EFI_ERROR(Status)) {
    RunLines(Script, Buffer, Work, BufferSize);
  }
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
  if (Work != NULL) {
    FreePoolBuffer(Work);
  }
  ShellCommandSwitchScript(NULL);
  if (ShellCommandGetCurrentScript() == NULL) {
    ShellCommandSetEcho(EchoBefore);
  }
  return Status;
}

EFI_STATUS EFIAPI ShellRunScriptFile(CONST CHAR16 *ScriptPath, SHELL_FILE_HANDLE Handle, CONST CHAR16 *CmdLine,
                                     EFI_SHELL_PARAMETERS_PROTOCOL *ParamProtocol) {
  if (ScriptPath == NULL || ParamProtocol == NULL || EFI_ERROR(ShellPathIsFile(ScriptPath))) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 **OldArgv = NULL;
  UINTN OldArgc = 0;
  EFI_STATUS Status = ShellArgvReplace(ParamProtocol, CmdLine, ShellKindScript, &OldArgv, &OldArgc);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Handle != NULL) {
    Status = ShellRunScriptHandle(Handle, ScriptPath);
  } else {
    SHELL_FILE_HANDLE Opened = NULL;
    Status = ShellFileOpenByName(ScriptPath, &Opened, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status)) {
      Status = ShellRunScriptHandle(Opened, ScriptPath);
      ShellFileHandleClose(&Opened);
    }
  }
  ShellArgvRestore(ParamProtocol, &OldArgv, &OldArgc);
  return Status;
}

VOID EFIAPI ShellMoveList(LIST_LINK *From, LIST_LINK *To) {
  InitListHead(To);
  if (IsListEmpty(From)) {
    return;
  }
  To->ForwardLink = From->ForwardLink;
  To->BackLink = From->BackLink;
  To->ForwardLink->BackLink = To;
  To->BackLink->ForwardLink = To;
  InitListHead(From);
}
