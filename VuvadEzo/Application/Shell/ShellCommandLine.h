// Command-line processing and dispatch: every line the shell runs (typed, from a script, the
// startup command, an in-place Execute, one side of a pipe) goes through ShellRunCommandLine.
// It trims the line, cuts '#' comments, replaces the first word by its alias, replaces
// environment and loop variables, turns "-?" into a help command, hands pipes on, decides what
// the first word names, redirects around the run and keeps "lasterror".
#pragma once

#include <Uefi.h>

// What the first word of a command line names.
typedef enum {
  ShellKindInternal,    // a registered or dynamic command
  ShellKindScript,      // a file ending in ".nsh"
  ShellKindExecutable,  // any other file found
  ShellKindMapping,     // "name:" (the current file system changes)
  ShellKindUnknown
} SHELL_COMMAND_KIND;

// The escape character: it protects the character after it.
#define SHELL_ESCAPE_CHAR u'^'

// Runs one command line. The caller keeps CmdLine (the function works on copies). CommandStatus,
// when given, receives the command's own result for internal commands (EFI_SUCCESS, or the
// failing SHELL_STATUS with the top bit set) and executables (the exit or load status without its
// top bit; EFI_UNSUPPORTED for an image that is no application), EFI_NOT_FOUND when the first word
// names nothing (so an in-place Execute learns that nothing ran), and stays untouched otherwise
// (mappings, pipes, scripts).
EFI_STATUS EFIAPI ShellRunCommandLine(CONST CHAR16 *CmdLine, EFI_STATUS *CommandStatus);
EFI_STATUS EFIAPI ShellRunCommand(CONST CHAR16 *CmdLine);

// Writes "lasterror" (and "debuglasterror" in builds with debug code) as "0x%Lx", volatile,
// without the read-only check. Always EFI_SUCCESS.
EFI_STATUS EFIAPI ShellSetLastError(UINT32 ErrorCode);

// "for", "endfor", "if", "else", "endif", "goto" (case-insensitive).
BOOLEAN EFIAPI ShellIsScriptOnlyCommand(CONST CHAR16 *CommandName);

// Copies the next parameter of *Walker into *Buffer (BufferSize bytes) and moves *Walker past it.
// The parameter ends at the first space outside quotes; in the copy a '^' is removed and the
// character after it kept, and double quotes are removed when StripQuotes.
// EFI_INVALID_PARAMETER for missing pointers or when only spaces are left; EFI_NOT_FOUND for an
// opening quote without a closing one.
EFI_STATUS EFIAPI ShellNextParameter(CHAR16 **Walker, CHAR16 **Buffer, UINTN BufferSize, BOOLEAN StripQuotes);

// The end of the parameter starting at String: the first space outside quotes, or the NUL.
// NULL for an opening quote that is never closed.
CHAR16 *EFIAPI ShellFindParameterEnd(CONST CHAR16 *String);

// The first character of Set in String that is not directly preceded by EscapeChar; the
// terminating NUL when none.
CHAR16 *EFIAPI ShellFindFirstOf(CONST CHAR16 *String, CONST CHAR16 *Set, CHAR16 EscapeChar);

// The first occurrence of Target in Source, skipping occurrences directly preceded by '^' when
// IgnoreEscaped; NULL when none or when Source is NULL.
CHAR16 *EFIAPI ShellFindUnescaped(CONST CHAR16 *Source, CONST CHAR16 *Target, BOOLEAN IgnoreEscaped);

// Removes leading and trailing spaces and tabs in place (the text moves to the start of the
// buffer). EFI_INVALID_PARAMETER for a missing text.
EFI_STATUS EFIAPI ShellTrimSpaces(CHAR16 **String);

// ---- The steps of ShellRunCommandLine (also used by the tests) ----

// Cuts the line at the first '#' that is not directly preceded by '^'.
VOID EFIAPI ShellStripComments(CHAR16 *Line);

// Alias, variables and "-?" in that order, trimming around each. *Line is replaced by a new
// allocation (the old one freed). EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI ShellExpandCommandLine(CHAR16 **Line);

// Replaces the first word by its alias when it is no registered or dynamic command (one level).
EFI_STATUS EFIAPI ShellReplaceAlias(CHAR16 **Line);

// A new copy of Line with environment variables (%name%) and the running script's loop variables
// replaced, unreplaced %name% removed outside quotes and "^%" turned into "%". NULL when memory
// runs out.
CHAR16 *EFIAPI ShellReplaceVariables(CONST CHAR16 *Line);

// Removes %name% of names that were not replaced, outside quotes; stops at an unclosed quote.
VOID EFIAPI ShellStripUnreplacedVariables(CHAR16 *Line);

// At least one character, each a letter, a digit or '_', the first no digit. Length characters
// of Name are checked.
BOOLEAN EFIAPI ShellIsValidVariableName(CONST CHAR16 *Name, UINTN Length);

// Turns a line with a parameter beginning with "-?" into "help " followed by the line.
EFI_STATUS EFIAPI ShellHelpRewrite(CHAR16 **Line);

// What FirstWord names. For scripts and executables *FoundPath (when given) receives the
// allocated full path found (caller frees).
SHELL_COMMAND_KIND EFIAPI ShellCommandKind(CONST CHAR16 *FirstWord, CHAR16 **FoundPath);

// Makes the mapping FirstWord ("fs0:") current; prints the invalid-mapping message on failure.
EFI_STATUS EFIAPI ShellChangeMapping(CONST CHAR16 *FirstWord);
