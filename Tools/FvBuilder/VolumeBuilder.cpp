// Lays out a volume: header, block map, extension header, the apriori file, the files with the
// pad files their alignment needs, and the sections of each file; images of a volume with a base
// are moved to where they will run.
//
// Each file is laid out twice: once to learn its size and the alignment its data needs (sizes
// never depend on addresses), then, placed, with the addresses its images run at.
#include <cstdio>
#include <cstring>

#include <Guid/Apriori.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>

#include "Guid.h"
#include "PeImage.h"
#include "Depex.h"
#include "Volume.h"

namespace qor::fvbuild {
namespace {

constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t kFvRevision = 2;
constexpr size_t kFvHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);  // map + terminator
constexpr uint32_t kMax24 = 0xFFFFFF;
constexpr uint8_t kValidState = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
// Data alignments a file header can state (attribute bits 3-5), as powers of two.
constexpr unsigned kFileAlignmentExponents[8] = {0, 4, 7, 9, 10, 12, 15, 16};
constexpr EFI_GUID kPadName = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

static_assert(kFvHeaderLength == 72, "header with a one-entry block map and its terminator");

bool BuildVolumeAt(const Volume &volume, uint64_t offsetInOutermost, const std::string &parent,
                   std::vector<MapVolume> *maps, Bytes &image, uint8_t *place, bool eraseFree, std::string &error);

// One stream of sections (a file's data, or what an encapsulation section holds). Offsets are
// counted in a frame: the file's data, which the file header aligns; streams that are used where
// they lie (GUID-defined sections the reader need not decode, volume images) share their file's
// frame, the others (compression, decoded GUID-defined sections) start frames of their own.
struct Frame {
  bool Ffs3 = false;
  std::optional<uint64_t> Address;  // where the frame starts when its images run in place
  bool StoredAsLinked = false;
  uint64_t OffsetInOutermost = 0;   // where the frame starts in the outermost volume (for the map)
  std::vector<MapVolume> *Maps = nullptr;  // set in the final pass only
  std::string Where;                // "volume V, file F" for messages
  std::string VolumeLabel;          // the volume holding the frame's file
};

uint32_t SectionHeaderSize(const Frame &frame, uint64_t payload, std::string &error, bool &ok) {
  ok = true;
  if (payload + 4 < kMax24) return 4;
  if (!frame.Ffs3) {
    error = frame.Where + ": a section of " + std::to_string(payload) + " bytes does not fit 24 bits in an FFS2 volume";
    ok = false;
    return 0;
  }
  return 8;
}

void PutSectionHeader(Bytes &out, uint8_t type, uint32_t headerSize, uint64_t totalSize) {
  size_t at = out.size();
  out.resize(at + headerSize);
  if (headerSize == 8) {
    Put24(&out[at], kMax24);
    Put32(&out[at + 4], uint32_t(totalSize));
  } else {
    Put24(&out[at], uint32_t(totalSize));
  }
  out[at + 3] = type;
}

struct Stream {
  Bytes Data;
  uint64_t Alignment = 1;  // what the frame's start must be aligned to
  std::optional<uint64_t> ImageBase, EntryPoint;  // of the first image
  std::string Types;  // section types in order, "0x01(0x19,0x10)" for an encapsulation
};

void AddType(Stream &stream, uint8_t type, const std::string &inside = {}) {
  char text[8];
  snprintf(text, sizeof text, "%s0x%02x", stream.Types.empty() ? "" : ",", type);
  stream.Types += text;
  if (!inside.empty()) stream.Types += "(" + inside + ")";
}

// Pads the stream with a raw section so that a section whose header is HeaderSize bytes, starting at
// the next 4-byte boundary, has the byte Skew bytes after its header on Alignment in the frame.
bool AlignSectionData(Stream &stream, uint64_t frameStart, uint32_t headerSize, uint64_t skew, uint64_t alignment,
                      const Frame &frame, std::string &error) {
  Bytes &out = stream.Data;
  out.resize(AlignUp(out.size(), 4), 0);
  if (alignment <= 4) return true;
  uint64_t position = frameStart + out.size() + headerSize + skew;
  if ((frameStart + out.size()) % 4 != 0 || (position % 4) != 0) {
    error = frame.Where + ": alignment " + std::to_string(alignment) + " cannot be reached";
    return false;
  }
  uint64_t gap = (alignment - position % alignment) % alignment;
  if (gap == 0) return true;
  PutSectionHeader(out, EFI_SECTION_RAW, 4, gap);
  out.resize(out.size() + gap - 4, 0);
  AddType(stream, EFI_SECTION_RAW);
  return true;
}

bool LayoutSections(const std::vector<Section> &sections, const Frame &frame, uint64_t frameStart, Stream &stream,
                    std::string &error);

// An encapsulation's children: in the frame of their parent when the reader uses them where they
// lie, else in a frame of their own.
bool LayoutChildren(const Section &section, const Frame &frame, uint64_t childStart, bool inPlace, Stream &children,
                    std::string &error) {
  Frame inner = frame;
  uint64_t start = childStart;
  if (!inPlace) {
    inner.Address.reset();
    inner.OffsetInOutermost = frame.OffsetInOutermost + childStart;
    start = 0;
  }
  return LayoutSections(section.Children, inner, start, children, error);
}

bool LayoutSection(const Section &section, const Frame &frame, uint64_t frameStart, Stream &stream,
                   std::string &error) {
  Bytes &out = stream.Data;
  bool ok = true;
  out.resize(AlignUp(out.size(), 4), 0);
  switch (section.Kind) {
    case SectionKind::Raw:
    case SectionKind::Depex: {
      if (section.Kind == SectionKind::Depex && !section.RawDepex && !DepexEndsWithEnd(section.Data)) {
        error = frame.Where + ": dependency expression " + section.Source + " does not end with END";
        return false;
      }
      uint32_t h = SectionHeaderSize(frame, section.Data.size(), error, ok);
      if (!ok) return false;
      PutSectionHeader(out, section.Kind == SectionKind::Raw ? EFI_SECTION_RAW : EFI_SECTION_PEI_DEPEX, h,
                       h + section.Data.size());
      out.insert(out.end(), section.Data.begin(), section.Data.end());
      AddType(stream, section.Kind == SectionKind::Raw ? EFI_SECTION_RAW : EFI_SECTION_PEI_DEPEX);
      return true;
    }
    case SectionKind::Pe32:
    case SectionKind::Te: {
      bool te = section.Kind == SectionKind::Te;
      std::string where = frame.Where + ": image " + section.Source;
      PeInfo info;
      if (!ReadPeInfo(section.Data, info, error)) {
        error = where + ": " + error;
        return false;
      }
      bool inPlace = frame.Address.has_value() && !frame.StoredAsLinked;
      if (inPlace && !MapsInPlace(section.Data, info, error)) {
        error = where + ": cannot run in place: " + error;
        return false;
      }
      Bytes image = section.Data;
      if (te && !ConvertToTe(section.Data, image, error)) {
        error = where + ": " + error;
        return false;
      }
      uint32_t h = SectionHeaderSize(frame, image.size(), error, ok);
      if (!ok) return false;
      // The image's base (for TE: 40 - StrippedSize after the TE header) lands on its section
      // alignment.
      uint64_t skew = te ? uint64_t(int64_t(kTeHeaderSize) - int64_t(info.SectionTableOffset)) : 0;
      uint64_t alignment = info.SectionAlignment ? info.SectionAlignment : 1;
      if (!IsPowerOfTwo(alignment)) {
        error = where + ": section alignment " + std::to_string(alignment) + " is not a power of two";
        return false;
      }
      if (!AlignSectionData(stream, frameStart, h, skew, alignment, frame, error)) return false;
      stream.Alignment = std::max<uint64_t>(stream.Alignment, alignment);
      uint64_t dataOffset = frameStart + out.size() + h;
      uint64_t base = info.ImageBase;
      if (inPlace) {
        uint64_t address = *frame.Address + dataOffset;
        if (!(te ? RebaseTe(image, address, error) : RebasePe(image, address, error))) {
          error = where + ": " + error;
          return false;
        }
        base = te ? address + kTeHeaderSize - info.SectionTableOffset : address;
      }
      if (!stream.ImageBase) {
        stream.ImageBase = base;
        stream.EntryPoint = base + info.EntryRva;
      }
      PutSectionHeader(out, te ? EFI_SECTION_TE : EFI_SECTION_PE32, h, h + image.size());
      out.insert(out.end(), image.begin(), image.end());
      AddType(stream, te ? EFI_SECTION_TE : EFI_SECTION_PE32);
      return true;
    }
    case SectionKind::Compression:
    case SectionKind::GuidDefined: {
      bool guided = section.Kind == SectionKind::GuidDefined;
      bool inPlace = guided && !(section.GuidedAttributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED);
      // The header grows to the 8-byte form only for contents of 16 MiB or more.
      for (uint32_t h : {4u, 8u}) {
        uint32_t fixed = guided ? h + 20 : h + 5;
        uint64_t childStart = frameStart + out.size() + fixed;
        Stream children;
        if (!LayoutChildren(section, frame, childStart, inPlace, children, error)) return false;
        uint64_t total = fixed + children.Data.size();
        if (h == 4 && total >= kMax24) {
          if (!frame.Ffs3) {
            error = frame.Where + ": an encapsulation of " + std::to_string(total) +
                    " bytes does not fit 24 bits in an FFS2 volume";
            return false;
          }
          continue;
        }
        size_t at = out.size();
        PutSectionHeader(out, guided ? EFI_SECTION_GUID_DEFINED : EFI_SECTION_COMPRESSION, h, total);
        out.resize(at + fixed, 0);
        if (guided) {
          memcpy(&out[at + h], &section.Definition, sizeof(EFI_GUID));
          Put16(&out[at + h + 16], uint16_t(fixed));
          Put16(&out[at + h + 18], section.GuidedAttributes);
        } else {
          Put32(&out[at + h], uint32_t(children.Data.size()));
          out[at + h + 4] = EFI_NOT_COMPRESSED;
        }
        out.insert(out.end(), children.Data.begin(), children.Data.end());
        if (inPlace) stream.Alignment = std::max(stream.Alignment, children.Alignment);
        if (!stream.ImageBase) {
          stream.ImageBase = children.ImageBase;
          stream.EntryPoint = children.EntryPoint;
        }
        AddType(stream, guided ? EFI_SECTION_GUID_DEFINED : EFI_SECTION_COMPRESSION, children.Types);
        return true;
      }
      return false;
    }
    case SectionKind::VolumeImage: {
      if (section.Inner.size() != 1) {
        error = frame.Where + ": a volume image section holds exactly one volume";
        return false;
      }
      Volume inner = section.Inner[0];
      uint32_t h = SectionHeaderSize(frame, inner.Size, error, ok);
      if (!ok) return false;
      // The reader uses an inner volume in place when its data is aligned as the volume asks;
      // one without a stated alignment takes what its files need, learnt from a trial build.
      if (!inner.Alignment) {
        Bytes trial;
        Volume unplaced = inner;
        unplaced.Base.reset();
        if (!BuildVolumeAt(unplaced, 0, frame.VolumeLabel, nullptr, trial, nullptr, true, error)) return false;
        inner.Alignment = 1u << ((Get32(&trial[44]) & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
      }
      uint64_t alignment = inner.WeakAlignment ? 8 : std::max<uint64_t>(8, *inner.Alignment);
      if (!AlignSectionData(stream, frameStart, h, 0, alignment, frame, error)) return false;
      uint64_t dataOffset = frameStart + out.size() + h;
      if (frame.Address) inner.Base = *frame.Address + dataOffset;
      inner.StoredAsLinked = inner.StoredAsLinked || frame.StoredAsLinked;
      Bytes bytes;
      if (!BuildVolumeAt(inner, frame.OffsetInOutermost + dataOffset, frame.VolumeLabel, frame.Maps, bytes, nullptr,
                         true, error))
        return false;
      stream.Alignment = std::max(stream.Alignment, alignment);
      PutSectionHeader(out, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, h, h + bytes.size());
      out.insert(out.end(), bytes.begin(), bytes.end());
      AddType(stream, EFI_SECTION_FIRMWARE_VOLUME_IMAGE);
      return true;
    }
  }
  return false;
}

bool LayoutSections(const std::vector<Section> &sections, const Frame &frame, uint64_t frameStart, Stream &stream,
                    std::string &error) {
  for (const Section &section : sections) {
    if (!LayoutSection(section, frame, frameStart, stream, error)) return false;
  }
  return true;
}

// The smallest alignment a file header can state that is at least Needed; false when none is.
bool FileAlignmentIndex(uint64_t needed, unsigned &index) {
  for (unsigned i = 0; i < 8; i++) {
    if ((uint64_t(1) << kFileAlignmentExponents[i]) >= needed) {
      index = i;
      return true;
    }
  }
  return false;
}

uint8_t StoredState(bool erasePolarity, uint8_t state) { return erasePolarity ? uint8_t(~state) : state; }

// Writes one file (header and data) at Offset of Image.
void WriteFile(uint8_t *image, uint64_t offset, const EFI_GUID &name, uint8_t type, uint8_t attributes,
               const Bytes &data, bool erasePolarity, uint64_t volumeSize, const FileFault &fault) {
  bool large = (attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  size_t h = large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  uint64_t size = h + data.size();
  uint8_t *p = image + offset;
  memset(p, 0, h);
  memcpy(p, &name, sizeof name);
  p[18] = type;
  p[19] = attributes;
  if (large) {
    Put64(p + 24, size);
  } else {
    uint64_t written = size;
    if (fault.Size) written = *fault.Size;
    if (fault.PastEnd) written = volumeSize - offset + 8;
    Put24(p + 20, uint32_t(written));
  }
  // The header checksum is taken with the state and the file checksum as 0.
  p[16] = uint8_t(-Sum8(p, h));
  p[17] = (attributes & FFS_ATTRIB_CHECKSUM) ? uint8_t(-Sum8(data.data(), data.size())) : FFS_FIXED_CHECKSUM;
  p[23] = StoredState(erasePolarity, fault.State.value_or(kValidState));
  if (fault.BadHeaderChecksum) p[16] ^= 1;
  if (fault.BadFileChecksum) p[17] ^= 1;
  memcpy(p + h, data.data(), data.size());
}

std::string FileWhere(const Volume &volume, const File &file) {
  std::string name = FormatGuid(file.Name);
  return "volume " + volume.Label + ", file " + (file.Label.empty() ? name : file.Label + " (" + name + ")");
}

// The volume goes into Image, or to Place (Volume.Size bytes) when one is given; there, with
// EraseFree false, only the bytes up to the end of the last file are written.
bool BuildVolumeAt(const Volume &volume, uint64_t offsetInOutermost, const std::string &parent,
                   std::vector<MapVolume> *maps, Bytes &image, uint8_t *place, bool eraseFree, std::string &error) {
  const std::string where = "volume " + volume.Label;
  if (volume.BlockSize == 0 || volume.Size == 0 || volume.Size % volume.BlockSize != 0) {
    error = where + ": size " + std::to_string(volume.Size) + " is not a whole number of " +
            std::to_string(volume.BlockSize) + "-byte blocks";
    return false;
  }
  if (volume.Alignment && (!IsPowerOfTwo(*volume.Alignment) || *volume.Alignment > (1u << 31))) {
    error = where + ": alignment " + std::to_string(*volume.Alignment) + " is not a power of two";
    return false;
  }
  const uint8_t erase = volume.ErasePolarity ? 0xFF : 0x00;
  uint8_t *base = place;
  if (base == nullptr) {
    image.assign(volume.Size, erase);
    base = image.data();
  } else if (eraseFree) {
    memset(base, erase, volume.Size);
  }
  // Without the whole volume erased first, what lies between the pieces written (the header's
  // room, alignment gaps between files) is erased as the pieces go in, up to the last file's end.
  uint64_t erasedTo = place != nullptr && !eraseFree ? 0 : volume.Size;
  auto eraseUpTo = [&](uint64_t end) {
    if (end > erasedTo) {
      memset(base + erasedTo, erase, end - erasedTo);
      erasedTo = end;
    }
  };
  size_t mapIndex = 0;
  if (maps) {
    mapIndex = maps->size();
    maps->emplace_back();
  }
  MapVolume map;
  map.Label = volume.Label;
  map.Parent = parent;
  map.Ffs3 = volume.Ffs3;
  map.Base = volume.Base;
  map.Offset = offsetInOutermost;
  map.Size = volume.Size;

  uint64_t offset = kFvHeaderLength;
  uint16_t extOffset = 0;
  if (volume.Name) {
    extOffset = uint16_t(offset);
    offset = AlignUp(offset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER), 8);
  }

  // Files in volume order, the apriori file first.
  std::vector<File> files;
  if (volume.Apriori) {
    File apriori;
    apriori.Name = gPeiAprioriFileNameGuid;
    apriori.Label = "apriori";
    Section list;
    for (const EFI_GUID &g : *volume.Apriori) {
      const uint8_t *b = reinterpret_cast<const uint8_t *>(&g);
      list.Data.insert(list.Data.end(), b, b + sizeof g);
    }
    apriori.Sections.push_back(std::move(list));
    files.push_back(std::move(apriori));
  }
  files.insert(files.end(), volume.Files.begin(), volume.Files.end());
  for (size_t i = 0; i < files.size(); i++) {
    for (size_t j = 0; j < i; j++) {
      if (SameGuid(files[i].Name, files[j].Name)) {
        error = FileWhere(volume, files[i]) + ": duplicate file name";
        return false;
      }
    }
  }

  uint64_t volumeAlignment = volume.Alignment.value_or(8);
  std::vector<Stream> firstPass(files.size());
  std::vector<uint64_t> fileAlignment(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    Frame frame;
    frame.Ffs3 = volume.Ffs3;
    frame.Where = FileWhere(volume, files[i]);
    frame.VolumeLabel = volume.Label;
    frame.StoredAsLinked = volume.StoredAsLinked;
    if (volume.Base) frame.Address = 0;  // placed later: only what runs in place is checked here
    if (!LayoutSections(files[i].Sections, frame, 0, firstPass[i], error)) return false;
    uint64_t needed = std::max<uint64_t>(firstPass[i].Alignment, files[i].Alignment);
    unsigned index = 0;
    if (!IsPowerOfTwo(needed) || !FileAlignmentIndex(needed, index)) {
      error = frame.Where + ": alignment " + std::to_string(needed) + " cannot be reached";
      return false;
    }
    fileAlignment[i] = needed <= 8 ? 1 : uint64_t(1) << kFileAlignmentExponents[index];
    if (volume.Alignment && fileAlignment[i] > *volume.Alignment) {
      error = frame.Where + ": alignment " + std::to_string(fileAlignment[i]) + " cannot be reached in a volume aligned to " +
              std::to_string(*volume.Alignment);
      return false;
    }
    volumeAlignment = std::max(volumeAlignment, fileAlignment[i]);
  }
  if (volume.Base && *volume.Base % volumeAlignment != 0) {
    error = where + ": base " + std::to_string(*volume.Base) + " is not aligned to " + std::to_string(volumeAlignment);
    return false;
  }

  for (size_t i = 0; i < files.size(); i++) {
    const File &file = files[i];
    Frame frame;
    frame.Ffs3 = volume.Ffs3;
    frame.Where = FileWhere(volume, file);
    frame.VolumeLabel = volume.Label;
    frame.StoredAsLinked = volume.StoredAsLinked;
    frame.Maps = maps;
    uint64_t dataSize = firstPass[i].Data.size();
    bool large = false;
    if (sizeof(EFI_FFS_FILE_HEADER) + dataSize > kMax24) {
      if (!volume.Ffs3) {
        error = frame.Where + ": " + std::to_string(sizeof(EFI_FFS_FILE_HEADER) + dataSize) +
                " bytes do not fit the 24-bit size of an FFS2 volume";
        return false;
      }
      large = true;
    }
    uint64_t h = large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    // Where the header goes so that the data lands on its alignment; the gap, if any, becomes a
    // pad file, so it must hold at least a pad file's header.
    uint64_t a = fileAlignment[i];
    uint64_t data = AlignUp(offset + h, a);
    while (data - h != offset && data - h - offset < sizeof(EFI_FFS_FILE_HEADER)) data += a;
    uint64_t header = data - h;
    if (header + h + dataSize > volume.Size) {
      error = frame.Where + ": does not fit: the volume ends at " + std::to_string(volume.Size) + ", the file at " +
              std::to_string(header + h + dataSize);
      return false;
    }
    eraseUpTo(offset);
    if (header != offset) {
      Bytes padData(header - offset - sizeof(EFI_FFS_FILE_HEADER), erase);
      WriteFile(base, offset, kPadName, EFI_FV_FILETYPE_FFS_PAD, 0, padData, volume.ErasePolarity, volume.Size, {});
      MapFile pad;
      pad.Name = kPadName;
      pad.Type = EFI_FV_FILETYPE_FFS_PAD;
      pad.Label = "pad";
      pad.Offset = offset;
      pad.Address = volume.Base.value_or(0) + offset;
      pad.Size = header - offset;
      map.Files.push_back(pad);
    }
    if (volume.Base) frame.Address = *volume.Base + data;
    frame.OffsetInOutermost = offsetInOutermost + data;
    Stream placed;
    if (!LayoutSections(file.Sections, frame, 0, placed, error)) return false;
    if (placed.Data.size() != dataSize) {
      error = frame.Where + ": internal error: the layout changed size when placed";
      return false;
    }
    unsigned index = 0;
    FileAlignmentIndex(a, index);
    uint8_t attributes = uint8_t((large ? FFS_ATTRIB_LARGE_FILE : 0) | (file.Fixed ? FFS_ATTRIB_FIXED : 0) |
                                 (a > 1 ? index << 3 : 0) | (file.Checksum ? FFS_ATTRIB_CHECKSUM : 0));
    WriteFile(base, header, file.Name, file.Type, attributes, placed.Data, volume.ErasePolarity, volume.Size,
              file.Fault);
    MapFile entry;
    entry.Name = file.Name;
    entry.Type = file.Type;
    entry.Label = file.Label;
    entry.Offset = header;
    entry.Address = volume.Base.value_or(0) + header;
    entry.Size = h + dataSize;
    entry.ImageBase = placed.ImageBase;
    entry.EntryPoint = placed.EntryPoint;
    entry.Sections = placed.Types;
    map.Files.push_back(entry);
    offset = AlignUp(header + h + dataSize, 8);
    map.Used = header + h + dataSize;
    erasedTo = std::max(erasedTo, map.Used);
  }
  if (map.Used == 0) map.Used = offset;
  eraseUpTo(map.Used);
  map.Free = volume.Size - map.Used;

  uint8_t *p = base;
  memset(p, 0, kFvHeaderLength);
  memcpy(p + 16, volume.Ffs3 ? &gEfiFirmwareFileSystem3Guid : &gEfiFirmwareFileSystem2Guid, sizeof(EFI_GUID));
  Put64(p + 32, volume.Size);
  Put32(p + 40, kFvSignature);
  unsigned exponent = 0;
  while ((uint64_t(1) << exponent) < volumeAlignment) exponent++;
  uint32_t attributes = (volume.ErasePolarity ? EFI_FVB2_ERASE_POLARITY : 0) |
                        (volume.MemoryMapped ? EFI_FVB2_MEMORY_MAPPED : 0) |
                        (uint32_t(exponent) << EFI_FVB2_ALIGNMENT_SHIFT) |
                        (volume.WeakAlignment ? EFI_FVB2_WEAK_ALIGNMENT : 0);
  Put32(p + 44, attributes);
  Put16(p + 48, uint16_t(kFvHeaderLength));
  Put16(p + 52, extOffset);
  p[55] = kFvRevision;
  Put32(p + 56, uint32_t(volume.Size / volume.BlockSize));
  Put32(p + 60, volume.BlockSize);
  // The terminator of the block map (8 zero bytes) is already there.
  uint16_t sum = 0;
  for (size_t i = 0; i < kFvHeaderLength; i += 2) sum = uint16_t(sum + Get16(p + i));
  Put16(p + 50, uint16_t(-sum));
  if (volume.BadHeaderChecksum) p[50] ^= 1;
  if (volume.Name) {
    memcpy(p + extOffset, &*volume.Name, sizeof(EFI_GUID));
    Put32(p + extOffset + 16, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER));
  }
  if (maps) (*maps)[mapIndex] = std::move(map);
  return true;
}

}  // namespace

bool BuildVolume(const Volume &volume, BuildOutput &out, std::string &error) {
  out = {};
  return BuildVolumeAt(volume, 0, "", &out.Map, out.Image, nullptr, true, error);
}

bool BuildVolumeInPlace(const Volume &volume, uint8_t *place, uint64_t room, BuildOutput &out, std::string &error,
                        FreeSpace free) {
  out = {};
  if (volume.Size > room) {
    error = "volume " + volume.Label + ": size " + std::to_string(volume.Size) + " does not fit the " +
            std::to_string(room) + " bytes it is built in";
    return false;
  }
  return BuildVolumeAt(volume, 0, "", &out.Map, out.Image, place, free == FreeSpace::Erased, error);
}

}  // namespace qor::fvbuild
