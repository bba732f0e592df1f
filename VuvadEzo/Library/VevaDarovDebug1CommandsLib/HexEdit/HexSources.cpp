// Where the hex editor's bytes come from and go to: a file, a range of blocks of a block device,
// a range of memory through the PCI root-bridge I/O protocol; and the clipboard of cut and paste.
#include "BufferImage.h"

#include "../Debug1Commands.h"

#include <Library/PrintLib.h>
#include <Protocol/BlockIo.h>

namespace {

// The state of each source: which file, block range or memory range was last read, with the facts
// a later save needs. The FileName and DeviceName strings are pool copies owned here. The setup
// functions zero these structures without freeing, so a setup has to come before the first read
// and not on top of a name still held.
HEX_FILE_IMAGE mFileImage;
HEX_DISK_IMAGE mDiskImage;
HEX_MEM_IMAGE mMemImage;
// Used when the platform has no root bridge: every access is unsupported.
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL mNoRootBridge;

struct HEX_CLIPBOARD {
  // Pool memory owned by the clipboard from HexClipboardSet on; NULL while nothing has been cut or
  // copied.
  UINT8 *Data;
  UINTN Size;
};
HEX_CLIPBOARD mHexClipboard;

// Lets cleanup paths pass a pointer that may never have been allocated.
VOID FreeIfSet(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

// Stands in for both Mem.Read and Mem.Write of mNoRootBridge, so that MemImageRead and
// MemImageSave get an ordinary error status instead of calling through a NULL pointer.
EFI_STATUS EFIAPI UnsupportedAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64,
                                    UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}

// Takes a copy of Name in *Slot (the old one freed).
EFI_STATUS KeepName(CHAR16 **Slot, CONST CHAR16 *Name) {
  // The copy is made before the old name is freed. A failed allocation therefore leaves the old
  // name in place, and Name may even point into the string being replaced. StrSize counts bytes
  // including the terminator.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeIfSet(*Slot);
  *Slot = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS SetStatusWithCount(CONST CHAR16 *Format, UINTN Count) {
  CHAR16 Text[64];
  PrintToUnicodeBuffer(Text, sizeof(Text), Format, Count);
  return StatusBarSetText(Text);
}

// The end of every successful read.
EFI_STATUS EndOfRead(BOOLEAN Recover) {
  // With Recover FALSE this is a fresh read: the line count goes to the status bar and the
  // selection is dropped. With Recover TRUE the selection survives as long as both ends still fit.
  // For a re-read buffer of 100 bytes, a SelectEnd of 100 is kept, while 120 clears both ends. The
  // positions are reset first, and a failure there leaves the selection untouched.
  HEX_BUFFER_IMAGE *B = BufferImageState();
  EFI_STATUS Status = BufferImageResetPositions();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  HEX_EDITOR_VIEW *View = HexEditorView();
  if (!Recover) {
    Status = SetStatusWithCount(u"%d Lines Read", B->LineCount);
    View->SelectStart = 0;
    View->SelectEnd = 0;
  } else if (View->SelectEnd > BufferImageTotalSize() || View->SelectStart > BufferImageTotalSize()) {
    // The re-read buffer is shorter than the selection: it no longer means anything.
    View->SelectStart = 0;
    View->SelectEnd = 0;
  }
  return Status;
}

// Opens the block I/O protocol of the device a map name stands for.
EFI_STATUS OpenBlockIo(CONST CHAR16 *DeviceName, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  // The path belongs to the shell and is not freed here. A name that is not in the map gives NULL.
  CONST EFI_DEVICE_PATH_PROTOCOL *Path = gShellProtocol->GetDevicePathFromMap(DeviceName);
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // LocateDevicePath moves the pointer along the path; the path itself is only read.
  EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Walker, &Handle);
  if (!EFI_ERROR(Status)) {
    // Opening with GET_PROTOCOL needs no matching CloseProtocol, which is why the callers never
    // close the interface.
    Status = gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(BlockIo), gImageHandle,
                               NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  return Status;
}

// Whether Size blocks from Offset lie on Media and their bytes fit in a UINTN.
BOOLEAN RangeOnMedium(CONST EFI_BLOCK_IO_MEDIA *Media, UINTN Offset, UINTN Size) {
  // LastBlock is the number of the last block, not a count, so Offset may equal it. This test also
  // ensures that the subtraction below cannot wrap.
  if (Size == 0 || Media->BlockSize == 0 || Offset > Media->LastBlock) {
    return FALSE;
  }
  // Written as a subtraction because Offset + Size could overflow. With LastBlock 99 and Offset
  // 90, a Size of 10 passes (9 > 9 is false) and a Size of 11 fails (10 > 9).
  if (Size - 1 > Media->LastBlock - Offset) {
    return FALSE;
  }
  // Guards the callers' product Size * BlockSize, which they compute without a further check.
  return Size <= MAX_UINTN / Media->BlockSize;
}

// A buffer for Bytes bytes of block I/O at the medium's alignment (0 counts as 1).
struct ALIGNED_BUFFER {
  // The start of the pool block; this is the pointer to free, since Data may lie some bytes after
  // it.
  UINT8 *Allocation;
  UINT8 *Data;
};
BOOLEAN AllocateAligned(CONST EFI_BLOCK_IO_MEDIA *Media, UINTN Bytes, ALIGNED_BUFFER *Buffer) {
  // Up to Alignment - 1 bytes are lost in rounding the start up, so Alignment spare bytes are
  // allocated. With an alignment of 16 and an allocation at 0x1008, Data becomes 0x1010 and Bytes
  // bytes still fit behind it.
  UINTN Alignment = Media->IoAlign > 1 ? Media->IoAlign : 1;
  if (Bytes > MAX_UINTN - Alignment) {
    return FALSE;
  }
  Buffer->Allocation = static_cast<UINT8 *>(AllocateZeroedPool(Bytes + Alignment));
  if (Buffer->Allocation == NULL) {
    return FALSE;
  }
  Buffer->Data = reinterpret_cast<UINT8 *>(ALIGN_VALUE(reinterpret_cast<UINTN>(Buffer->Allocation), Alignment));
  return TRUE;
}

// Compares through the shell's collation protocol, or exactly, with case, when there is none.
BOOLEAN NamesEqualNoCase(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  if (gShellCollation == NULL) {
    return StrCompare(Left, Right) == 0;
  }
  return gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right)) == 0;
}

// The callback FileImageSave hands to EditorReplaceFile. It writes the lines in list order with
// nothing between them; the list is circular, so the walk ends on coming back to its head.
EFI_STATUS WriteAllLines(VOID *Context, VOID *File) {
  (VOID)Context;
  LIST_LINK *Lines = BufferImageState()->Lines;
  for (LIST_LINK *Link = HexNextLink(Lines); Link != Lines; Link = HexNextLink(Link)) {
    HEX_LINE *Line = HexLineFromLink(Link);
    // A local copy, because the write call replaces the size with the number of bytes it really
    // wrote.
    UINTN Size = Line->Size;
    if (Size == 0) {
      continue;
    }
    EFI_STATUS Status = ShellFileHandleWrite(static_cast<SHELL_FILE_HANDLE>(File), &Size, Line->Data);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A short write can come with a success status, so it is turned into an error here; otherwise
    // a truncated file would count as saved.
    if (Size != Line->Size) {
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

HEX_FILE_IMAGE *HexFileImage(VOID) { return &mFileImage; }
HEX_DISK_IMAGE *HexDiskImage(VOID) { return &mDiskImage; }
HEX_MEM_IMAGE *HexMemImage(VOID) { return &mMemImage; }

EFI_STATUS BufferImageRead(CONST CHAR16 *FileName, CONST CHAR16 *DeviceName, UINTN DiskOffset, UINTN DiskSize,
                           UINTN MemOffset, UINTN MemSize, EDITOR_FILE_TYPE BufferType, BOOLEAN Recover) {
  // Set before the dispatch, so the type changes even when the read then fails or the type is none
  // of the three.
  BufferImageState()->BufferType = BufferType;
  switch (BufferType) {
    case EditorHexDisk:
      return DiskImageRead(DeviceName, DiskOffset, DiskSize, Recover);
    case EditorHexMemory:
      return MemImageRead(MemOffset, MemSize, Recover);
    case EditorHexFile:
      return FileImageRead(FileName, Recover);
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS BufferImageSave(CONST CHAR16 *FileName, CONST CHAR16 *DeviceName, UINTN DiskOffset, UINTN DiskSize,
                           UINTN MemOffset, UINTN MemSize) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  // The buffer's current type picks the destination, and the arguments for the other kinds are
  // ignored. The save functions set BufferType before they do their work, so the value from before
  // is kept to put back on failure.
  EDITOR_FILE_TYPE Before = B->BufferType;
  EFI_STATUS Status = EFI_NOT_FOUND;
  switch (Before) {
    case EditorHexDisk:
      Status = DiskImageSave(DeviceName, DiskOffset, DiskSize);
      break;
    case EditorHexMemory:
      Status = MemImageSave(MemOffset, MemSize);
      break;
    case EditorHexFile:
      Status = FileImageSave(FileName);
      break;
    default:
      break;
  }
  if (EFI_ERROR(Status)) {
    B->BufferType = Before;
  }
  return Status;
}

// ---- file ----

EFI_STATUS FileImageSetup(VOID) {
  ZeroMem(&mFileImage, sizeof(mFileImage));
  return EFI_SUCCESS;
}

VOID FileImageTeardown(VOID) {
  FreeIfSet(mFileImage.FileName);
  mFileImage.FileName = NULL;
}

EFI_STATUS FileImageSetName(CONST CHAR16 *Name) {
  // The same pointer means the caller passed the stored name itself, so there is nothing to copy.
  // An equal text in another buffer is still copied.
  if (mFileImage.FileName == Name) {
    return EFI_SUCCESS;
  }
  return KeepName(&mFileImage.FileName, Name);
}

EFI_STATUS FileImageRead(CONST CHAR16 *FileName, BOOLEAN Recover) {
  VOID *Bytes = NULL;
  UINTN Size = 0;
  BOOLEAN ReadOnly = FALSE;
  EFI_STATUS Status = EditorReadWholeFile(FileName, &Bytes, &Size, &ReadOnly);
  // A success status with no bytes but a size above 0 is treated as a lack of memory. An empty
  // file, with NULL and 0, goes on as a valid buffer.
  if (EFI_ERROR(Status) || (Bytes == NULL && Size != 0)) {
    CHAR16 Text[128];
    PrintToUnicodeBuffer(Text, sizeof(Text), u"Read error on file %s: %r", FileName, Status);
    StatusBarSetText(Text);
    FreeIfSet(Bytes);
    // Only a lack of memory ends the editor; any other failure is reported with its text.
    return Status == EFI_OUT_OF_RESOURCES || !EFI_ERROR(Status) ? EFI_OUT_OF_RESOURCES : EFI_LOAD_ERROR;
  }
  Status = FileImageSetName(FileName);
  if (!EFI_ERROR(Status)) {
    // The old lines go only once the new bytes are in memory and the name is stored, so a file
    // that cannot be read leaves the old buffer contents standing. After this point they cannot be
    // brought back.
    BufferImageFreeLines();
    Status = BufferImageFromBytes(static_cast<UINT8 *>(Bytes), Size);
  }
  FreeIfSet(Bytes);
  if (EFI_ERROR(Status)) {
    StatusBarSetText(u"Error parsing file.");
    return Status;
  }
  mFileImage.Size = Size;
  mFileImage.ReadOnly = ReadOnly;
  BufferImageState()->BufferType = EditorHexFile;
  return EndOfRead(Recover);
}

EFI_STATUS FileImageSave(CONST CHAR16 *FileName) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  // Has to be taken before the next line overwrites the type; it decides further down whether the
  // stored file name can be relied on.
  BOOLEAN WasFile = B->BufferType == EditorHexFile;
  B->BufferType = EditorHexFile;
  BOOLEAN Same = mFileImage.FileName != NULL && StrCompare(FileName, mFileImage.FileName) == 0;
  // Saving to the same name is skipped when nothing changed, but only while the file still exists:
  // one that has been deleted is written again even from an unmodified buffer.
  if (Same && ShellPathExists(FileName) == EFI_SUCCESS) {
    if (!B->Modified) {
      return EFI_SUCCESS;
    }
    // Ends with success but writes nothing, and Modified stays TRUE.
    if (mFileImage.ReadOnly) {
      StatusBarSetText(u"Read Only File Can Not Be Saved");
      return EFI_SUCCESS;
    }
  }
  EFI_STATUS Status = EditorReplaceFile(FileName, WriteAllLines, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  B->Modified = FALSE;
  SetStatusWithCount(u"%d Lines Wrote", B->LineCount);
  // The name is stored anew when the buffer came from a disk or memory, had no name, or is now
  // saved under another one. A difference in case alone keeps the old spelling if a collation is
  // present.
  if (!WasFile || mFileImage.FileName == NULL || !NamesEqualNoCase(FileName, mFileImage.FileName)) {
    Status = FileImageSetName(FileName);
  }
  mFileImage.ReadOnly = FALSE;
  return Status;
}

// ---- disk ----

EFI_STATUS DiskImageSetup(VOID) {
  ZeroMem(&mDiskImage, sizeof(mDiskImage));
  return EFI_SUCCESS;
}

VOID DiskImageTeardown(VOID) {
  FreeIfSet(mDiskImage.DeviceName);
  mDiskImage.DeviceName = NULL;
}

EFI_STATUS DiskImageSetName(CONST CHAR16 *Name, UINTN Offset, UINTN Size) {
  // On a failed copy the old name, Offset and Size all stay, so the three still describe the same
  // range.
  if (mDiskImage.DeviceName != Name) {
    EFI_STATUS Status = KeepName(&mDiskImage.DeviceName, Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  mDiskImage.Offset = Offset;
  mDiskImage.Size = Size;
  return EFI_SUCCESS;
}

EFI_STATUS DiskImageRead(CONST CHAR16 *DeviceName, UINTN Offset, UINTN Size, BOOLEAN Recover) {
  BufferImageState()->BufferType = EditorHexDisk;
  if (DeviceName == NULL || gShellProtocol->GetDevicePathFromMap(DeviceName) == NULL) {
    StatusBarSetText(u"Cannot Find Device");
    return EFI_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  EFI_STATUS Status = OpenBlockIo(DeviceName, &BlockIo);
  if (EFI_ERROR(Status)) {
    StatusBarSetText(u"Read Disk Failed");
    return Status;
  }
  CONST EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  // Offset and Size count blocks, not bytes. This must come before the product below, which could
  // otherwise overflow.
  if (!RangeOnMedium(Media, Offset, Size)) {
    StatusBarSetText(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  UINTN Bytes = Size * Media->BlockSize;
  ALIGNED_BUFFER Buffer;
  if (!AllocateAligned(Media, Bytes, &Buffer)) {
    StatusBarSetText(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 MediaId = Media->MediaId;
  UINTN BlockSize = Media->BlockSize;
  Status = BlockIo->ReadBlocks(BlockIo, MediaId, Offset, Bytes, Buffer.Data);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Buffer.Allocation);
    StatusBarSetText(u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  // As in FileImageRead, the old lines are dropped only after the device has delivered the new
  // data.
  BufferImageFreeLines();
  Status = BufferImageFromBytes(Buffer.Data, Bytes);
  FreePoolBuffer(Buffer.Allocation);
  if (EFI_ERROR(Status)) {
    StatusBarSetText(u"Read Disk Failed");
    return Status;
  }
  if (EFI_ERROR(DiskImageSetName(DeviceName, Offset, Size))) {
    StatusBarSetText(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  // DiskImageSave compares these two values with the medium then present, so they are recorded
  // only for a read that succeeded.
  mDiskImage.BlockSize = BlockSize;
  mDiskImage.MediaId = MediaId;
  if (EFI_ERROR(EndOfRead(Recover))) {
    StatusBarSetText(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiskImageSave(CONST CHAR16 *DeviceName, UINTN Offset, UINTN Size) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  // Checked before the type is changed, so saving an unmodified buffer has no effect at all.
  if (!B->Modified) {
    return EFI_SUCCESS;
  }
  B->BufferType = EditorHexDisk;
  if (DeviceName == NULL || gShellProtocol->GetDevicePathFromMap(DeviceName) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  EFI_STATUS Status = OpenBlockIo(DeviceName, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only onto the medium that was read: another one's data would be overwritten.
  CONST EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  if (Media->MediaId != mDiskImage.MediaId || Media->BlockSize != mDiskImage.BlockSize ||
      !RangeOnMedium(Media, Offset, Size)) {
    return EFI_LOAD_ERROR;
  }
  UINTN Bytes = Size * Media->BlockSize;
  ALIGNED_BUFFER Buffer;
  if (!AllocateAligned(Media, Bytes, &Buffer)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Whole blocks are written, so the lines are laid out in a zeroed buffer of exactly the range's
  // size, whatever length the edited buffer has.
  BufferImageToBytes(Buffer.Data, Bytes);
  Status = BlockIo->WriteBlocks(BlockIo, Media->MediaId, Offset, Bytes, Buffer.Data);
  FreePoolBuffer(Buffer.Allocation);
  if (EFI_ERROR(Status)) {
    return EFI_LOAD_ERROR;
  }
  B->Modified = FALSE;
  return EFI_SUCCESS;
}

// ---- memory ----

EFI_STATUS MemImageSetup(VOID) {
  ZeroMem(&mMemImage, sizeof(mMemImage));
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiPciRootBridgeIoProtocolGuid, NULL, reinterpret_cast<VOID **>(&mMemImage.RootBridgeIo));
  // Having no root bridge is not an error for the editor: it still starts, and only memory reads
  // and saves fail. Just Mem.Read and Mem.Write of the substitute are filled in; its other members
  // stay NULL and must not be called.
  if (Status == EFI_NOT_FOUND) {
    ZeroMem(&mNoRootBridge, sizeof(mNoRootBridge));
    mNoRootBridge.Mem.Read = UnsupportedAccess;
    mNoRootBridge.Mem.Write = UnsupportedAccess;
    mMemImage.RootBridgeIo = &mNoRootBridge;
    return EFI_SUCCESS;
  }
  return EFI_ERROR(Status) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS MemImageRead(UINTN Offset, UINTN Size, BOOLEAN Recover) {
  BufferImageState()->BufferType = EditorHexMemory;
  // The extra byte lets a Size of 0 still ask for memory. For MAX_UINTN the sum wraps to 0, which
  // is why that size is refused below even if the allocation succeeded.
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(Size + 1));
  if (Buffer == NULL || Size == MAX_UINTN) {
    FreeIfSet(Buffer);
    StatusBarSetText(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  // With the 8-bit width the count is a number of bytes, so Size is passed unchanged.
  EFI_STATUS Status = mMemImage.RootBridgeIo->Mem.Read(mMemImage.RootBridgeIo, EfiPciWidthUint8, Offset, Size, Buffer);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Buffer);
    StatusBarSetText(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  BufferImageFreeLines();
  Status = BufferImageFromBytes(Buffer, Size);
  FreePoolBuffer(Buffer);
  if (EFI_ERROR(Status)) {
    StatusBarSetText(u"Read Memory Failed");
    return Status;
  }
  mMemImage.Offset = Offset;
  mMemImage.Size = Size;
  if (EFI_ERROR(EndOfRead(Recover))) {
    StatusBarSetText(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MemImageSave(UINTN Offset, UINTN Size) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  if (!B->Modified) {
    return EFI_SUCCESS;
  }
  B->BufferType = EditorHexMemory;
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(Size + 1));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Exactly the first Size bytes of the buffer (zeros after a shrunk one).
  BufferImageToBytes(Buffer, Size);
  EFI_STATUS Status = mMemImage.RootBridgeIo->Mem.Write(mMemImage.RootBridgeIo, EfiPciWidthUint8, Offset, Size, Buffer);
  FreePoolBuffer(Buffer);
  if (EFI_ERROR(Status)) {
    return EFI_LOAD_ERROR;
  }
  B->Modified = FALSE;
  return EFI_SUCCESS;
}

// ---- clipboard ----

VOID HexClipboardSetup(VOID) { ZeroMem(&mHexClipboard, sizeof(mHexClipboard)); }

VOID HexClipboardTeardown(VOID) {
  FreeIfSet(mHexClipboard.Data);
  ZeroMem(&mHexClipboard, sizeof(mHexClipboard));
}

// Takes over Data, which must be a pool buffer the caller no longer frees. Passing the buffer
// already held only changes the size; freeing it here would leave the clipboard with a dead
// pointer.
VOID HexClipboardSet(UINT8 *Data, UINTN Size) {
  if (mHexClipboard.Data != Data) {
    FreeIfSet(mHexClipboard.Data);
  }
  mHexClipboard.Data = Data;
  mHexClipboard.Size = Size;
}

// Lends the clipboard's own buffer: the caller must not free it, and it is valid only until the
// next HexClipboardSet with other data or the teardown.
UINTN HexClipboardGet(UINT8 **Data) {
  *Data = mHexClipboard.Data;
  return mHexClipboard.Size;
}
