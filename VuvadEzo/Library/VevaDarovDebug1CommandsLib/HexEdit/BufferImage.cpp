// The hex editor's buffer image: the lines of 16 bytes, the cursor and the window, the editing
// keys and the range insert and delete that cut and paste rest on.
#include "BufferImage.h"

#include "../Debug1Commands.h"

namespace {

// Holds the edited bytes as a circular list of 16-byte lines and keeps the cursor, its line
// pointer and the scrolling window in step. Keys enter at BufferImageKey, which moves the cursor
// through BufferImageMoveTo or passes characters to CharKey and TypeDigit. Range inserts and
// deletes copy the buffer to a flat array, shift the bytes there, rebuild the list and place the
// cursor again. All of this works on one module-wide state: BufferImageSetup must create the list
// head before lines are added, and BufferImageResetPositions gives the cursor its first line.
HEX_BUFFER_IMAGE mBufferImage;
HEX_BUFFER_SNAPSHOT mSnapshot;
HEX_REDRAW mRedraw;
HEX_EDITOR_VIEW mView;

VOID FreeIfSet(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

CHAR16 *CopyOrNull(CONST CHAR16 *Text) {
  return Text != NULL ? static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text)) : NULL;
}

// The number of text rows (screen rows 2 to Rows - 1); at least 1.
UINTN TextRows(VOID) { return mView.Rows > 3 ? mView.Rows - 2 : 1; }

// The list is circular, so the last line is the one before the head; a head that points to itself
// is an empty list.
HEX_LINE *LastLine(VOID) {
  if (mBufferImage.Lines == NULL || HexNextLink(mBufferImage.Lines) == mBufferImage.Lines) {
    return NULL;
  }
  return HexLineFromLink(HexPreviousLink(mBufferImage.Lines));
}

// The line with the 1-based number Number, or NULL.
HEX_LINE *LineNumbered(UINTN Number) {
  // Lines are numbered from 1, so 0 is refused here, and a number past the end stops at the head
  // and gives NULL.
  if (mBufferImage.Lines == NULL || Number == 0) {
    return NULL;
  }
  LIST_LINK *Link = HexNextLink(mBufferImage.Lines);
  for (UINTN Index = 1; Index < Number && Link != mBufferImage.Lines; Index++) {
    Link = HexNextLink(Link);
  }
  return Link == mBufferImage.Lines ? NULL : HexLineFromLink(Link);
}

// In a line of 5 bytes the append position is column 6, in an empty line column 1.
BOOLEAN AtAppendPosition(VOID) {
  return mBufferImage.CurrentLine != NULL && mBufferImage.CursorPos.Column > mBufferImage.CurrentLine->Size;
}

// Row 3, column 5 gives 2 * 16 + 4 = 36. This holds because the lines before the last one are
// full.
UINTN CursorOffset(VOID) { return (mBufferImage.CursorPos.Row - 1) * kHexLineBytes + mBufferImage.CursorPos.Column - 1; }

VOID UnknownCommand(VOID) { StatusBarSetText(u"Unknown Command"); }

// The whole buffer in a new zero-filled array of Total + Extra bytes.
UINT8 *BufferBytes(UINTN Total, UINTN Extra) {
  // The extra byte keeps the request above zero for an empty buffer.
  UINT8 *Bytes = static_cast<UINT8 *>(AllocateZeroedPool(Total + Extra + 1));
  if (Bytes != NULL) {
    BufferImageToBytes(Bytes, Total);
  }
  return Bytes;
}

// Replaces the lines by Size bytes of Bytes; the cursor's line is then that of offset Anchor,
// where the cursor stood before (BufferImageMoveTo took it there).
EFI_STATUS Rebuild(CONST UINT8 *Bytes, UINTN Size, UINTN Anchor) {
  // Frees the old lines and clears CurrentLine, so Bytes must be a separate copy. If the rebuild
  // fails, CurrentLine stays NULL and BufferImageKey ignores keys.
  BufferImageFreeLines();
  EFI_STATUS Status = BufferImageFromBytes(Bytes, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mBufferImage.CurrentLine = LineNumbered(Anchor / kHexLineBytes + 1);
  if (mBufferImage.CurrentLine == NULL) {
    mBufferImage.CurrentLine = LastLine();
  }
  return EFI_SUCCESS;
}

// The reverse of CursorOffset: offset 36 gives row 3, column 5. CurrentLine must match
// CursorPos.Row beforehand, since the move is relative.
VOID PlaceAt(UINTN Offset) { BufferImageMoveTo(Offset / kHexLineBytes + 1, Offset % kHexLineBytes + 1, TRUE); }

// CharKey passes only hex digits; any other character would be computed as if it were an
// upper-case letter.
EFI_STATUS TypeDigit(CHAR16 Ch) {
  UINT8 Digit = (Ch >= u'0' && Ch <= u'9') ? static_cast<UINT8>(Ch - u'0')
                : (Ch >= u'a' && Ch <= u'f') ? static_cast<UINT8>(Ch - u'a' + 10)
                                             : static_cast<UINT8>(Ch - u'A' + 10);
  HEX_LINE *Line = mBufferImage.CurrentLine;
  mRedraw.Line = TRUE;
  UINTN Column = mBufferImage.CursorPos.Column;
  // The moves in this file keep Column at 16 or less, so a Column beyond Size also means that the
  // line has room for another byte.
  if (Column > Line->Size) {
    // The append position: a new byte, the cursor on its low digit.
    Line->Data[Line->Size] = Digit;
    Line->Size++;
    BufferImageMoveTo(mBufferImage.CursorPos.Row, Line->Size, FALSE);
  } else {
    // The digits shift in from the right, whichever nibble the cursor is on.
    Line->Data[Column - 1] = static_cast<UINT8>((Line->Data[Column - 1] << 4) | Digit);
    // Typing 5 and then C over 3A gives A5 and then 5C: the first digit moves the cursor to the
    // low nibble, the second to the next byte.
    if (mBufferImage.HighNibble) {
      BufferImageMoveTo(mBufferImage.CursorPos.Row, Column, FALSE);
    } else if (Column < kHexLineBytes) {
      BufferImageMoveTo(mBufferImage.CursorPos.Row, Column + 1, TRUE);
    } else {
      // Byte 16 is complete and the cursor needs a next line, so after the last line an empty one
      // is added as the new append position.
      if (HexLineIsLast(mBufferImage.Lines, Line) && HexLineNew() == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      mRedraw.All = TRUE;
      BufferImageMoveTo(mBufferImage.CursorPos.Row + 1, 1, TRUE);
    }
  }
  mBufferImage.Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS CharKey(CHAR16 Ch) {
  switch (Ch) {
    case CHAR_NULL:
    case CHAR_TAB:
    case CHAR_LINEFEED:
    case CHAR_CARRIAGE_RETURN:
      return EFI_SUCCESS;
    case CHAR_BACKSPACE: {
      if (mBufferImage.CursorPos.Row == 1 && mBufferImage.CursorPos.Column == 1) {
        return EFI_SUCCESS;
      }
      // Both are read before the delete, which frees the lines and moves the cursor.
      BOOLEAN Last = HexLineIsLast(mBufferImage.Lines, mBufferImage.CurrentLine);
      BOOLEAN Inside = mBufferImage.CursorPos.Column > 1;
      EFI_STATUS Status = BufferImageDeleteRange(CursorOffset() - 1, 1, NULL);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // Only a byte taken from the last line itself leaves the other lines as they were; elsewhere
      // the bytes after it shift across lines.
      if (Last && Inside) {
        mRedraw.Line = TRUE;
      } else {
        mRedraw.All = TRUE;
      }
      mBufferImage.Modified = TRUE;
      return EFI_SUCCESS;
    }
    default:
      break;
  }
  // Characters in this range that are not hex digits, such as g, are ignored without a message.
  if (Ch < 0x20 || Ch > 0x7F) {
    UnknownCommand();
    return EFI_SUCCESS;
  }
  if ((Ch >= u'0' && Ch <= u'9') || (Ch >= u'a' && Ch <= u'f') || (Ch >= u'A' && Ch <= u'F')) {
    return TypeDigit(Ch);
  }
  return EFI_SUCCESS;
}

}  // namespace

// This and the next three accessors return the live state, not a copy. The addresses stay valid,
// but a range edit replaces the lines that the state points to.
HEX_BUFFER_IMAGE *BufferImageState(VOID) { return &mBufferImage; }
CONST HEX_BUFFER_SNAPSHOT *BufferImageSnapshotState(VOID) { return &mSnapshot; }
HEX_REDRAW *BufferImageRedraw(VOID) { return &mRedraw; }
HEX_EDITOR_VIEW *HexEditorView(VOID) { return &mView; }

// ---- lines ----

HEX_LINE *HexLineNew(VOID) {
  HEX_LINE *Line = static_cast<HEX_LINE *>(AllocateZeroedPool(sizeof(HEX_LINE)));
  if (Line == NULL) {
    return NULL;
  }
  Line->Signature = kHexLineSignature;
  LIST_LINK *Head = mBufferImage.Lines;
  Line->Link.ForwardLink = Head;
  Line->Link.BackLink = Head->BackLink;
  // The old last line is reached through Head->BackLink, so this must come before that link
  // changes. In an empty list the head is its own neighbour, and both its links end up on the new
  // line.
  Head->BackLink->ForwardLink = &Line->Link;
  Head->BackLink = &Line->Link;
  mBufferImage.LineCount++;
  if (mBufferImage.LineCount == 1) {
    mBufferImage.FirstLine = Line;
  }
  return Line;
}

HEX_LINE *HexLineAt(INTN Distance) {
  if (mBufferImage.CurrentLine == NULL) {
    return NULL;
  }
  LIST_LINK *Link = &mBufferImage.CurrentLine->Link;
  // At most one of the two loops runs; meeting the head means that the walk has passed an end of
  // the list.
  for (; Distance > 0; Distance--) {
    Link = HexNextLink(Link);
    if (Link == mBufferImage.Lines) {
      return NULL;
    }
  }
  for (; Distance < 0; Distance++) {
    Link = HexPreviousLink(Link);
    if (Link == mBufferImage.Lines) {
      return NULL;
    }
  }
  return HexLineFromLink(Link);
}

// CursorPos is not changed here; BufferImageMoveTo keeps the two in step by passing the difference
// in rows.
HEX_LINE *BufferImageMoveCurrentLine(INTN Distance) {
  HEX_LINE *Line = HexLineAt(Distance);
  if (Line != NULL) {
    mBufferImage.CurrentLine = Line;
  }
  return Line;
}

VOID HexLinesFree(LIST_LINK *Lines) {
  if (Lines == NULL) {
    return;
  }
  LIST_LINK *Link = HexNextLink(Lines);
  while (Link != Lines) {
    // Read before the free, because the link lies inside the line being freed.
    LIST_LINK *Next = HexNextLink(Link);
    FreePoolBuffer(HexLineFromLink(Link));
    Link = Next;
  }
  // The head is not freed but left as an empty list, ready for new lines.
  InitListHead(Lines);
}

// The cursor and window positions stay as they are, which Rebuild relies on.
VOID BufferImageFreeLines(VOID) {
  HexLinesFree(mBufferImage.Lines);
  mBufferImage.FirstLine = NULL;
  mBufferImage.CurrentLine = NULL;
  mBufferImage.LineCount = 0;
}

// ---- the buffer ----

EFI_STATUS BufferImageSetup(VOID) {
  // This drops the old list pointer without freeing it, so a second setup needs a teardown first.
  ZeroMem(&mBufferImage, sizeof(mBufferImage));
  mBufferImage.HighNibble = TRUE;
  mBufferImage.Lines = static_cast<LIST_LINK *>(AllocateZeroedPool(sizeof(LIST_LINK)));
  if (mBufferImage.Lines == NULL) {
    return EFI_LOAD_ERROR;
  }
  InitListHead(mBufferImage.Lines);
  // CursorPos and FirstVisibleRow are still 0 here; BufferImageResetPositions gives them their
  // values from 1.
  mBufferImage.CursorScreen = {2, kHexFirstByteColumn};
  mBufferImage.PointerCell = {2, kHexFirstByteColumn};
  mRedraw = {};
  if (EFI_ERROR(FileImageSetup()) || EFI_ERROR(DiskImageSetup()) || EFI_ERROR(MemImageSetup())) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

VOID BufferImageTeardown(VOID) {
  // The lines go before the head, since the walk over them starts and ends there.
  BufferImageFreeLines();
  FreeIfSet(mBufferImage.Lines);
  mBufferImage.Lines = NULL;
  FreeIfSet(mSnapshot.FileName);
  FreeIfSet(mSnapshot.DeviceName);
  ZeroMem(&mSnapshot, sizeof(mSnapshot));
  FileImageTeardown();
  DiskImageTeardown();
}

EFI_STATUS BufferImageSnapshot(VOID) {
  // The names of the previous snapshot are owned, so they are freed before the zeroing below loses
  // their pointers.
  FreeIfSet(mSnapshot.FileName);
  FreeIfSet(mSnapshot.DeviceName);
  ZeroMem(&mSnapshot, sizeof(mSnapshot));
  mSnapshot.PointerCell = mBufferImage.PointerCell;
  mSnapshot.CursorPos = mBufferImage.CursorPos;
  mSnapshot.Modified = mBufferImage.Modified;
  mSnapshot.HighNibble = mBufferImage.HighNibble;
  mSnapshot.FirstVisibleRow = mBufferImage.FirstVisibleRow;
  mSnapshot.BufferType = mBufferImage.BufferType;
  switch (mBufferImage.BufferType) {
    case EditorHexFile:
      if (HexFileImage()->FileName != NULL) {
        mSnapshot.FileName = CopyOrNull(HexFileImage()->FileName);
        // A missing name is allowed and was ruled out above, so NULL here means that the copy got
        // no memory.
        if (mSnapshot.FileName == NULL) {
          return EFI_OUT_OF_RESOURCES;
        }
      }
      break;
    case EditorHexDisk:
      if (HexDiskImage()->DeviceName != NULL) {
        mSnapshot.DeviceName = CopyOrNull(HexDiskImage()->DeviceName);
        if (mSnapshot.DeviceName == NULL) {
          return EFI_OUT_OF_RESOURCES;
        }
      }
      mSnapshot.DiskOffset = HexDiskImage()->Offset;
      mSnapshot.DiskSize = HexDiskImage()->Size;
      break;
    case EditorHexMemory:
      mSnapshot.MemOffset = HexMemImage()->Offset;
      mSnapshot.MemSize = HexMemImage()->Size;
      break;
    default:
      break;
  }
  return EFI_SUCCESS;
}

UINTN BufferImageTotalSize(VOID) {
  HEX_LINE *Last = LastLine();
  // Three lines with 5 bytes in the last give 2 * 16 + 5 = 37.
  return Last == NULL ? 0 : (mBufferImage.LineCount - 1) * kHexLineBytes + Last->Size;
}

EFI_STATUS BufferImageFromBytes(CONST UINT8 *Buffer, UINTN Size) {
  // Lines are added after those already there, so a caller that replaces the content frees the old
  // ones first. A Size of 40 gives lines of 16, 16 and 8 bytes.
  for (UINTN Done = 0; Done < Size; Done += kHexLineBytes) {
    HEX_LINE *Line = HexLineNew();
    if (Line == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Line->Size = Size - Done < kHexLineBytes ? Size - Done : kHexLineBytes;
    CopyMem(Line->Data, Buffer + Done, Line->Size);
  }
  // A Size of 32 gives two full lines and an empty one, and a Size of 0 just the empty one.
  if (Size % kHexLineBytes == 0 && HexLineNew() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BufferImageToBytes(UINT8 *Buffer, UINTN Size) {
  UINTN Done = 0;
  for (LIST_LINK *Link = HexNextLink(mBufferImage.Lines); Link != mBufferImage.Lines && Done < Size;
       Link = HexNextLink(Link)) {
    HEX_LINE *Line = HexLineFromLink(Link);
    UINTN Piece = Size - Done < Line->Size ? Size - Done : Line->Size;
    CopyMem(Buffer + Done, Line->Data, Piece);
    Done += Piece;
  }
  if (Done < Size) {
    ZeroMem(Buffer + Done, Size - Done);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BufferImageDeleteRange(UINTN Offset, UINTN Count, UINT8 *Out) {
  UINTN Total = BufferImageTotalSize();
  // Comparing Count with what is left after Offset avoids a sum that could overflow.
  if (Offset > Total || Count > Total - Offset) {
    return EFI_LOAD_ERROR;
  }
  if (Total == 0) {
    return EFI_SUCCESS;
  }
  UINTN Cursor = CursorOffset();
  // The byte before the range keeps its offset through the edit, so its line exists both before
  // and after the rebuild.
  UINTN Anchor = Offset > 0 ? Offset - 1 : 0;
  UINT8 *Bytes = BufferBytes(Total, 0);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Moves while the old lines still exist. Rebuild then sets CurrentLine to the same row in the
  // new list, so the last PlaceAt starts from a matching pair.
  PlaceAt(Anchor);
  if (Out != NULL) {
    CopyMem(Out, Bytes + Offset, Count);
  }
  // The two areas may overlap, which CopyMem allows.
  CopyMem(Bytes + Offset, Bytes + Offset + Count, Total - Offset - Count);
  EFI_STATUS Status = Rebuild(Bytes, Total - Count, Anchor);
  FreePoolBuffer(Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Deleting 4 bytes at offset 10 takes a cursor at 20 to 16 and one at 12 to 10; one at 5 stays.
  if (Cursor >= Offset + Count) {
    Cursor -= Count;
  } else if (Cursor >= Offset) {
    Cursor = Offset;
  }
  PlaceAt(Cursor);
  return EFI_SUCCESS;
}

EFI_STATUS BufferImageInsertRange(UINTN Offset, UINTN Count, CONST UINT8 *Data) {
  UINTN Total = BufferImageTotalSize();
  // The limit on Count keeps the total, and the allocation made from it, from wrapping around.
  if (Offset > Total || Count > MAX_UINTN / 2 - Total) {
    return EFI_LOAD_ERROR;
  }
  UINTN Cursor = CursorOffset();
  UINTN Anchor = Offset > 0 ? Offset - 1 : 0;
  UINT8 *Bytes = BufferBytes(Total, Count);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PlaceAt(Anchor);
  // The tail moves first, or the new bytes would overwrite it: with 10 bytes, inserting 3 at
  // offset 4 moves bytes 4 to 9 to 7 to 12.
  CopyMem(Bytes + Offset + Count, Bytes + Offset, Total - Offset);
  CopyMem(Bytes + Offset, Data, Count);
  EFI_STATUS Status = Rebuild(Bytes, Total + Count, Anchor);
  FreePoolBuffer(Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A cursor exactly at Offset moves too, and so stays on the byte it was on.
  if (Cursor >= Offset) {
    Cursor += Count;
  }
  PlaceAt(Cursor);
  return EFI_SUCCESS;
}

// Each byte takes three columns, with one more blank after byte 8: byte 1 is at 10, byte 8 at 31
// and byte 9 at 35.
UINTN BufferImageByteColumn(UINTN Column) { return Column <= 8 ? 3 * Column + 7 : 3 * Column + 8; }

VOID BufferImageMoveTo(UINTN Row, UINTN Column, BOOLEAN HighNibble) {
  UINTN Rows = TextRows();
  UINTN First = mBufferImage.FirstVisibleRow != 0 ? mBufferImage.FirstVisibleRow : 1;
  UINTN ScreenRow = mBufferImage.CursorScreen.Row;
  if (Row >= First + Rows) {
    // Below the window: it scrolls so that Row shows on the cursor's screen row.
  } else if (Row < First) {
    if (Row + 1 < ScreenRow) {
      ScreenRow = Row + 1;
    }
  } else {
    ScreenRow = Row - First + 2;
  }
  if (ScreenRow > Row + 1) {
    ScreenRow = Row + 1;  // the window never starts before line 1
  }
  // Taken before CursorPos is overwritten, and signed because the move may go up.
  INTN Distance = static_cast<INTN>(Row) - static_cast<INTN>(mBufferImage.CursorPos.Row);
  mBufferImage.CursorScreen.Row = ScreenRow;
  mBufferImage.FirstVisibleRow = Row - ScreenRow + 2;
  mBufferImage.CursorPos = {Row, Column};
  mBufferImage.HighNibble = HighNibble;
  mBufferImage.CursorScreen.Column = BufferImageByteColumn(Column) + (HighNibble ? 0 : 1);
  // If the line does not exist, CurrentLine stays behind while CursorPos has already moved, so
  // callers must pass an existing row.
  BufferImageMoveCurrentLine(Distance);
}

EFI_STATUS BufferImageResetPositions(VOID) {
  mBufferImage.CursorScreen = {2, kHexFirstByteColumn};
  mBufferImage.PointerCell = {2, kHexFirstByteColumn};
  mBufferImage.CursorPos = {1, 1};
  mBufferImage.FirstVisibleRow = 1;
  mBufferImage.HighNibble = TRUE;
  // The cursor needs a line to stand on, even in an empty buffer.
  if (mBufferImage.LineCount == 0 && HexLineNew() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  mBufferImage.CurrentLine = HexLineFromLink(HexNextLink(mBufferImage.Lines));
  mRedraw.All = TRUE;
  mRedraw.Pointer = TRUE;
  mBufferImage.Modified = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS BufferImageKey(CONST EFI_INPUT_KEY *Key) {
  HEX_BUFFER_IMAGE &B = mBufferImage;
  if (B.CurrentLine == NULL) {
    return EFI_SUCCESS;
  }
  UINTN Row = B.CursorPos.Row;
  UINTN Column = B.CursorPos.Column;
  HEX_LINE *Line = B.CurrentLine;
  switch (Key->ScanCode) {
    case SCAN_NULL:
      return CharKey(Key->UnicodeChar);
    case SCAN_UP:
      // The column needs no check on the way up, because a line with another one after it is full.
      if (HexLineAt(-1) != NULL) {
        BufferImageMoveTo(Row - 1, Column, B.HighNibble);
      }
      return EFI_SUCCESS;
    case SCAN_DOWN: {
      HEX_LINE *Next = HexLineAt(1);
      if (Next != NULL) {
        // From column 12 down to a line of 5 bytes the cursor goes to column 6, the append
        // position.
        if (Column > Next->Size) {
          BufferImageMoveTo(Row + 1, Next->Size + 1, TRUE);
        } else {
          BufferImageMoveTo(Row + 1, Column, B.HighNibble);
        }
      }
      return EFI_SUCCESS;
    }
    case SCAN_RIGHT:
      if (Column > Line->Size) {
        return EFI_SUCCESS;  // the append position
      }
      if (Column < kHexLineBytes) {
        BufferImageMoveTo(Row, Column + 1, TRUE);
      } else if (HexLineAt(1) != NULL) {
        BufferImageMoveTo(Row + 1, 1, TRUE);
      }
      return EFI_SUCCESS;
    case SCAN_LEFT:
      if (Column > 1) {
        BufferImageMoveTo(Row, Column - 1, TRUE);
      } else if (HexLineAt(-1) != NULL) {
        BufferImageMoveTo(Row - 1, kHexLineBytes, TRUE);
      }
      return EFI_SUCCESS;
    case SCAN_HOME:
      BufferImageMoveTo(Row, 1, TRUE);
      return EFI_SUCCESS;
    case SCAN_END:
      // A full line has no append position of its own, so the cursor goes to the low digit of byte
      // 16.
      if (Line->Size == kHexLineBytes) {
        BufferImageMoveTo(Row, kHexLineBytes, FALSE);
      } else {
        BufferImageMoveTo(Row, Line->Size + 1, TRUE);
      }
      mRedraw.Pointer = TRUE;
      return EFI_SUCCESS;
    case SCAN_INSERT:
      UnknownCommand();
      return EFI_SUCCESS;
    case SCAN_DELETE: {
      if (AtAppendPosition()) {
        return EFI_SUCCESS;
      }
      // Read before the delete, which frees Line.
      BOOLEAN Last = HexLineIsLast(B.Lines, Line);
      EFI_STATUS Status = BufferImageDeleteRange(CursorOffset(), 1, NULL);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (Last) {
        mRedraw.Line = TRUE;
      } else {
        mRedraw.All = TRUE;
      }
      B.Modified = TRUE;
      return EFI_SUCCESS;
    }
    case SCAN_PAGE_UP: {
      UINTN Page = TextRows();
      BufferImageMoveTo(Row > Page ? Row - Page : 1, Column, B.HighNibble);
      return EFI_SUCCESS;
    }
    case SCAN_PAGE_DOWN: {
      UINTN Page = TextRows();
      // Stops at the last line; from there Target equals Row, and HexLineAt(0) gives the current
      // line.
      UINTN Target = Row + Page <= B.LineCount ? Row + Page : B.LineCount;
      HEX_LINE *To = HexLineAt(static_cast<INTN>(Target - Row));
      if (To == NULL) {
        return EFI_SUCCESS;
      }
      if (Column > To->Size) {
        BufferImageMoveTo(Target, To->Size + 1, TRUE);
      } else {
        BufferImageMoveTo(Target, Column, B.HighNibble);
      }
      return EFI_SUCCESS;
    }
    default:
      UnknownCommand();
      return EFI_SUCCESS;
  }
}

VOID BufferImagePointerMove(INTN ColumnDelta, INTN RowDelta) {
  // Signed arithmetic lets a large negative delta fall below the limit and be clamped instead of
  // wrapping.
  INTN Column = static_cast<INTN>(mBufferImage.PointerCell.Column) + ColumnDelta;
  if (Column < static_cast<INTN>(kHexFirstByteColumn)) {
    Column = kHexFirstByteColumn;
  } else if (Column > static_cast<INTN>(kHexLastByteColumn)) {
    Column = kHexLastByteColumn;
  }
  // The pointer keeps to the text rows, from 2 to Rows - 1; on a screen of 2 rows or fewer it
  // stays on row 2.
  INTN LastRow = mView.Rows > 2 ? static_cast<INTN>(mView.Rows) - 1 : 2;
  INTN Row = static_cast<INTN>(mBufferImage.PointerCell.Row) + RowDelta;
  if (Row < 2) {
    Row = 2;
  } else if (Row > LastRow) {
    Row = LastRow;
  }
  mBufferImage.PointerCell = {static_cast<UINTN>(Row), static_cast<UINTN>(Column)};
}

BOOLEAN BufferImageColumnToByte(UINTN Column, UINTN *Byte) {
  *Byte = 0;
  if (Column < kHexFirstByteColumn || Column > kHexLastByteColumn) {
    return FALSE;
  }
  UINTN X = Column - kHexFirstByteColumn;
  if (X == 24) {
    return FALSE;  // the second blank after byte 8
  }
  // Past the extra blank the columns shift back by one, so column 35 gives X = 24 and byte 9.
  if (X > 24) {
    X = Column - kHexFirstByteColumn - 1;
  }
  // The third column of each group is the blank between bytes.
  if (X % 3 == 2) {
    return FALSE;
  }
  *Byte = X / 3 + 1;
  // On a low digit, such as column 11, the result is FALSE but *Byte holds the byte's number, so a
  // caller can tell it from a blank.
  return X % 3 == 0;
}
