// The builder's bytes, read back by this test's own small reader: volume and file headers, the
// checksum rules, pad files and alignment, large files, the apriori file, the map, the refusals,
// and the dependency-expression compiler.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>

#include "Depex.h"
#include "Guid.h"
#include "Volume.h"

namespace {

using namespace qor::fvbuild;

EFI_GUID G(const char *text) {
  EFI_GUID g{};
  EXPECT_TRUE(ParseGuid(text, g)) << text;
  return g;
}

// The refusal tests below spell out these GUIDs in their expected messages, and the expression
// tests use the text of kB, so a changed value must be changed there too.
const EFI_GUID kA = G("11111111-2222-3333-4444-555555555555");
const EFI_GUID kB = G("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
const EFI_GUID kC = G("01234567-89AB-CDEF-0123-456789ABCDEF");

Section RawSection(Bytes data) {
  Section s;
  s.Kind = SectionKind::Raw;
  s.Data = std::move(data);
  return s;
}

// Size counts the payload only. In a file below the 24-bit limit, a 24-byte file header and a
// 4-byte section header come on top: 13 bytes make a file of 41.
File RawFile(const EFI_GUID &name, size_t size, uint8_t fill = 0x5A) {
  File f;
  f.Name = name;
  f.Type = EFI_FV_FILETYPE_FREEFORM;
  f.Sections.push_back(RawSection(Bytes(size, fill)));
  return f;
}

// Has no base, so images in it are not moved; a test that needs addresses or rebasing sets one.
Volume SmallVolume() {
  Volume v;
  v.Label = "Small";
  v.Size = 0x10000;
  return v;
}

BuildOutput Build(const Volume &v) {
  BuildOutput out;
  std::string error;
  EXPECT_TRUE(BuildVolume(v, out, error)) << error;
  return out;
}

// Returns the message of a build that must fail; a build that succeeds fails the test here.
std::string Refusal(const Volume &v) {
  BuildOutput out;
  std::string error;
  EXPECT_FALSE(BuildVolume(v, out, error));
  return error;
}

// Searches the outermost volume only. The pointer leads into the map of the output and is valid
// only as long as that is.
const MapFile *Find(const BuildOutput &out, const EFI_GUID &name) {
  for (const MapFile &f : out.Map[0].Files) {
    if (SameGuid(f.Name, name)) return &f;
  }
  return nullptr;
}

// File and section headers hold their sizes in three little-endian bytes, so the largest result is
// 0xFFFFFF.
uint32_t Size24(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// The PE32+ image in a file: one section whose alignment is Alignment (4096 for a DXE driver).
Bytes TinyImage(uint32_t alignment) {
  // Just enough headers to be read: the DOS header points to the PE signature at 0x40, and the
  // optional header starts 24 bytes later at 0x58. The image base stays 0 and the relocation
  // directory empty, and the refusal tests depend on both.
  Bytes b(0x400, 0);
  auto put16 = [&](size_t at, uint16_t v) { Put16(&b[at], v); };
  auto put32 = [&](size_t at, uint32_t v) { Put32(&b[at], v); };
  put16(0, 0x5A4D);
  put32(0x3C, 0x40);
  put32(0x40, 0x4550);
  put16(0x44, 0x8664);
  put16(0x46, 1);
  put16(0x54, 240);
  put16(0x58, 0x20B);
  put32(0x58 + 32, alignment);
  // File alignment is fixed at 512, so an Alignment of 0x200 makes both equal, while 0x1000 makes
  // an image that cannot run in place.
  put32(0x58 + 36, 0x200);
  put32(0x58 + 108, 16);
  return b;
}

TEST(FvBuilderVolume, HeaderFieldsChecksumAndFreeSpace) {
  struct Case {
    bool ffs3, polarity, named;
    // The third case has erase polarity 0, where erased bytes read as 0x00 instead of 0xFF.
    uint8_t erase;
  } cases[] = {{false, true, false, 0xFF}, {true, true, true, 0xFF}, {false, false, false, 0x00}};
  for (const Case &c : cases) {
    Volume v = SmallVolume();
    v.Ffs3 = c.ffs3;
    v.ErasePolarity = c.polarity;
    if (c.named) v.Name = kC;
    v.Files.push_back(RawFile(kA, 10));
    BuildOutput out = Build(v);
    const uint8_t *p = out.Image.data();
    ASSERT_EQ(out.Image.size(), 0x10000u);
    EXPECT_EQ(0, memcmp(p + 16, c.ffs3 ? &gEfiFirmwareFileSystem3Guid : &gEfiFirmwareFileSystem2Guid, 16));
    EXPECT_EQ(Get64(p + 32), 0x10000u);
    EXPECT_EQ(Get32(p + 40), 0x4856465Fu);  // "_FVH"
    uint32_t attributes = Get32(p + 44);
    // Bit 0x800 of the attributes is the erase polarity; it must agree with the fill of the free
    // space checked at the end.
    EXPECT_EQ(attributes & 0x800, c.polarity ? 0x800u : 0u);
    EXPECT_EQ(attributes & 0x400, 0x400u);
    // The field holds the exponent of the volume's alignment, so 3 stands for 1 << 3 = 8 bytes.
    EXPECT_EQ((attributes >> 16) & 0x1F, 3u);  // 8 bytes: what the files need at least
    // The header length is 56 fixed bytes and two block map entries of 8, the second being the
    // terminator. The checksum below covers just these 72.
    EXPECT_EQ(Get16(p + 48), 72);
    EXPECT_EQ(p[55], 2);
    EXPECT_EQ(Get32(p + 56), 0x10u);  // 16 blocks of 4 KiB, then the terminator
    EXPECT_EQ(Get32(p + 60), 0x1000u);
    EXPECT_EQ(Get64(p + 64), 0u);
    // The checksum field is chosen so that all 16-bit words of the header, itself included, add up
    // to 0 modulo 65536.
    uint16_t sum = 0;
    for (int i = 0; i < 72; i += 2) sum = uint16_t(sum + Get16(p + i));
    EXPECT_EQ(sum, 0);
    uint16_t ext = Get16(p + 52);
    if (c.named) {
      EXPECT_EQ(ext % 8, 0);
      EXPECT_EQ(0, memcmp(p + ext, &kC, 16));
      EXPECT_EQ(Get32(p + ext + 16), 20u);
      // The extended header has 20 bytes: placed at 72 it ends at 92, and the next multiple of 8
      // is 96.
      EXPECT_EQ(out.Map[0].Files[0].Offset, 96u);
    } else {
      EXPECT_EQ(ext, 0);
      EXPECT_EQ(out.Map[0].Files[0].Offset, 72u);
    }
    const MapVolume &m = out.Map[0];
    EXPECT_EQ(m.Used + m.Free, m.Size);
    // Used ends with the last file and need not be a multiple of 8. Without a name the file takes
    // 24 + 4 + 10 = 38 bytes from 72 to 110, so the check starts at 112. ASSERT stops at the first
    // wrong byte and does not report thousands.
    for (uint64_t i = AlignUp(m.Used, 8); i < m.Size; i++) ASSERT_EQ(out.Image[i], c.erase) << i;
  }
}

// Runs the four combinations of polarity and checksum, since the state byte depends on the one and
// the file checksum on the other.
TEST(FvBuilderFile, HeaderChecksumFileChecksumAndState) {
  for (bool polarity : {true, false}) {
    for (bool checksum : {true, false}) {
      Volume v = SmallVolume();
      v.ErasePolarity = polarity;
      File f = RawFile(kA, 13, 0x37);
      f.Checksum = checksum;
      f.Type = EFI_FV_FILETYPE_PEIM;
      f.Fixed = true;
      v.Files.push_back(f);
      BuildOutput out = Build(v);
      const uint8_t *h = &out.Image[out.Map[0].Files[0].Offset];
      EXPECT_EQ(0, memcmp(h, &kA, 16));
      EXPECT_EQ(h[18], EFI_FV_FILETYPE_PEIM);
      EXPECT_EQ(h[19], (checksum ? 0x40 : 0) | 0x04);
      uint32_t size = Size24(h + 20);
      EXPECT_EQ(size, 24u + 4 + 13);
      // The three lowest state bits are set in turn as a file is written, which gives 0x07. With
      // erase polarity 1 the byte is stored inverted, as 0xF8.
      EXPECT_EQ(h[23], polarity ? 0xF8 : 0x07);
      uint8_t header[24];
      memcpy(header, h, 24);
      // The header checksum is taken with the file checksum and the state counted as zero, because
      // both may change after it is set.
      header[17] = 0;
      header[23] = 0;
      EXPECT_EQ(Sum8(header, 24), 0);
      if (checksum) {
        // The file checksum covers only what follows the 24-byte header; added to the sum of those
        // bytes it gives 0.
        EXPECT_EQ(uint8_t(h[17] + Sum8(h + 24, size - 24)), 0);
      } else {
        EXPECT_EQ(h[17], 0xAA);
      }
    }
  }
}

TEST(FvBuilderFile, FilesAreEightByteAlignedAndTheMapMatchesTheBytes) {
  Volume v = SmallVolume();
  v.Base = 0x820000;
  // With the first file at 72, the sizes 29, 35 and 58 put the files at 72, 104 and 144, and the
  // last one ends at 202.
  v.Files = {RawFile(kA, 1), RawFile(kB, 7), RawFile(kC, 30)};
  BuildOutput out = Build(v);
  std::istringstream map(FormatMap(out.Map));
  std::string line;
  int files = 0;
  while (std::getline(map, line)) {
    if (line.rfind("file ", 0) != 0) continue;
    // The GUID's 36 characters follow the 5 of "file ".
    EFI_GUID name = G(line.substr(5, 36).c_str());
    unsigned long long offset = 0, address = 0, size = 0;
    // Starts at character 42, after the GUID and a space. The type is read but not stored, so a
    // full match counts 3.
    ASSERT_EQ(sscanf(line.c_str() + 42, "type=%*s offset=%llx address=%llx size=%llx", &offset, &address, &size), 3)
        << line;
    EXPECT_EQ(offset % 8, 0u);
    EXPECT_EQ(address, 0x820000 + offset);
    EXPECT_EQ(0, memcmp(&out.Image[offset], &name, 16)) << line;
    EXPECT_EQ(Size24(&out.Image[offset + 20]), size);
    files++;
  }
  EXPECT_EQ(files, 3);
  // Used is the exact end of the last file, not rounded up to 8.
  EXPECT_EQ(out.Map[0].Used, out.Map[0].Files[2].Offset + out.Map[0].Files[2].Size);

  // The map reads back as it was written.
  std::vector<MapVolume> parsed;
  std::string error;
  ASSERT_TRUE(ParseMap(FormatMap(out.Map), parsed, error)) << error;
  // Comparing the formatted text covers each field the map writes.
  EXPECT_EQ(FormatMap(parsed), FormatMap(out.Map));
  // A file line needs a volume line before it, and this one lacks its offset and sizes as well.
  // The next map has an offset that is not a number, and its error must name the line.
  EXPECT_FALSE(ParseMap("file 11111111-2222-3333-4444-555555555555 type=0x02\n", parsed, error));
  EXPECT_FALSE(ParseMap("volume V format=ffs2 offset=zz base=- size=0 used=0 free=0 parent=-\n", parsed, error));
  EXPECT_NE(error.find("map line 1"), std::string::npos) << error;
}

TEST(FvBuilderFile, AlignmentGetsAPadFileAndLandsTheData) {
  // An alignment of 32 has no code of its own in the file attributes, so it is raised to the next
  // one that has, 128 with code 2.
  struct Case {
    uint32_t fileAlignment;  // asked by the manifest
    uint32_t imageAlignment; // of an image section (0: none)
    uint64_t expected;       // where the aligned bytes land
    uint8_t attributeBits;   // FFS data alignment bits 3-5
  } cases[] = {{4096, 0, 4096, 5 << 3}, {0, 4096, 4096, 5 << 3}, {16, 0, 16, 1 << 3}, {32, 0, 128, 2 << 3}};
  for (const Case &c : cases) {
    Volume v = SmallVolume();
    // This file ends at 72 + 68 = 140, so the next could start at 144 with its data at 168, which
    // is no multiple of 16. The nearest start that leaves 24 bytes for a pad file's header is 168,
    // with the data at 192.
    v.Files.push_back(RawFile(kA, 40));
    File f;
    f.Name = kB;
    f.Type = EFI_FV_FILETYPE_DRIVER;
    f.Alignment = c.fileAlignment;
    if (c.imageAlignment) {
      Section pe;
      pe.Kind = SectionKind::Pe32;
      pe.Data = TinyImage(c.imageAlignment);
      pe.Source = "tiny";
      f.Sections.push_back(pe);
    } else {
      f.Sections.push_back(RawSection({1, 2, 3}));
    }
    v.Files.push_back(f);
    BuildOutput out = Build(v);
    const std::vector<MapFile> &files = out.Map[0].Files;
    ASSERT_EQ(files.size(), 3u) << "a pad file between the two";
    EXPECT_EQ(files[1].Type, EFI_FV_FILETYPE_FFS_PAD);
    EXPECT_EQ(files[1].Offset, AlignUp(files[0].Offset + files[0].Size, 8));
    // The pad file fills the gap to the byte, because a reader finds the next file from the size
    // of the one before.
    EXPECT_EQ(files[1].Offset + files[1].Size, files[2].Offset);
    const uint8_t *pad = &out.Image[files[1].Offset];
    EXPECT_EQ(pad[18], 0xF0);
    EXPECT_EQ(Size24(pad + 20), files[1].Size);
    uint64_t data = files[2].Offset + 24;
    // Bits 3 to 5 of the attributes hold the alignment code: 1 for 16, 2 for 128, 5 for 4096.
    EXPECT_EQ(out.Image[files[2].Offset + 19] & 0x38, c.attributeBits);
    if (c.imageAlignment) {
      // A raw section pads the image's own section so that the image lands aligned.
      EXPECT_EQ(files[2].Sections, "0x19,0x10");
      // Adds the raw section's size and the 4-byte header of the image section. With data at 4096,
      // a raw section of 4092 bytes puts the image at 4096 + 4092 + 4 = 8192.
      uint64_t image = data + Size24(&out.Image[data]) + 4;
      EXPECT_EQ(image % c.imageAlignment, 0u);
      EXPECT_EQ(0, memcmp(&out.Image[image], "MZ", 2));
    } else {
      EXPECT_EQ(data % c.expected, 0u);
    }
    EXPECT_GE((Get32(&out.Image[44]) >> 16) & 0x1F, 3u);
    // A file is aligned by its offset in the volume, which holds in memory only if the volume is
    // aligned at least as strictly.
    EXPECT_GE(uint64_t(1) << ((Get32(&out.Image[44]) >> 16) & 0x1F), c.expected);
  }
}

TEST(FvBuilderFile, LargeFileInFfs3AcceptedAndInFfs2Refused) {
  Volume v;
  v.Label = "Big";
  v.Size = 0x1100000;
  v.Files.push_back(RawFile(kA, 0x1000000));
  v.Ffs3 = true;
  BuildOutput out = Build(v);
  const uint8_t *h = &out.Image[out.Map[0].Files[0].Offset];
  // The large-file attribute tells a reader to ignore the 24-bit size, which is 0, and to take the
  // 64-bit size at offset 24. The header grows from 24 to 32 bytes.
  EXPECT_EQ(h[19] & 0x01, 0x01);
  EXPECT_EQ(Size24(h + 20), 0u);
  EXPECT_EQ(Get64(h + 24), 32u + 8 + 0x1000000);
  // The raw section inside needs the extended header too.
  EXPECT_EQ(Size24(h + 32), 0xFFFFFFu);
  // A 24-bit size of 0xFFFFFF marks a section with an extended header: the real size follows in 32
  // bits, and the header takes 8 bytes instead of 4.
  EXPECT_EQ(Get32(h + 36), 8u + 0x1000000);
  EXPECT_EQ(out.Map[0].Files[0].Size, 32u + 8 + 0x1000000);

  v.Ffs3 = false;
  EXPECT_NE(Refusal(v).find("does not fit 24 bits in an FFS2 volume"), std::string::npos);
  // With its header the section has 0xFFFFF4 bytes, which fit 24 bits; the file's 24 more make
  // 0x100000C. The two refusals thus come from different checks.
  v.Files[0] = RawFile(kA, 0xFFFFF0);  // the section fits, the file with its header does not
  EXPECT_NE(Refusal(v).find("24-bit size of an FFS2 volume"), std::string::npos);
}

TEST(FvBuilderFile, AprioriKeepsItsOrderIncludingAbsentFiles) {
  Volume v = SmallVolume();
  v.Files = {RawFile(kA, 4), RawFile(kB, 4)};
  v.Apriori = std::vector<EFI_GUID>{kB, kC, kA};  // kC names no file of the volume
  BuildOutput out = Build(v);
  const MapFile &first = out.Map[0].Files[0];
  EXPECT_EQ(FormatGuid(first.Name), "1B45CC0A-156A-428A-AF62-49864DA0E6E6");
  EXPECT_EQ(first.Type, EFI_FV_FILETYPE_FREEFORM);
  EXPECT_EQ(first.Sections, "0x19");
  const uint8_t *section = &out.Image[first.Offset + 24];
  // The section holds its 4-byte header and three GUIDs of 16 bytes: the absent kC keeps its place
  // in the list.
  ASSERT_EQ(Size24(section), 4u + 48);
  EXPECT_EQ(section[3], EFI_SECTION_RAW);
  EXPECT_EQ(0, memcmp(section + 4, &kB, 16));
  EXPECT_EQ(0, memcmp(section + 20, &kC, 16));
  EXPECT_EQ(0, memcmp(section + 36, &kA, 16));
}

TEST(FvBuilderSection, EncapsulationsNestAndKeepTheirHeaders) {
  Volume v = SmallVolume();
  v.Ffs3 = true;
  Section inner = RawSection({9, 9, 9});
  Section guided;
  guided.Kind = SectionKind::GuidDefined;
  guided.Definition = kC;
  guided.GuidedAttributes = EFI_GUIDED_SECTION_AUTH_STATUS_VALID;
  guided.Children = {inner};
  Section compressed;
  compressed.Kind = SectionKind::Compression;
  compressed.Children = {inner, guided};
  File f;
  f.Name = kA;
  f.Sections = {compressed};
  v.Files.push_back(f);
  BuildOutput out = Build(v);
  // The map writes section types in hex, with the children of an encapsulation in parentheses
  // after it.
  EXPECT_EQ(out.Map[0].Files[0].Sections, "0x01(0x19,0x02(0x19))");
  const uint8_t *c = &out.Image[out.Map[0].Files[0].Offset + 24];
  EXPECT_EQ(c[3], EFI_SECTION_COMPRESSION);
  EXPECT_EQ(c[8], EFI_NOT_COMPRESSED);
  uint32_t length = Get32(c + 4);
  // A compression section has a 9-byte header with the unpacked length at offset 4. Nothing is
  // packed here, so that length is also the number of bytes stored.
  EXPECT_EQ(Size24(c), 9 + length);
  // Children are aligned to 4 from the start of the section's content and not from the file, which
  // is why an odd 9-byte header does no harm.
  const uint8_t *g = c + 9 + 8;  // the first raw section (7 bytes) ends at 7, the next starts at 8
  EXPECT_EQ(g[3], EFI_SECTION_GUID_DEFINED);
  EXPECT_EQ(0, memcmp(g + 4, &kC, 16));
  // The content starts after the common header (4), the GUID (16), this offset (2) and the
  // attributes (2).
  EXPECT_EQ(Get16(g + 20), 24);
  EXPECT_EQ(Get16(g + 22), EFI_GUIDED_SECTION_AUTH_STATUS_VALID);
  EXPECT_EQ(g[24 + 3], EFI_SECTION_RAW);
}

// A volume-image file kA holding the volume "Inner" (0x2000 bytes) with one raw file kB.
File NestedVolumeFile() {
  Volume inner;
  inner.Label = "Inner";
  inner.Size = 0x2000;
  inner.Files.push_back(RawFile(kB, 5));
  Section image;
  image.Kind = SectionKind::VolumeImage;
  image.Inner = {inner};
  File f;
  f.Name = kA;
  f.Type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  f.Sections = {image};
  return f;
}

TEST(FvBuilderSection, NestedVolumesAreAlignedAndMapped) {
  Volume v = SmallVolume();
  v.Base = 0x900000;
  // The first file ends at 103, so the next could start at 104 and its inner volume at 104 + 24 +
  // 4 = 132. That is no multiple of 8, so the builder has to shift it.
  v.Files = {RawFile(kC, 3), NestedVolumeFile()};
  BuildOutput out = Build(v);
  ASSERT_EQ(out.Map.size(), 2u);
  const MapVolume &m = out.Map[1];
  EXPECT_EQ(m.Label, "Inner");
  EXPECT_EQ(m.Parent, "Small");
  EXPECT_EQ(m.Offset % 8, 0u);
  ASSERT_TRUE(m.Base.has_value());
  // The inner volume was given no base; the builder derives it from the outer one.
  EXPECT_EQ(*m.Base, 0x900000 + m.Offset);
  EXPECT_EQ(Get32(&out.Image[m.Offset + 40]), 0x4856465Fu);
  EXPECT_EQ(0, memcmp(&out.Image[m.Offset + m.Files[0].Offset], &kB, 16));
  EXPECT_EQ(m.Files[0].Address, *m.Base + m.Files[0].Offset);
}

// Built where it is used: the same bytes and map as into the output (a nested volume, an aligned
// file with its pad, the free space erased over whatever the place held), and a volume larger
// than its place refused before anything is written there.
TEST(FvBuilderVolume, InPlaceGivesTheSameBytesAndMap) {
  File nested = NestedVolumeFile();
  File aligned = RawFile(kC, 40);
  aligned.Alignment = 0x1000;
  Volume v = SmallVolume();
  v.Base = 0x900000;
  v.Files = {nested, aligned};
  BuildOutput copied = Build(v);
  // 0x33 is neither erase value, so bytes left unwritten show up. The 16 bytes beyond the volume
  // catch a write past its end.
  Bytes place(v.Size + 16, 0x33);
  BuildOutput placed;
  std::string error;
  ASSERT_TRUE(BuildVolumeInPlace(v, place.data(), v.Size, placed, error)) << error;
  // The volume exists only in the caller's memory; no second copy is returned.
  EXPECT_TRUE(placed.Image.empty());
  ASSERT_EQ(copied.Image.size(), v.Size);
  EXPECT_EQ(0, memcmp(place.data(), copied.Image.data(), v.Size));
  EXPECT_EQ(place[v.Size], 0x33) << "nothing is written past the volume";
  ASSERT_EQ(placed.Map.size(), copied.Map.size());
  EXPECT_EQ(placed.Map[1].Offset, copied.Map[1].Offset);
  ASSERT_EQ(placed.Map[0].Files.size(), copied.Map[0].Files.size());
  for (size_t i = 0; i < copied.Map[0].Files.size(); i++) {
    EXPECT_EQ(placed.Map[0].Files[i].Offset, copied.Map[0].Files[i].Offset) << i;
  }
  // Free space left as it is: the same bytes up to the last file's end (the header's room, the
  // gaps and the pad erased), nothing written after it.
  Bytes unerased(v.Size, 0x33);
  BuildOutput lean;
  ASSERT_TRUE(BuildVolumeInPlace(v, unerased.data(), v.Size, lean, error, FreeSpace::LeftAsIs)) << error;
  const uint64_t used = lean.Map[0].Used;
  EXPECT_EQ(used, copied.Map[0].Used);
  // Makes sure there is free space left, so that the comparison of the untouched tail below covers
  // something.
  ASSERT_LT(used, v.Size);
  EXPECT_EQ(0, memcmp(unerased.data(), copied.Image.data(), used));
  EXPECT_EQ(Bytes(unerased.begin() + used, unerased.end()), Bytes(v.Size - used, 0x33));
  // One byte too small is enough for a refusal, and it must come before the first write.
  Bytes small(v.Size - 1, 0x33);
  EXPECT_FALSE(BuildVolumeInPlace(v, small.data(), small.size(), placed, error));
  EXPECT_NE(error.find("volume Small"), std::string::npos) << error;
  EXPECT_EQ(small, Bytes(v.Size - 1, 0x33));
}

TEST(FvBuilderFaults, NegativeFixturesWriteWhatTheyAsk) {
  struct Case {
    const char *what;
    FileFault fault;
    std::function<void(const uint8_t *, uint64_t)> check;
  };
  // Must equal the size that SmallVolume sets, because the past-the-end check computes with it.
  // From offset 72 the file claims 0x10000 + 8 - 72 bytes and so ends 8 bytes beyond the volume.
  const uint64_t volumeSize = 0x10000;
  Case cases[] = {
      {"state 0x02", {.State = 0x02}, [](const uint8_t *h, uint64_t) { EXPECT_EQ(h[23], 0xFD); }},
      {"state 0x10", {.State = 0x10}, [](const uint8_t *h, uint64_t) { EXPECT_EQ(h[23], 0xEF); }},
      {"header checksum", {.BadHeaderChecksum = true},
       [](const uint8_t *h, uint64_t) {
         uint8_t copy[24];
         memcpy(copy, h, 24);
         // Clears the two bytes that the header checksum leaves out. The faulty checksum is off by
         // one, hence the sum of 1.
         copy[17] = copy[23] = 0;
         EXPECT_EQ(Sum8(copy, 24), 1);
       }},
      {"file checksum", {.BadFileChecksum = true},
       [](const uint8_t *h, uint64_t) { EXPECT_NE(uint8_t(h[17] + Sum8(h + 24, Size24(h + 20) - 24)), 0); }},
      {"size below the header", {.Size = 16}, [](const uint8_t *h, uint64_t) { EXPECT_EQ(Size24(h + 20), 16u); }},
      {"past the end", {.PastEnd = true},
       [&](const uint8_t *h, uint64_t offset) { EXPECT_EQ(offset + Size24(h + 20), volumeSize + 8); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Volume v = SmallVolume();
    File f = RawFile(kA, 12);
    f.Fault = c.fault;
    v.Files.push_back(f);
    BuildOutput out = Build(v);
    uint64_t offset = out.Map[0].Files[0].Offset;
    const uint8_t *h = &out.Image[offset];
    // The other faults must leave the header checksum valid, even with a false size in the header,
    // so a reader meets the intended fault and not a checksum error.
    if (!c.fault.BadHeaderChecksum) {
      uint8_t copy[24];
      memcpy(copy, h, 24);
      copy[17] = copy[23] = 0;
      EXPECT_EQ(Sum8(copy, 24), 0) << "only the fault asked for is written";
    }
    c.check(h, offset);
  }
  Volume v = SmallVolume();
  v.BadHeaderChecksum = true;
  BuildOutput out = Build(v);
  uint16_t sum = 0;
  for (int i = 0; i < 72; i += 2) sum = uint16_t(sum + Get16(&out.Image[i]));
  EXPECT_EQ(sum, 1);
}

// The message is compared in part, and apart from the expected text it must name the volume in
// each case.
TEST(FvBuilderRefusals, EachNamesTheInput) {
  struct Case {
    const char *what;
    std::function<void(Volume &)> apply;
    const char *expected;
  } cases[] = {
      {"duplicate names", [](Volume &v) { v.Files = {RawFile(kA, 1), RawFile(kA, 2)}; },
       "file 11111111-2222-3333-4444-555555555555: duplicate file name"},
      {"overflow", [](Volume &v) { v.Files = {RawFile(kA, 0x8000), RawFile(kB, 0x8000)}; },
       "file AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE: does not fit"},
      {"alignment beyond any file attribute",
       [](Volume &v) {
         v.Files = {RawFile(kA, 1)};
         v.Files[0].Alignment = 0x20000;
       },
       "alignment 131072 cannot be reached"},
      {"alignment beyond the volume's",
       [](Volume &v) {
         // The volume's own alignment is fixed at 16, so it cannot be raised to carry a file
         // aligned to 4096.
         v.Alignment = 16;
         v.Files = {RawFile(kA, 1)};
         v.Files[0].Alignment = 4096;
       },
       "alignment 4096 cannot be reached in a volume aligned to 16"},
      {"expression without END",
       [](Volume &v) {
         File f = RawFile(kA, 1);
         f.Sections[0].Kind = SectionKind::Depex;
         f.Sections[0].Data = {kDepexTrue};
         f.Sections[0].Source = "'TRUE'";
         v.Files = {f};
       },
       "dependency expression 'TRUE' does not end with END"},
      {"image with stripped relocations, run in place",
       [](Volume &v) {
         File f;
         f.Name = kA;
         f.Label = "Stripped";
         Section pe;
         pe.Kind = SectionKind::Pe32;
         // Section and file alignment are both 0x200 here, so the image gets past the alignment
         // check and is refused for its lack of relocations.
         pe.Data = TinyImage(0x200);
         pe.Source = "stripped.efi";
         f.Sections = {pe};
         // The base is what asks for running in place; without one the image would not have to be
         // moved.
         v.Base = 0x820000;
         v.Files = {f};
       },
       "file Stripped (11111111-2222-3333-4444-555555555555): image stripped.efi: cannot be rebased"},
      {"image whose alignments differ, run in place",
       [](Volume &v) {
         File f;
         f.Name = kA;
         Section pe;
         pe.Kind = SectionKind::Te;
         pe.Data = TinyImage(0x1000);
         pe.Source = "dxe.efi";
         f.Sections = {pe};
         v.Base = 0x820000;
         v.Files = {f};
       },
       "image dxe.efi: cannot run in place: section alignment 4096 differs from file alignment 512"},
  };
  for (const Case &c : cases) {
    Volume v = SmallVolume();
    c.apply(v);
    std::string error = Refusal(v);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find("volume Small"), std::string::npos) << c.what << ": " << error;
  }
  // A volume stored as linked keeps even such images.
  Volume linked = SmallVolume();
  linked.Base = 0x900000;
  // Only this flag differs in kind from the refused case: the same volume with a base and unequal
  // alignments is now accepted, because the image is stored as it was linked.
  linked.StoredAsLinked = true;
  File f;
  f.Name = kA;
  Section pe;
  pe.Kind = SectionKind::Pe32;
  pe.Data = TinyImage(0x1000);
  f.Sections = {pe};
  linked.Files = {f};
  BuildOutput out = Build(linked);
  const MapFile *stored = Find(out, kA);
  ASSERT_TRUE(stored && stored->ImageBase);
  // TinyImage leaves the image base at 0, and the map must report that and not an address in the
  // volume.
  EXPECT_EQ(*stored->ImageBase, 0u) << "the linked base";
}

GuidNames Names() { return {{"gA", kA}, {"gB", kB}, {"gC", kC}}; }

// A push is its opcode and the GUID's 16 bytes as they lie in memory, 17 bytes in all.
Bytes Push(const EFI_GUID &g) {
  Bytes b{kDepexPush};
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&g);
  b.insert(b.end(), p, p + 16);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The compiled form is postfix: operands come before their operator. NOT binds tightest, then AND,
// then OR, so "gA OR gB AND gC" pushes all three before AND and OR. Operators of equal rank group
// from the left, and an END in the text is not written twice.
TEST(FvBuilderDepex, ExpressionsCompileToOpcodes) {
  const Bytes a = Push(kA), b = Push(kB), c = Push(kC);
  const Bytes AND{kDepexAnd}, OR{kDepexOr}, NOT{kDepexNot}, END{kDepexEnd};
  struct Case {
    const char *text;
    Bytes expected;
  } cases[] = {
      {"gA AND NOT gB", Cat({a, b, NOT, AND, END})},
      {"TRUE", {kDepexTrue, kDepexEnd}},
      {"FALSE END", {kDepexFalse, kDepexEnd}},
      {"gA OR gB AND gC", Cat({a, b, c, AND, OR, END})},
      {"(gA OR gB) AND gC", Cat({a, b, OR, c, AND, END})},
      {"NOT gA OR gB", Cat({a, NOT, b, OR, END})},
      {"NOT (gA OR gB)", Cat({a, b, OR, NOT, END})},
      {"gA AND gB AND gC", Cat({a, b, AND, c, AND, END})},
      {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", Cat({b, END})},
  };
  for (const Case &c : cases) {
    Bytes out;
    std::string error;
    ASSERT_TRUE(CompileDepex(c.text, Names(), out, error)) << c.text << ": " << error;
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

// Covers operands that are missing at the end, in an empty text or before an operator, and one too
// many.
TEST(FvBuilderDepex, ErrorsNameTheToken) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {{"gA AND gUnknown", "unknown GUID name 'gUnknown'"},
               {"gA AND", "operand is expected"},
               {"(gA OR gB", "missing ')'"},
               {"gA gB", "unexpected 'gB'"},
               {"", "operand is expected"},
               {"AND gA", "unexpected 'AND'"}};
  for (const Case &c : cases) {
    Bytes out;
    std::string error;
    EXPECT_FALSE(CompileDepex(c.text, Names(), out, error)) << c.text;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << ": " << error;
  }
}

TEST(FvBuilderDepex, RawFormWritesBytesAsGiven) {
  Bytes out;
  std::string error;
  // The raw form writes the tokens in the order given, passes a number through as a byte and adds
  // no END.
  ASSERT_TRUE(CompileRawDepex("BEFORE gA AFTER gB SOR PUSH gC 0x42", Names(), out, error)) << error;
  Bytes before = Push(kA), after = Push(kB);
  // BEFORE and AFTER are laid out like a push, an opcode and a GUID, so only the first byte is
  // replaced.
  before[0] = kDepexBefore;
  after[0] = kDepexAfter;
  EXPECT_EQ(out, Cat({before, after, {kDepexSor}, Push(kC), {0x42}}));
  EXPECT_FALSE(DepexEndsWithEnd(out));

  std::string pushes;
  // 65 pushes of 17 bytes and the END make 1106 bytes; the raw form must take an expression of
  // that length.
  for (int i = 0; i < 65; i++) pushes += "PUSH gA ";
  ASSERT_TRUE(CompileRawDepex(pushes + "END", Names(), out, error));
  EXPECT_EQ(out.size(), 65u * 17 + 1);
  EXPECT_TRUE(DepexEndsWithEnd(out));
  // Refused in turn: a PUSH without its GUID, a number that does not fit a byte, and an unknown
  // word.
  EXPECT_FALSE(CompileRawDepex("PUSH", Names(), out, error));
  EXPECT_FALSE(CompileRawDepex("0x100", Names(), out, error));
  EXPECT_FALSE(CompileRawDepex("JUMP", Names(), out, error));
  // An END that is only a GUID byte does not end the expression.
  Bytes endInGuid = Push(G("08080808-0808-0808-0808-080808080808"));
  // Each byte of this GUID equals the END opcode, 0x08. Looking at the last byte alone would be
  // fooled, so the check has to step from opcode to opcode.
  EXPECT_FALSE(DepexEndsWithEnd(endInGuid));
}

TEST(FvBuilderGuids, NamesComeFromTheProjectsHeaders) {
  GuidNames names;
  std::string error;
  ASSERT_TRUE(LoadGuidNames({QOR_PPI_HEADERS}, names, error)) << error;
  // Checked with count first, because operator[] would add a missing name with an empty GUID.
  ASSERT_TRUE(names.count("gEfiPeiMemoryDiscoveredPpiGuid"));
  EXPECT_EQ(FormatGuid(names["gEfiPeiMemoryDiscoveredPpiGuid"]), "F894643D-C449-42D1-8EA8-85BDD8C65BDE");
  ASSERT_TRUE(names.count("gEfiPeiLoadFilePpiGuid"));
  EXPECT_EQ(FormatGuid(names["gEfiPeiLoadFilePpiGuid"]), "B9E0ABFE-5979-4914-977F-6DEE78C278A6");
  EXPECT_FALSE(LoadGuidNames({"/nonexistent/dir"}, names, error));

  GuidNames scanned;
  // gX gets its value through a macro that continues on a second line, and gY has it in place. gZ
  // refers to a macro that is not defined and is left out without an error.
  ScanGuidDefinitions("#define X_GUID \\\n  { 0x1, 0x2, 0x3, { 4, 5, 6, 7, 8, 9, 0xa, 0xb } }\n"
                      "inline EFI_GUID gX = X_GUID;\ninline EFI_GUID gY = {0x10, 0x20, 0x30, {1,2,3,4,5,6,7,8}};\n"
                      "inline EFI_GUID gZ = UNDEFINED_GUID;\n",
                      scanned);
  EXPECT_EQ(FormatGuid(scanned["gX"]), "00000001-0002-0003-0405-060708090A0B");
  EXPECT_EQ(FormatGuid(scanned["gY"]), "00000010-0020-0030-0102-030405060708");
  EXPECT_FALSE(scanned.count("gZ"));
}

}  // namespace
