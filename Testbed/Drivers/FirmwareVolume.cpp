// The fixture's firmware volume: one handle with Fv(guid) and firmware volume 2 over two kinds of
// file. The stand-in drivers' files hold only a user-interface section (their driver's name; the
// code is the testbed's own). The release's images (the image list, images.txt, the machine's
// `images` setting) each with a file GUID become a file of the type their kind gives, holding a
// PE32 section (the image), a user-interface section (its name) and the raw sections the list
// names, in that order. An image's file is read from the host when it is first asked for.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Testbed/Core.h>
#include <Testbed/FixtureDevices.h>
#include <Testbed/HostFileBytes.h>

#include "Guid.h"
#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// The name of the firmware volume the fixture's files are on.
constexpr EFI_GUID kFirmwareVolumeName = {0x5A1DF2C4, 0x3E07, 0x4B6C, {0x9D, 0x41, 0x27, 0x8E, 0x60, 0xB3, 0x15, 0xCA}};
constexpr size_t kLargestSection = 0xFFFFFF;  // the three-byte size of a section header

struct VolumeFile {
  EFI_GUID Name = {};
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_DRIVER;
  std::string ImageName;                 // the image's file name without ".efi"
  std::u16string UiName;                 // the user-interface section
  std::string ImagePath;                 // empty: a stand-in (no PE32 section)
  std::vector<std::string> RawPaths;     // the raw sections' files
  bool Read = false;                     // Sections holds the file's data
  std::vector<UINT8> Sections;           // the file's data: its sections, each 4-aligned
};

struct VolumeState {
  EFI_HANDLE Handle = nullptr;
  std::vector<VolumeFile> Files;
};

// The fixture's volume, and the second one files may be moved to (MoveToSecondVolume).
VolumeState &Volume() {
  static VolumeState Instance;
  return Instance;
}
VolumeState &SecondVolume() {
  static VolumeState Instance;
  return Instance;
}

extern EFI_FIRMWARE_VOLUME2_PROTOCOL mFirmwareVolume, mSecondFirmwareVolume;
VolumeState &VolumeOf(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  return This == &mSecondFirmwareVolume ? SecondVolume() : Volume();
}

VolumeFile *FindFile(VolumeState &State, const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    return nullptr;
  }
  for (VolumeFile &File : State.Files) {
    if (std::memcmp(&File.Name, Guid, sizeof(EFI_GUID)) == 0) {
      return &File;
    }
  }
  return nullptr;
}

EFI_FV_FILETYPE FileTypeOfKind(const std::string &Kind) {
  if (Kind == "application") return EFI_FV_FILETYPE_APPLICATION;
  if (Kind == "peim") return EFI_FV_FILETYPE_PEIM;
  if (Kind == "pei_core") return EFI_FV_FILETYPE_PEI_CORE;
  if (Kind == "dxe_core") return EFI_FV_FILETYPE_DXE_CORE;
  return EFI_FV_FILETYPE_DRIVER;
}

std::string ImageNameOf(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".efi") == 0) {
    Name.resize(Name.size() - 4);
  }
  return Name;
}

bool AppendSection(std::vector<UINT8> &Data, EFI_SECTION_TYPE Type, const UINT8 *Bytes, size_t Size) {
  size_t Length = sizeof(EFI_COMMON_SECTION_HEADER) + Size;
  if (Length > kLargestSection) {
    return false;
  }
  Data.resize((Data.size() + 3) & ~size_t(3), 0);
  Data.insert(Data.end(), {static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8),
                           static_cast<UINT8>(Length >> 16), Type});
  Data.insert(Data.end(), Bytes, Bytes + Size);
  return true;
}

// A section of the host file's bytes, read in place behind its header. False (Data as it was)
// when the file cannot be read, does not fit a section, or is empty where that is not allowed.
bool AppendFileSection(std::vector<UINT8> &Data, EFI_SECTION_TYPE Type, const std::string &Path, bool AllowEmpty) {
  const size_t Before = Data.size();
  const size_t Header = (Before + 3) & ~size_t(3);
  Data.resize(Header + sizeof(EFI_COMMON_SECTION_HEADER), 0);
  size_t Length = 0;
  if (AppendHostFileBytes(Path, Data)) {
    Length = Data.size() - Header;
  }
  if (Length == 0 || (!AllowEmpty && Length == sizeof(EFI_COMMON_SECTION_HEADER)) || Length > kLargestSection) {
    Data.resize(Before);
    return false;
  }
  Data[Header] = static_cast<UINT8>(Length);
  Data[Header + 1] = static_cast<UINT8>(Length >> 8);
  Data[Header + 2] = static_cast<UINT8>(Length >> 16);
  Data[Header + 3] = Type;
  return true;
}

// Builds the file's sections when first asked for. False (with a line on standard error) when an
// image or raw file cannot be read.
bool ReadVolumeFile(VolumeFile &File) {
  if (File.Read) {
    return true;
  }
  std::vector<UINT8> Data;
  bool Ok = File.ImagePath.empty() || AppendFileSection(Data, EFI_SECTION_PE32, File.ImagePath, false);
  std::u16string Ui = File.UiName;
  Ui.push_back(0);
  Ok = Ok && AppendSection(Data, EFI_SECTION_USER_INTERFACE, reinterpret_cast<const UINT8 *>(Ui.data()),
                           Ui.size() * sizeof(CHAR16));
  for (const std::string &Raw : File.RawPaths) {
    Ok = Ok && AppendFileSection(Data, EFI_SECTION_RAW, Raw, true);
  }
  if (!Ok) {
    std::fprintf(stderr, "testbed: the firmware file of %s cannot be read from the host\n", File.ImageName.c_str());
    return false;
  }
  File.Sections = std::move(Data);
  File.Read = true;
  return true;
}

// Copies Size bytes to the caller as firmware volume 2 hands out data: into a new pool buffer
// when *Buffer is NULL, else into the caller's, truncated with EFI_WARN_BUFFER_TOO_SMALL.
EFI_STATUS GiveOut(const UINT8 *Bytes, UINTN Size, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    if (EFI_ERROR(BootServices()->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(*Buffer, Bytes, Size);
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (*BufferSize < Size) {
    Size = *BufferSize;
    Status = EFI_WARN_BUFFER_TOO_SMALL;
  }
  std::memcpy(*Buffer, Bytes, Size);
  *BufferSize = Size;
  return Status;
}

EFI_STATUS EFIAPI FvGetAttributes(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = EFI_FV2_READ_STATUS | EFI_FV2_READ_ENABLE_CAP;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvSetAttributes(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer,
                             UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                             UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr || FileAttributes == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VolumeFile *File = FindFile(VolumeOf(This), NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!ReadVolumeFile(*File)) {
    return EFI_DEVICE_ERROR;
  }
  *FoundType = File->Type;
  *FileAttributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  *AuthenticationStatus = 0;
  // Without a buffer only the type, attributes and size are asked for.
  if (Buffer == nullptr) {
    *BufferSize = File->Sections.size();
    return EFI_SUCCESS;
  }
  return GiveOut(File->Sections.data(), File->Sections.size(), Buffer, BufferSize);
}

EFI_STATUS EFIAPI FvReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VolumeFile *File = FindFile(VolumeOf(This), NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!ReadVolumeFile(*File)) {
    return EFI_DEVICE_ERROR;
  }
  const std::vector<UINT8> &Data = File->Sections;
  UINTN Seen = 0;
  for (size_t At = 0; At + sizeof(EFI_COMMON_SECTION_HEADER) <= Data.size();) {
    size_t Length = Data[At] | Data[At + 1] << 8 | Data[At + 2] << 16;
    if (SectionType == EFI_SECTION_ALL || Data[At + 3] == SectionType) {
      if (Seen++ == SectionInstance) {
        *AuthenticationStatus = 0;
        // EFI_SECTION_ALL hands out the whole section, header included.
        size_t Skip = SectionType == EFI_SECTION_ALL ? 0 : sizeof(EFI_COMMON_SECTION_HEADER);
        return GiveOut(Data.data() + At + Skip, Length - Skip, Buffer, BufferSize);
      }
    }
    At = (At + Length + 3) & ~size_t(3);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvWriteFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                              EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI FvGetNextFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  if (Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The key is the index of the next file to look at.
  UINTN &Next = *static_cast<UINTN *>(Key);
  std::vector<VolumeFile> &Files = VolumeOf(This).Files;
  for (; Next < Files.size(); Next++) {
    VolumeFile &File = Files[Next];
    if (*FileType != EFI_FV_FILETYPE_ALL && *FileType != File.Type) {
      continue;
    }
    if (!ReadVolumeFile(File)) {
      continue;
    }
    *NameGuid = File.Name;
    *FileType = File.Type;
    *Attributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
    *Size = File.Sections.size();
    Next++;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvGetInfo(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *InformationType,
                            UINTN *BufferSize, VOID *Buffer) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvSetInfo(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *InformationType,
                            UINTN BufferSize, CONST VOID *Buffer) {
  return EFI_UNSUPPORTED;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL mFirmwareVolume = {
    FvGetAttributes, FvSetAttributes, FvReadFile, FvReadSection, FvWriteFile, FvGetNextFile,
    sizeof(UINTN),   nullptr,         FvGetInfo,  FvSetInfo,
};
EFI_FIRMWARE_VOLUME2_PROTOCOL mSecondFirmwareVolume = mFirmwareVolume;

// The second volume sits where the early phase would have found it in memory.
constexpr UINT64 kSecondVolumeBase = 0xFFC00000, kSecondVolumeSize = 0x200000;
PathBytes SecondVolumePath() {
  MEMMAP_DEVICE_PATH Node = {{}, EfiMemoryMappedIO, kSecondVolumeBase, kSecondVolumeBase + kSecondVolumeSize - 1};
  return AppendNode(EndPath(), Node, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP);
}

// The image list's lines: "PATH KIND [GUID [raw=FILE]...]". Images without a GUID are left out;
// a GUID already on the volume is kept once (the first line wins).
EFI_STATUS AddImageList(const std::string &ListPath) {
  std::vector<uint8_t> Bytes;
  if (!ReadHostFileBytes(ListPath, Bytes)) {
    std::fprintf(stderr, "testbed: cannot read the image list %s\n", ListPath.c_str());
    return EFI_NOT_FOUND;
  }
  std::string_view Text(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
  const auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\v' || C == '\f'; };
  while (!Text.empty()) {
    size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    // The line's fields, separated by blanks.
    std::vector<std::string_view> Fields;
    for (size_t At = 0; At < Line.size();) {
      while (At < Line.size() && Blank(Line[At])) {
        At++;
      }
      size_t Start = At;
      while (At < Line.size() && !Blank(Line[At])) {
        At++;
      }
      if (At > Start) {
        Fields.push_back(Line.substr(Start, At - Start));
      }
    }
    if (Fields.size() < 3) {
      continue;
    }
    VolumeFile File;
    // Hexadecimal digits in groups of 8, 4, 4, 4 and 12, as the volume builder reads them.
    if (!qor::fvbuild::ParseGuid(Fields[2], File.Name)) {
      std::fprintf(stderr, "testbed: %s: bad file GUID '%s'\n", ListPath.c_str(), std::string(Fields[2]).c_str());
      return EFI_LOAD_ERROR;
    }
    for (size_t Index = 3; Index < Fields.size(); Index++) {
      if (Fields[Index].substr(0, 4) == "raw=") {
        File.RawPaths.emplace_back(Fields[Index].substr(4));
      }
    }
    if (FindFile(Volume(), &File.Name) != nullptr) {
      continue;
    }
    File.Type = FileTypeOfKind(std::string(Fields[1]));
    File.ImagePath = std::string(Fields[0]);
    File.ImageName = ImageNameOf(File.ImagePath);
    File.UiName = Ucs2FromUtf8(File.ImageName);
    Volume().Files.push_back(std::move(File));
  }
  return EFI_SUCCESS;
}

}  // namespace

PathBytes VolumePath() {
  MEDIA_FW_VOL_DEVICE_PATH Node = {};
  Node.FvName = kFirmwareVolumeName;
  return AppendNode(EndPath(), Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP);
}

EFI_HANDLE FirmwareVolumeHandle() { return Volume().Handle; }

void ResetFirmwareVolume() {
  Volume() = VolumeState{};
  SecondVolume() = VolumeState{};
}

EFI_STATUS InstallFirmwareVolume(const MachineConfig &Config) {
  if (!Config.ImageList.empty()) {
    EFI_STATUS Status = AddImageList(Config.ImageList);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootServices()->InstallMultipleProtocolInterfaces(
      &Handle, &gEfiDevicePathProtocolGuid, KeepPath(VolumePath()), &gEfiFirmwareVolume2ProtocolGuid,
      &mFirmwareVolume, nullptr);
  if (!EFI_ERROR(Status)) {
    Volume().Handle = Handle;
  }
  return Status;
}

void AddStandInFile(const EFI_GUID &Name, const CHAR16 *DriverName) {
  VolumeFile File;
  File.Name = Name;
  File.Type = EFI_FV_FILETYPE_DRIVER;
  File.UiName = reinterpret_cast<const char16_t *>(DriverName);
  File.ImageName = Utf8FromUcs2(DriverName);
  Volume().Files.push_back(std::move(File));
}

}  // namespace testbed::drivers

namespace testbed {

std::vector<uint8_t> FirmwareFilePath(const std::string &ImageName) {
  using namespace drivers;
  if (Volume().Handle == nullptr) {
    return {};
  }
  for (const VolumeFile &File : Volume().Files) {
    if (!File.ImagePath.empty() && File.ImageName == ImageName) {
      MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node = {};
      Node.FvFileName = File.Name;
      return AppendNode(VolumePath(), Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP);
    }
  }
  return {};
}

}  // namespace testbed

namespace testbed {

EFI_STATUS MoveToSecondVolume(const std::vector<std::string> &ImageNames, EFI_HANDLE *Handle) {
  using namespace drivers;
  VolumeState &First = Volume(), &Second = SecondVolume();
  if (First.Handle == nullptr) {
    return EFI_NOT_READY;
  }
  for (const std::string &Name : ImageNames) {
    auto Found = std::find_if(First.Files.begin(), First.Files.end(), [&](const VolumeFile &File) {
      return !File.ImagePath.empty() && File.ImageName == Name;
    });
    if (Found == First.Files.end()) {
      return EFI_NOT_FOUND;
    }
    Second.Files.push_back(std::move(*Found));
    First.Files.erase(Found);
  }
  if (Second.Handle == nullptr) {
    EFI_STATUS Status = BootServices()->InstallMultipleProtocolInterfaces(
        &Second.Handle, &gEfiDevicePathProtocolGuid, KeepPath(SecondVolumePath()), &gEfiFirmwareVolume2ProtocolGuid,
        &mSecondFirmwareVolume, nullptr);
    if (EFI_ERROR(Status)) {
      Second.Handle = nullptr;
      return Status;
    }
  }
  if (Handle != nullptr) {
    *Handle = Second.Handle;
  }
  return EFI_SUCCESS;
}

}  // namespace testbed
