// The probe the memvolume image test runs after the real driver: as a RAM disk user it registers
// the disk picture "disk.img" of its own volume (in reserved memory, under a parent path of its
// own) and a second small reserved disk, frees the paths it is handed, writes a pattern into the
// picture's last block, signals ready-to-boot (the driver publishes both disks in the NFIT, with
// its SSDT), unregisters the small disk, and saves the picture's disk, read back through block
// I/O, as "saved.img". Lines go to the debug port.
#include <Uefi.h>

#include <Guid/FileInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

EFI_FILE_HANDLE mRoot;

EFI_BLOCK_IO_PROTOCOL *BlockIoOf(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE Handle = NULL;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Path, &Handle)) ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) {
    return NULL;
  }
  return BlockIo;
}

}  // namespace

EFI_STATUS EFIAPI MemvolumeProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_RAM_DISK_PROTOCOL *RamDisk = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, NULL, (VOID **)&RamDisk);
  DebugMessage(DEBUG_INFO, "MemvolumeProbe: RAM disk protocol %r\n", Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume)) ||
      EFI_ERROR(Volume->OpenVolume(Volume, &mRoot))) {
    return EFI_NOT_FOUND;
  }
  // The picture, in reserved pages.
  EFI_FILE_HANDLE File = NULL;
  if (EFI_ERROR(mRoot->Open(mRoot, &File, (CHAR16 *)u"disk.img", EFI_FILE_MODE_READ, 0))) {
    return EFI_NOT_FOUND;
  }
  UINT8 InfoBuffer[512];
  UINTN InfoSize = sizeof(InfoBuffer);
  if (EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, InfoBuffer))) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Size = (UINTN)((EFI_FILE_INFO *)InfoBuffer)->FileSize;
  EFI_PHYSICAL_ADDRESS Picture = 0, Small = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, EFI_SIZE_TO_PAGES(Size), &Picture)) ||
      EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 1, &Small))) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Size;
  Status = File->Read(File, &Read, (VOID *)(UINTN)Picture);
  File->Close(File);
  if (EFI_ERROR(Status) || Read != Size) {
    return EFI_DEVICE_ERROR;
  }
  // Registered under a parent path of the probe's own; the paths handed back are the probe's to free.
  EFI_DEVICE_PATH_PROTOCOL *Parent = TextToDevicePath(u"VenHw(3A8C15E7-52B0-4F6D-8E19-C7D24A60B9F1)");
  EFI_DEVICE_PATH_PROTOCOL *PicturePath = NULL, *SmallPath = NULL;
  Status = RamDisk->Register(Picture, Size, &gEfiVirtualDiskGuid, Parent, &PicturePath);
  DebugMessage(DEBUG_INFO, "MemvolumeProbe: register %u bytes: %r\n", (UINT32)Size, Status);
  EFI_STATUS Second = RamDisk->Register(Small, EFI_PAGE_SIZE, &gEfiVirtualCdGuid, Parent, &SmallPath);
  DebugMessage(DEBUG_INFO, "MemvolumeProbe: register 4096 bytes: %r\n", Second);
  if (EFI_ERROR(Status) || EFI_ERROR(Second)) {
    return EFI_ERROR(Status) ? Status : Second;
  }
  CHAR16 *Text = DevicePathToText(PicturePath, FALSE, FALSE);
  DebugMessage(DEBUG_INFO, "MemvolumeProbe: disk %s\n", Text);
  FreePoolBuffer(Text);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = BlockIoOf(PicturePath);
  if (BlockIo == NULL) {
    return EFI_NOT_FOUND;
  }
  UINT8 *Block = (UINT8 *)AllocatePoolBuffer(BlockIo->Media->BlockSize);
  SetMem(Block, BlockIo->Media->BlockSize, 0x5A);
  Status = BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, BlockIo->Media->LastBlock, BlockIo->Media->BlockSize,
                                Block);
  FreePoolBuffer(Block);
  DebugMessage(DEBUG_INFO, "MemvolumeProbe: last block %u written: %r\n", (UINT32)BlockIo->Media->LastBlock, Status);

  SignalReadyToBoot();
  Status = RamDisk->Unregister(SmallPath);
  DebugMessage(DEBUG_INFO, "MemvolumeProbe: small disk unregistered: %r\n", Status);
  FreePoolBuffer(SmallPath);

  // The disk read back whole through its block I/O.
  UINTN Blocks = (UINTN)BlockIo->Media->LastBlock + 1;
  UINT8 *Copy = (UINT8 *)AllocatePoolBuffer(Blocks * BlockIo->Media->BlockSize);
  if (Copy == NULL ||
      EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, Blocks * BlockIo->Media->BlockSize, Copy))) {
    return EFI_DEVICE_ERROR;
  }
  EFI_FILE_HANDLE Saved = NULL;
  Status = mRoot->Open(mRoot, &Saved, (CHAR16 *)u"saved.img",
                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!EFI_ERROR(Status)) {
    UINTN Written = Size;
    Status = Saved->Write(Saved, &Written, Copy);
    Saved->Close(Saved);
  }
  FreePoolBuffer(Copy);
  FreePoolBuffer(PicturePath);
  FreePoolBuffer(Parent);
  DebugMessage(DEBUG_INFO, "MemvolumeProbe: saved: %r\n", Status);
  return Status;
}
