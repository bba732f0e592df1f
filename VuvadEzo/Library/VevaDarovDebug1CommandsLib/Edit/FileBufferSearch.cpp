// The text editor's search and replace on the file buffer.
#include "FileBuffer.h"

#include "../Debug1Commands.h"

namespace {

// The first place at or after From where Text (Length characters) starts in Line.
BOOLEAN FindInLine(CONST EDIT_LINE *Line, UINTN From, CONST CHAR16 *Text, UINTN Length, UINTN *At) {
  // Adding Length to Index keeps the test free of unsigned subtraction, so a text longer than the
  // line, or a From past its end, simply finds nothing. The match is exact, case included, and
  // cannot span two lines.
  for (UINTN Index = From; Index + Length <= Line->Length; Index++) {
    if (CompareMem(Line->Text + Index, Text, Length * sizeof(CHAR16)) == 0) {
      *At = Index;
      return TRUE;
    }
  }
  return FALSE;
}

// Replaces Length characters at At of Line by Replacement.
EFI_STATUS ReplaceInLine(EDIT_LINE *Line, UINTN At, UINTN Length, CONST CHAR16 *Replacement) {
  UINTN NewLength = StrLen(Replacement);
  UINTN Total = Line->Length - Length + NewLength;
  EFI_STATUS Status = EditLineReserve(Line, Total);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The tail moves before the replacement is written, since a longer replacement would overwrite
  // it. Replacing "bc" in "abcde" by "xyz" moves "de" from index 3 to 4 and gives "axyzde".
  CopyMem(Line->Text + At + NewLength, Line->Text + At + Length, (Line->Length - At - Length) * sizeof(CHAR16));
  CopyMem(Line->Text + At, Replacement, NewLength * sizeof(CHAR16));
  Line->Length = Total;
  Line->Text[Total] = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FileBufferFind(CONST CHAR16 *Text, UINTN Offset) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  if (Text == NULL || *Text == 0 || Buffer->CurrentLine == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN Length = StrLen(Text);
  // Offset 0 accepts a match right at the cursor; the length of the last match skips it. Column 5
  // with offset 3 starts at index 7.
  UINTN From = Buffer->CursorPos.Column - 1 + Offset;
  UINTN Row = Buffer->CursorPos.Row;
  // The start index applies to the current line alone; later lines are searched from their
  // beginning. The search stops at the end of the file and does not wrap to the top.
  for (LIST_LINK *Link = &Buffer->CurrentLine->Link; !EditListIsHead(Buffer->Lines, Link);
       Link = EditListNext(Buffer->Lines, Link), Row++, From = 0) {
    UINTN At = 0;
    if (FindInLine(EditLineFromLink(Link), From, Text, Length, &At)) {
      FileBufferGoTo(Row, At + 1);
      FileBufferRedraw()->All = TRUE;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FileBufferReplaceHere(CONST CHAR16 *Replacement, UINTN SearchLength) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  EDIT_LINE *Line = Buffer->CurrentLine;
  if (Replacement == NULL || Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN At = Buffer->CursorPos.Column - 1;
  // The first test guards the second: with At past the length, the subtraction would wrap and let
  // a bad range through.
  if (At > Line->Length || SearchLength > Line->Length - At) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ReplaceInLine(Line, At, SearchLength, Replacement);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Buffer->Modified = TRUE;
  FileBufferRedraw()->CurrentLine = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferReplaceEvery(CONST CHAR16 *Search, CONST CHAR16 *Replacement, UINTN Offset) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  if (Search == NULL || *Search == 0 || Replacement == NULL || Buffer->CurrentLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = StrLen(Search);
  UINTN NewLength = StrLen(Replacement);
  UINTN From = Buffer->CursorPos.Column - 1 + Offset;
  for (LIST_LINK *Link = &Buffer->CurrentLine->Link; !EditListIsHead(Buffer->Lines, Link);
       Link = EditListNext(Buffer->Lines, Link), From = 0) {
    EDIT_LINE *Line = EditLineFromLink(Link);
    UINTN At = 0;
    while (FindInLine(Line, From, Search, Length, &At)) {
      EFI_STATUS Status = ReplaceInLine(Line, At, Length, Replacement);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // Scanning resumes after the inserted text. Without this, replacing "a" by "aa" would match
      // its own output without end.
      From = At + NewLength;
    }
  }
  Buffer->Modified = TRUE;
  FileBufferRedraw()->Pointer = TRUE;
  FileBufferRedraw()->All = TRUE;
  return EFI_SUCCESS;
}
