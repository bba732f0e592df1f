// The redirection operators of one command line, as found by the parser (before any file is
// opened). Shared by the redirection code and its tests.
#pragma once

#include <Uefi.h>

// Targets of one command line; every name is an own copy (NULL: no such target).
typedef struct {
  CHAR16 *OutFile;
  CHAR16 *OutVar;
  CHAR16 *ErrFile;
  CHAR16 *ErrVar;
  CHAR16 *InFile;
  CHAR16 *InVar;
  BOOLEAN OutAppend;
  BOOLEAN OutAscii;
  BOOLEAN ErrAppend;
  BOOLEAN ErrAscii;
  BOOLEAN InAscii;
  UINTN FirstOperator;  // index of the first operator's leading space; (UINTN)-1 when none
} SHELL_REDIRECTIONS;

// Finds the operators of CommandLine (outside double quotes) and their target names.
// EFI_NOT_FOUND: one operator written twice. EFI_INVALID_PARAMETER: two targets of one kind for a
// stream, or an empty name. EFI_OUT_OF_RESOURCES. On failure no names are kept.
EFI_STATUS ShellRedirectParse(CONST CHAR16 *CommandLine, SHELL_REDIRECTIONS *Redirections);
VOID ShellRedirectFree(SHELL_REDIRECTIONS *Redirections);

// The combinations refused before anything is opened: one name for two streams, a file and a
// variable for one stream, targets that a pipe stage already supplies (PipeIn/PipeOut), any output
// redirection of "connect -r". EFI_INVALID_PARAMETER or EFI_SUCCESS.
EFI_STATUS ShellRedirectCheck(CONST SHELL_REDIRECTIONS *Redirections, CONST CHAR16 *CommandLine, BOOLEAN PipeIn,
                              BOOLEAN PipeOut);
