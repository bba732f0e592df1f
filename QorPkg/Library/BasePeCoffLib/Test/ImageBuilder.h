// Builds small PE32+ (and TE) files for the loader's tests: sections with chosen contents, base
// relocations, a CodeView debug record and an "HII" resource. Host code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <IndustryStandard/PeImage.h>

namespace pecoff_test {

struct Relocation {
  uint16_t Type;
  uint32_t Rva;
};

struct SectionLayout {
  std::string Name;
  std::vector<uint8_t> Data;  // raw data
  uint32_t VirtualSize = 0;   // 0: the data's size
};

struct ImageLayout {
  uint16_t Machine = IMAGE_FILE_MACHINE_X64;
  uint16_t Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  uint16_t Characteristics = EFI_IMAGE_FILE_EXECUTABLE_IMAGE;
  uint64_t ImageBase = 0x10000000;
  uint32_t EntryRva = 0;              // 0: the first section
  uint32_t Directories = 16;
  uint32_t SectionAlignment = 0x1000;  // TE tests use the file alignment, as early-phase images do
  std::vector<SectionLayout> Sections;  // placed one after the other from the first aligned address
  std::vector<Relocation> Relocations;
  std::string PdbName;                // non-empty: a debug section with an RSDS record
  bool DebugDataUnmapped = false;     // the CodeView data only in the file (RVA 0)
  std::vector<uint8_t> HiiData;       // non-empty: a resource section with "HII"
};

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kHeaderOffset = 0x40;

struct BuiltImage {
  std::vector<uint8_t> File;
  uint32_t SizeOfImage = 0;
  std::vector<uint32_t> SectionRvas;      // of the layout's sections, in order
  uint32_t DebugDirectoryRva = 0;
  uint32_t HiiDataRva = 0;

  // Offsets of header fields in File, for tests that corrupt them.
  static constexpr uint32_t kFileHeader = kHeaderOffset + 4;
  static constexpr uint32_t kOptionalHeader = kHeaderOffset + 24;
  static uint32_t DirectoryOffset(uint32_t Index) {
    return kOptionalHeader + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) + Index * 8;
  }
  uint32_t SectionHeaderOffset(uint32_t Index, uint32_t Directories = 16) const {
    return kOptionalHeader + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) + Directories * 8 + Index * 40;
  }
  template <typename T>
  void Put(uint32_t Offset, T Value) {
    std::memcpy(File.data() + Offset, &Value, sizeof(T));
  }
  template <typename T>
  T Get(uint32_t Offset) const {
    T Value;
    std::memcpy(&Value, File.data() + Offset, sizeof(T));
    return Value;
  }
};

BuiltImage BuildImage(const ImageLayout &Layout);

// The TE form of a PE32+ file built above: DOS and PE headers replaced by the 40-byte header.
std::vector<uint8_t> ConvertToTe(const BuiltImage &Image, const ImageLayout &Layout);

}  // namespace pecoff_test
