// The text editor's file buffer: lines, the file's bytes both ways, loading and saving.
#include "FileBuffer.h"

#include <Guid/FileInfo.h>
#include <Library/PrintLib.h>

#include "../Debug1Commands.h"

namespace {

// CacheReserve and CachePut both work out the free room as this size minus Used, so Used must
// never pass it or the subtraction would wrap.
constexpr UINTN kSaveCacheSize = 0x200000;
constexpr CHAR16 kCr = 0x0D;
constexpr CHAR16 kLf = 0x0A;
constexpr CHAR16 kByteOrderMark = 0xFEFF;

// Lines and CurrentLine are NULL until FileBufferSetup and FileBufferLoad have run; loading,
// storing, cutting and pasting test for that first.
EDIT_FILE_BUFFER mFileBuffer;

// The pool library stops on a NULL buffer; several of the buffers here may be absent.
VOID FreeIfSet(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

VOID SetStatus(CONST CHAR16 *Text) { StatusBarSetText(Text); }

VOID SetCountStatus(CONST CHAR16 *Format, UINTN Count) {
  CHAR16 Text[48];
  PrintToUnicodeBuffer(Text, sizeof(Text), Format, Count);
  StatusBarSetText(Text);
}

// A line of Length characters taken from the file's data (UCS-2 little-endian or bytes).
EDIT_LINE *LineFromData(LIST_LINK *Lines, CONST UINT8 *Chars, BOOLEAN Ucs2, UINTN Length, EDIT_LINE_END End) {
  // The line is linked into Lines at once, so if the text allocation below fails it stays there,
  // empty, and goes when the caller releases the whole list.
  EDIT_LINE *Line = EditLineNew(Lines);
  if (Line == NULL) {
    return NULL;
  }
  if (Length > 0) {
    CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
    if (Text == NULL) {
      return NULL;
    }
    for (UINTN Index = 0; Index < Length; Index++) {
      // UCS-2 characters are put together low byte first: 41 00 becomes 0x0041. The bytes are
      // unsigned, so in an ASCII file 0xE9 widens to 0x00E9.
      Text[Index] = Ucs2 ? static_cast<CHAR16>(Chars[2 * Index] | (Chars[2 * Index + 1] << 8)) : Chars[Index];
    }
    FreeIfSet(Line->Text);
    Line->Text = Text;
    Line->Length = Length;
    // Capacity leaves out the terminator, for which one more zeroed character was allocated.
    Line->Capacity = Length;
  }
  Line->LineEnd = End;
  return Line;
}

// The write cache of a save.
struct SAVE_CACHE {
  UINT8 *Bytes;
  UINTN Used;
  FILE_BUFFER_WRITE Write;
  VOID *Context;
};

// Used goes back to 0 even when Write fails, so the bytes are dropped and not tried again;
// FileBufferEncode stops at the first error.
EFI_STATUS CacheFlush(SAVE_CACHE *Cache) {
  if (Cache->Used == 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Cache->Write(Cache->Context, Cache->Bytes, Cache->Used);
  Cache->Used = 0;
  return Status;
}

// Makes room for Needed bytes (a line longer than the cache goes out in pieces by CachePut).
EFI_STATUS CacheReserve(SAVE_CACHE *Cache, UINTN Needed) {
  // With 16 bytes free and 20 needed the cache is flushed first, so a line that fits the cache
  // reaches Write in one piece.
  return kSaveCacheSize - Cache->Used < Needed ? CacheFlush(Cache) : EFI_SUCCESS;
}

EFI_STATUS CachePut(SAVE_CACHE *Cache, CHAR16 Char, BOOLEAN Ucs2) {
  // Two bytes are asked for in ASCII too. That keeps both halves of a UCS-2 character in the same
  // write, at the cost of one unused byte now and then.
  if (kSaveCacheSize - Cache->Used < 2) {
    EFI_STATUS Status = CacheFlush(Cache);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Cache->Bytes[Cache->Used++] = static_cast<UINT8>(Char);
  if (Ucs2) {
    Cache->Bytes[Cache->Used++] = static_cast<UINT8>(Char >> 8);
  }
  return EFI_SUCCESS;
}

EFI_STATUS CachePutLineEnd(SAVE_CACHE *Cache, EDIT_LINE_END End, BOOLEAN Ucs2) {
  // A zero marks the end of the sequence, so the loop below writes one character for a lone LF or
  // CR and two for a pair.
  CHAR16 Chars[2] = {0, 0};
  switch (End) {
    case EditLineEndLf:
      Chars[0] = kLf;
      break;
    case EditLineEndCr:
      Chars[0] = kCr;
      break;
    case EditLineEndLfCr:
      Chars[0] = kLf;
      Chars[1] = kCr;
      break;
    // Takes EditLineEndCrLf. EditLineEndNone does not arrive from FileBufferEncode, whose LastEnd
    // starts as CR LF and is replaced only by a real line end.
    default:
      Chars[0] = kCr;
      Chars[1] = kLf;
      break;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < 2 && Chars[Index] != 0 && !EFI_ERROR(Status); Index++) {
    Status = CachePut(Cache, Chars[Index], Ucs2);
  }
  return Status;
}

struct FILE_SINK {
  SHELL_FILE_HANDLE File;
  UINTN LineCount;
};

EFI_STATUS WriteToFile(VOID *Context, CONST VOID *Data, UINTN Size) {
  UINTN Written = Size;
  EFI_STATUS Status =
      ShellFileHandleWrite(static_cast<FILE_SINK *>(Context)->File, &Written, const_cast<VOID *>(Data));
  // A short write that reports success is turned into an error, so that an incomplete file does
  // not count as saved.
  if (!EFI_ERROR(Status) && Written != Size) {
    Status = EFI_DEVICE_ERROR;
  }
  return Status;
}

// The lines of the new contents replace the buffer's; an empty file gets one empty line.
EFI_STATUS TakeOverLines(LIST_LINK *Lines, UINTN LineCount, EDITOR_FILE_TYPE FileType) {
  // This frees the line CurrentLine points to; FileBufferLoad sets CurrentLine anew once this
  // method has succeeded.
  EditLineReleaseAll(mFileBuffer.Lines);
  mFileBuffer.LineCount = 0;
  while (!EditListIsEmpty(Lines)) {
    LIST_LINK *Link = EditListFirst(Lines);
    EditListRemove(Link);
    // The nodes are moved one at a time because the head in Lines is a local of the caller;
    // afterwards that list is empty and the buffer owns the lines.
    EditListInsertBefore(mFileBuffer.Lines, Link);
  }
  mFileBuffer.LineCount = LineCount;
  if (mFileBuffer.LineCount == 0 && EditLineNew(mFileBuffer.Lines) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (LineCount == 0) {
    mFileBuffer.LineCount = 1;
  }
  mFileBuffer.FileType = FileType;
  return EFI_SUCCESS;
}

EFI_STATUS TakeOverName(CONST CHAR16 *Name) {
  if (mFileBuffer.FileName != NULL && StrCompare(mFileBuffer.FileName, Name) == 0) {
    return EFI_SUCCESS;
  }
  // The copy is made before the old name is freed, so a failed allocation leaves the old name in
  // place.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeIfSet(mFileBuffer.FileName);
  mFileBuffer.FileName = Copy;
  return EFI_SUCCESS;
}

// Covers only failures to read the file. An EFI_LOAD_ERROR from FileBufferParse gets its own text
// in FileBufferLoad, and running out of memory sets no text.
CONST CHAR16 *ReadFailureText(EFI_STATUS Status) {
  switch (Status) {
    case EFI_INVALID_PARAMETER:
      return u"Directory Can Not Be Edited";
    case EFI_WRITE_PROTECTED:
    case EFI_ACCESS_DENIED:
    case EFI_NO_MEDIA:
    case EFI_MEDIA_CHANGED:
      return u"Access Denied";
    case EFI_VOLUME_CORRUPTED:
    case EFI_VOLUME_FULL:
    case EFI_DEVICE_ERROR:
      return u"Disk Error";
    case EFI_LOAD_ERROR:
      return u"Read File Failed";
    default:
      return u"Invalid File Name or Current-working-directory";
  }
}

}  // namespace

EDIT_FILE_BUFFER *FileBufferState(VOID) { return &mFileBuffer; }

// Both allocations are tried before either is checked, so one branch cleans up whichever
// succeeded. Zeroed memory gives length 0, capacity 0 and no line end. The buffer's LineCount is
// left to the caller.
EDIT_LINE *EditLineNew(LIST_LINK *List) {
  EDIT_LINE *Line = static_cast<EDIT_LINE *>(AllocateZeroedPool(sizeof(EDIT_LINE)));
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroedPool(sizeof(CHAR16)));
  if (Line == NULL || Text == NULL) {
    FreeIfSet(Line);
    FreeIfSet(Text);
    return NULL;
  }
  Line->Signature = kEditLineSignature;
  Line->Text = Text;
  EditListInsertBefore(List, &Line->Link);
  return Line;
}

EDIT_LINE *EditLineCopy(CONST EDIT_LINE *Line) {
  // The structure copy brings over length, line end and signature, but also the source's Text and
  // Link pointers. Both must be replaced, or two lines would share one text and the copy would
  // seem to be linked.
  EDIT_LINE *Copy = static_cast<EDIT_LINE *>(AllocateCopyPool(sizeof(EDIT_LINE), Line));
  if (Copy == NULL) {
    return NULL;
  }
  Copy->Text = static_cast<CHAR16 *>(AllocateZeroedPool((Line->Length + 1) * sizeof(CHAR16)));
  if (Copy->Text == NULL) {
    FreeIfSet(Copy);
    return NULL;
  }
  CopyMem(Copy->Text, Line->Text, Line->Length * sizeof(CHAR16));
  Copy->Capacity = Line->Length;
  Copy->Link.ForwardLink = NULL;
  Copy->Link.BackLink = NULL;
  return Copy;
}

// Grows to exactly Needed, without slack: a line with capacity 5 asked for 6 gets 6 characters and
// a terminator. Pointers into the old text are invalid after a growth.
EFI_STATUS EditLineReserve(EDIT_LINE *Line, UINTN Needed) {
  if (Needed <= Line->Capacity) {
    return EFI_SUCCESS;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroedPool((Needed + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Text, Line->Text, Line->Length * sizeof(CHAR16));
  FreePoolBuffer(Line->Text);
  Line->Text = Text;
  Line->Capacity = Needed;
  return EFI_SUCCESS;
}

// Does not unlink the line; one that is still in a list must be taken out with EditListRemove
// first.
VOID EditLineRelease(EDIT_LINE *Line) {
  if (Line != NULL) {
    FreeIfSet(Line->Text);
    FreeIfSet(Line);
  }
}

VOID EditLineReleaseAll(LIST_LINK *List) {
  // A NULL list is accepted because FileBufferTeardown may follow a setup that failed before the
  // list head was allocated.
  while (List != NULL && !EditListIsEmpty(List)) {
    LIST_LINK *Link = EditListFirst(List);
    // Unlinking comes first, since the link lies inside the line that is about to be freed.
    EditListRemove(Link);
    EditLineRelease(EditLineFromLink(Link));
  }
}

EFI_STATUS FileBufferParse(CONST UINT8 *Data, UINTN Size, LIST_LINK *Lines, UINTN *LineCount,
                           EDITOR_FILE_TYPE *FileType) {
  *LineCount = 0;
  *FileType = EditorFileAscii;
  // The size test comes first, so empty data, even a NULL pointer, is never read. The bytes FF FE
  // combine to 0xFEFF.
  BOOLEAN Ucs2 = Size >= 2 && (Data[0] | (Data[1] << 8)) == kByteOrderMark;
  CONST UINT8 *Chars = Data;
  UINTN Count = Size;
  if (Ucs2) {
    if (Size % 2 != 0) {
      return EFI_LOAD_ERROR;
    }
    *FileType = EditorFileUcs2;
    Chars = Data + 2;
    // From here on, positions count characters and not bytes: a file of 8 bytes holds the mark and
    // 3 characters. A file with only the mark gives no lines but is still UCS-2.
    Count = (Size - 2) / 2;
  }
  auto CharAt = [&](UINTN Index) -> CHAR16 {
    return Ucs2 ? static_cast<CHAR16>(Chars[2 * Index] | (Chars[2 * Index + 1] << 8)) : Chars[Index];
  };
  UINTN Index = 0;
  while (Index < Count) {
    UINTN Start = Index;
    while (Index < Count && CharAt(Index) != kCr && CharAt(Index) != kLf) {
      Index++;
    }
    EDIT_LINE_END End = EditLineEndNone;
    UINTN Length = Index - Start;
    if (Index < Count) {
      BOOLEAN Cr = CharAt(Index) == kCr;
      // Only two different characters form a pair. CR CR LF is thus a lone CR and then a CR LF,
      // while LF CR LF is an LF CR and then a lone LF.
      BOOLEAN Pair = Index + 1 < Count && CharAt(Index + 1) == (Cr ? kLf : kCr);
      End = Cr ? (Pair ? EditLineEndCrLf : EditLineEndCr) : (Pair ? EditLineEndLfCr : EditLineEndLf);
      Index += Pair ? 2 : 1;
    }
    // Start counts characters, so it is doubled to get the byte offset in UCS-2. On failure the
    // lines built so far stay in Lines for the caller to release.
    if (LineFromData(Lines, Chars + (Ucs2 ? 2 * Start : Start), Ucs2, Length, End) == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    (*LineCount)++;
    // A line end as the last thing in the file: the line after it is there, empty.
    if (End != EditLineEndNone && Index == Count) {
      // "ab" CR LF gives two lines, "ab" and an empty one. FileBufferEncode writes no line end
      // after the last line, so the same four bytes come back.
      if (EditLineNew(Lines) == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      (*LineCount)++;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferEncode(LIST_LINK *Lines, EDITOR_FILE_TYPE FileType, FILE_BUFFER_WRITE Write, VOID *Context,
                            UINTN *LineCount) {
  *LineCount = 0;
  BOOLEAN Ucs2 = FileType == EditorFileUcs2;
  SAVE_CACHE Cache = {static_cast<UINT8 *>(AllocatePoolBuffer(kSaveCacheSize)), 0, Write, Context};
  if (Cache.Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Ucs2 ? CachePut(&Cache, kByteOrderMark, TRUE) : EFI_SUCCESS;
  EDIT_LINE_END LastEnd = EditLineEndCrLf;
  for (LIST_LINK *Link = EditListFirst(Lines); !EFI_ERROR(Status) && !EditListIsHead(Lines, Link);
       Link = EditListNext(Lines, Link)) {
    EDIT_LINE *Line = EditLineFromLink(Link);
    // The extra 4 bytes are the longest line end, two UCS-2 characters. A UCS-2 line of 10
    // characters reserves 24.
    Status = CacheReserve(&Cache, (Ucs2 ? 2 * Line->Length : Line->Length) + 4);
    for (UINTN Index = 0; Index < Line->Length && !EFI_ERROR(Status); Index++) {
      Status = CachePut(&Cache, Line->Text[Index], Ucs2);
    }
    if (Line->LineEnd != EditLineEndNone) {
      // A line without an end can come to stand in the middle, for example when the file's last
      // line is pasted higher up. It then takes the end used most recently above it.
      LastEnd = Line->LineEnd;
    }
    if (!EFI_ERROR(Status) && !EditListIsLast(Lines, Link)) {
      Status = CachePutLineEnd(&Cache, LastEnd, Ucs2);
    }
    (*LineCount)++;
  }
  if (!EFI_ERROR(Status)) {
    Status = CacheFlush(&Cache);
  }
  FreeIfSet(Cache.Bytes);
  return Status;
}

// On failure, whatever was already allocated stays in the state for FileBufferTeardown to free.
// The list is still empty on success; the first line comes from FileBufferLoad.
EFI_STATUS FileBufferSetup(VOID) {
  ZeroMem(&mFileBuffer, sizeof(mFileBuffer));
  mFileBuffer.FileType = EditorFileUcs2;
  mFileBuffer.InsertMode = TRUE;
  mFileBuffer.FileName = EditorDefaultFileName(u"txt");
  if (mFileBuffer.FileName == NULL) {
    return EFI_LOAD_ERROR;
  }
  mFileBuffer.Lines = static_cast<LIST_LINK *>(AllocateZeroedPool(sizeof(LIST_LINK)));
  if (mFileBuffer.Lines == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EditListInit(mFileBuffer.Lines);
  mFileBuffer.CursorScreen = {2, 1};
  mFileBuffer.CursorPos = {1, 1};
  mFileBuffer.PointerCell = {2, 1};
  mFileBuffer.WindowOrigin = {2, 1};
  *FileBufferRedraw() = {FALSE, FALSE, FALSE};
  return EFI_SUCCESS;
}

VOID FileBufferTeardown(VOID) {
  FileBufferSnapshotRelease();
  // The lines go before the list head they hang on, and the final zeroing leaves no pointer to
  // freed memory.
  EditLineReleaseAll(mFileBuffer.Lines);
  FreeIfSet(mFileBuffer.Lines);
  FreeIfSet(mFileBuffer.FileName);
  ZeroMem(&mFileBuffer, sizeof(mFileBuffer));
}

EFI_STATUS FileBufferSetName(CONST CHAR16 *Name) {
  if (!FileNameIsValid(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return TakeOverName(Name);
}

EFI_STATUS FileBufferLoad(CONST CHAR16 *Name, BOOLEAN Recover) {
  if (Name == NULL || mFileBuffer.Lines == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Data = NULL;
  UINTN Size = 0;
  BOOLEAN ReadOnly = FALSE;
  EFI_STATUS Status = EditorReadWholeFile(Name, &Data, &Size, &ReadOnly);
  if (EFI_ERROR(Status)) {
    if (Status != EFI_OUT_OF_RESOURCES) {
      SetStatus(ReadFailureText(Status));
    }
    return Status;
  }
  // The new lines are built beside the old ones, which stay until the file has been read whole.
  LIST_LINK Lines;
  EditListInit(&Lines);
  UINTN LineCount = 0;
  EDITOR_FILE_TYPE FileType = EditorFileAscii;
  Status = FileBufferParse(static_cast<UINT8 *>(Data), Size, &Lines, &LineCount, &FileType);
  // A file that does not exist yet (no data at all) keeps the buffer's type.
  if (Data == NULL) {
    FileType = mFileBuffer.FileType;
  }
  // The lines hold their own copies of the text, so the raw bytes can go before the result is
  // looked at.
  FreeIfSet(Data);
  if (Status == EFI_LOAD_ERROR) {
    SetStatus(u"File Format Wrong");
  }
  if (!EFI_ERROR(Status)) {
    // The name is taken over before the lines, so if its copy fails the old lines are still
    // untouched.
    Status = TakeOverName(Name);
  }
  if (EFI_ERROR(Status)) {
    // The list head is on the stack, so lines left in it would be lost.
    EditLineReleaseAll(&Lines);
    return Status;
  }
  Status = TakeOverLines(&Lines, LineCount, FileType);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mFileBuffer.ReadOnly = ReadOnly;
  mFileBuffer.CursorScreen = {2, 1};
  mFileBuffer.WindowOrigin = {1, 1};
  mFileBuffer.CursorPos = {1, 1};
  mFileBuffer.PointerCell = {2, 1};
  if (!Recover) {
    // This is the count from the parse: an empty file shows 0 although the buffer now holds one
    // empty line.
    SetCountStatus(u"%d Lines Read", LineCount);
  }
  // TakeOverLines has made sure of at least one line; in an empty list the first link would be the
  // head, which is no EDIT_LINE.
  mFileBuffer.CurrentLine = EditLineFromLink(EditListFirst(mFileBuffer.Lines));
  mFileBuffer.Modified = FALSE;
  *FileBufferRedraw() = {TRUE, FALSE, TRUE};
  return EFI_SUCCESS;
}

namespace {

// Writes the buffer's lines, in its file type, to the new file EditorReplaceFile opened.
EFI_STATUS WriteBufferTo(VOID *Context, VOID *File) {
  FILE_SINK *Sink = static_cast<FILE_SINK *>(Context);
  Sink->File = static_cast<SHELL_FILE_HANDLE>(File);
  // The count goes into the sink so that FileBufferStore can show it after EditorReplaceFile has
  // returned.
  return FileBufferEncode(mFileBuffer.Lines, mFileBuffer.FileType, WriteToFile, Sink, &Sink->LineCount);
}

}  // namespace

EFI_STATUS FileBufferStore(CONST CHAR16 *Name) {
  if (Name == NULL || mFileBuffer.Lines == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The shortcuts for an unmodified and for a read-only buffer apply only to the buffer's own
  // name. Under another name it is written in either case.
  BOOLEAN Same = mFileBuffer.FileName != NULL && StrCompare(Name, mFileBuffer.FileName) == 0;
  if (Same && !mFileBuffer.Modified) {
    return EFI_SUCCESS;
  }
  if (Same && mFileBuffer.ReadOnly) {
    SetStatus(u"Read Only File Can Not Be Saved");
    return EFI_SUCCESS;
  }
  // The new contents go beside the file and take its place once they are complete.
  FILE_SINK Sink = {NULL, 0};
  EFI_STATUS Status = EditorReplaceFile(Name, WriteBufferTo, &Sink);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN LineCount = Sink.LineCount;
  // Reached only after the file was replaced; a failed save leaves Modified set, so the next save
  // tries again.
  mFileBuffer.Modified = FALSE;
  SetCountStatus(u"%d Lines Wrote", LineCount);
  Status = TakeOverName(Name);
  // The buffer now stands for the file just written, so a read-only mark from the file it was
  // loaded from no longer applies.
  mFileBuffer.ReadOnly = FALSE;
  return Status;
}

// EFI_SUCCESS does not mean that a line was cut: a read-only buffer also returns it, with *Line
// NULL. A line handed over belongs to the caller, to be freed with EditLineRelease.
EFI_STATUS FileBufferCutCurrentLine(EDIT_LINE **Line) {
  *Line = NULL;
  if (mFileBuffer.ReadOnly) {
    SetStatus(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  EDIT_LINE *Current = mFileBuffer.CurrentLine;
  if (Current == NULL) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Last = EditListIsLast(mFileBuffer.Lines, &Current->Link);
  if (Current->Length == 0 && Last) {
    SetStatus(u"Nothing to Cut");
    return EFI_NOT_FOUND;
  }
  // The last line leaves an empty line behind, so that the cursor has a line to stay on.
  if (Last) {
    if (EditLineNew(mFileBuffer.Lines) == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    mFileBuffer.LineCount++;
  }
  // The next line is looked up while Current is still linked. It always exists, because cutting
  // the last line has just appended one; it takes over the cut line's number, so the cursor's row
  // needs no change.
  mFileBuffer.CurrentLine = EditLineFromLink(EditListNext(mFileBuffer.Lines, &Current->Link));
  EditListRemove(&Current->Link);
  mFileBuffer.LineCount--;
  mFileBuffer.CursorPos.Column = 1;
  mFileBuffer.CursorScreen.Column = 1;
  mFileBuffer.WindowOrigin.Column = 1;
  mFileBuffer.Modified = TRUE;
  *Line = Current;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferPasteBefore(CONST EDIT_LINE *Clipboard) {
  if (Clipboard == NULL) {
    return EFI_SUCCESS;
  }
  if (mFileBuffer.ReadOnly) {
    SetStatus(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  if (mFileBuffer.CurrentLine == NULL) {
    return EFI_NOT_FOUND;
  }
  // The clipboard line itself is never linked in, so it can be pasted again.
  EDIT_LINE *Copy = EditLineCopy(Clipboard);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Inserting at the tail of the list that starts at the current line puts it before that line.
  EditListInsertBefore(&mFileBuffer.CurrentLine->Link, &Copy->Link);
  mFileBuffer.CurrentLine = Copy;
  mFileBuffer.LineCount++;
  mFileBuffer.CursorPos.Column = 1;
  mFileBuffer.CursorScreen.Column = 1;
  mFileBuffer.WindowOrigin.Column = 1;
  mFileBuffer.Modified = TRUE;
  return EFI_SUCCESS;
}
