// for and endfor. A for line keeps its loop's state on its CommandState; each pass sets the loop
// variable (a SHELL_ALIAS_ENTRY of the script's SubstitutionList) and lets the body run, endfor
// sends the script back to its for line, and the pass that finds the loop over moves the script
// past the endfor.
#include "Level1Commands.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

BOOLEAN IsWildcardWord(CONST CHAR16 *Word) {
  for (; *Word != u'\0'; Word++) {
    if (*Word == u'*' || *Word == u'?' || *Word == u'[' || *Word == u']') {
      return TRUE;
    }
  }
  return FALSE;
}

// Appends one item as blank, quote, item, quote (an item already in quotes as blank, item).
BOOLEAN AppendItem(CHAR16 **Items, UINTN *Size, CONST CHAR16 *Item) {
  UINTN Length = StrLen(Item);
  BOOLEAN Quoted = Length >= 2 && Item[0] == u'"' && Item[Length - 1] == u'"';
  if (ShellStrAppendGrow(Items, Size, Quoted ? u" " : u" \"", 0) == NULL ||
      ShellStrAppendGrow(Items, Size, Item, 0) == NULL) {
    return FALSE;
  }
  return Quoted || ShellStrAppendGrow(Items, Size, u"\"", 0) != NULL;
}

// The item list text of "for %x in word...": wildcard words expand to the full names of the
// files they match (the word itself when nothing matches).
CHAR16 *BuildItemList(CONST CHAR16 *CONST *Words, UINTN Count) {
  CHAR16 *Items = NULL;
  UINTN Size = 0;
  if (ShellStrAppendGrow(&Items, &Size, u"", 0) == NULL) {
    return NULL;
  }
  for (UINTN Index = 3; Index < Count; Index++) {
    BOOLEAN Added = FALSE;
    if (IsWildcardWord(Words[Index])) {
      EFI_SHELL_FILE_INFO *List = NULL;
      if (!EFI_ERROR(ShellFileListOpen(Words[Index], EFI_FILE_MODE_READ, &List)) && List != NULL) {
        for (LIST_LINK *Node = GetFirstNode(&List->Link); Node != &List->Link; Node = Node->ForwardLink) {
          EFI_SHELL_FILE_INFO *File = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
          if (!AppendItem(&Items, &Size, File->FullName)) {
            ShellFileListFree(&List);
            return NULL;
          }
          Added = TRUE;
        }
      }
      if (List != NULL) {
        ShellFileListFree(&List);
      }
    }
    if (!Added && !AppendItem(&Items, &Size, Words[Index])) {
      return NULL;
    }
  }
  return Items;
}

FOR_LOOP_STATE *NewLoopState(CONST CHAR16 *Items, CONST CHAR16 *Variable) {
  UINTN ItemsSize = Items == NULL ? 0 : StrSize(Items);
  FOR_LOOP_STATE *State = static_cast<FOR_LOOP_STATE *>(
      AllocateZeroedPool(OFFSET_OF(FOR_LOOP_STATE, Items) + ItemsSize + StrSize(Variable)));
  if (State == NULL) {
    return NULL;
  }
  State->Signature = FOR_LOOP_SIGNATURE;
  if (Items != NULL) {
    CopyMem(State->Items, Items, ItemsSize);
    State->NextItem = State->Items;
  }
  State->VariableName = reinterpret_cast<CHAR16 *>(reinterpret_cast<UINT8 *>(State->Items) + ItemsSize);
  CopyMem(State->VariableName, Variable, StrSize(Variable));
  return State;
}

// Starts a new loop on the current line. On failure the message has been printed.
SHELL_STATUS StartLoop(SCRIPT_RECORD *Script, CONST CHAR16 *CONST *Words, UINTN Count) {
  UINTN LineNumber = Level1CurrentLineNumber(Script);
  if (!FindMatchingTag(GetNextNode, u"endfor", u"for", NULL, Script, TRUE, TRUE, FALSE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"EndFor", u"For", LineNumber);
    return SHELL_DEVICE_ERROR;
  }
  CONST CHAR16 *Variable = Words[1];
  BOOLEAN Valid = Variable[0] == u'%' &&
                  ((Variable[1] >= u'a' && Variable[1] <= u'z') || (Variable[1] >= u'A' && Variable[1] <= u'Z')) &&
                  Variable[2] == u'\0';
  if (!Valid) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BAD_INDEX_VARIABLE, gLevel1HiiHandle, Variable);
    return SHELL_INVALID_PARAMETER;
  }

  FOR_LOOP_STATE *State = NULL;
  if (Level1WordsEqual(Words[2], u"in")) {
    CHAR16 *Items = BuildItemList(Words, Count);
    if (Items == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    State = NewLoopState(Items, Variable);
    FreePoolBuffer(Items);
    if (State == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
  } else if (Level1WordsEqual(Words[2], u"run")) {
    CHAR16 *Joined = NULL;
    INTN Start = 0;
    INTN End = 0;
    INTN Step = 0;
    EFI_STATUS Status = ParseRunRange(Words, Count, &Joined, &Start, &End, &Step);
    if (Status == EFI_INVALID_PARAMETER) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BAD_ARGUMENT_LINE, gLevel1HiiHandle, Joined, LineNumber);
    }
    if (Joined != NULL) {
      FreePoolBuffer(Joined);
    }
    if (EFI_ERROR(Status)) {
      return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
    }
    State = NewLoopState(NULL, Variable);
    if (State == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    State->Index = Start;
    State->Limit = End;
    State->Step = Step;
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BAD_ARGUMENT_LINE, gLevel1HiiHandle, Words[2], LineNumber);
    return SHELL_INVALID_PARAMETER;
  }
  State->OwnsVariable = !IsLoopVariableSet(Variable, &Script->SubstitutionList);
  Script->CurrentLine->CommandState = State;
  return SHELL_SUCCESS;
}

// Sets the variable to the next item of an in loop; FALSE when the items are used up.
BOOLEAN NextInItem(FOR_LOOP_STATE *State, LIST_LINK *Variables, SHELL_STATUS *ShellStatus) {
  if (State->NextItem == NULL || *State->NextItem == u'\0') {
    return FALSE;
  }
  CONST CHAR16 *Walker = State->NextItem;
  if (*Walker == u' ') {
    Walker++;
  }
  if (*Walker == u'"') {
    Walker++;
  }
  // The item ends where the next one's quotes begin (the first '" "'), or with the list: only
  // that much is copied, not the rest of the list at every pass.
  CONST CHAR16 *End = Walker;
  while (*End != u'\0' && !(End[0] == u'"' && End[1] == u' ' && End[2] == u'"')) {
    End++;
  }
  UINTN ItemChars = static_cast<UINTN>(End - Walker);
  CHAR16 *Item = static_cast<CHAR16 *>(AllocateZeroedPool((ItemChars + 1) * sizeof(CHAR16)));
  if (Item == NULL) {
    *ShellStatus = SHELL_OUT_OF_RESOURCES;
    return FALSE;
  }
  CopyMem(Item, Walker, ItemChars * sizeof(CHAR16));
  for (UINTN Length = StrLen(Item); Length > 0 && Item[Length - 1] == u'"'; Length--) {
    Item[Length - 1] = u'\0';
  }
  UINTN Length = StrLen(Item);
  if (EFI_ERROR(SetLoopVariable(State->VariableName, Item, Variables))) {
    *ShellStatus = SHELL_OUT_OF_RESOURCES;
  }
  FreePoolBuffer(Item);
  Walker += Length;
  if (*Walker == u'"') {
    Walker++;
  }
  State->NextItem = const_cast<CHAR16 *>(Walker);
  return *ShellStatus == SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ForCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  if (!Level1InScript(u"for")) {
    return SHELL_UNSUPPORTED;
  }
  CONST CHAR16 *CONST *Words = gShellParametersProtocol->Argv;
  UINTN Count = gShellParametersProtocol->Argc;
  if (Count <= 3) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_TOO_FEW, gLevel1HiiHandle, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  SCRIPT_LINE *Line = Script->CurrentLine;
  BOOLEAN FirstPass = FALSE;
  if (Line->CommandState == NULL) {
    SHELL_STATUS ShellStatus = StartLoop(Script, Words, Count);
    if (ShellStatus != SHELL_SUCCESS) {
      return ShellStatus;
    }
    FirstPass = TRUE;
  }
  FOR_LOOP_STATE *State = static_cast<FOR_LOOP_STATE *>(Line->CommandState);
  if (Line->FreshEntry) {
    // Reached again in order (after a goto out of the loop): an in loop starts its items over.
    if (State->Step == 0) {
      State->NextItem = State->Items;
    }
    FirstPass = TRUE;
    Line->FreshEntry = FALSE;
  }

  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  BOOLEAN Continue;
  if (State->Step != 0) {
    if (!FirstPass) {
      State->Index += State->Step;
    }
    CHAR16 Value[12];
    PrintToUnicodeBuffer(Value, sizeof(Value), u"%d", static_cast<INT32>(State->Index));
    if (EFI_ERROR(SetLoopVariable(State->VariableName, Value, &Script->SubstitutionList))) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Continue = State->Step > 0 ? State->Index <= State->Limit : State->Index >= State->Limit;
  } else {
    Continue = NextInItem(State, &Script->SubstitutionList, &ShellStatus);
    if (ShellStatus != SHELL_SUCCESS) {
      return ShellStatus;
    }
  }
  if (Continue) {
    return SHELL_SUCCESS;
  }

  // The loop is over: continue after the matching endfor.
  Line->CommandState = NULL;
  UINTN LineNumber = Level1CurrentLineNumber(Script);
  if (!FindMatchingTag(GetNextNode, u"endfor", u"for", NULL, Script, TRUE, FALSE, FALSE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"EndFor", u"For", LineNumber);
    ShellStatus = SHELL_DEVICE_ERROR;
  }
  if (State->OwnsVariable) {
    RemoveLoopVariable(State->VariableName, &Script->SubstitutionList);
  }
  FreePoolBuffer(State);
  return ShellStatus;
}

SHELL_STATUS EFIAPI EndforCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  if (!Level1InScript(u"endfor")) {
    return SHELL_UNSUPPORTED;
  }
  if (gShellParametersProtocol->Argc > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_TOO_MANY, gLevel1HiiHandle, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  if (!FindMatchingTag(GetPreviousNode, u"for", u"endfor", NULL, Script, FALSE, FALSE, FALSE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"For", u"EndFor", Level1CurrentLineNumber(Script));
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
