// Pipes: a command line with '|' outside quotes runs its left side with standard output going to
// a memory file, then its right side with that file as standard input. Pipes nest to the right
// (a | b | c runs a, then "b | c" reading a's output). Only the parameters protocol's StdIn and
// StdOut are connected; the system table's console is not redirected for a pipe.
#pragma once

#include <Uefi.h>

#include <Protocol/ShellBase.h>

// TRUE when Line holds a '|' that is neither escaped by '^' nor inside double quotes.
BOOLEAN EFIAPI ShellHasPipe(CONST CHAR16 *Line);

// Runs a whole pipe line (called by ShellRunCommandLine). Every stage but the last must name
// something runnable; otherwise the not-recognised message, "lasterror" 0xe and EFI_NOT_FOUND,
// and nothing runs. A failure of the pipe prints "Invalid use of pipe" and returns its status.
EFI_STATUS EFIAPI ShellRunPipeLine(CONST CHAR16 *Line);

// Runs one stage: the text before the first '|' with its output collected in a memory file
// (UCS-2, or ASCII for "|a "), then the rest with that file as input. StdIn is the stream an
// enclosing stage hands in (or NULL); StdOut is always NULL (kept for the interface's shape).
// EFI_INVALID_PARAMETER for an empty side; the left side's status when it failed; else the right
// side's.
EFI_STATUS EFIAPI ShellRunPipe(CONST CHAR16 *Line, SHELL_FILE_HANDLE StdIn, SHELL_FILE_HANDLE StdOut);

// Where the first unquoted, unescaped '|' of Line is; NULL when none.
CONST CHAR16 *EFIAPI ShellFindPipe(CONST CHAR16 *Line);

// The length of an ASCII marker at the start of the text after a '|': 1 when it is 'a' followed
// by a space or the end, else 0.
UINTN EFIAPI ShellPipeAsciiMarkLength(CONST CHAR16 *AfterBar);
