// Sections of firmware files, read through the firmware-volume protocol, which allocates the
// buffer when it is handed a NULL one.
#include <Uefi.h>
#include <Guid/CallerId.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Reads one section of a firmware file into a pool buffer that the caller frees.
// ReadSectionFromFvHandle does the reading; the other entry points only choose the volume and the
// file name. The "own" variants find their volume through the device handle in the running image's
// loaded-image protocol, and a NULL handle from that lookup comes back from the read as
// EFI_NOT_FOUND.
EFI_HANDLE EFIAPI FvHandleOfImage(EFI_HANDLE ImageHandle) {
  ASSERT (ImageHandle != NULL);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &LoadedImage);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status) || LoadedImage == NULL) {
    return NULL;
  }
  return LoadedImage->DeviceHandle;
}

EFI_STATUS EFIAPI ReadSectionFromFvHandle(EFI_HANDLE FvHandle, CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                          UINTN SectionInstance, VOID **Buffer, UINTN *Size) {
  ASSERT (NameGuid != NULL);
  ASSERT (Buffer != NULL);
  ASSERT (Size != NULL);
  if (FvHandle == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(FvHandle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **) &Fv);
  // Whatever the lookup's own status was, a handle without the protocol is reported as not found.
  if (EFI_ERROR (Status) || Fv == NULL) {
    return EFI_NOT_FOUND;
  }
  UINT32 AuthenticationStatus = 0;
  *Buffer = NULL;
  *Size = 0;
  Status = Fv->ReadSection(Fv, NameGuid, SectionType, SectionInstance, Buffer, Size, &AuthenticationStatus);
  // Any failure of a TE request leads here, not just a missing section. The same instance number
  // then counts PE32 sections, and the second status is the one returned.
  if (EFI_ERROR (Status) && SectionType == EFI_SECTION_TE) {
    // A driver built as PE32 serves a request for its TE image.
    *Buffer = NULL;
    *Size = 0;
    Status = Fv->ReadSection(Fv, NameGuid, EFI_SECTION_PE32, SectionInstance, Buffer, Size, &AuthenticationStatus);
  }
  return Status;
}

EFI_STATUS EFIAPI ReadSectionFromOwnFv(CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                       VOID **Buffer, UINTN *Size) {
  return ReadSectionFromFvHandle(FvHandleOfImage(gImageHandle), NameGuid, SectionType, SectionInstance, Buffer, Size);
}

EFI_STATUS EFIAPI ReadSectionFromOwnFile(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                         UINTN *Size) {
  // The caller-ID GUID serves as the name of the image's own file.
  return ReadSectionFromFvHandle(FvHandleOfImage(gImageHandle), &gEfiCallerIdGuid, SectionType, SectionInstance,
                                 Buffer, Size);
}

#if QOR_RELEASE_OLDER
// Tries the image's own volume first, then the others in handle order until one succeeds. If all
// fail, the status of the last read is returned, or EFI_NOT_FOUND if there was no other volume.
EFI_STATUS EFIAPI GetSectionFromAnyFv(CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                      VOID **Buffer, UINTN *Size) {
  EFI_HANDLE OwnFv = FvHandleOfImage(gImageHandle);
  EFI_STATUS Status = ReadSectionFromFvHandle(OwnFv, NameGuid, SectionType, SectionInstance, Buffer, Size);
  if (!EFI_ERROR (Status)) {
    return Status;
  }
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    if (Handles[Index] == OwnFv) {
      continue;
    }
    Status = ReadSectionFromFvHandle(Handles[Index], NameGuid, SectionType, SectionInstance, Buffer, Size);
    if (!EFI_ERROR (Status)) {
      break;
    }
  }
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
  FreePoolBuffer(Handles);
  return Status;
}
#endif
