// Bounded walks over a firmware volume in memory: SEC finds the foundation's file in the boot
// volume, and the native load-file PPI reads a file's sections. Every size is checked against
// what encloses it; a malformed volume or file ends the walk.
#include <Guid/FirmwareFileSystem2.h>

#include <cstring>

#include "PeiInternal.h"

namespace testbed::pei::internal {
namespace {

constexpr uint64_t kLargestVolume = 0x10000000;

// The state byte as written under erase polarity 0; a file counts when its highest state bit is
// "data valid" or "marked for update".
bool FileIsValid(const EFI_FFS_FILE_HEADER *File, bool ErasePolarity) {
  uint8_t State = ErasePolarity ? static_cast<uint8_t>(~File->State) : File->State;
  for (uint8_t Bit = 0x80; Bit != 0; Bit >>= 1) {
    if ((State & Bit) != 0) {
      return Bit == EFI_FILE_DATA_VALID || Bit == EFI_FILE_MARKED_FOR_UPDATE;
    }
  }
  return false;
}

}  // namespace

std::vector<const EFI_FFS_FILE_HEADER *> VolumeFiles(uint64_t Base) {
  std::vector<const EFI_FFS_FILE_HEADER *> Files;
  const auto *Volume = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Base);
  if (Volume->Signature != EFI_FVH_SIGNATURE || Volume->FvLength > kLargestVolume ||
      Volume->HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || Volume->HeaderLength > Volume->FvLength) {
    return Files;
  }
  const bool ErasePolarity = (Volume->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const uint64_t End = Base + Volume->FvLength;
  uint64_t At = Base + Volume->HeaderLength;
  if (Volume->ExtHeaderOffset != 0 && Volume->ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= Volume->FvLength) {
    const auto *Ext = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER *>(Base + Volume->ExtHeaderOffset);
    At = Base + Volume->ExtHeaderOffset + Ext->ExtHeaderSize;
  }
  At = (At + 7) & ~7ull;
  while (At + sizeof(EFI_FFS_FILE_HEADER) <= End) {
    const auto *File = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(At);
    // Free space: a header of erase bytes.
    const auto *Bytes = reinterpret_cast<const uint8_t *>(File);
    const uint8_t Erased = ErasePolarity ? 0xFF : 0x00;
    bool Free = true;
    for (size_t Index = 0; Index < sizeof(EFI_FFS_FILE_HEADER) && Free; Index++) {
      Free = Bytes[Index] == Erased;
    }
    if (Free) {
      break;
    }
    uint64_t Size = FFS_FILE_SIZE(File);
    if (IS_FFS_FILE2(File)) {
      if (At + sizeof(EFI_FFS_FILE_HEADER2) > End) {
        break;
      }
      Size = reinterpret_cast<const EFI_FFS_FILE_HEADER2 *>(File)->ExtendedSize;
    }
    if (Size < sizeof(EFI_FFS_FILE_HEADER) || Size > End - At) {
      break;
    }
    if (FileIsValid(File, ErasePolarity)) {
      Files.push_back(File);
    }
    At = (At + Size + 7) & ~7ull;
  }
  return Files;
}

std::vector<Section> FileSections(const EFI_FFS_FILE_HEADER *File) {
  std::vector<Section> Sections;
  const bool Large = IS_FFS_FILE2(File);
  const uint64_t Header = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  const uint64_t Size = Large ? reinterpret_cast<const EFI_FFS_FILE_HEADER2 *>(File)->ExtendedSize : FFS_FILE_SIZE(File);
  const uint64_t Start = reinterpret_cast<uint64_t>(File);
  const uint64_t End = Start + Size;
  for (uint64_t At = Start + Header; At + sizeof(EFI_COMMON_SECTION_HEADER) <= End;) {
    const auto *S = reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(At);
    uint64_t SectionSize = SECTION_SIZE(S);
    uint64_t SectionHeader = sizeof(EFI_COMMON_SECTION_HEADER);
    if (IS_SECTION2(S)) {
      if (At + sizeof(EFI_COMMON_SECTION_HEADER2) > End) {
        break;
      }
      SectionSize = SECTION2_SIZE(S);
      SectionHeader = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    if (SectionSize < SectionHeader || SectionSize > End - At) {
      break;
    }
    Sections.push_back(Section{S, reinterpret_cast<const uint8_t *>(At + SectionHeader), SectionSize - SectionHeader});
    At = (At + SectionSize + 3) & ~3ull;
  }
  return Sections;
}

}  // namespace testbed::pei::internal

namespace testbed::pei {

std::vector<uint8_t> EmptyBootVolume(uint64_t Size) {
  // Header, a block map of 4 KiB blocks and its terminator; the rest erased (0xFF).
  struct {
    EFI_FIRMWARE_VOLUME_HEADER Header;
    EFI_FV_BLOCK_MAP_ENTRY End;
  } Volume = {};
  static_assert(sizeof(Volume) == 0x48, "header with one block-map entry and the terminator");
  std::memcpy(&Volume.Header.FileSystemGuid, &gEfiFirmwareFileSystem2Guid, sizeof(EFI_GUID));
  Volume.Header.FvLength = Size;
  Volume.Header.Signature = EFI_FVH_SIGNATURE;
  Volume.Header.Attributes = EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY;
  Volume.Header.HeaderLength = sizeof(Volume);
  Volume.Header.Revision = EFI_FVH_REVISION;
  Volume.Header.BlockMap[0] = {static_cast<UINT32>(Size / 0x1000), 0x1000};
  // The 16-bit words of the header sum to zero.
  uint16_t Sum = 0;
  const auto *Words = reinterpret_cast<const uint16_t *>(&Volume);
  for (size_t Index = 0; Index < sizeof(Volume) / 2; Index++) {
    Sum = static_cast<uint16_t>(Sum + Words[Index]);
  }
  Volume.Header.Checksum = static_cast<uint16_t>(0x10000 - Sum);
  std::vector<uint8_t> Bytes(Size, 0xFF);
  std::memcpy(Bytes.data(), &Volume, sizeof(Volume));
  return Bytes;
}

}  // namespace testbed::pei
