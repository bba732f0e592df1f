// How the parser classifies one argument: a row of the command's table, something that looks
// like a flag, or a number.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>

BOOLEAN ShellNumberTextCheck(CONST CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers) {
  if (String == NULL) {
    return FALSE;
  }
  if (*String == u'-') {
    String++;
  }
  BOOLEAN AfterZero = FALSE;
  while (*String == u'0') {
    String++;
    AfterZero = TRUE;
  }
  BOOLEAN Hex = ForceHex;
  if (*String == u'x' || *String == u'X') {
    if (!AfterZero) {
      return FALSE;
    }
    String++;
    Hex = TRUE;
  }
  for (; *String != 0; String++) {
    if (StopAtSpace && *String == u' ') {
      return TRUE;
    }
    if (TimeNumbers && *String == u':') {
      continue;
    }
    if (Hex ? !ShellIsHexDigit(*String) : !ShellIsDecimalDigit(*String)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN ShellParamIsListed(CONST CHAR16 *Name, CONST SHELL_PARAM_CHECK *CheckList, SHELL_PARAM_KIND *Type) {
  // Help and page break belong to every command, whatever its table says.
  if (StrCompare(Name, u"-?") == 0 || StrCompare(Name, u"-b") == 0) {
    *Type = ParamFlag;
    return TRUE;
  }
  for (; CheckList->Name != NULL; CheckList++) {
    BOOLEAN Match;
    if (CheckList->Type == ParamPrefixed) {
      UINTN Length = StrLen(CheckList->Name);
      Match = StrnCompare(Name, CheckList->Name, Length) == 0 ||
              ShellLibNamePrefixEqual(Name, Length, CheckList->Name);
    } else {
      Match = ShellLibNamesEqual(Name, CheckList->Name);
    }
    if (Match) {
      *Type = CheckList->Type;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ShellParamIsFlagLike(CONST CHAR16 *Name, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers) {
  if ((Name[0] == u'-' || Name[0] == u'+') && AlwaysAllowNumbers &&
      ShellNumberTextCheck(Name + 1, FALSE, FALSE, TimeNumbers)) {
    return FALSE;
  }
  return Name[0] == u'/' || Name[0] == u'-' || Name[0] == u'+';
}
