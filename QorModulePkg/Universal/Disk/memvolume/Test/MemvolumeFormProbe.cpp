// The probe of the RAM disk form's golden screens: it shows the driver's form set through the
// platform's SendForm (formpainter draws it) and logs the outcome and the disks left registered.
// Each RAM disk left (a handle whose path ends in a RAM-disk node) is saved, read back through
// its block I/O, as "ramdisk<N>.img" on the first file system when the machine has one, so that
// a disk made from a file can be compared with that file. Lines go to the debug port.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

EFI_GUID mRamDiskFormSetGuid = {0x2a46715f, 0x3581, 0x4a55, {0x8e, 0x73, 0x2b, 0x76, 0x9a, 0xaa, 0x30, 0xc5}};

BOOLEAN EndsInRamDiskNode(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
  if (Path == NULL) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Last = NULL;
  for (; !IsDevicePathEnd(Path); Path = NextDevicePathNode(Path)) {
    Last = Path;
  }
  return Last != NULL && DevicePathType(Last) == MEDIA_DEVICE_PATH && DevicePathSubType(Last) == MEDIA_RAM_DISK_DP;
}

// The root of the machine's first file system, or NULL.
EFI_FILE_HANDLE FirstVolumeRoot() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_FILE_HANDLE Root = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles))) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
    if (Count > 0 &&
        !EFI_ERROR(gBS->HandleProtocol(Handles[0], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume)) &&
        EFI_ERROR(Volume->OpenVolume(Volume, &Root))) {
      Root = NULL;
    }
    FreePoolBuffer(Handles);
  }
  return Root;
}

EFI_STATUS SaveDisk(EFI_FILE_HANDLE Root, UINTN Number, EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  UINTN Size = (UINTN)(BlockIo->Media->LastBlock + 1) * BlockIo->Media->BlockSize;
  VOID *Copy = AllocatePoolBuffer(Size);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, Size, Copy);
  CHAR16 Name[32];
  PrintToUnicodeBuffer(Name, sizeof(Name), u"ramdisk%u.img", (UINT32)Number);
  EFI_FILE_HANDLE File = NULL;
  if (!EFI_ERROR(Status)) {
    Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->Write(File, &Size, Copy);
    File->Close(File);
  }
  FreePoolBuffer(Copy);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI MemvolumeFormProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE *Lists = HiiGetHandles(&mRamDiskFormSetGuid);
  if (Lists == NULL) {
    DebugMessage(DEBUG_INFO, "MemvolumeFormProbe: no package list\n");
    return EFI_NOT_FOUND;
  }
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status = Browser->SendForm(Browser, Lists, 1, &mRamDiskFormSetGuid, 0, NULL, &Request);
  FreePoolBuffer(Lists);
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles);
  EFI_FILE_HANDLE Root = FirstVolumeRoot();
  UINTN Disks = 0, RamDisks = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
    if (!EndsInRamDiskNode(Handles[Index]) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) {
      continue;
    }
    if (BlockIo->Media->LastBlock == 7) {
      Disks++;  // a 4096-byte disk, as the raw form makes by default
    }
    DebugMessage(DEBUG_INFO, "MemvolumeFormProbe: RAM disk %u of %u blocks\n", (UINT32)RamDisks,
                 (UINT32)(BlockIo->Media->LastBlock + 1));
    if (Root != NULL) {
      DebugMessage(DEBUG_INFO, "MemvolumeFormProbe: ramdisk%u.img saved: %r\n", (UINT32)RamDisks,
                   SaveDisk(Root, RamDisks, BlockIo));
    }
    RamDisks++;
  }
  if (Root != NULL) {
    Root->Close(Root);
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  DebugMessage(DEBUG_INFO, "MemvolumeFormProbe: SendForm %r, %u disks of 4096 bytes\n", Status, (UINT32)Disks);
  return Status;
}
