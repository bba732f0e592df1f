// Image services: LoadImage (from a buffer or a device path), StartImage, Exit, UnloadImage and
// ExitBootServices. Images are loaded with the firmware's own PE/COFF loader into the arena and
// run natively in this process; Exit unwinds to the StartImage that started the image.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <Library/PeCoffLib.h>
#include <Protocol/LoadedImage.h>
#include <Guid/EventGroup.h>
#include <Protocol/HiiPackageList.h>
#if TESTBED_CORE_HAS_BOOT
#include <Testbed/Boot.h>
#endif
#if TESTBED_CORE_HAS_HII
#include <Testbed/Hii.h>
#endif

#include "CoreInternal.h"

namespace testbed {
namespace {

constexpr UINT64 kImageSignature = SIGNATURE_64('t', 'b', 'i', 'm', 'a', 'g', 'e', 0);
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif

struct ImageRecord {
  UINT64 Signature = kImageSignature;
  EFI_HANDLE Handle = nullptr;
  bool Installed = false;                      // protocols are on a handle of the database
  EFI_LOADED_IMAGE_PROTOCOL Info = {};
  EFI_DEVICE_PATH_PROTOCOL *LoadedDevicePath = nullptr;  // pool copy of the whole path
  const void *HiiPackageList = nullptr;        // inside the image, on its handle while it lives
  VOID *OwnLoadOptions = nullptr;              // options the testbed itself set (its command line);
                                               // options a loader stores belong to that loader
  EFI_PHYSICAL_ADDRESS Pages = 0;
  UINTN PageCount = 0;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  UINT16 Subsystem = 0;
  bool Started = false;
  bool IsFirmware = false;
  bool BuiltIn = false;                        // a driver of the testbed itself (no code loaded)
  ImageContext Resume = {};
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
};

struct ImageState {
  std::map<EFI_HANDLE, std::unique_ptr<ImageRecord>> Images;
  std::vector<ImageRecord *> Running;  // innermost last
  EFI_HANDLE Firmware = nullptr;
  bool BootServicesExited = false;
};

ImageState &Images() {
  static ImageState Instance;
  return Instance;
}

ImageRecord *FindImage(EFI_HANDLE Handle) {
  auto It = Images().Images.find(Handle);
  return It == Images().Images.end() ? nullptr : It->second.get();
}

// Puts the record's protocols on a new handle. Without the protocol database (a testbed built
// without its boot part) the record itself serves as the handle.
EFI_STATUS InstallImageHandle(ImageRecord *Record) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs->InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Record->Info);
  if (Status == EFI_UNSUPPORTED) {
    Record->Handle = Record;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Record->Handle = Handle;
  Record->Installed = true;
  // The loaded image device path protocol may be NULL: the image came from a buffer alone.
  return Bs->InstallProtocolInterface(&Handle, &gEfiLoadedImageDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                      Record->LoadedDevicePath);
}

// An image that carries HII resources finds its package list as the HII package list protocol
// on its own handle. A malformed resource section is reported and left out; the image still runs.
void InstallImageHiiPackageList(ImageRecord *Record) {
#if TESTBED_CORE_HAS_HII
  if (!Record->Installed) {
    return;
  }
  const void *Data = nullptr;
  size_t Size = 0;
  EFI_STATUS Status = FindHiiResource(Record->Info.ImageBase, Record->Info.ImageSize, &Data, &Size);
  if (Status == EFI_NOT_FOUND) {
    return;
  }
  if (!EFI_ERROR(Status)) {
    Status = InstallHiiPackageListForImage(Record->Handle, Data, Size);
  }
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "testbed: the image's HII resources are not installed: %s\n", StatusName(Status).c_str());
    return;
  }
  Record->HiiPackageList = Data;
#else
  (void)Record;
#endif
}

void FreeImage(ImageRecord *Record) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  EFI_HANDLE Handle = Record->Handle;
  if (Record->Installed) {
#if TESTBED_CORE_HAS_BOOT
    boot::CloseProtocolsOpenedBy(Handle);
#endif
    // The package list lies inside the image: its protocol goes before the image's pages do.
    if (Record->HiiPackageList != nullptr) {
      Bs->UninstallProtocolInterface(Handle, &gEfiHiiPackageListProtocolGuid, const_cast<void *>(Record->HiiPackageList));
      Record->HiiPackageList = nullptr;
    }
    Bs->UninstallProtocolInterface(Handle, &gEfiLoadedImageDevicePathProtocolGuid, Record->LoadedDevicePath);
    Bs->UninstallProtocolInterface(Handle, &gEfiLoadedImageProtocolGuid, &Record->Info);
  }
  if (Record->Pages != 0) {
    ForgetImageRange(reinterpret_cast<uint64_t>(Record->Info.ImageBase));
    FreePagesWorker(Record->Pages, Record->PageCount);
  }
  if (Record->LoadedDevicePath != nullptr) {
    FreePoolWorker(Record->LoadedDevicePath);
  }
  if (Record->Info.FilePath != nullptr) {
    FreePoolWorker(Record->Info.FilePath);
  }
  if (Record->OwnLoadOptions != nullptr) {
    FreePoolWorker(Record->OwnLoadOptions);
  }
  Record->Signature = 0;
  Images().Images.erase(Handle);
}

// Zeroes the image's pages [Pages, End) where the loader will not write: before the image base,
// between the headers and the sections, between sections and after the last, as a zeroing of
// every page before the load leaves them. The loader writes the headers and each section whole
// (its raw data, then zeros to its virtual size). The section table is read from the PE32+ bytes
// as the loader reads it; when it cannot be (a TE image, a table outside the bytes), every page
// is zeroed.
void ZeroOutsideSections(const UINT8 *Bytes, UINTN Size, const PE_COFF_IMAGE_CONTEXT &Context, uint64_t Pages,
                         uint64_t End) {
  std::vector<std::pair<uint64_t, uint64_t>> Written;
  const uint64_t Base = Context.LoadedBase;
  Written.emplace_back(Base, Base + Context.HeadersSize);
  EFI_IMAGE_FILE_HEADER File;
  const uint64_t FileHeader = uint64_t{Context.HeaderOffset} + sizeof(UINT32);
  bool Known = !Context.IsTe && FileHeader + sizeof(File) <= Size;
  if (Known) {
    std::memcpy(&File, Bytes + FileHeader, sizeof(File));
    const uint64_t Table = FileHeader + sizeof(File) + File.SizeOfOptionalHeader;
    Known = Table + uint64_t{File.NumberOfSections} * sizeof(EFI_IMAGE_SECTION_HEADER) <= Size;
    for (UINT32 Index = 0; Known && Index < File.NumberOfSections; Index++) {
      EFI_IMAGE_SECTION_HEADER Section;
      std::memcpy(&Section, Bytes + Table + Index * sizeof(Section), sizeof(Section));
      UINT64 ReadSize = Section.VirtualSize;
      if (Section.VirtualSize == 0 || Section.SizeOfRawData < Section.VirtualSize) {
        ReadSize = Section.SizeOfRawData;
      }
      Written.emplace_back(Base + Section.VirtualAddress,
                           Base + Section.VirtualAddress + std::max<UINT64>(ReadSize, Section.VirtualSize));
    }
  }
  if (!Known) {
    std::memset(reinterpret_cast<void *>(Pages), 0, End - Pages);
    return;
  }
  std::sort(Written.begin(), Written.end());
  uint64_t At = Pages;
  for (const auto &[From, To] : Written) {
    if (From > At) {
      std::memset(reinterpret_cast<void *>(At), 0, std::min(From, End) - At);
    }
    At = std::max(At, std::min(To, End));
    if (At >= End) {
      return;
    }
  }
  std::memset(reinterpret_cast<void *>(At), 0, End - At);
}

// Loads the PE32+ bytes into pages of the image's code type and relocates them there.
EFI_STATUS LoadFromBytes(const UINT8 *Bytes, UINTN Size, ImageRecord *Record) {
  PE_COFF_BUFFER Source = {Bytes, Size};
  PE_COFF_IMAGE_CONTEXT Context;
  std::memset(&Context, 0, sizeof(Context));
  Context.ReadFile = PeCoffReadFromBuffer;
  Context.ReadHandle = &Source;
  EFI_STATUS Status = PeCoffGetImageInfo(&Context);
  if (EFI_ERROR(Status)) {
    return Context.ErrorCode == IMAGE_ERROR_INVALID_MACHINE_TYPE ? EFI_UNSUPPORTED : EFI_LOAD_ERROR;
  }
  // Images run natively here: only x64 code can. EFI byte code and IA-32 images are refused.
  if (Context.MachineType != IMAGE_FILE_MACHINE_X64) {
    std::fprintf(stderr, "testbed: image machine 0x%04X cannot run here (only x64, 0x8664): EFI_UNSUPPORTED\n",
                 Context.MachineType);
    return EFI_UNSUPPORTED;
  }
  switch (Context.Subsystem) {
    case EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION:
      Record->Info.ImageCodeType = EfiLoaderCode;
      Record->Info.ImageDataType = EfiLoaderData;
      break;
    case EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
      Record->Info.ImageCodeType = EfiBootServicesCode;
      Record->Info.ImageDataType = EfiBootServicesData;
      break;
    case EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER:
      Record->Info.ImageCodeType = EfiRuntimeServicesCode;
      Record->Info.ImageDataType = EfiRuntimeServicesData;
      break;
    default:
      std::fprintf(stderr, "testbed: image subsystem %u is not a UEFI image: EFI_UNSUPPORTED\n", Context.Subsystem);
      return EFI_UNSUPPORTED;
  }
  Record->Subsystem = Context.Subsystem;
  const UINT64 Alignment = Context.Alignment > EFI_PAGE_SIZE ? Context.Alignment : EFI_PAGE_SIZE;
  if ((Alignment & (Alignment - 1)) != 0 || Context.TotalSize == 0 || Context.TotalSize > Arena().Size) {
    return EFI_LOAD_ERROR;
  }
  Record->PageCount = EFI_SIZE_TO_PAGES(Context.TotalSize + Alignment - EFI_PAGE_SIZE);
  if (Context.NoRelocations) {
    // It can only run where it was linked: that place must be free memory of the machine.
    Record->PageCount = EFI_SIZE_TO_PAGES(Context.TotalSize);
    Record->Pages = Context.LoadedBase;
    Status = (Context.LoadedBase % Alignment == 0)
                 ? AllocatePagesWorker(AllocateAddress, Record->Info.ImageCodeType, Record->PageCount, &Record->Pages)
                 : EFI_NOT_FOUND;
  } else {
    Status = AllocatePagesWorker(AllocateAnyPages, Record->Info.ImageCodeType, Record->PageCount, &Record->Pages);
  }
  if (EFI_ERROR(Status)) {
    Record->Pages = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT64 Base = (Record->Pages + Alignment - 1) & ~(Alignment - 1);
  Context.LoadedBase = Base;
  Context.TotalSize = Record->PageCount * EFI_PAGE_SIZE - (Base - Record->Pages);
  // Every page of the image is written: memory the process never used gets its pages in one call
  // instead of a fault each (the call fails harmlessly where the kernel does not know it).
  madvise(reinterpret_cast<void *>(Record->Pages), Record->PageCount * EFI_PAGE_SIZE, kPopulateWrite);
  ZeroOutsideSections(Bytes, Size, Context, Record->Pages, Record->Pages + Record->PageCount * EFI_PAGE_SIZE);
  Status = PeCoffLoadImage(&Context);
  if (!EFI_ERROR(Status)) {
    Status = PeCoffRelocateImage(&Context);
  }
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "testbed: image does not load (loader error %u)\n", Context.ErrorCode);
    return EFI_LOAD_ERROR;
  }
  Record->Info.ImageBase = reinterpret_cast<VOID *>(Base);
  Record->Info.ImageSize = Context.TotalSize;
  NoteImageRange(Base, Context.TotalSize, Context.PdbName != nullptr ? Context.PdbName : "image from a buffer");
  Record->Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Context.Entry);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  if (ImageHandle == nullptr || FindImage(ParentImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<ImageRecord>();
  Record->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Record->Info.ParentHandle = ParentImageHandle;
  Record->Info.SystemTable = SystemTable();
  std::vector<uint8_t> FileBytes;
  const UINT8 *Bytes = static_cast<const UINT8 *>(SourceBuffer);
  UINTN Size = SourceSize;
  EFI_STATUS Status;
  if (SourceBuffer == nullptr) {
    if (DevicePath == nullptr) {
      return EFI_NOT_FOUND;
    }
    Status = ReadImageFromDevicePath(BootPolicy, DevicePath, FileBytes, &Record->Info.DeviceHandle,
                                     &Record->Info.FilePath);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Bytes = FileBytes.data();
    Size = FileBytes.size();
  } else if (SourceSize == 0) {
    return EFI_LOAD_ERROR;
  } else if (DevicePath != nullptr) {
    // The device the path starts with, when one holds it; the rest is the image's file path.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    EFI_HANDLE Device = nullptr;
    if (DevicePathSize(DevicePath) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (!EFI_ERROR(BootServices()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Device))) {
      Record->Info.DeviceHandle = Device;
    } else {
      Remaining = DevicePath;
    }
    size_t PathSize = DevicePathSize(Remaining);
    VOID *Copy = nullptr;
    if (PathSize != 0 && !EFI_ERROR(AllocatePoolWorker(EfiBootServicesData, PathSize, &Copy))) {
      std::memcpy(Copy, Remaining, PathSize);
      Record->Info.FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
    }
  }
  if (DevicePath != nullptr) {
    size_t PathSize = DevicePathSize(DevicePath);
    VOID *Copy = nullptr;
    if (PathSize != 0 && !EFI_ERROR(AllocatePoolWorker(EfiBootServicesData, PathSize, &Copy))) {
      std::memcpy(Copy, DevicePath, PathSize);
      Record->LoadedDevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
    }
  }
  ImageRecord *Raw = Record.get();
  Status = LoadFromBytes(Bytes, Size, Raw);
  // A fault inside an image loaded from a file is reported against that file's name.
  std::string FileName = EFI_ERROR(Status) ? std::string() : ImageFileName(Raw->Info.FilePath);
  if (!FileName.empty()) {
    uint64_t Base = reinterpret_cast<uint64_t>(Raw->Info.ImageBase);
    ForgetImageRange(Base);
    NoteImageRange(Base, Raw->Info.ImageSize, FileName.c_str());
  }
  if (!EFI_ERROR(Status)) {
    Status = InstallImageHandle(Raw);
  }
  if (!EFI_ERROR(Status)) {
    InstallImageHiiPackageList(Raw);
  }
  if (EFI_ERROR(Status)) {
    FreeImage(Raw);  // not in the table yet: only its memory and protocols go
    return Status;
  }
  *ImageHandle = Raw->Handle;
  Images().Images[Raw->Handle] = std::move(Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  ImageRecord *Record = FindImage(ImageHandle);
  if (Record == nullptr || Record->Started || Record->IsFirmware) {
    return EFI_INVALID_PARAMETER;
  }
  Record->Started = true;
  Record->ExitDataSize = 0;
  Record->ExitData = nullptr;
  Images().Running.push_back(Record);
  if (SaveImageContext(&Record->Resume) == 0) {
    Record->ExitStatus = Record->Entry(ImageHandle, SystemTable());
  }
  // Here after the entry returned, or after Exit unwound to the context saved above.
  Images().Running.pop_back();
  EFI_STATUS Status = Record->ExitStatus;
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = Record->ExitDataSize;
    *ExitData = Record->ExitData;
  } else if (Record->ExitData != nullptr) {
    FreePoolWorker(Record->ExitData);
  }
  Record->ExitData = nullptr;
  // An application goes when it ends; a driver stays unless it failed.
  if (Record->Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION || EFI_ERROR(Status)) {
    FreeImage(Record);
  }
  return Status;
}

EFI_STATUS EFIAPI CoreExit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  ImageRecord *Record = FindImage(ImageHandle);
  if (Record == nullptr || Record->IsFirmware) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Record->Started) {
    // An image that was loaded and never started just goes.
    FreeImage(Record);
    return EFI_SUCCESS;
  }
  if (Images().Running.empty() || Images().Running.back() != Record) {
    return EFI_INVALID_PARAMETER;
  }
  Record->ExitStatus = ExitStatus;
  Record->ExitDataSize = (ExitData != nullptr) ? ExitDataSize : 0;
  Record->ExitData = ExitData;
  ResumeImageContext(&Record->Resume, 1);
}

EFI_STATUS EFIAPI CoreUnloadImage(EFI_HANDLE ImageHandle) {
  ImageRecord *Record = FindImage(ImageHandle);
  if (Record == nullptr || Record->IsFirmware) {
    return EFI_INVALID_PARAMETER;
  }
  for (ImageRecord *Running : Images().Running) {
    if (Running == Record) {
      return EFI_ACCESS_DENIED;  // its code is still on the stack
    }
  }
  if (Record->Started) {
    if (Record->Info.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = Record->Info.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  FreeImage(Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  if (FindImage(ImageHandle) == nullptr || MapKey != CurrentMapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  Images().BootServicesExited = true;
#if TESTBED_CORE_HAS_BOOT
  boot::SignalEventGroup(gEfiEventExitBootServicesGuid);
#endif
  return EFI_SUCCESS;
}

}  // namespace

void InstallImageServices(EFI_BOOT_SERVICES *Bs) {
  Bs->LoadImage = CoreLoadImage;
  Bs->StartImage = CoreStartImage;
  Bs->Exit = CoreExit;
  Bs->UnloadImage = CoreUnloadImage;
  Bs->ExitBootServices = CoreExitBootServices;
}

void ResetImages() {
  // The previous machine's images and their memory went with its arena.
  for (auto &[Handle, Record] : Images().Images) {
    if (Record->Info.ImageBase != nullptr) {
      ForgetImageRange(reinterpret_cast<uint64_t>(Record->Info.ImageBase));
    }
  }
  Images().Images.clear();
  Images().Running.clear();
  Images().Firmware = nullptr;
  Images().BootServicesExited = false;
}

EFI_STATUS CreateFirmwareImage() {
  auto Record = std::make_unique<ImageRecord>();
  Record->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Record->Info.SystemTable = SystemTable();
  Record->Info.ImageCodeType = EfiBootServicesCode;
  Record->Info.ImageDataType = EfiBootServicesData;
  Record->Started = true;
  Record->IsFirmware = true;
  EFI_STATUS Status = InstallImageHandle(Record.get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Images().Firmware = Record->Handle;
#if TESTBED_CORE_HAS_BOOT
  boot::SetFirmwareAgent(Record->Handle);
#endif
  Images().Images[Record->Handle] = std::move(Record);
  return EFI_SUCCESS;
}

EFI_HANDLE FirmwareImageHandle() { return Images().Firmware; }

EFI_STATUS CreateBuiltInImage(EFI_HANDLE DeviceHandle, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                              const EFI_DEVICE_PATH_PROTOCOL *FullPath, EFI_HANDLE *ImageHandle) {
  size_t FileSize = DevicePathSize(FilePath);
  size_t FullSize = DevicePathSize(FullPath);
  if (ImageHandle == nullptr || FileSize == 0 || FullSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<ImageRecord>();
  Record->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Record->Info.ParentHandle = Images().Firmware;
  Record->Info.SystemTable = SystemTable();
  Record->Info.DeviceHandle = DeviceHandle;
  Record->Info.ImageCodeType = EfiBootServicesCode;
  Record->Info.ImageDataType = EfiBootServicesData;
  VOID *File = nullptr;
  VOID *Full = nullptr;
  if (EFI_ERROR(AllocatePoolWorker(EfiBootServicesData, FileSize, &File)) ||
      EFI_ERROR(AllocatePoolWorker(EfiBootServicesData, FullSize, &Full))) {
    if (File != nullptr) {
      FreePoolWorker(File);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(File, FilePath, FileSize);
  std::memcpy(Full, FullPath, FullSize);
  Record->Info.FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(File);
  Record->LoadedDevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full);
  Record->Started = true;
  Record->BuiltIn = true;
  EFI_STATUS Status = InstallImageHandle(Record.get());
  if (EFI_ERROR(Status)) {
    FreePoolWorker(File);
    FreePoolWorker(Full);
    return Status;
  }
  *ImageHandle = Record->Handle;
  Images().Images[Record->Handle] = std::move(Record);
  return EFI_SUCCESS;
}

size_t LoadedImageCount() {
  size_t Count = 0;
  for (const auto &[Handle, Record] : Images().Images) {
    Count += (Record->IsFirmware || Record->BuiltIn) ? 0 : 1;
  }
  return Count;
}

EFI_STATUS SetLoadOptionsText(EFI_HANDLE Image, const std::u16string &Text) {
  ImageRecord *Record = FindImage(Image);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  VOID *Copy = nullptr;
  EFI_STATUS Status = AllocatePoolWorker(EfiLoaderData, Size, &Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(Copy, Text.c_str(), Size);
  if (Record->OwnLoadOptions != nullptr) {
    FreePoolWorker(Record->OwnLoadOptions);
  }
  Record->OwnLoadOptions = Copy;
  Record->Info.LoadOptions = Copy;
  Record->Info.LoadOptionsSize = static_cast<UINT32>(Size);
  return EFI_SUCCESS;
}

}  // namespace testbed
