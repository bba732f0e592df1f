// Editing file paths («fs0:\dir\file») in place.
#include <Library/BaseMemoryLib.h>

#include "BaseLibInternals.h"

// Cuts the last item: after the last "\" that is not the final character, or after a ":" that
// is followed by neither "\" nor the end. TRUE when something was cut.
BOOLEAN EFIAPI PathStripLastItem(CHAR16 *Path) {
  CHAR16 *Cut = NULL;
  for (CHAR16 *Walker = Path; Walker != NULL && *Walker != 0; Walker++) {
    if (*Walker == u'\\' && Walker[1] != 0) {
      Cut = Walker + 1;
    } else if (*Walker == u':' && Walker[1] != u'\\' && Walker[1] != 0) {
      Cut = Walker + 1;
    }
  }
  if (Cut == NULL) {
    return FALSE;
  }
  *Cut = 0;
  return TRUE;
}

// Moves the string at From (terminator included) to To, which lies before it.
static VOID MoveLeft(CHAR16 *To, CONST CHAR16 *From) {
  CopyMem(To, From, StrSize(From));
}

// Turns "/" into "\", removes "." items, resolves ".." items against the item before them and
// merges doubled "\". Returns Path (NULL for NULL).
CHAR16 *EFIAPI PathCleanUpDots(CHAR16 *Path) {
  if (Path == NULL) {
    return NULL;
  }
  for (CHAR16 *Walker = Path; *Walker != 0; Walker++) {
    if (*Walker == u'/') {
      *Walker = u'\\';
    }
  }
  for (CHAR16 *Found; (Found = StrStr(Path, u"\\.\\")) != NULL;) {
    MoveLeft(Found, Found + 2);
  }
  UINTN Length = StrLen(Path);
  if (Length >= 2 && Path[Length - 2] == u'\\' && Path[Length - 1] == u'.') {
    Path[Length - 1] = 0;
  }
  // Each pass removes one ".." item, so the loop ends. The text after the ".." is appended
  // without its own backslash: the kept part already ends in one, and a doubled backslash would
  // make the next ".." strip an empty item instead of its parent (a\b\..\..\c must become c).
  for (CHAR16 *Found; (Found = StrStr(Path, u"\\..")) != NULL;) {
    if (Found[3] != u'\\' && Found[3] != 0) {
      break;
    }
    CHAR16 *Rest = Found[3] == u'\\' ? Found + 4 : Found + 3;
    Found[1] = 0;
    PathStripLastItem(Path);
    MoveLeft(Path + StrLen(Path), Rest);
  }
  for (CHAR16 *Found; (Found = StrStr(Path, u"\\\\")) != NULL;) {
    MoveLeft(Found, Found + 1);
  }
  return Path;
}
