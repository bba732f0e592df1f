// PE32+ images as the builder stores them: their headers, the move of a linked image to the
// address where it runs in place, and the conversion to a terse (TE) image.
#pragma once

#include <string>

#include "Bytes.h"

namespace qor::fvbuild {

inline constexpr size_t kTeHeaderSize = 40;

struct PeInfo {
  uint32_t HeaderOffset = 0;        // file offset of the "PE\0\0" signature
  uint16_t Machine = 0;
  uint16_t NumberOfSections = 0;
  uint16_t Characteristics = 0;
  uint16_t Subsystem = 0;
  uint64_t ImageBase = 0;           // the linked base
  uint32_t EntryRva = 0;
  uint32_t BaseOfCode = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SectionTableOffset = 0;  // file offset of the first section header
  uint32_t RelocationRva = 0, RelocationSize = 0;
  uint32_t DebugRva = 0, DebugSize = 0;
  bool RelocationsStripped = false;  // the file header says so, or there is no relocation directory
};

// Reads and checks the headers of a PE32+ image. False (with Error) when it is not one.
bool ReadPeInfo(const Bytes &image, PeInfo &info, std::string &error);

// Whether the file form of the image is also its memory form: file and section alignment equal,
// every section stored at its own address with all of its bytes. Only such an image can run
// where a firmware volume holds it.
bool MapsInPlace(const Bytes &image, const PeInfo &info, std::string &error);

// Moves an image that maps in place to NewBase: applies its base relocations and sets ImageBase.
bool RebasePe(Bytes &image, uint64_t newBase, std::string &error);

// The terse form of a PE32+ image: the 40-byte "VZ" header in place of the DOS and PE headers
// (StrippedSize = the section table's file offset), the relocation and debug directories, the
// section table and everything after it unchanged.
bool ConvertToTe(const Bytes &pe, Bytes &te, std::string &error);

// Moves a TE image whose header will lie at HeaderAddress: the header's base becomes
// HeaderAddress + 40 - StrippedSize, and the relocations are applied by the difference.
bool RebaseTe(Bytes &te, uint64_t headerAddress, std::string &error);

struct TeInfo {
  uint16_t StrippedSize = 0;
  uint64_t ImageBase = 0;
  uint32_t EntryRva = 0;
  bool RelocationsStripped = false;
};
bool ReadTeInfo(const Bytes &te, TeInfo &info, std::string &error);

}  // namespace qor::fvbuild
