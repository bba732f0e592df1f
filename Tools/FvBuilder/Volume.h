// What a firmware volume holds, as the builder takes it: volumes, files, sections, and the
// faults that negative fixtures write on purpose. Tests fill these records directly; the
// manifest parser fills them from text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

#include "Bytes.h"

namespace qor::fvbuild {

struct Volume;

enum class SectionKind {
  Pe32,         // 0x10: the image as linked (rebased in a volume that runs its images in place)
  Te,           // 0x12: converted from a PE32+ image
  Raw,          // 0x19
  Depex,        // 0x1B: compiled expression bytes
  Compression,  // 0x01, type 0 (not compressed): Children
  GuidDefined,  // 0x02: Definition, GuidedAttributes, Children
  VolumeImage,  // 0x17: the nested volume Inner[0]
};

struct Section {
  SectionKind Kind = SectionKind::Raw;
  Bytes Data;                  // Pe32 and Te: the PE32+ file; Raw and Depex: the bytes
  std::string Source;          // where Data came from, for messages
  bool RawDepex = false;       // Depex written byte for byte: not required to end with END
  std::vector<Section> Children;
  EFI_GUID Definition{};
  uint16_t GuidedAttributes = 0;  // EFI_GUIDED_SECTION_PROCESSING_REQUIRED | _AUTH_STATUS_VALID
  std::vector<Volume> Inner;      // VolumeImage: exactly one
};

// Deliberate faults of negative fixtures (volumes built for the reader's error paths).
struct FileFault {
  std::optional<uint8_t> State;     // this state byte (before inversion) instead of header and data valid
  bool BadHeaderChecksum = false;   // one bit of the header checksum flipped
  bool BadFileChecksum = false;     // one bit of the file checksum flipped
  std::optional<uint32_t> Size;     // this 24-bit size instead of the real one (e.g. below the header)
  bool PastEnd = false;             // a size that runs past the end of the volume
};

struct File {
  EFI_GUID Name{};
  uint8_t Type = EFI_FV_FILETYPE_FREEFORM;
  std::string Label;           // for messages and the map (the image name, say)
  bool Fixed = false;          // FFS_ATTRIB_FIXED
  bool Checksum = true;        // FFS_ATTRIB_CHECKSUM: the file checksum covers the data
  uint32_t Alignment = 0;      // data alignment the manifest asks for (0: what the sections need)
  std::vector<Section> Sections;
  FileFault Fault;
};

struct Volume {
  std::string Label;
  bool Ffs3 = false;                    // file system 5473C07A-... instead of 8C8CE578-...
  bool ErasePolarity = true;            // EFI_FVB2_ERASE_POLARITY: free space is 0xFF
  bool MemoryMapped = true;             // EFI_FVB2_MEMORY_MAPPED
  std::optional<uint32_t> Alignment;    // bytes (power of two); unset: the largest a file needs, at least 8
  bool WeakAlignment = false;           // EFI_FVB2_WEAK_ALIGNMENT
  std::optional<uint64_t> Base;         // where the volume lies in the address space
  bool StoredAsLinked = false;          // with a base: keep images as linked (the DXE volume)
  uint64_t Size = 0;
  uint32_t BlockSize = 0x1000;
  std::optional<EFI_GUID> Name;         // FvName in an extension header
  std::optional<std::vector<EFI_GUID>> Apriori;  // the apriori file, first in the volume
  std::vector<File> Files;
  bool BadHeaderChecksum = false;       // fault: one bit of the header checksum flipped
};

// What the map says of one file (pad and apriori files included).
struct MapFile {
  EFI_GUID Name{};
  uint8_t Type = 0;
  std::string Label;
  uint64_t Offset = 0;                  // of the file header, from the volume's start
  uint64_t Address = 0;                 // Base + Offset (Offset when the volume has no base)
  uint64_t Size = 0;                    // header included
  std::optional<uint64_t> ImageBase;    // of the file's first PE32 or TE image
  std::optional<uint64_t> EntryPoint;
  std::string Sections;                 // section types in order: "0x1b,0x10", "0x01(0x19,0x10)"
};

struct MapVolume {
  std::string Label;
  std::string Parent;                   // the label of the volume holding this one ("" at the top)
  bool Ffs3 = false;
  std::optional<uint64_t> Base;
  uint64_t Offset = 0;                  // from the start of the outermost volume
  uint64_t Size = 0, Used = 0, Free = 0;
  std::vector<MapFile> Files;
};

struct BuildOutput {
  Bytes Image;
  std::vector<MapVolume> Map;  // the volume first, then nested volumes in the order they appear
};

// Builds Volume into Out. False (with Error naming the volume and file at fault) on a refusal.
bool BuildVolume(const Volume &volume, BuildOutput &out, std::string &error);
// The same, with the volume's bytes written to Place (Room bytes, of which the volume takes its
// size) instead of Out.Image: for a volume that is used where it is built. Place may hold any
// bytes on a refusal. With FreeSpace::LeftAsIs the free space after the last file (from
// Out.Map[0].Used on) is not written: for a caller that erases it itself, page by page as it is
// touched, say, instead of paying for every page of a large, mostly empty volume.
enum class FreeSpace { Erased, LeftAsIs };
bool BuildVolumeInPlace(const Volume &volume, uint8_t *place, uint64_t room, BuildOutput &out, std::string &error,
                        FreeSpace free = FreeSpace::Erased);

// The map as text (see README.md), and back: false (with Error naming the line) when a line is
// malformed.
std::string FormatMap(const std::vector<MapVolume> &map);
bool ParseMap(std::string_view text, std::vector<MapVolume> &map, std::string &error);

}  // namespace qor::fvbuild
