// Searches of the script's lines for the line that closes a construct (endif, endfor, the owning
// if or for) or carries a goto label. A line is judged by its first word only.
#include "Level1Commands.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

SCRIPT_LINE *LineFromLink(LIST_LINK *Link) { return BASE_CR(Link, SCRIPT_LINE, Link); }

CHAR16 *FirstWordOfLine(CONST CHAR16 *CommandLine) {
  if (CommandLine == NULL) {
    return NULL;
  }
  while (*CommandLine == u' ' || *CommandLine == u'\t') {
    CommandLine++;
  }
  CHAR16 *Word = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(CommandLine), CommandLine));
  if (Word == NULL) {
    return NULL;
  }
  for (CHAR16 *Walker = Word; *Walker != u'\0'; Walker++) {
    if (*Walker == u' ') {  // a tab does not end the word
      *Walker = u'\0';
      break;
    }
  }
  return Word;
}

CHAR16 *FirstWordOfLineInto(CONST CHAR16 *CommandLine, CHAR16 *Small, UINTN SmallChars) {
  if (CommandLine == NULL) {
    return NULL;
  }
  CONST CHAR16 *Start = CommandLine;
  while (*Start == u' ' || *Start == u'\t') {
    Start++;
  }
  UINTN Length = 0;
  while (Start[Length] != u'\0' && Start[Length] != u' ') {  // a tab does not end the word
    Length++;
  }
  if (Length >= SmallChars) {
    return FirstWordOfLine(CommandLine);
  }
  CopyMem(Small, Start, Length * sizeof(CHAR16));
  Small[Length] = u'\0';
  return Small;
}

VOID FreeFirstWord(CHAR16 *Word, CONST CHAR16 *Small) {
  if (Word != NULL && Word != Small) {
    FreePoolBuffer(Word);
  }
}

BOOLEAN TestLineForTag(CONST SCRIPT_LINE *Line, CONST CHAR16 *DecrementTag, CONST CHAR16 *IncrementTag,
                       CONST CHAR16 *Label, UINTN *Count) {
  CHAR16 Small[kSmallWordChars];
  CHAR16 *Word = FirstWordOfLineInto(Line->CommandLine, Small, kSmallWordChars);
  if (Word == NULL) {
    return FALSE;  // a line that cannot be copied is passed over
  }
  if (Level1WordsEqual(Word, IncrementTag)) {
    (*Count)++;
  } else if (Level1WordsEqual(Word, DecrementTag) && *Count > 0) {
    (*Count)--;
  }
  BOOLEAN Hit = *Count == 0 && (Label == NULL || Level1WordsEqual(Word, Label));
  FreeFirstWord(Word, Small);
  return Hit;
}

BOOLEAN FindMatchingTag(LIST_STEP NextNode, CONST CHAR16 *DecrementTag, CONST CHAR16 *IncrementTag, CONST CHAR16 *Label,
                        SCRIPT_RECORD *Script, BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN WrapAround) {
  if (Script == NULL || Script->CurrentLine == NULL) {
    return FALSE;
  }
  LIST_LINK *Start = &Script->CurrentLine->Link;
  if (Start == &Script->Lines) {
    return FALSE;
  }
  UINTN Count = Label == NULL ? 1 : 0;
  LIST_LINK *Hit = NULL;
  // The script's lines were checked whole as its run started; a search follows the links itself
  // in NextNode's direction (a check at every line, or at every search, would make running a
  // script of nested constructs cost the cube, or the square, of its length).
  BOOLEAN Forward = NextNode != GetPreviousNode;
  for (LIST_LINK *Node = Forward ? Start->ForwardLink : Start->BackLink; Node != &Script->Lines;
       Node = Forward ? Node->ForwardLink : Node->BackLink) {
    if (TestLineForTag(LineFromLink(Node), DecrementTag, IncrementTag, Label, &Count)) {
      Hit = Node;
      break;
    }
  }
  if (Hit == NULL && WrapAround) {
    for (LIST_LINK *Node = GetFirstNode(&Script->Lines); Node != Start && Node != &Script->Lines;
         Node = Node->ForwardLink) {
      if (TestLineForTag(LineFromLink(Node), DecrementTag, IncrementTag, Label, &Count)) {
        Hit = Node;
        break;
      }
    }
  }
  if (Hit == NULL) {
    return FALSE;
  }
  if (!FindOnly) {
    Script->CurrentLine = LineFromLink(MovePast ? Hit->ForwardLink : Hit);
  }
  return TRUE;
}
