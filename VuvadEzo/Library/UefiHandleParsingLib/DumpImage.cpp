// Dumpers of the loaded image, its device paths and the driver's supported specification version.
#include "DumpInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/FirmwareVolume2.h>

namespace {

// Describes a loaded image, the device paths on a handle and a driver's supported specification
// version. DumpLoadedImage first tries to find a readable name through
// ImageNameFromFirmwareVolume, then prints the fields of the image record with the texts made for
// its path and memory types. The two device path dumpers differ only in the GUID they give
// DumpPath. The strings returned are allocated, and the caller frees them.
constexpr UINTN kShortPathLength = 30;

// The path text of the device-path protocol Guid on the handle, opened and closed again.
CHAR16 *DumpPath(EFI_HANDLE TheHandle, BOOLEAN Verbose, EFI_GUID *Guid) {
  auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dump::Protocol(TheHandle, Guid));
  if (Path == NULL) {
    return NULL;
  }
  CHAR16 *Text = DevicePathTextTail(Path, Verbose, kShortPathLength);
  // The agent has to be the one dump::Protocol opened with, which is gImageHandle when NoAgent is
  // left at FALSE. Text is a buffer of its own and outlives the close.
  gBS->CloseProtocol(TheHandle, Guid, gImageHandle, NULL);
  return Text;
}

}  // namespace

CHAR16 *EFIAPI ImageNameFromFirmwareVolume(CONST EFI_LOADED_IMAGE_PROTOCOL *LoadedImage) {
  if (LoadedImage == NULL || LoadedImage->FilePath == NULL) {
    return NULL;
  }
  // Without a file GUID in the path node there is nothing to look up in a volume, so the image has
  // no name here.
  CONST EFI_GUID *FileName = FvFileNodeGetNameGuid(LoadedImage->FilePath);
  if (FileName == NULL) {
    return NULL;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = NULL;
  if (LoadedImage->DeviceHandle == NULL ||
      EFI_ERROR(gBS->HandleProtocol(LoadedImage->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid,
                                    reinterpret_cast<VOID **>(&Volume)))) {
    return NULL;
  }
  VOID *Section = NULL;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // Section is NULL on entry, which makes ReadSection allocate the buffer and leaves the caller to
  // free it.
  if (EFI_ERROR(Volume->ReadSection(Volume, FileName, EFI_SECTION_USER_INTERFACE, 0, &Section, &Size,
                                    &Authentication)) ||
      Section == NULL) {
    return NULL;
  }
  // The section holds a NUL-terminated name; one that is not terminated is cut at its size.
  UINTN Characters = Size / sizeof(CHAR16);
  CHAR16 *Name = static_cast<CHAR16 *>(Section);
  // A Size of 9 gives 4 characters, the odd byte being dropped. If the fourth is not NUL, 5 zeroed
  // characters are allocated and the fifth ends the string. An empty section becomes an empty
  // string.
  if (Characters == 0 || Name[Characters - 1] != u'\0') {
    CHAR16 *Terminated = static_cast<CHAR16 *>(AllocateZeroedPool((Characters + 1) * sizeof(CHAR16)));
    if (Terminated != NULL) {
      CopyMem(Terminated, Name, Characters * sizeof(CHAR16));
    }
    FreePoolBuffer(Section);
    return Terminated;
  }
  // The section buffer itself is the result, so both ways out give the caller one buffer to free.
  return Name;
}

CHAR16 *EFIAPI DumpLoadedImage(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(dump::Protocol(TheHandle, &gEfiLoadedImageProtocolGuid));
  if (Image == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return dump::Copy(u"LoadedImage");
  }
  dump::Text Out;
  // The name is optional: without one its line is left out and the rest still prints.
  CHAR16 *Name = ImageNameFromFirmwareVolume(Image);
  if (Name != NULL) {
    Out.Format(STR_DUMP_LI_NAME, Name);
    FreePoolBuffer(Name);
  }
  CHAR16 *FilePath = Image->FilePath != NULL ? DevicePathToText(Image->FilePath, TRUE, TRUE) : NULL;
  CHAR16 *CodeType = MemoryTypeName(Image->ImageCodeType);
  CHAR16 *DataType = MemoryTypeName(Image->ImageDataType);
  Out.Format(STR_DUMP_LI_MAIN, Image->Revision, reinterpret_cast<UINTN>(Image->ParentHandle),
             reinterpret_cast<UINTN>(Image->SystemTable), reinterpret_cast<UINTN>(Image->DeviceHandle),
             FilePath != NULL ? FilePath : u"", static_cast<UINTN>(Image->LoadOptionsSize),
             reinterpret_cast<UINTN>(Image->LoadOptions), reinterpret_cast<UINTN>(Image->ImageBase), Image->ImageSize,
             CodeType != NULL ? CodeType : u"", DataType != NULL ? DataType : u"",
             reinterpret_cast<UINTN>(Image->Unload));
  // Freed only after Format has put their characters into Out. An entry is NULL when there was no
  // path or no name for the type.
  CHAR16 *Texts[] = {FilePath, CodeType, DataType};
  for (CHAR16 *Text : Texts) {
    if (Text != NULL) {
      FreePoolBuffer(Text);
    }
  }
  return Out.Take();
}

CHAR16 *EFIAPI DumpDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpPath(TheHandle, Verbose, &gEfiDevicePathProtocolGuid);
}

#if !QOR_RELEASE_OLDER
CHAR16 *EFIAPI DumpImageDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpPath(TheHandle, Verbose, &gEfiLoadedImageDevicePathProtocolGuid);
}
#endif

CHAR16 *EFIAPI DumpSupportedEfiSpecVersion(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Version = static_cast<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *>(
      dump::Protocol(TheHandle, &gEfiDriverSupportedEfiVersionProtocolGuid));
  if (Version == NULL) {
    return NULL;
  }
  // Verbose makes no difference here. The major version sits in the upper 16 bits, so UEFI 2.7
  // prints as 0x00020046.
  return CatFormat(NULL, u"0x%08x", Version->FirmwareVersion);
}
