// Names of the file explorer's entries: joining a directory's name and an entry's (the path the
// entry is opened by) and the type filter of the files a page shows.
#include "FileExplorerInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

CHAR16 *EFIAPI FileExplorerAppendName(CONST CHAR16 *First, CONST CHAR16 *Second) {
  UINTN FirstSize = StrSize(First);
  UINTN SecondSize = StrSize(Second);
  if (FirstSize > MAX_UINTN - SecondSize - sizeof(CHAR16)) {
    return NULL;
  }
  UINTN Size = FirstSize + SecondSize + sizeof(CHAR16);
  auto *Joined = (CHAR16 *)AllocateZeroedPool(Size);
  if (Joined == NULL) {
    return NULL;
  }
  UINTN Count = Size / sizeof(CHAR16);
  StrCopyS(Joined, Count, First);
  if (!(First[0] == u'\\' && First[1] == 0)) {
    StrAppendS(Joined, Count, u"\\");
  }
  StrAppendS(Joined, Count, Second);

  // "\name\..\" and "\.\" out, left to right; the backslash before the current one is the start
  // of the name a ".." removes (at the root there is none, and the root stays).
  UINTN Index = 0;
  UINTN Previous = MAX_UINTN;
  while (Joined[Index] != 0) {
    if (Joined[Index] != u'\\') {
      Index++;
      continue;
    }
    if (Joined[Index + 1] == u'.' && Joined[Index + 2] == u'.' && Joined[Index + 3] == u'\\') {
      UINTN To = Previous != MAX_UINTN ? Previous : Index;
      CopyMem(Joined + To, Joined + Index + 3, StrSize(Joined + Index + 3));
      Index = To;
      Previous = MAX_UINTN;
      for (UINTN Back = To; Back > 0; Back--) {
        if (Joined[Back - 1] == u'\\') {
          Previous = Back - 1;
          break;
        }
      }
      continue;
    }
    if (Joined[Index + 1] == u'.' && Joined[Index + 2] == u'\\') {
      CopyMem(Joined + Index, Joined + Index + 2, StrSize(Joined + Index + 2));
      continue;
    }
    Previous = Index;
    Index++;
  }
  return Joined;
}

BOOLEAN EFIAPI FileExplorerTypeMatches(CONST CHAR16 *Filter, CONST CHAR16 *Name) {
  if (Filter == NULL) {
    return TRUE;
  }
  CONST CHAR16 *Dot = NULL;
  for (CONST CHAR16 *At = Name; *At != 0; At++) {
    if (*At == u'.') {
      Dot = At;
    }
  }
  if (Dot == NULL || Dot == Name) {
    return TRUE;  // no extension
  }
  CHAR16 *Extension = (CHAR16 *)AllocateCopyPool(StrSize(Dot), Dot);
  if (Extension == NULL) {
    return FALSE;
  }
  for (CHAR16 *At = Extension; *At != 0; At++) {
    if (*At >= u'A' && *At <= u'Z') {
      *At = (CHAR16)(*At - u'A' + u'a');
    }
  }
  BOOLEAN Matches = StrStr(Filter, Extension) != NULL;
  FreePoolBuffer(Extension);
  return Matches;
}
