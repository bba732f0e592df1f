// The probe of the RAM disk form's golden screens: it shows the driver's form set through the
// platform's SendForm (formpainter draws it) and logs the outcome and the disks left registered.
// Lines go to the debug port.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FormBrowser2.h>

namespace {

EFI_GUID mRamDiskFormSetGuid = {0x2a46715f, 0x3581, 0x4a55, {0x8e, 0x73, 0x2b, 0x76, 0x9a, 0xaa, 0x30, 0xc5}};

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
  UINTN Disks = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) &&
        BlockIo->Media->BlockSize == 512 && !BlockIo->Media->RemovableMedia && BlockIo->Media->LastBlock == 7) {
      Disks++;  // a 4096-byte disk, as the raw form makes by default
    }
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  DebugMessage(DEBUG_INFO, "MemvolumeFormProbe: SendForm %r, %u disks of 4096 bytes\n", Status, (UINT32)Disks);
  return Status;
}
