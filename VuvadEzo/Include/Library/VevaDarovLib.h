// The shell library: what shell commands and shell applications call to parse their command
// lines, convert user text to numbers and build strings.
#pragma once

#include <Uefi.h>

// ---- Parameter parsing ----

// The kind of a row of a command's flag table, and of a node of a parameter package.
typedef enum {
  ParamFlag = 0,        // a flag without value
  ParamValue = 1,       // a flag followed by one value argument
  ParamPosition = 2,    // (package nodes only) a positional argument
  ParamPrefixed = 3,    // a flag matched as a prefix; the rest of the argument is its value
  ParamTwoValues = 4,   // a flag followed by two value arguments, joined with one space
  ParamRestOfLine = 5,  // a flag that takes every following argument
  ParamTimeValue = 6,   // a flag followed by one value that may be a signed number with ':'
  ParamKindMax
} SHELL_PARAM_KIND;
static_assert(sizeof(SHELL_PARAM_KIND) == 4, "SHELL_PARAM_KIND is a UINT32");

// One row of a command's flag table; a table ends with a row whose Name is NULL.
typedef struct {
  CONST CHAR16 *Name;  // the flag as typed, with its prefix character ("-sfo", "+a")
  SHELL_PARAM_KIND Type;
} SHELL_PARAM_CHECK;
static_assert(sizeof(SHELL_PARAM_CHECK) == 16, "SHELL_PARAM_CHECK layout");
static_assert(OFFSET_OF(SHELL_PARAM_CHECK, Type) == 8, "SHELL_PARAM_CHECK layout");

// Parses Argc words of Argv against CheckList into a new package (newest argument first), which
// the caller frees with ShellParamFree. EFI_VOLUME_CORRUPTED with a copy of the offending word in
// *ProblemParam (caller frees) when a word looks like a flag but is not in the table;
// EFI_OUT_OF_RESOURCES. With Argc 0, *CheckPackage is NULL and the result EFI_SUCCESS.
// The shell-bound ShellParamParse takes Argv and Argc of the running command and switches page
// break on for "-b"; this entry does the parse itself.
EFI_STATUS EFIAPI ShellParamParseArgv(CONST SHELL_PARAM_CHECK *CheckList, LIST_LINK **CheckPackage,
                                      CHAR16 **ProblemParam, CONST CHAR16 *CONST *Argv, UINTN Argc,
                                      BOOLEAN AlwaysAllowNumbers);
VOID EFIAPI ShellParamFree(LIST_LINK *Package);
BOOLEAN EFIAPI ShellParamGetFlag(CONST LIST_LINK *Package, CONST CHAR16 *KeyString);
CONST CHAR16 *EFIAPI ShellParamGetValue(CONST LIST_LINK *Package, CONST CHAR16 *KeyString);
CONST CHAR16 *EFIAPI ShellParamGetRaw(CONST LIST_LINK *Package, UINTN Position);
UINTN EFIAPI ShellParamCount(CONST LIST_LINK *Package);
EFI_STATUS EFIAPI ShellParamCheckDuplicate(CONST LIST_LINK *CheckPackage, CHAR16 **Param);

// ---- Questions ----

typedef enum {
  PromptYesNo = 0,
  PromptYesNoCancel = 1,
  PromptFreeform = 2,
  PromptQuitContinue = 3,
  PromptYesNoAllCancel = 4,
  PromptEnterToContinue = 5,
  PromptAnyKeyContinue = 6,
  PromptMax
} SHELL_PROMPT_KIND;

typedef enum {
  AnswerYes = 0,
  AnswerNo = 1,
  AnswerCancel = 2,
  AnswerQuit = 3,
  AnswerContinue = 4,
  AnswerAll = 5,
  AnswerNone = 6,
  AnswerMax
} SHELL_PROMPT_ANSWER;
static_assert(sizeof(SHELL_PROMPT_ANSWER) == 4, "an answer is a 32-bit value");

// ---- Numbers ----

// Decimal, or hexadecimal when ForceHex, when the text has "0x", or when it is a number only as
// hexadecimal. EFI_INVALID_PARAMETER for a text that is not an unsigned number (a leading '-'
// included), EFI_DEVICE_ERROR when it does not fit in 64 bits; with Value NULL a valid text gives
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI ShellTextToU64(CONST CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
// Decimal when the text (up to a space) is decimal, else hexadecimal; (UINTN)-1 when not a number.
UINTN EFIAPI ShellTextToUintn(CONST CHAR16 *String);
BOOLEAN EFIAPI ShellIsNumber(CONST CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
BOOLEAN EFIAPI ShellIsHexDigit(CHAR16 Char);
BOOLEAN EFIAPI ShellIsDecimalDigit(CHAR16 Char);
#if QOR_RELEASE_OLDER
// Hexadecimal up to a space; (UINTN)-1 on failure.
UINTN EFIAPI ShellHexTextToUintn(CONST CHAR16 *String);
#endif

// ---- Strings ----

// Appends at most Count characters of Source (all when Count is 0) to *Destination, growing it.
// Returns *Destination, NULL when an allocation failed (the old string is then freed).
CHAR16 *EFIAPI ShellStrAppendGrow(CHAR16 **Destination, UINTN *CurrentSize, CONST CHAR16 *Source, UINTN Count);
// Copies SourceString to NewString (NewSize bytes) with every FindTarget replaced by ReplaceWith.
EFI_STATUS EFIAPI ShellStrReplaceCopy(CONST CHAR16 *SourceString, CHAR16 *NewString, UINTN NewSize,
                                      CONST CHAR16 *FindTarget, CONST CHAR16 *ReplaceWith, BOOLEAN SkipPreCaret,
                                      BOOLEAN ParameterReplacing);
