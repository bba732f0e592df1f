// The probe the memvolume shell test runs from the shell: as a RAM disk user it registers the
// picture "disk.img" of its own volume (boot-services pages, no parent path) and leaves it
// registered when it returns, so that the shell's mappings can take the disk. It prints the
// disk's path to the console and frees the copy it was handed.
#include <Uefi.h>

#include <Guid/FileInfo.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>

EFI_STATUS EFIAPI MemvolumeRegisterProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_RAM_DISK_PROTOCOL *RamDisk = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, NULL, (VOID **)&RamDisk);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"no RAM disk protocol: %r\n", Status);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  EFI_FILE_HANDLE Root = NULL, File = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume)) ||
      EFI_ERROR(Volume->OpenVolume(Volume, &Root))) {
    return EFI_NOT_FOUND;
  }
  Status = Root->Open(Root, &File, (CHAR16 *)u"disk.img", EFI_FILE_MODE_READ, 0);
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 InfoBuffer[512];
  UINTN InfoSize = sizeof(InfoBuffer);
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, InfoBuffer);
  UINTN Size = EFI_ERROR(Status) ? 0 : (UINTN)((EFI_FILE_INFO *)InfoBuffer)->FileSize;
  EFI_PHYSICAL_ADDRESS Picture = 0;
  if (!EFI_ERROR(Status)) {
    Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(Size), &Picture);
  }
  UINTN Read = Size;
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &Read, (VOID *)(UINTN)Picture);
  }
  File->Close(File);
  if (EFI_ERROR(Status) || Read != Size) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  Status = RamDisk->Register(Picture, Size, &gEfiVirtualDiskGuid, NULL, &Path);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"register: %r\n", Status);
    gBS->FreePages(Picture, EFI_SIZE_TO_PAGES(Size));
    return Status;
  }
  CHAR16 *Text = DevicePathToText(Path, FALSE, FALSE);
  ConsolePrint(u"registered %u bytes: %s\n", (UINT32)Size, Text);
  FreePoolBuffer(Text);
  FreePoolBuffer(Path);
  return EFI_SUCCESS;
}
