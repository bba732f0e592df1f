// dblk: dumps up to 16 blocks of the block device a map name stands for.
#include "Debug1Commands.h"

#include <Protocol/BlockIo.h>

namespace {

// Dumps raw blocks in two stages. The handler checks every argument and resolves the map name to a
// device path, then the display function locates the device again from that path, reads all the
// blocks with one request and hex-dumps them. Messages about the arguments come from the handler,
// while memory and read failures are reported where they occur. This limit clamps a larger count
// instead of rejecting it, which also keeps the handler's cast to UINT8 lossless.
constexpr UINT64 kMaxBlocks = 0x10;

// Reads Count blocks from Lba of the block device on Path and dumps them. The media record is
// only read: an IoAlign of 0 counts as 1 here.
SHELL_STATUS DblkDisplayBlocks(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINT64 Lba, UINT8 Count) {
  // LocateDevicePath moves the pointer it is given past the matched part of the path, so it works
  // on a copy.
  EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Walker, &Handle))) {
    return SHELL_NOT_FOUND;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), gImageHandle,
                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  UINTN BlockSize = BlockIo->Media->BlockSize;
  UINTN Alignment = BlockIo->Media->IoAlign != 0 ? BlockIo->Media->IoAlign : 1;
  // The handler passes a Count of at least 1, so Size is 0 only when the media reports a block
  // size of 0.
  UINTN Size = BlockSize * Count;
  UINT8 *Allocation = NULL;
  UINT8 *Buffer = NULL;
  if (Size > 0) {
    // The extra Alignment bytes leave room for rounding the start up. With Size 0x200 and
    // Alignment 0x10, an allocation at 0x1008 gives Buffer 0x1010, whose end 0x1210 is still
    // inside the allocation's end 0x1218.
    Allocation = static_cast<UINT8 *>(AllocateZeroedPool(Size + Alignment));
    if (Allocation == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDebug1HiiHandle, u"dblk");
      gBS->CloseProtocol(Handle, &gEfiBlockIoProtocolGuid, gImageHandle, NULL);
      return SHELL_OUT_OF_RESOURCES;
    }
    Buffer = reinterpret_cast<UINT8 *>(ALIGN_VALUE(reinterpret_cast<UINTN>(Allocation), Alignment));
  } else {
    ShellPrintFmt(-1, -1, u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n", (UINT32)BlockSize, (UINT32)Count);
  }
  EFI_STATUS Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Size, Buffer);
  // With Size 0 Buffer is still NULL, so even a successful read ends in the error branch.
  if (!EFI_ERROR(Status) && Buffer != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DBLK_HEADER, gDebug1HiiHandle, Lba, (UINT32)Size, BlockIo);
    ShellHexDump(2, 0, Size, Buffer);
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_READ_FAIL, gDebug1HiiHandle, u"dblk", u"BlockIo");
    ShellStatus = SHELL_DEVICE_ERROR;
  }
  if (Allocation != NULL) {
    // The pool must get back the pointer it handed out; Buffer may lie past it after the rounding.
    FreePoolBuffer(Allocation);
  }
  gBS->CloseProtocol(Handle, &gEfiBlockIoProtocolGuid, gImageHandle, NULL);
  return ShellStatus;
}

// A hexadecimal argument; FALSE (reported) when it is not one.
BOOLEAN ReadHex(CONST CHAR16 *Text, UINT64 *Value) {
  // Both calls force hexadecimal, so "10" means 16 even without a prefix.
  if (!ShellIsNumber(Text, TRUE, FALSE) || EFI_ERROR(ShellTextToU64(Text, Value, TRUE, FALSE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"dblk", Text);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

SHELL_STATUS EFIAPI DblkCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  // Package is owned here only after TRUE, so this exit frees nothing, while each later one must.
  if (!Debug1ParseCommandLine(gDebug1EmptyParamList, u"dblk", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count == 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, u"dblk");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 3) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"dblk");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *MapName = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *LbaText = ShellParamGetRaw(Package, 2);
  CONST CHAR16 *CountText = ShellParamGetRaw(Package, 3);
  UINT64 Lba = 0;
  UINT64 Blocks = 1;
  if (LbaText != NULL && !ReadHex(LbaText, &Lba)) {
    ShellStatus = SHELL_INVALID_PARAMETER;
  }
  // This runs even after a bad LBA, so one call can report both arguments. A count of "20" is 32
  // and becomes 16.
  if (CountText != NULL && !ReadHex(CountText, &Blocks)) {
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Blocks > kMaxBlocks) {
    Blocks = kMaxBlocks;
  } else if (Blocks == 0) {
    // Blocks starts at 1, so a zero can only have come from CountText, which is therefore not NULL
    // here.
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"dblk", CountText);
    ShellStatus = SHELL_INVALID_PARAMETER;
  }
  if (ShellStatus == SHELL_SUCCESS) {
    CONST EFI_DEVICE_PATH_PROTOCOL *Path = gShellProtocol->GetDevicePathFromMap(MapName);
    EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
    EFI_HANDLE Handle = NULL;
    if (Path == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"dblk", MapName);
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else if (gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Walker, &Handle) == EFI_NOT_FOUND) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_MAP_PROTOCOL, gDebug1HiiHandle, u"dblk", MapName, u"BlockIo");
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      ShellStatus = DblkDisplayBlocks(Path, Lba, (UINT8)Blocks);
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}
