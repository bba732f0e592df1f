// The hex editor's buffer image: the bytes being edited as a list of lines of 16, the cursor
// (line, byte, nibble), the window and the pointer cell, the editing keys, the range insert and
// delete, and the three sources the bytes come from (a file, disk blocks, memory) with the
// clipboard. One buffer image (module state); the main hex editor supplies the screen and the
// selection through HexEditorView().
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Protocol/PciRootBridgeIo.h>

#include "../EditorBars.h"

constexpr UINTN kHexLineSignature = SIGNATURE_32('e', 'e', 'l', 'l');
constexpr UINTN kHexLineBytes = 16;
// Screen columns of a text row: the offset, the bytes, the characters.
constexpr UINTN kHexFirstByteColumn = 10;
constexpr UINTN kHexLastByteColumn = 57;
constexpr UINTN kHexCharColumn = 60;

struct HEX_LINE {
  UINTN Signature;
  UINT8 Data[kHexLineBytes];
  UINTN Size;  // bytes used, 0 to 16
  LIST_LINK Link;
};

inline HEX_LINE *HexLineFromLink(LIST_LINK *Link) { return BASE_CR(Link, HEX_LINE, Link); }

// The buffer image walks and builds its own list of lines directly: the list library checks the
// whole list at every step, which makes each step cost the buffer's length (a 1 MiB buffer has
// 65,536 lines, and every edit rebuilds them all).
inline LIST_LINK *HexNextLink(CONST LIST_LINK *Link) { return Link->ForwardLink; }
inline LIST_LINK *HexPreviousLink(CONST LIST_LINK *Link) { return Link->BackLink; }
// Whether Line is the last of the list that starts at Lines.
inline BOOLEAN HexLineIsLast(CONST LIST_LINK *Lines, CONST HEX_LINE *Line) { return Line->Link.ForwardLink == Lines; }

struct HEX_POSITION {
  UINTN Row;
  UINTN Column;
};

struct HEX_BUFFER_IMAGE {
  LIST_LINK *Lines;  // head, owned
  HEX_LINE *FirstLine;
  UINTN LineCount;
  HEX_LINE *CurrentLine;
  HEX_POSITION CursorScreen;  // 1-based screen cell
  HEX_POSITION PointerCell;
  HEX_POSITION CursorPos;  // line from 1, byte 1 to 16 (Size + 1: the append position)
  UINTN FirstVisibleRow;   // the line on screen row 2
  BOOLEAN HighNibble;
  BOOLEAN Modified;
  EDITOR_FILE_TYPE BufferType;  // EditorFileNone, EditorHexDisk, EditorHexMemory, EditorHexFile
};

// What the display asks to redraw.
struct HEX_REDRAW {
  BOOLEAN All;
  BOOLEAN Line;
  BOOLEAN Pointer;
};

// What the main editor gives the buffer image: the screen, the colours and the selection
// (1-based offsets of the first and last selected byte; 0 is unset).
struct HEX_EDITOR_VIEW {
  UINTN Rows;
  UINTN Columns;
  UINTN ColorAttributes;
  UINTN SelectStart;
  UINTN SelectEnd;
  UINTN PreviousSelectStart;
  UINTN PreviousSelectEnd;
  BOOLEAN PointerPass;
  BOOLEAN FirstDraw;
  BOOLEAN PointerSupported;
};
HEX_EDITOR_VIEW *HexEditorView(VOID);

// The sources.
struct HEX_FILE_IMAGE {
  CHAR16 *FileName;
  UINTN Size;
  BOOLEAN ReadOnly;
};
struct HEX_DISK_IMAGE {
  CHAR16 *DeviceName;
  UINTN BlockSize;
  UINTN Size;    // blocks
  UINTN Offset;  // first block
  UINT32 MediaId;  // of the medium read, so that a save never goes to another one
};
struct HEX_MEM_IMAGE {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo;
  UINTN Offset;
  UINTN Size;
};

// The buffer image and what it was before the key being handled.
struct HEX_BUFFER_SNAPSHOT {
  HEX_POSITION PointerCell;
  HEX_POSITION CursorPos;
  BOOLEAN Modified;
  BOOLEAN HighNibble;
  UINTN FirstVisibleRow;
  EDITOR_FILE_TYPE BufferType;
  CHAR16 *FileName;
  CHAR16 *DeviceName;
  UINTN DiskOffset;
  UINTN DiskSize;
  UINTN MemOffset;
  UINTN MemSize;
};

HEX_BUFFER_IMAGE *BufferImageState(VOID);
CONST HEX_BUFFER_SNAPSHOT *BufferImageSnapshotState(VOID);
HEX_REDRAW *BufferImageRedraw(VOID);
HEX_FILE_IMAGE *HexFileImage(VOID);
HEX_DISK_IMAGE *HexDiskImage(VOID);
HEX_MEM_IMAGE *HexMemImage(VOID);

// ---- lines ----
// Appends an empty line (counted; the first becomes FirstLine); NULL without memory.
HEX_LINE *HexLineNew(VOID);
// The line Distance lines from CurrentLine (negative: before it); NULL beyond either end.
HEX_LINE *HexLineAt(INTN Distance);
// Moves CurrentLine by Distance; it stays when that line does not exist.
HEX_LINE *BufferImageMoveCurrentLine(INTN Distance);
VOID HexLinesFree(LIST_LINK *Lines);
VOID BufferImageFreeLines(VOID);

// ---- the buffer ----
EFI_STATUS BufferImageSetup(VOID);
VOID BufferImageTeardown(VOID);
EFI_STATUS BufferImageSnapshot(VOID);
UINTN BufferImageTotalSize(VOID);
// Lines of 16 from Buffer, the last partial; one empty line more when Size is 0 or a multiple
// of 16 (the append position).
EFI_STATUS BufferImageFromBytes(CONST UINT8 *Buffer, UINTN Size);
// The first Size bytes of the buffer (a partial line included); zeros after a shorter buffer.
EFI_STATUS BufferImageToBytes(UINT8 *Buffer, UINTN Size);
// Removes Count bytes at Offset (0-based), copied to Out when given; the cursor keeps its byte.
// A range outside the buffer gives EFI_LOAD_ERROR and changes nothing.
EFI_STATUS BufferImageDeleteRange(UINTN Offset, UINTN Count, UINT8 *Out);
// Inserts Count bytes of Data before Offset (at most the total size).
EFI_STATUS BufferImageInsertRange(UINTN Offset, UINTN Count, CONST UINT8 *Data);
// Puts the cursor on line Row, byte Column, scrolling the window as little as needed.
VOID BufferImageMoveTo(UINTN Row, UINTN Column, BOOLEAN HighNibble);
// The cursor's line, byte and nibble after reading a source: line 1, byte 1, window at line 1.
EFI_STATUS BufferImageResetPositions(VOID);
// One editing or moving key (scan codes 0 to 10); other keys set "Unknown Command".
EFI_STATUS BufferImageKey(CONST EFI_INPUT_KEY *Key);
VOID BufferImagePointerMove(INTN ColumnDelta, INTN RowDelta);
// The byte shown at screen Column (0: a blank); TRUE on its high digit.
BOOLEAN BufferImageColumnToByte(UINTN Column, UINTN *Byte);
// The screen column of byte Column's high digit.
UINTN BufferImageByteColumn(UINTN Column);

// ---- display (BufferImageDraw.cpp) ----
EFI_STATUS BufferImageDraw(VOID);

// ---- sources (HexSources.cpp) ----
EFI_STATUS BufferImageRead(CONST CHAR16 *FileName, CONST CHAR16 *DeviceName, UINTN DiskOffset, UINTN DiskSize,
                           UINTN MemOffset, UINTN MemSize, EDITOR_FILE_TYPE BufferType, BOOLEAN Recover);
EFI_STATUS BufferImageSave(CONST CHAR16 *FileName, CONST CHAR16 *DeviceName, UINTN DiskOffset, UINTN DiskSize,
                           UINTN MemOffset, UINTN MemSize);
EFI_STATUS FileImageSetup(VOID);
VOID FileImageTeardown(VOID);
EFI_STATUS FileImageSetName(CONST CHAR16 *Name);
EFI_STATUS DiskImageSetup(VOID);
VOID DiskImageTeardown(VOID);
EFI_STATUS DiskImageSetName(CONST CHAR16 *Name, UINTN Offset, UINTN Size);
EFI_STATUS MemImageSetup(VOID);
EFI_STATUS FileImageRead(CONST CHAR16 *FileName, BOOLEAN Recover);
EFI_STATUS FileImageSave(CONST CHAR16 *FileName);
EFI_STATUS DiskImageRead(CONST CHAR16 *DeviceName, UINTN Offset, UINTN Size, BOOLEAN Recover);
EFI_STATUS DiskImageSave(CONST CHAR16 *DeviceName, UINTN Offset, UINTN Size);
EFI_STATUS MemImageRead(UINTN Offset, UINTN Size, BOOLEAN Recover);
EFI_STATUS MemImageSave(UINTN Offset, UINTN Size);

// ---- clipboard ----
VOID HexClipboardSetup(VOID);
VOID HexClipboardTeardown(VOID);
// Takes ownership of Data (pool).
VOID HexClipboardSet(UINT8 *Data, UINTN Size);
UINTN HexClipboardGet(UINT8 **Data);
