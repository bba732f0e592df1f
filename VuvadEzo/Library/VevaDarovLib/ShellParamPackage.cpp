// Reading a parameter package: flags, their values, positional arguments and duplicates. Each
// walk checks the package once, as it starts (GetFirstNode), and then follows the links itself:
// a check at every step would make each walk quadratic, and a command that reads each of its n
// arguments cubic.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// The newest node (the package lists the line newest first) that answers to KeyString.
CONST SHELL_PARAM_NODE *FindFlag(CONST LIST_LINK *Package, CONST CHAR16 *KeyString) {
  if (Package == NULL || KeyString == NULL) {
    return NULL;
  }
  UINTN KeyLength = StrLen(KeyString);
  for (LIST_LINK *Link = GetFirstNode(Package); Link != Package; Link = Link->ForwardLink) {
    CONST SHELL_PARAM_NODE *Node = SHELL_PARAM_NODE_FROM_LINK (Link);
    if (Node->Name == NULL) {
      continue;
    }
    if (Node->Type == ParamPrefixed) {
      // The same prefix rule the parser listed the flag by, so that "-AHS" accepted for a
      // prefixed "-a" is found again under "-a".
      if (StrnCompare(Node->Name, KeyString, KeyLength) == 0 || ShellLibNamesEqual(Node->Name, KeyString) ||
          ShellLibNamePrefixEqual(Node->Name, KeyLength, KeyString)) {
        return Node;
      }
    } else if (ShellLibNamesEqual(Node->Name, KeyString)) {
      return Node;
    }
  }
  return NULL;
}

}  // namespace

BOOLEAN EFIAPI ShellParamGetFlag(CONST LIST_LINK *Package, CONST CHAR16 *KeyString) {
  return FindFlag(Package, KeyString) != NULL;
}

CONST CHAR16 *EFIAPI ShellParamGetValue(CONST LIST_LINK *Package, CONST CHAR16 *KeyString) {
  CONST SHELL_PARAM_NODE *Node = FindFlag(Package, KeyString);
  if (Node == NULL) {
    return NULL;
  }
  if (Node->Type == ParamPrefixed) {
    // The text typed after the prefix (never past the name's end).
    UINTN Skip = StrnLenS(Node->Name, StrLen(KeyString));
    return Node->Name + Skip;
  }
  return Node->Value;
}

// Where the last positional look-up ended: a command reads its arguments one position after
// the other, and the package holds them last first, so the next one is found by stepping back
// from there instead of by a walk (and a check) of the whole package for each. Forgotten when
// its package is freed.
namespace {
CONST LIST_LINK *mCursorPackage;
CONST LIST_LINK *mCursorLink;
UINTN mCursorPosition;
}  // namespace

VOID EFIAPI ShellParamForgetCursor(CONST LIST_LINK *Package) {
  if (Package == mCursorPackage) {
    mCursorPackage = NULL;
    mCursorLink = NULL;
  }
}

CONST CHAR16 *EFIAPI ShellParamGetRaw(CONST LIST_LINK *Package, UINTN Position) {
  if (Package == NULL) {
    return NULL;
  }
  if (Package == mCursorPackage && Position >= mCursorPosition) {
    // Positions grow towards the head's back link: step back from the last one found.
    for (CONST LIST_LINK *Link = mCursorLink; Link != Package; Link = Link->BackLink) {
      CONST SHELL_PARAM_NODE *Node = SHELL_PARAM_NODE_FROM_LINK (Link);
      if (Node->Type == ParamPosition && Node->Position == Position) {
        mCursorLink = Link;
        mCursorPosition = Position;
        return Node->Value;
      }
    }
  }
  for (LIST_LINK *Link = GetFirstNode(Package); Link != Package; Link = Link->ForwardLink) {
    CONST SHELL_PARAM_NODE *Node = SHELL_PARAM_NODE_FROM_LINK (Link);
    if (Node->Type == ParamPosition && Node->Position == Position) {
      mCursorPackage = Package;
      mCursorLink = Link;
      mCursorPosition = Position;
      return Node->Value;
    }
  }
  return NULL;
}

UINTN EFIAPI ShellParamCount(CONST LIST_LINK *Package) {
  if (Package == NULL) {
    return 0;
  }
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(Package); Link != Package; Link = Link->ForwardLink) {
    if (SHELL_PARAM_NODE_FROM_LINK (Link)->Name == NULL) {
      Count++;
    }
  }
  return Count;
}

EFI_STATUS EFIAPI ShellParamCheckDuplicate(CONST LIST_LINK *CheckPackage, CHAR16 **Param) {
  if (CheckPackage == NULL) {
    return EFI_SUCCESS;
  }
  for (LIST_LINK *First = GetFirstNode(CheckPackage); First != CheckPackage; First = First->ForwardLink) {
    CONST SHELL_PARAM_NODE *Node = SHELL_PARAM_NODE_FROM_LINK (First);
    if (Node->Name == NULL) {
      continue;
    }
    for (LIST_LINK *Second = First->ForwardLink; Second != CheckPackage; Second = Second->ForwardLink) {
      CONST SHELL_PARAM_NODE *Other = SHELL_PARAM_NODE_FROM_LINK (Second);
      if (Other->Name != NULL && StrCompare(Node->Name, Other->Name) == 0) {
        if (Param != NULL) {
          *Param = (CHAR16 *) AllocateCopyPool(StrSize(Node->Name), Node->Name);
        }
        return EFI_DEVICE_ERROR;
      }
    }
  }
  return EFI_SUCCESS;
}
