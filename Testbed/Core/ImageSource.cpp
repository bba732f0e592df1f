// Where LoadImage finds an image that no buffer holds: the file its device path names, read
// through the simple file system protocol of the handle LocateDevicePath finds, the PE32 section
// of the firmware file a Fv(...)/FvFile(guid) path names on a firmware volume 2 handle, or else
// through a load file protocol (the second one first, without the boot policy).
#include <cstring>

#include <Guid/FileInfo.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/SimpleFileSystem.h>

#include "CoreInternal.h"

namespace testbed {
namespace {

// Caps the walk in DevicePathSize, so a path whose end node is missing yields 0 once its nodes add
// up to more than 64 KiB.
constexpr size_t kMaximumDevicePathSize = 64 * 1024;

// The length is stored low byte first at no guaranteed alignment, so it is put together from
// bytes: 0x04, 0x01 gives 0x0104, or 260.
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

// Both fields count: a node that ends just one instance of a multi-instance path shares the type
// but not the subtype, and the walk goes on past it.
bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// The path the file-path nodes spell, joined with '\'; false when another node is among them.
bool FileNameFromNodes(const EFI_DEVICE_PATH_PROTOCOL *Node, std::u16string &Name) {
  Name.clear();
  // The loop has no bound of its own. Callers must first have the path accepted by DevicePathSize,
  // which rules out zero lengths and a missing end node.
  for (; !IsEnd(Node); Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
                           reinterpret_cast<const UINT8 *>(Node) + NodeLength(Node))) {
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) {
      return false;
    }
    // What follows the 4-byte node header, in 16-bit units: a node of length 14 holds (14 - 4) / 2
    // = 5 characters, terminator included.
    size_t Chars = (NodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    const auto *Text = reinterpret_cast<const UINT8 *>(Node) + SIZE_OF_FILEPATH_DEVICE_PATH;
    std::u16string Part;
    for (size_t Index = 0; Index < Chars; Index++) {
      CHAR16 C;
      // Nodes are packed, so the text may start at an odd address; it is copied out rather than
      // read through a CHAR16 pointer.
      std::memcpy(&C, Text + Index * sizeof(CHAR16), sizeof(C));
      if (C == 0) {
        break;
      }
      Part.push_back(C);
    }
    // A separator is added only when neither side brings one: "\EFI" and "BOOT" join as
    // "\EFI\BOOT", and so do "\EFI\" and "BOOT".
    if (!Name.empty() && Name.back() != u'\\' && !Part.empty() && Part.front() != u'\\') {
      Name.push_back(u'\\');
    }
    Name += Part;
  }
  // A path of nothing but an end node names the device itself, not a file, and counts as a
  // failure.
  return !Name.empty();
}

// The copy is pool memory the caller owns; FreeImage releases it with the record. A null result
// does not fail the load: the image then has no file path.
EFI_DEVICE_PATH_PROTOCOL *CopyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = DevicePathSize(Path);
  VOID *Copy = nullptr;
  if (Size == 0 || EFI_ERROR(AllocatePoolWorker(EfiBootServicesData, Size, &Copy))) {
    return nullptr;
  }
  std::memcpy(Copy, Path, Size);
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

EFI_STATUS ReadThroughFileSystem(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs, const std::u16string &Name,
                                 std::vector<uint8_t> &Bytes) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = Fs->OpenVolume(Fs, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::u16string Path = Name;
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, Path.data(), EFI_FILE_MODE_READ, 0);
  // The root is closed before Open's status is looked at, so both outcomes release it; the opened
  // file stays usable without it.
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // EFI_FILE_INFO ends in the file name, so there is room for 1024 bytes more. A longer name makes
  // GetInfo answer with the size it needs, and the call is repeated.
  std::vector<uint8_t> Info(sizeof(EFI_FILE_INFO) + 1024);
  UINTN InfoSize = Info.size();
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.data());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info.resize(InfoSize);
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.data());
  }
  if (!EFI_ERROR(Status)) {
    EFI_FILE_INFO Header;
    std::memcpy(&Header, Info.data(), sizeof(Header));
    // Open succeeds on directories too; one is reported as though no file were there.
    if ((Header.Attribute & EFI_FILE_DIRECTORY) != 0) {
      Status = EFI_NOT_FOUND;
    } else {
      Bytes.resize(Header.FileSize);
      UINTN Size = Bytes.size();
      Status = File->Read(File, &Size, Bytes.data());
      // A short read, say 4096 of 5000 bytes, is an error, so a truncated image never reaches the
      // loader.
      if (!EFI_ERROR(Status) && Size != Bytes.size()) {
        Status = EFI_LOAD_ERROR;
      }
    }
  }
  File->Close(File);
  return Status;
}

// The PE32 section of the file the remaining path's one FvFile node names; EFI_NOT_FOUND when
// the path is anything else or the file has no such section.
EFI_STATUS ReadThroughFirmwareVolume(EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv, const EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                     std::vector<uint8_t> &Bytes) {
  if (Remaining->Type != MEDIA_DEVICE_PATH || Remaining->SubType != MEDIA_PIWG_FW_FILE_DP ||
      NodeLength(Remaining) != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  const auto *Next = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Remaining) +
                                                                         NodeLength(Remaining));
  if (!IsEnd(Next)) {
    return EFI_NOT_FOUND;
  }
  EFI_GUID Name;
  std::memcpy(&Name, &reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Remaining)->FvFileName, sizeof(Name));
  VOID *Section = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // A null Section asks the volume to allocate the buffer from pool, hence the FreePool once the
  // bytes are copied. Instance 0 is the file's first PE32 section.
  EFI_STATUS Status = Fv->ReadSection(Fv, &Name, EFI_SECTION_PE32, 0, &Section, &Size, &Authentication);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  Bytes.assign(static_cast<const uint8_t *>(Section), static_cast<const uint8_t *>(Section) + Size);
  BootServices()->FreePool(Section);
  return EFI_SUCCESS;
}

}  // namespace

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return 0;
  }
  size_t Size = 0;
  const auto *Node = Path;
  while (true) {
    UINT16 Length = NodeLength(Node);
    // A node shorter than its own header could stall the walk, so it makes the whole path
    // malformed.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size + Length > kMaximumDevicePathSize) {
      return 0;
    }
    Size += Length;
    if (IsEnd(Node)) {
      return Size;
    }
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) + Length);
  }
}

// The first source whose protocol is found on the path decides: its failure is returned and later
// sources are not tried. Device and FilePath are written only on success.
EFI_STATUS ReadImageFromDevicePath(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<uint8_t> &Bytes,
                                   EFI_HANDLE *Device, EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (DevicePathSize(DevicePath) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A file on a simple file system.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Handle);
  if (!EFI_ERROR(Status)) {
    std::u16string Name;
    if (!FileNameFromNodes(Remaining, Name)) {
      return EFI_NOT_FOUND;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    Status = Bs->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs));
    if (EFI_ERROR(Status)) {
      return EFI_NOT_FOUND;
    }
    Status = ReadThroughFileSystem(Fs, Name, Bytes);
    if (EFI_ERROR(Status)) {
      return Status == EFI_NOT_FOUND ? EFI_NOT_FOUND : EFI_LOAD_ERROR;
    }
    *Device = Handle;
    *FilePath = CopyPath(Remaining);
    return EFI_SUCCESS;
  }
  // A file on a firmware volume.
  Remaining = DevicePath;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  // Remaining starts from the whole path again, because LocateDevicePath advances it past the part
  // that matched.
  if (!EFI_ERROR(Bs->LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Handle)) &&
      !EFI_ERROR(Bs->HandleProtocol(Handle, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID **>(&Fv)))) {
    Status = ReadThroughFirmwareVolume(Fv, Remaining, Bytes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *Device = Handle;
    *FilePath = CopyPath(Remaining);
    return EFI_SUCCESS;
  }
  // A device that loads files itself (a network boot). Without the boot
  // policy the second load file protocol, which serves only such loads, is asked first.
  EFI_GUID *const Protocols[] = {BootPolicy ? nullptr : &gEfiLoadFile2ProtocolGuid, &gEfiLoadFileProtocolGuid};
  // Both load file protocols share one interface layout, so one pointer type serves either.
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  for (EFI_GUID *Protocol : Protocols) {
    if (Protocol == nullptr) {
      continue;
    }
    Remaining = DevicePath;
    if (!EFI_ERROR(Bs->LocateDevicePath(Protocol, &Remaining, &Handle)) &&
        !EFI_ERROR(Bs->HandleProtocol(Handle, Protocol, reinterpret_cast<VOID **>(&LoadFile)))) {
      break;
    }
    // Null after the loop means neither protocol was usable.
    LoadFile = nullptr;
  }
  if (LoadFile == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = 0;
  // The call without a buffer only asks for the size. Success here would mean no image was
  // delivered, so it becomes EFI_LOAD_ERROR.
  Status = LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
  }
  Bytes.resize(Size);
  Status = LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &Size, Bytes.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The second call may report fewer bytes than the first announced; the surplus is cut off.
  Bytes.resize(Size);
  *Device = Handle;
  *FilePath = CopyPath(Remaining);
  return EFI_SUCCESS;
}

// On an empty result CoreLoadImage keeps the range name that LoadFromBytes noted.
std::string ImageFileName(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  std::u16string Name;
  if (FilePath == nullptr || DevicePathSize(FilePath) == 0 || !FileNameFromNodes(FilePath, Name)) {
    return {};
  }
  return Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(Name.c_str()), Name.size());
}

}  // namespace testbed
