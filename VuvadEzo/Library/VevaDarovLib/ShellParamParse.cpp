// The parse of a command's words into a parameter package, and freeing a package.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Links Entry first in Package without a check of the whole package (a checked insert of each of
// n arguments would make building the package cost n * n); every walk over the package checks it
// once as it starts.
VOID LinkAtHead(LIST_LINK *Package, LIST_LINK *Entry) {
  Entry->ForwardLink = Package->ForwardLink;
  Entry->BackLink = Package;
  Package->ForwardLink->BackLink = Entry;
  Package->ForwardLink = Entry;
}

// A ParamRestOfLine flag waits for values without end.
constexpr UINTN kWaitForever = MAX_UINTN;

SHELL_PARAM_NODE *NewNode(CONST CHAR16 *Name, SHELL_PARAM_KIND Type, CONST CHAR16 *Value, UINTN Position) {
  SHELL_PARAM_NODE *Node = (SHELL_PARAM_NODE *) AllocateZeroedPool(sizeof (SHELL_PARAM_NODE));
  if (Node == NULL) {
    return NULL;
  }
  Node->Signature = SHELL_PARAM_NODE_SIGNATURE;
  Node->Type = Type;
  Node->Position = Position;
  if (Name != NULL) {
    Node->Name = (CHAR16 *) AllocateCopyPool(StrSize(Name), Name);
  }
  if (Value != NULL) {
    Node->Value = (CHAR16 *) AllocateCopyPool(StrSize(Value), Value);
  }
  if ((Name != NULL && Node->Name == NULL) || (Value != NULL && Node->Value == NULL)) {
    if (Node->Name != NULL) {
      FreePoolBuffer(Node->Name);
    }
    if (Node->Value != NULL) {
      FreePoolBuffer(Node->Value);
    }
    FreePoolBuffer(Node);
    return NULL;
  }
  return Node;
}

VOID FreeNode(SHELL_PARAM_NODE *Node) {
  if (Node->Name != NULL) {
    FreePoolBuffer(Node->Name);
  }
  if (Node->Value != NULL) {
    FreePoolBuffer(Node->Value);
  }
  FreePoolBuffer(Node);
}

// Adds one value word to a value-taking flag: the first is copied, later ones follow a space.
BOOLEAN AppendValue(SHELL_PARAM_NODE *Node, UINTN *ValueSize, CONST CHAR16 *Word) {
  UINTN WordSize = StrSize(Word);
  if (Node->Value == NULL) {
    Node->Value = (CHAR16 *) AllocateCopyPool(WordSize, Word);
    *ValueSize = WordSize;
    return Node->Value != NULL;
  }
  UINTN NewSize = *ValueSize + WordSize + sizeof (CHAR16);
  CHAR16 *Value = (CHAR16 *) ReallocatePoolBuffer(*ValueSize, NewSize, Node->Value);
  if (Value == NULL) {
    return FALSE;
  }
  UINTN Length = StrLen(Value);
  Value[Length] = u' ';
  CopyMem(Value + Length + 1, Word, WordSize);
  Node->Value = Value;
  *ValueSize = NewSize;
  return TRUE;
}

}  // namespace

EFI_STATUS EFIAPI ShellParamParseArgv(CONST SHELL_PARAM_CHECK *CheckList, LIST_LINK **CheckPackage,
                                      CHAR16 **ProblemParam, CONST CHAR16 *CONST *Argv, UINTN Argc,
                                      BOOLEAN AlwaysAllowNumbers) {
  ASSERT (CheckList != NULL);
  ASSERT (CheckPackage != NULL);
  if (CheckList == NULL || CheckPackage == NULL || (Argv == NULL && Argc != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  *CheckPackage = NULL;
  if (Argc == 0) {
    return EFI_SUCCESS;
  }
  LIST_LINK *Package = (LIST_LINK *) AllocateZeroedPool(sizeof (LIST_LINK));
  if (Package == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitListHead(Package);

  SHELL_PARAM_NODE *Current = NULL;  // a value-taking flag not yet in the package
  UINTN Waiting = 0;                 // values it still waits for
  UINTN ValueSize = 0;               // bytes of its value text so far
  UINTN NextPosition = 0;
  EFI_STATUS Status = EFI_SUCCESS;

  for (UINTN Index = 0; Index < Argc; Index++) {
    CONST CHAR16 *Word = Argv[Index];
    if (Word == NULL) {
      continue;
    }
    SHELL_PARAM_KIND Type;
    if (ShellParamIsListed(Word, CheckList, &Type)) {
      // A flag whose values did not come goes in as it is (Value NULL when none came).
      if (Current != NULL) {
        LinkAtHead(Package, &Current->Link);
        Current = NULL;
      }
      SHELL_PARAM_NODE *Node = NewNode(Word, Type, NULL, MAX_UINTN);
      if (Node == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      ValueSize = 0;
      switch (Type) {
        case ParamTwoValues:
          Waiting = 2;
          break;
        case ParamValue:
        case ParamTimeValue:
          Waiting = 1;
          break;
        case ParamRestOfLine:
          Waiting = kWaitForever;
          break;
        default:
          Waiting = 0;
          break;
      }
      if (Waiting == 0) {
        LinkAtHead(Package, &Node->Link);
      } else {
        Current = Node;
      }
    } else if (Current != NULL && !ShellParamIsFlagLike(Word, AlwaysAllowNumbers, Current->Type == ParamTimeValue)) {
      if (!AppendValue(Current, &ValueSize, Word)) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      if (Waiting != kWaitForever && --Waiting == 0) {
        LinkAtHead(Package, &Current->Link);
        Current = NULL;
      }
    } else if (ShellParamIsFlagLike(Word, AlwaysAllowNumbers, FALSE)) {
      if (ProblemParam != NULL) {
        *ProblemParam = (CHAR16 *) AllocateCopyPool(StrSize(Word), Word);
      }
      Status = EFI_VOLUME_CORRUPTED;
      break;
    } else {
      // "^-a" is the text "-a" given as an argument rather than a flag.
      if (Word[0] == u'^' && (Word[1] == u'-' || Word[1] == u'+' || Word[1] == u'/')) {
        Word++;
      }
      SHELL_PARAM_NODE *Node = NewNode(NULL, ParamPosition, Word, NextPosition);
      if (Node == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      NextPosition++;
      LinkAtHead(Package, &Node->Link);
    }
  }

  if (EFI_ERROR (Status)) {
    if (Current != NULL) {
      FreeNode(Current);
    }
    ShellParamFree(Package);
    return Status;
  }
  if (Current != NULL) {
    LinkAtHead(Package, &Current->Link);
  }
  *CheckPackage = Package;
  return EFI_SUCCESS;
}

VOID EFIAPI ShellParamFree(LIST_LINK *Package) {
  if (Package == NULL) {
    return;
  }
  ShellParamForgetCursor(Package);
  // One walk, the package checked as it starts: every node goes with it, so none is unlinked.
  for (LIST_LINK *Link = GetFirstNode(Package); Link != Package;) {
    SHELL_PARAM_NODE *Node = SHELL_PARAM_NODE_FROM_LINK (Link);
    Link = Link->ForwardLink;
    FreeNode(Node);
  }
  FreePoolBuffer(Package);
}
