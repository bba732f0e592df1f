// Searches of the script's lines for the line that closes a construct (endif, endfor, the owning
// if or for) or carries a goto label. A line is judged by its first word only.
#include "Level1Commands.h"

#include <Library/BaseLib.h>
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

BOOLEAN TestLineForTag(CONST SCRIPT_LINE *Line, CONST CHAR16 *DecrementTag, CONST CHAR16 *IncrementTag,
                       CONST CHAR16 *Label, UINTN *Count) {
  CHAR16 *Word = FirstWordOfLine(Line->CommandLine);
  if (Word == NULL) {
    return FALSE;  // a line that cannot be copied is passed over
  }
  if (Level1WordsEqual(Word, IncrementTag)) {
    (*Count)++;
  } else if (Level1WordsEqual(Word, DecrementTag) && *Count > 0) {
    (*Count)--;
  }
  BOOLEAN Hit = *Count == 0 && (Label == NULL || Level1WordsEqual(Word, Label));
  FreePoolBuffer(Word);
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
  // The first step checks the script's lines, once for the whole search; the search then follows
  // the links itself in that step's direction (a check at every line would make finding the end
  // of a construct cost the square of the script's length).
  BOOLEAN Forward = NextNode != GetPreviousNode;
  for (LIST_LINK *Node = NextNode(&Script->Lines, Start); Node != &Script->Lines;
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
    Script->CurrentLine = LineFromLink(MovePast ? GetNextNode(&Script->Lines, Hit) : Hit);
  }
  return TRUE;
}
