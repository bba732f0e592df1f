// Script execution: a script file is read whole into a SCRIPT_RECORD (the kept lines with their
// numbers and the script's arguments), pushed on the command library's script stack, and run line
// by line through ShellRunCommandLine after its positional parameters %0-%9 are replaced. The
// flow-control commands steer the run only through the record (its CurrentLine, per-line state,
// loop variables and arguments).
#pragma once

#include <Uefi.h>

#include <Library/VevaDarovCommandLib.h>
#include <Protocol/ShellBase.h>
#include <Protocol/ShellParameters.h>

#include "ShellPipe.h"

// A prepared line holds at most this many characters (the print buffer of 16000 bytes, one
// character kept for the terminator). A longer line is refused, never cut.
#define SHELL_SCRIPT_LINE_MAX 7999

// Runs the script file ScriptPath with the arguments of CmdLine (quotes kept; %0 is the script's
// name as typed). Handle is the script's open file or NULL (the file is then opened read-only and
// closed afterwards). The parameters protocol gets CmdLine's arguments for the run and its old
// ones back afterwards. EFI_INVALID_PARAMETER when ScriptPath names no file.
EFI_STATUS EFIAPI ShellRunScriptFile(CONST CHAR16 *ScriptPath, SHELL_FILE_HANDLE Handle, CONST CHAR16 *CmdLine,
                                     EFI_SHELL_PARAMETERS_PROTOCOL *ParamProtocol);

// Reads the open script Handle to its end and runs it; Name is the script's path. The arguments
// are those of the shell's parameters protocol at the call. EFI_SUCCESS once the script was read
// and run, whatever its lines did; EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI ShellRunScriptHandle(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Name);

// ---- Steps of the runner, also used by the tests ----

// A new zeroed record with a copy of Name and copies of all Argc words of Argv (Argv NULL when
// Argc is 0). NULL when memory runs out (nothing kept).
SCRIPT_RECORD *EFIAPI ShellScriptNewRecord(CONST CHAR16 *Name, CONST CHAR16 *CONST *Argv, UINTN Argc);

// Appends a kept line (a copy of Text) with its 1-based number to the record's Lines; the record's
// CurrentLine is the line added. EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI ShellScriptAddLine(SCRIPT_RECORD *Script, UINTN LineNumber, CONST CHAR16 *Text);

// Reads the open file Handle to its end into the record's Lines: every line read counts one line
// number; empty lines and lines whose first character is '#' are dropped.
// EFI_OUT_OF_RESOURCES (the lines added so far stay in the record).
EFI_STATUS EFIAPI ShellScriptReadLines(SHELL_FILE_HANDLE Handle, SCRIPT_RECORD *Script);

// Prepares a kept line for running into Buffer (BufferSize bytes; Work is a second buffer of the
// same size): the '^:' and '#' rules, then the positional parameters of Script (its Argv/Argc),
// with no escape handling, then the unset %1-%9 as a pair of double quotes.
// EFI_BAD_BUFFER_SIZE when the text or its replacement does not fit (the line must not run).
EFI_STATUS EFIAPI ShellScriptPrepareLine(CONST SCRIPT_RECORD *Script, CONST CHAR16 *Text, CHAR16 *Buffer,
                                         CHAR16 *Work, UINTN BufferSize);

// Cuts Line in place at the first '#' that is not the second character of "^#", and removes the
// '^' of every "^:".
VOID EFIAPI ShellScriptStripComment(CHAR16 *Line);

// Moves every node of From, in order, onto the head To (which need not be initialised); From
// ends empty. The prompt and the script runner set the returned buffers of earlier lines aside
// with it, so that only those of the line just run are freed.
VOID EFIAPI ShellMoveList(LIST_LINK *From, LIST_LINK *To);
