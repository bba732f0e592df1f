// The shell's parameters protocol and redirection: the shell's own EFI_SHELL_PARAMETERS_PROTOCOL
// instance (Argv from "ShellOpt" and the load options, the three standard files), the command-line
// splitter that every command's Argv comes from, the swap of Argv around a command, and the
// redirection operators that put files, variables or the NUL file behind StdIn, StdOut and StdErr
// and the system table's consoles for the length of one command.
#pragma once

#include <Uefi.h>

#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

#include "ShellCommandLine.h"  // SHELL_COMMAND_KIND

// The system table's consoles before a command's redirection, put back afterwards.
typedef struct {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_HANDLE StandardErrorHandle;
} SAVED_CONSOLES;
static_assert(sizeof(SAVED_CONSOLES) == 48 && OFFSET_OF(SAVED_CONSOLES, StdErr) == 32, "SAVED_CONSOLES layout");

// Set by "<a" for the command's duration (cleared at the start of every redirection): the
// console input over the redirected file then counts one byte per key instead of two.
extern BOOLEAN ShellAsciiInputRedirected;

// Creates the shell's own instance: Argv/Argc from "ShellOpt" and the image's load options, the
// console files (root shell) or the prior instance's files (nested shell). The instance is
// installed on gImageHandle (root) or replaces the prior one, which is kept in
// ShellInfoObject.PriorShellParameters.
EFI_STATUS EFIAPI ShellParametersCreate(EFI_SHELL_PARAMETERS_PROTOCOL **NewShellParameters,
                                        BOOLEAN *RootShellInstance);
// Puts the prior instance back (or uninstalls this one) and frees Argv and the record.
EFI_STATUS EFIAPI ShellParametersDestroy(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters);

// Splits CommandLine into a new Argv (each string and the array allocated; no NULL entry) and
// Argc. Parameters end at spaces outside double quotes; '^' protects the next character and is
// removed; quotes are removed when StripQuotes. NULL or empty: Argc 0, Argv NULL, success.
EFI_STATUS EFIAPI ShellSplitArgs(CONST CHAR16 *CommandLine, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc);
// Frees Argc strings of Argv and the array (NULL: nothing).
VOID EFIAPI ShellFreeArgs(CHAR16 **Argv, UINTN Argc);

// Gives the protocol Argv/Argc split from NewCommandLine (quotes kept for ShellKindScript,
// removed otherwise); the previous pair goes to *OldArgv/*OldArgc for ShellArgvRestore.
EFI_STATUS EFIAPI ShellArgvReplace(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CONST CHAR16 *NewCommandLine,
                                   SHELL_COMMAND_KIND Type, CHAR16 ***OldArgv, UINTN *OldArgc);
// Frees the protocol's current pair, puts the old pair back and clears *OldArgv/*OldArgc.
VOID EFIAPI ShellArgvRestore(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc);

// Applies the redirection operators of NewCommandLine, which is cut in place at the first
// operator. The old standard files and the system table's consoles go to the out parameters for
// ShellRedirectRestore, which must be called whatever this returned.
EFI_STATUS EFIAPI ShellRedirectSetup(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 *NewCommandLine,
                                     SHELL_FILE_HANDLE *OldStdIn, SHELL_FILE_HANDLE *OldStdOut,
                                     SHELL_FILE_HANDLE *OldStdErr, SAVED_CONSOLES *SystemTableInfo);
EFI_STATUS EFIAPI ShellRedirectRestore(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, SHELL_FILE_HANDLE OldStdIn,
                                       SHELL_FILE_HANDLE OldStdOut, SHELL_FILE_HANDLE OldStdErr,
                                       SAVED_CONSOLES *SystemTableInfo);
