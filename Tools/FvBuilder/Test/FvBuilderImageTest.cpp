// Volumes built from the release's real images, read back by independent readers: UEFIExtract
// (Debian's uefitool-cli) parses every kind of volume and its tree must equal the builder's map;
// python3-pefile relocates the linked images to the bases the builder chose; the project's PE/COFF
// loader loads a TE image where the volume holds it.
#include <gtest/gtest.h>

#include <Library/PeCoffLib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "Depex.h"
#include "Guid.h"
#include "PeImage.h"
#include "UefiExtract.h"
#include "Volume.h"

namespace {

using namespace qor::fvbuild;
using namespace qor::fvbuild::test;

std::string ImagesDir() {
  return std::string(FVBUILD_RELEASE) == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
}

Bytes ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing " << path;
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Returns void because ASSERT_TRUE needs that. A failed write leaves only this function; the
// caller goes on.
void WriteFileBytes(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  ASSERT_TRUE(out.good()) << path;
}

Bytes Image(const char *name) { return ReadFileBytes(ImagesDir() + "/" + name + ".efi"); }

// A malformed text fails the running test, yet a GUID is still returned and the test continues.
EFI_GUID G(const char *text) {
  EFI_GUID g{};
  EXPECT_TRUE(ParseGuid(text, g)) << text;
  return g;
}

// Only the last byte differs, so Numbered(1) ends in 4B01. Numbers within one volume must be
// distinct in their low 8 bits, because the builder refuses duplicate file names.
EFI_GUID Numbered(unsigned n) {
  EFI_GUID g = G("5F0B7C10-3D2E-4A61-9B8C-0D1E2F3A4B00");
  g.Data4[7] = uint8_t(n);
  return g;
}

// The data is the linked .efi file whichever kind is asked for; for SectionKind::Te the builder
// itself makes the terse form.
Section ImageSection(SectionKind kind, const char *name) {
  Section s;
  s.Kind = kind;
  s.Data = Image(name);
  s.Source = name;
  return s;
}

Section Raw(Bytes data) {
  Section s;
  s.Data = std::move(data);
  return s;
}

// Compiles the text with the GUID names of the project's PPI headers, which are read again on each
// call. The text also becomes the section's Source.
Section Depex(const char *text) {
  Section s;
  s.Kind = SectionKind::Depex;
  std::string error;
  GuidNames names;
  EXPECT_TRUE(LoadGuidNames({QOR_PPI_HEADERS}, names, error)) << error;
  EXPECT_TRUE(CompileDepex(text, names, s.Data, error)) << error;
  s.Source = text;
  return s;
}

File MakeFile(unsigned n, uint8_t type, std::vector<Section> sections, const char *label = "") {
  File f;
  f.Name = Numbered(n);
  f.Type = type;
  f.Label = label;
  f.Sections = std::move(sections);
  return f;
}

Volume MakeVolume(const char *label, uint64_t size, std::vector<File> files) {
  Volume v;
  v.Label = label;
  v.Size = size;
  v.Files = std::move(files);
  return v;
}

// A refused volume fails the test without ending it, and what was built so far is returned.
BuildOutput Build(const Volume &v) {
  BuildOutput out;
  std::string error;
  EXPECT_TRUE(BuildVolume(v, out, error)) << error;
  return out;
}

// ---- the volumes, one per feature ----

struct VolumeCase {
  const char *name;
  // A function and not a finished volume, so the image files are read while the test runs and not
  // during static initialization.
  std::function<Volume()> make;
  const char *expectedMessage = nullptr;  // the one message the case may give
};

// The order of the files matters: the negative fixtures damage Files[1], the small freeform file,
// and the apriori case lists the two in reverse. With a base set, the image is moved to run in
// place.
Volume EarlyVolume(bool ffs3) {
  Volume v = MakeVolume("Early", 0x40000,
                        {MakeFile(1, EFI_FV_FILETYPE_PEIM,
                                  {Depex("gEfiPeiMemoryDiscoveredPpiGuid AND NOT gEfiPeiLoadFilePpiGuid"),
                                   ImageSection(SectionKind::Pe32, "SkeletonPeim")},
                                  "SkeletonPeim"),
                         MakeFile(2, EFI_FV_FILETYPE_FREEFORM, {Raw({1, 2, 3, 4, 5, 6, 7})})});
  v.Ffs3 = ffs3;
  v.Base = 0x820000;
  return v;
}

const VolumeCase kVolumes[] = {
    {"ffs2-pe32-raw-depex", [] { return EarlyVolume(false); }},
    {"ffs3", [] { return EarlyVolume(true); }},
    {"te-named",
     [] {
       Volume v = MakeVolume("Te", 0x20000,
                             {MakeFile(3, EFI_FV_FILETYPE_PEI_CORE, {ImageSection(SectionKind::Te, "SkeletonPeiCore")}),
                              MakeFile(4, EFI_FV_FILETYPE_PEIM,
                                       {Depex("TRUE"), ImageSection(SectionKind::Te, "SkeletonPeim")})});
       // A volume name brings the extended volume header into the image, so this case covers it
       // together with the TE sections.
       v.Name = G("763BED0D-DE9F-48F5-81F1-3E90E1B1A015");
       v.Base = 0x900000;
       return v;
     }},
    {"nested-volumes",
     [] {
       // Three volumes, one inside the other, of 0x8000, 0x10000 and 0x20000 bytes. Each outer one
       // must leave room for its own headers and files around the inner one.
       Volume innermost = MakeVolume("Innermost", 0x8000,
                                     {MakeFile(5, EFI_FV_FILETYPE_PEIM, {ImageSection(SectionKind::Pe32, "SkeletonPeim")})});
       Section deep;
       deep.Kind = SectionKind::VolumeImage;
       deep.Inner = {innermost};
       Volume inner = MakeVolume("Inner", 0x10000,
                                 {MakeFile(6, EFI_FV_FILETYPE_FREEFORM, {Raw({9})}),
                                  MakeFile(7, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {deep})});
       // An FFS3 volume inside an FFS2 one: the format belongs to each volume and is not
       // inherited.
       inner.Ffs3 = true;
       Section image;
       image.Kind = SectionKind::VolumeImage;
       image.Inner = {inner};
       Section guided;
       guided.Kind = SectionKind::GuidDefined;
       guided.Definition = G("0ED1C5A7-7D4B-4E3C-8A1B-9C2D3E4F5A6B");
       // Without the processing-required attribute a reader may go straight to the children, so
       // this case expects no message although the GUID has no known decoder.
       guided.GuidedAttributes = EFI_GUIDED_SECTION_AUTH_STATUS_VALID;
       guided.Children = {image};
       Volume v = MakeVolume("Outer", 0x20000, {MakeFile(8, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {guided})});
       v.Base = 0x820000;
       return v;
     }},
    {"large-file",
     [] {
       // 0x1000000 bytes are one more than 24 bits can count (0xFFFFFF), so the section and the
       // file both need their extended headers, which takes an FFS3 volume.
       Volume v = MakeVolume("Large", 0x1010000, {MakeFile(9, EFI_FV_FILETYPE_FREEFORM, {Raw(Bytes(0x1000000, 0x3C))})});
       v.Ffs3 = true;
       return v;
     }},
    {"pad-files-dxe",
     [] {
       Volume v = MakeVolume("Dxe", 0x80000,
                             {MakeFile(10, EFI_FV_FILETYPE_FREEFORM, {Raw({1})}),
                              MakeFile(11, EFI_FV_FILETYPE_DRIVER, {ImageSection(SectionKind::Pe32, "SkeletonDxeDriver")}),
                              MakeFile(12, EFI_FV_FILETYPE_DRIVER, {ImageSection(SectionKind::Pe32, "SkeletonUefiDriver")})});
       v.Base = 0x900000;
       // The images keep their linked bases although the volume has one. The one-byte file in
       // front leaves the drivers off their alignment, which calls for pad files.
       v.StoredAsLinked = true;
       return v;
     }},
    {"guided-and-compression",
     [] {
       Section required;
       required.Kind = SectionKind::GuidDefined;
       required.Definition = G("6C1F3B2A-94D0-4E8B-A7C5-21E3F4D5B6C7");
       required.GuidedAttributes = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
       required.Children = {Raw({1, 2, 3})};
       Section compressed;
       compressed.Kind = SectionKind::Compression;
       // Three kinds of child in one compression section, the last of them a GUID-defined section
       // with a child of its own.
       compressed.Children = {Depex("TRUE"), ImageSection(SectionKind::Pe32, "SkeletonPeim"), required};
       Volume v = MakeVolume("Encapsulated", 0x20000, {MakeFile(13, EFI_FV_FILETYPE_PEIM, {compressed})});
       v.Base = 0x820000;
       return v;
     },
     // A section that asks for its definition's decoder gets this warning (its bytes are shown
     // as they are, since they are not encoded).
     "processing required bit set for GUIDed section with unknown GUID"},
    {"apriori",
     [] {
       Volume v = EarlyVolume(false);
       // Numbered(99) names no file of the volume, and 2 stands before 1 against the order of the
       // files; the list must still be accepted.
       v.Apriori = std::vector<EFI_GUID>{Numbered(2), Numbered(99), Numbered(1)};
       return v;
     }},
};

TEST(FvBuilderUefiExtract, EveryVolumeParsesCleanAndMatchesTheMap) {
  for (const VolumeCase &c : kVolumes) {
    SCOPED_TRACE(c.name);
    BuildOutput out = Build(c.make());
    Extracted extracted = RunUefiExtract(out.Image, std::string(FVBUILD_RELEASE) + "-" + c.name);
    std::vector<std::string> messages = extracted.Messages;
    if (c.expectedMessage) {
      // Exactly one message is allowed, so a second, unexpected one still fails. The list is then
      // emptied so that the check shared by all cases can follow.
      ASSERT_EQ(messages.size(), 1u) << Join(messages);
      EXPECT_NE(messages[0].find(c.expectedMessage), std::string::npos) << messages[0];
      messages.clear();
    }
    EXPECT_TRUE(messages.empty()) << Join(messages);
    EXPECT_EQ(Join(TreeOfReport(extracted.Report)), Join(TreeOfMap(out.Map)));
  }
}

// Each rule UEFIExtract checks, broken by one fault of a negative fixture (it says nothing of
// file states, which the native test reads back).
TEST(FvBuilderUefiExtract, NegativeFixturesAreReported) {
  // Each fault is applied to a fresh EarlyVolume, so one fixture cannot affect the next. The size
  // of 16 is chosen to be less than the 24 bytes of a file header.
  struct Case {
    const char *name;
    std::function<void(Volume &)> fault;
    const char *expected;  // in UEFIExtract's messages
  } cases[] = {
      {"volume-checksum", [](Volume &v) { v.BadHeaderChecksum = true; }, "volume header checksum is invalid"},
      {"header-checksum", [](Volume &v) { v.Files[1].Fault.BadHeaderChecksum = true; }, "invalid header checksum"},
      {"file-checksum", [](Volume &v) { v.Files[1].Fault.BadFileChecksum = true; }, "invalid data checksum"},
      {"fixed-checksum", [](Volume &v) {
         // Without a checksum over its data the file carries a fixed value in that byte, and the
         // fault has to show there too.
         v.Files[1].Checksum = false;
         v.Files[1].Fault.BadFileChecksum = true;
       }, "invalid data checksum"},
      {"size-below-header", [](Volume &v) { v.Files[1].Fault.Size = 16; }, "file header parsing failed"},
      // The reader takes a file that runs past the end for data after the last file.
      {"past-end", [](Volume &v) { v.Files[1].Fault.PastEnd = true; }, "non-UEFI data found in volume's free space"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Volume v = EarlyVolume(false);
    c.fault(v);
    BuildOutput out = Build(v);
    Extracted extracted = RunUefiExtract(out.Image, std::string(FVBUILD_RELEASE) + "-" + c.name);
    std::string messages = Join(extracted.Messages);
    EXPECT_FALSE(messages.empty());
    EXPECT_NE(messages.find(c.expected), std::string::npos) << messages;
  }
}

// ---- images moved to run in place ----

TEST(FvBuilderRebase, ThreeImagesMatchPefilesRelocation) {
  const char *images[] = {"SkeletonPeim", "SkeletonPeiCore", "PeiLibrariesImage"};
  const uint64_t bases[] = {0x820000, 0xFFE00000, 0x7F000000};
  // All three images go to one run of the script. The loop appends three arguments for each: the
  // linked image, the stored bytes and the base.
  std::string command = std::string("/usr/bin/python3 ") + CHECK_REBASE;
  for (int i = 0; i < 3; i++) {
    Volume v = MakeVolume("Rebase", 0x20000,
                          {MakeFile(20 + i, EFI_FV_FILETYPE_PEIM, {ImageSection(SectionKind::Pe32, images[i])})});
    v.Base = bases[i];
    BuildOutput out = Build(v);
    // The image's file is the last one; a pad file that aligns it would come before it.
    const MapFile &file = out.Map[0].Files.back();
    ASSERT_TRUE(file.ImageBase.has_value());
    // The place of the image in the volume: a base of 0x821000 in a volume at 0x820000 gives
    // offset 0x1000.
    uint64_t offset = *file.ImageBase - bases[i];
    PeInfo info;
    std::string error;
    Bytes linked = Image(images[i]);
    ASSERT_TRUE(ReadPeInfo(linked, info, error)) << error;
    // Had the image stayed at its linked base, the comparison with a relocated copy would prove
    // nothing.
    EXPECT_NE(*file.ImageBase, info.ImageBase);
    EXPECT_EQ(*file.ImageBase % info.SectionAlignment, 0u);
    EXPECT_EQ(*file.EntryPoint, *file.ImageBase + info.EntryRva);
    std::string stored = ::testing::TempDir() + "rebased-" + FVBUILD_RELEASE + "-" + images[i] + ".bin";
    // Moving an image changes values but not its length, so as many bytes are taken as the linked
    // file has.
    WriteFileBytes(stored, &out.Image[offset], linked.size());
    char base[24];
    snprintf(base, sizeof base, "%#llx", static_cast<unsigned long long>(*file.ImageBase));
    command += " " + ImagesDir() + "/" + images[i] + ".efi " + stored + " " + base;
  }
  command += " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  std::string output;
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(pclose(pipe), 0) << output;
  // The script's exit status alone would not show that it compared all three images.
  EXPECT_NE(output.find("3 of 3 images match"), std::string::npos) << output;
}

// Context.ReadHandle is set to the address of Source in the same object, so an object must stay
// where it is once that is done.
struct LoadedImage {
  PE_COFF_BUFFER Source{};
  PE_COFF_IMAGE_CONTEXT Context{};
};

// A TE image in a volume that lies where it was built to lie loads in place, and matches the
// PE32 form of the same image loaded for the same run address.
TEST(FvBuilderRebase, TeImageLoadsInPlaceLikeThePe32Form) {
  const size_t size = 0x20000;
  // The builder aligns images by address, and here the address is real memory, so the block starts
  // on a 64 KiB boundary. The size is a multiple of the alignment, as aligned_alloc asks.
  void *memory = std::aligned_alloc(0x10000, size);
  ASSERT_NE(memory, nullptr);
  Volume v = MakeVolume("InPlace", size, {MakeFile(30, EFI_FV_FILETYPE_PEIM, {ImageSection(SectionKind::Te, "SkeletonPeim")})});
  // Takes the buffer's own address as the base, so the copy made below lies exactly where the
  // volume was built to run.
  v.Base = reinterpret_cast<uint64_t>(memory);
  BuildOutput out = Build(v);
  memcpy(memory, out.Image.data(), size);
  const MapFile &file = out.Map[0].Files.back();
  ASSERT_TRUE(file.ImageBase.has_value());
  uint8_t *volume = static_cast<uint8_t *>(memory);

  // The TE header follows the section header; its base is 40 - StrippedSize before it.
  uint64_t teOffset = file.Offset + 24 + 4;
  while (volume[teOffset + 3 - 4] != EFI_SECTION_TE) teOffset += 4;  // past any pad section
  // The walk above looks at one byte in every four for the section type. The signature shows that
  // it stopped at the TE header and not at another byte of the same value.
  ASSERT_EQ(Get16(volume + teOffset), 0x5A56);
  uint64_t teAddress = v.Base.value() + teOffset;
  EXPECT_EQ(*file.ImageBase, teAddress + 40 - Get16(volume + teOffset + 6));

  LoadedImage te;
  // The source reaches to the end of the volume and so beyond the image; the loader takes the
  // sizes it needs from the headers.
  te.Source = {volume + teOffset, out.Image.size() - teOffset};
  te.Context.ReadFile = PeCoffReadFromBuffer;
  te.Context.ReadHandle = &te.Source;
  ASSERT_EQ(PeCoffGetImageInfo(&te.Context), RETURN_SUCCESS);
  EXPECT_TRUE(te.Context.IsTe);
  EXPECT_EQ(te.Context.LoadedBase, teAddress) << "the header's base says it lies where it lies";
  ASSERT_EQ(PeCoffLoadImage(&te.Context), RETURN_SUCCESS);
  ASSERT_EQ(PeCoffRelocateImage(&te.Context), RETURN_SUCCESS);
  EXPECT_EQ(te.Context.Entry, *file.EntryPoint);

  Bytes linked = Image("SkeletonPeim");
  PeInfo info;
  std::string error;
  ASSERT_TRUE(ReadPeInfo(linked, info, error));
  LoadedImage pe;
  pe.Source = {linked.data(), linked.size()};
  pe.Context.ReadFile = PeCoffReadFromBuffer;
  pe.Context.ReadHandle = &pe.Source;
  ASSERT_EQ(PeCoffGetImageInfo(&pe.Context), RETURN_SUCCESS);
  // The extra SectionAlignment bytes leave room for rounding the start up, which moves it by at
  // most SectionAlignment - 1.
  std::vector<uint8_t> destination(pe.Context.TotalSize + info.SectionAlignment);
  pe.Context.LoadedBase = AlignUp(reinterpret_cast<uint64_t>(destination.data()), info.SectionAlignment);
  // The bytes lie in the buffer but are relocated for the address of the TE image. Relocated for
  // the buffer instead, the addresses inside the sections would differ between the two.
  pe.Context.RunBase = *file.ImageBase;
  ASSERT_EQ(PeCoffLoadImage(&pe.Context), RETURN_SUCCESS);
  ASSERT_EQ(PeCoffRelocateImage(&pe.Context), RETURN_SUCCESS);
  EXPECT_EQ(pe.Context.Entry, *file.EntryPoint);

  // Every section of the image, relocated values included, is the same in both.
  const uint8_t *table = linked.data() + info.SectionTableOffset;
  // Section headers are 40 bytes long, with the virtual size at 8, the address at 12 and the
  // stored size at 16.
  for (unsigned i = 0; i < info.NumberOfSections; i++) {
    // The loader copies a section's bytes up to its virtual size (the file pads beyond).
    uint32_t address = Get32(table + i * 40 + 12);
    // With a virtual size of 0x1234 and a stored size of 0x1400, 0x1234 bytes are compared.
    uint32_t length = std::min(Get32(table + i * 40 + 8), Get32(table + i * 40 + 16));
    // The TE side is read straight from the volume's memory, where base plus section address is a
    // real address.
    EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t *>(pe.Context.LoadedBase) + address,
                        reinterpret_cast<const uint8_t *>(*file.ImageBase) + address, length))
        << "section " << i;
  }
  // The TE context and the volume pointer refer to this block, so it goes last.
  std::free(memory);
}

}  // namespace
