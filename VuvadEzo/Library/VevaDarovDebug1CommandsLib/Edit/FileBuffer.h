// The text editor's file buffer: the file as a list of lines, each with its own line end, the
// cursor and the visible window, the encoding (ASCII or UCS-2), and the loading and saving of the
// file. One buffer (module state); the editor supplies the screen size.
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>

#include "../EditorBars.h"

constexpr UINTN kEditLineSignature = SIGNATURE_32('e', 'e', 'l', 'l');

// The line end a line had in the file, kept so that a save writes it back.
enum EDIT_LINE_END : UINT32 {
  EditLineEndNone = 0,
  EditLineEndLf = 1,
  EditLineEndCr = 2,
  EditLineEndCrLf = 3,
  EditLineEndLfCr = 4,
};

struct EDIT_LINE {
  UINTN Signature;
  CHAR16 *Text;  // NUL-terminated; ASCII files are widened byte by byte
  UINTN Length;  // characters, without the line end
  UINTN Capacity;
  EDIT_LINE_END LineEnd;
  LIST_LINK Link;
};

inline EDIT_LINE *EditLineFromLink(LIST_LINK *Link) { return BASE_CR(Link, EDIT_LINE, Link); }

// The line list's own link operations. The common list operations check the whole list on every
// call where assertions are on (the current release), which would make loading a file of n lines
// take n x n steps; these touch only the links they change or read.
inline VOID EditListInit(LIST_LINK *Head) { Head->ForwardLink = Head->BackLink = Head; }
// Links Entry in before Node (before the head: at the list's end).
inline VOID EditListInsertBefore(LIST_LINK *Node, LIST_LINK *Entry) {
  Entry->ForwardLink = Node;
  Entry->BackLink = Node->BackLink;
  Node->BackLink->ForwardLink = Entry;
  Node->BackLink = Entry;
}
// Unlinks Entry; the node that followed it.
inline LIST_LINK *EditListRemove(LIST_LINK *Entry) {
  LIST_LINK *Next = Entry->ForwardLink;
  Next->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Next;
  return Next;
}
inline BOOLEAN EditListIsEmpty(CONST LIST_LINK *Head) { return Head->ForwardLink == Head; }
inline LIST_LINK *EditListFirst(CONST LIST_LINK *Head) { return Head->ForwardLink; }
inline LIST_LINK *EditListNext(CONST LIST_LINK *Head, CONST LIST_LINK *Node) { return Node->ForwardLink; }
inline LIST_LINK *EditListPrevious(CONST LIST_LINK *Head, CONST LIST_LINK *Node) { return Node->BackLink; }
inline BOOLEAN EditListIsHead(CONST LIST_LINK *Head, CONST LIST_LINK *Node) { return Head == Node; }
inline BOOLEAN EditListIsLast(CONST LIST_LINK *Head, CONST LIST_LINK *Node) { return Node->ForwardLink == Head; }

struct EDIT_POSITION {
  UINTN Row;
  UINTN Column;
};

struct EDIT_FILE_BUFFER {
  CHAR16 *FileName;
  EDITOR_FILE_TYPE FileType;  // EditorFileAscii or EditorFileUcs2
  LIST_LINK *Lines;
  UINTN LineCount;
  EDIT_POSITION CursorScreen;  // row 2 is the first text row
  EDIT_POSITION CursorPos;     // line and character, from 1
  EDIT_POSITION PointerCell;
  EDIT_POSITION WindowOrigin;  // first line and column shown
  BOOLEAN Modified;
  BOOLEAN InsertMode;
  BOOLEAN ReadOnly;
  EDIT_LINE *CurrentLine;
};

// The buffer itself (for the main editor and the tests).
EDIT_FILE_BUFFER *FileBufferState(VOID);

// ---- lines ----
// A new empty line at the end of List.
EDIT_LINE *EditLineNew(LIST_LINK *List);
// A new, unlinked line with a copy of Line's text and line end.
EDIT_LINE *EditLineCopy(CONST EDIT_LINE *Line);
// Room in Line for Needed characters and the terminator (the text is kept).
EFI_STATUS EditLineReserve(EDIT_LINE *Line, UINTN Needed);
VOID EditLineRelease(EDIT_LINE *Line);
// Frees every line of List (the head stays).
VOID EditLineReleaseAll(LIST_LINK *List);

// ---- the file's bytes ----
// Splits Data into lines appended to Lines (which must be empty): a file that starts with FF FE
// is UCS-2 (EFI_LOAD_ERROR when its size is odd), anything else ASCII. CR LF, LF CR, CR and LF
// end lines; a line end as the last thing adds one more empty line. Empty data gives no lines.
EFI_STATUS FileBufferParse(CONST UINT8 *Data, UINTN Size, LIST_LINK *Lines, UINTN *LineCount,
                           EDITOR_FILE_TYPE *FileType);

typedef EFI_STATUS (*FILE_BUFFER_WRITE)(VOID *Context, CONST VOID *Data, UINTN Size);
// The bytes of Lines in FileType, through a cache of 2 MiB handed to Write: the mark for UCS-2,
// each line's text and, but for the last, its own line end (a line without one gets the last end
// met before it, CR LF before any). *LineCount counts the lines written.
EFI_STATUS FileBufferEncode(LIST_LINK *Lines, EDITOR_FILE_TYPE FileType, FILE_BUFFER_WRITE Write, VOID *Context,
                            UINTN *LineCount);

// ---- the buffer ----
// A new, empty UCS-2 buffer named by EditorDefaultFileName("txt").
EFI_STATUS FileBufferSetup(VOID);
VOID FileBufferTeardown(VOID);
// EFI_INVALID_PARAMETER for a name FileNameIsValid refuses.
EFI_STATUS FileBufferSetName(CONST CHAR16 *Name);
// Reads Name into the buffer; a file that does not exist gives an empty buffer of that name.
// Recover (a re-read after a failed open) shows no line count.
EFI_STATUS FileBufferLoad(CONST CHAR16 *Name, BOOLEAN Recover);
// Saves the buffer as Name. The new contents go to a file beside it that takes the file's place
// only once it is complete; a failed save leaves the old file as it was.
EFI_STATUS FileBufferStore(CONST CHAR16 *Name);
// Unlinks the current line and hands it over (*Line); the cursor stays on its row.
EFI_STATUS FileBufferCutCurrentLine(EDIT_LINE **Line);
// Inserts a copy of Clipboard before the current line, which it becomes.
EFI_STATUS FileBufferPasteBefore(CONST EDIT_LINE *Clipboard);

// ---- cursor and keys (FileBufferKeys.cpp) ----
// The screen the text is shown on: rows 2 to Rows - 1, Columns wide.
VOID FileBufferSetScreen(UINTN Rows, UINTN Columns);
VOID FileBufferScreen(UINTN *Rows, UINTN *Columns);
// Moves the cursor to line Row, character Column (both within the file), moving the window
// as little as the screen needs.
VOID FileBufferGoTo(UINTN Row, UINTN Column);
// One editing or moving key: characters, Backspace, Enter, the arrows, Home, End, Insert, Delete,
// Page Up and Page Down. Anything else sets "Unknown Command".
EFI_STATUS FileBufferKey(CONST EFI_INPUT_KEY *Key);

// What the display has to redraw since the last draw.
struct EDIT_REDRAW {
  BOOLEAN All;
  BOOLEAN CurrentLine;
  BOOLEAN Pointer;
};
EDIT_REDRAW *FileBufferRedraw(VOID);

// ---- search and replace (FileBufferSearch.cpp) ----
// Looks for Text (exactly) in the current line from the cursor column + Offset, then in each
// following line; never wraps to the top. The first match takes the cursor; EFI_NOT_FOUND.
EFI_STATUS FileBufferFind(CONST CHAR16 *Text, UINTN Offset);
// Replaces the SearchLength characters at the cursor by Replacement.
EFI_STATUS FileBufferReplaceHere(CONST CHAR16 *Replacement, UINTN SearchLength);
// Replaces every Search from the cursor column + Offset to the end of the file, searching on
// after each replacement.
EFI_STATUS FileBufferReplaceEvery(CONST CHAR16 *Search, CONST CHAR16 *Replacement, UINTN Offset);

// ---- display (FileBufferDraw.cpp) ----
// Copies what the display compares against (cursor, window, pointer, name, type, flags) before
// a key is handled.
EFI_STATUS FileBufferSnapshot(VOID);
CONST EDIT_FILE_BUFFER *FileBufferSnapshotState(VOID);
VOID FileBufferSnapshotRelease(VOID);
VOID FileBufferSetPointerSupport(BOOLEAN Supported);
// Moves the pointer cell, kept on the text rows and the screen's columns.
VOID FileBufferPointerMove(INTN ColumnDelta, INTN RowDelta);
// Draws what changed since the snapshot: the whole text, the current line, or only the pointer
// and the cursor.
EFI_STATUS FileBufferDraw(VOID);
