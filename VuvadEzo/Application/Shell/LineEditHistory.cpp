// The line editor's command history and its listing, and the screen-position moves over rows.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

namespace {

// The most lines the history keeps (0: none); the older release keeps every line.
UINTN HistoryLimit() {
#if QOR_RELEASE_OLDER
  // The entry count never reaches this value, so nothing is ever dropped from the list.
  return MAX_UINTN;
#else
  return FixedPcdGet8(PcdShellMaxHistoryCommandCount);
#endif
}

VOID Write(CONST CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Text)); }

}  // namespace

// Appends a copy of Line as the newest entry, so the caller keeps its own buffer. Equal lines are
// not compared, so a line entered twice is stored twice.
VOID EFIAPI ShellHistoryAdd(CONST CHAR16 *Line) {
  LIST_ENTRY *History = &ShellInfoObject.History;
  // A NULL ForwardLink means the list head is not initialised yet, and walking it would
  // dereference NULL.
  if (Line == NULL || HistoryLimit() == 0 || History->ForwardLink == NULL) {
    return;
  }
  SHELL_BUFFER_ENTRY *Entry = static_cast<SHELL_BUFFER_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_BUFFER_ENTRY)));
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Line), Line));
  // Both allocations are settled before the list is touched, so a shortage leaves the history as
  // it was.
  if (Entry == NULL || Copy == NULL) {
    if (Entry != NULL) FreePoolBuffer(Entry);
    if (Copy != NULL) FreePoolBuffer(Copy);
    return;
  }
  Entry->Signature = SHELL_BUFFER_ENTRY_SIGNATURE;
  Entry->Buffer = Copy;
  UINTN Count = 0;
  for (LIST_ENTRY *Node = GetFirstNode(History); !IsHeadNode(History, Node); Node = GetNextNode(History, Node)) {
    Count++;
  }
  // Each call adds one entry, so dropping one is enough to stay within the limit: with a limit of
  // 3 and 3 entries, the first goes and the new one becomes the third.
  if (Count >= HistoryLimit()) {
    SHELL_BUFFER_ENTRY *Oldest = SHELL_BUFFER_ENTRY_FROM_LINK(GetFirstNode(History));
    RemoveListEntry(&Oldest->Link);
    FreePoolBuffer(Oldest->Buffer);
    FreePoolBuffer(Oldest);
  }
  InsertAtListTail(History, &Entry->Link);
}

VOID EFIAPI LineEditListHistory(UINTN ModeColumns, UINTN ModeRows, UINTN Indent) {
  LIST_ENTRY *History = &ShellInfoObject.History;
  Write(u"\r\n");
  if (History->ForwardLink == NULL || ModeColumns == 0) {
    return;
  }
  UINTN RowsSincePause = 0;
  UINTN Number = 1;
  CHAR16 Text[16];
  for (LIST_ENTRY *Node = GetFirstNode(History); !IsHeadNode(History, Node);
       Node = GetNextNode(History, Node), Number++) {
    CONST CHAR16 *Line = static_cast<CONST CHAR16 *>(SHELL_BUFFER_ENTRY_FROM_LINK(Node)->Buffer);
    // Counts the screen rows of the number, the text and one spare cell. With 80 columns and
    // Indent 4, 74 characters give 79 / 80 + 1 = 1 row, and 75 give 80 / 80 + 1 = 2.
    UINTN Rows = (StrLen(Line) + Indent + 1) / ModeColumns + 1;
    // The pause comes before an entry that would reach the last row: on 25 rows, 24 one-row
    // entries print and the next one asks first.
    if (RowsSincePause + Rows >= ModeRows) {
      VOID *Response = NULL;
      ShellPromptAskHii(PromptEnterToContinue, STR_SHELL_PAGE_BREAK, ShellInfoObject.HiiHandle, &Response);
      if (Response != NULL) {
        FreePoolBuffer(Response);
      }
      RowsSincePause = 0;
    }
    PrintToUnicodeBuffer(Text, sizeof(Text), u"%2d. ", Number);
    Write(Text);
    Write(Line);
    Write(u"\r\n");
    RowsSincePause += Rows;
  }
}

VOID EFIAPI LineEditCursorLeft(UINTN ModeColumns, UINTN *Column, UINTN *Row) {
  // Stepping left from column 0 lands in the last column of the row above; on row 0 the row stays.
  if (*Column == 0) {
    *Column = ModeColumns - 1;
    if (*Row > 0) {
      (*Row)--;
    }
  } else {
    (*Column)--;
  }
}

VOID EFIAPI LineEditCursorRight(UINTN ModeColumns, UINTN ModeRows, UINTN *Column, UINTN *Row) {
  if (*Column + 1 < ModeColumns) {
    (*Column)++;
  } else {
    *Column = 0;
    // On the last row the row number stays, while the column still wraps to 0.
    if (*Row + 1 < ModeRows) {
      (*Row)++;
    }
  }
}
