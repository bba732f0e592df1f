// What the shell library's files share: the parameter package's node record, the number test the
// parser and the conversions both use, and name comparison through Unicode collation.
#pragma once

#include <Uefi.h>
#include <Library/VevaDarovLib.h>
#include <Protocol/UnicodeCollation.h>

#define SHELL_PARAM_NODE_SIGNATURE SIGNATURE_32 ('s', 'p', 'a', 'r')

// One node of a parameter package: a flag as typed (with its value, if it takes one) or a
// positional argument. Name, Value and the node itself belong to the package.
typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  CHAR16 *Name;           // own copy of the flag; NULL for a positional argument
  SHELL_PARAM_KIND Type;  // the kind of the row the flag matched, ParamPosition otherwise
  CHAR16 *Value;          // value text, or the positional argument's text; NULL otherwise
  UINTN Position;         // index among positional arguments (0: the command), (UINTN)-1 for flags
} SHELL_PARAM_NODE;

#define SHELL_PARAM_NODE_FROM_LINK(Entry) CR (Entry, SHELL_PARAM_NODE, Link, SHELL_PARAM_NODE_SIGNATURE)

// Is String a number: one optional '-', zeros, an optional 'x' right after a '0' (hexadecimal),
// then digits of the base up to the end (or a space with StopAtSpace); with TimeNumbers ':' is
// let through. An empty rest counts as a number.
BOOLEAN ShellNumberTextCheck(CONST CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers);

// Is the argument a row of the table (or "-?"/"-b"), and of which kind.
BOOLEAN ShellParamIsListed(CONST CHAR16 *Name, CONST SHELL_PARAM_CHECK *CheckList, SHELL_PARAM_KIND *Type);
// Does the argument look like a flag ('/', '-' or '+'), a signed number allowed by
// AlwaysAllowNumbers aside.
// Forgets where the last positional look-up in Package ended (the package is being freed).
VOID EFIAPI ShellParamForgetCursor(CONST LIST_LINK *Package);
BOOLEAN ShellParamIsFlagLike(CONST CHAR16 *Name, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers);

// The Unicode collation protocol (second generation, else the first), located on first use and
// kept; NULL when the platform has none.
extern EFI_UNICODE_COLLATION_PROTOCOL *mShellLibCollation;
EFI_UNICODE_COLLATION_PROTOCOL *ShellLibCollation();
// Case-insensitive equality through the collation protocol; an exact comparison without one.
BOOLEAN ShellLibNamesEqual(CONST CHAR16 *First, CONST CHAR16 *Second);
// The same for the first Length characters of First (all of it when shorter) against Second.
BOOLEAN ShellLibNamePrefixEqual(CONST CHAR16 *First, UINTN Length, CONST CHAR16 *Second);

// The file operations chosen at binding (all NULL while unbound).
extern SHELL_FILE_FUNCTIONS mShellFileFunctions;
