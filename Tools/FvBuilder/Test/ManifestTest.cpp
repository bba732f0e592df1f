// Manifests parsed into volume records, and the parser's refusals with their lines.
#include <gtest/gtest.h>

#include <fstream>

#include "Manifest.h"

namespace {

using namespace qor::fvbuild;

// Runs the parser on in-memory text under the path test.manifest in the scratch directory. That
// path gives errors their "test.manifest:N" prefix and lets relative names in the text resolve
// beside files the tests write there. Without a caller's context, a local one defines the single
// GUID name gA; passing a context replaces it entirely, so gA is then unknown unless the caller
// adds it.
bool Parse(const std::string &text, Volume &volume, std::string &error, ManifestContext *context = nullptr) {
  ManifestContext local;
  local.Names = {{"gA", EFI_GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}}};
  return ParseManifestText(text, ::testing::TempDir() + "test.manifest", context ? *context : local, volume, error);
}

TEST(FvBuilderManifest, SettingsFilesAndSections) {
  const char *text = R"(# a comment
volume Early   # trailing comment
format ffs3
size 896K
base 0x820000
alignment 0x1000
weak-alignment
erase-polarity 0
not-memory-mapped
block-size 0x200
name 763BED0D-DE9F-48F5-81F1-3E90E1B1A015
apriori 11111111-2222-3333-4444-555555555555
apriori AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE

file 11111111-2222-3333-4444-555555555555 peim First {
  align 4K
  fixed
  no-checksum
  depex gA AND TRUE
  depex-raw SOR 0x42
  raw-bytes 01 ff
  compress {
    guided AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE processing-required auth-status-valid {
      raw-bytes 07
    }
  }
}
file AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE 0xC0 {
}
)";
  Volume v;
  std::string error;
  ASSERT_TRUE(Parse(text, v, error)) << error;
  EXPECT_EQ(v.Label, "Early");
  EXPECT_TRUE(v.Ffs3);
  EXPECT_EQ(v.Size, 896u * 1024);
  // Optional settings are read with value_or(0), so a setting the parser left unset shows up as a
  // mismatch against a nonzero value instead of an invalid access.
  EXPECT_EQ(v.Base.value_or(0), 0x820000u);
  EXPECT_EQ(v.Alignment.value_or(0), 0x1000u);
  EXPECT_TRUE(v.WeakAlignment);
  EXPECT_FALSE(v.ErasePolarity);
  EXPECT_FALSE(v.MemoryMapped);
  EXPECT_EQ(v.BlockSize, 0x200u);
  // ASSERT stops the test here, because the next line dereferences the optional.
  ASSERT_TRUE(v.Name.has_value());
  EXPECT_EQ(FormatGuid(*v.Name), "763BED0D-DE9F-48F5-81F1-3E90E1B1A015");
  ASSERT_TRUE(v.Apriori.has_value());
  ASSERT_EQ(v.Apriori->size(), 2u);
  EXPECT_EQ(FormatGuid((*v.Apriori)[1]), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  ASSERT_EQ(v.Files.size(), 2u);
  const File &f = v.Files[0];
  EXPECT_EQ(f.Type, EFI_FV_FILETYPE_PEIM);
  EXPECT_EQ(f.Label, "First");
  EXPECT_EQ(f.Alignment, 4096u);
  EXPECT_TRUE(f.Fixed);
  EXPECT_FALSE(f.Checksum);
  // Seven lines stand directly in the file block, but align, fixed and no-checksum set file
  // properties. That leaves depex, depex-raw, raw-bytes and compress as sections, with guided
  // counted under compress.
  ASSERT_EQ(f.Sections.size(), 4u);
  EXPECT_EQ(f.Sections[0].Kind, SectionKind::Depex);
  // The infix expression is stored in postfix order. PUSH takes one opcode byte plus a 16-byte
  // GUID, which makes 17, and TRUE, AND and END add one byte each, 20 in all.
  EXPECT_EQ(f.Sections[0].Data.size(), 17u + 3);  // PUSH gA, TRUE, AND, END
  EXPECT_TRUE(f.Sections[1].RawDepex);
  // The raw form keeps exactly what was written: the opcode for SOR, then the literal byte, with
  // no END appended.
  EXPECT_EQ(f.Sections[1].Data, (Bytes{0x09, 0x42}));
  EXPECT_EQ(f.Sections[2].Data, (Bytes{0x01, 0xFF}));
  ASSERT_EQ(f.Sections[3].Kind, SectionKind::Compression);
  // Using at() makes a missing child throw and fail the test rather than read past the vector.
  const Section &g = f.Sections[3].Children.at(0);
  EXPECT_EQ(g.Kind, SectionKind::GuidDefined);
  // Each keyword sets one attribute bit: processing-required is 1 and auth-status-valid is 2, so
  // both together give 3.
  EXPECT_EQ(g.GuidedAttributes, 3);
  EXPECT_EQ(g.Children.at(0).Data, (Bytes{0x07}));
  // A file type may be given as a number instead of a keyword, and then it is stored unchanged.
  EXPECT_EQ(v.Files[1].Type, 0xC0);
}

TEST(FvBuilderManifest, NestedManifestsAndFilesAreRead) {
  std::string dir = ::testing::TempDir();
  // Each temporary stream is closed at the end of its statement, so the files are complete on disk
  // before parsing starts.
  std::ofstream(dir + "inner.manifest") << "volume Inner\nsize 0x2000\nfile 11111111-2222-3333-4444-555555555555 freeform {\n  raw blob.bin\n}\n";
  std::ofstream(dir + "blob.bin") << "blob";
  // This manifest includes itself, so only the parser's nesting limit can end the recursion.
  std::ofstream(dir + "ring.manifest") << "volume Ring\nsize 0x2000\nfile 11111111-2222-3333-4444-555555555555 fv-image {\n  fv ring.manifest\n}\n";
  ManifestContext context;
  Volume v;
  std::string error;
  ASSERT_TRUE(Parse("volume Outer\nsize 0x10000\nfile AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE fv-image {\n  fv inner.manifest\n}\n",
                    v, error, &context))
      << error;
  const Section &s = v.Files.at(0).Sections.at(0);
  ASSERT_EQ(s.Kind, SectionKind::VolumeImage);
  EXPECT_EQ(s.Inner.at(0).Label, "Inner");
  EXPECT_EQ(s.Inner.at(0).Files.at(0).Sections.at(0).Data, (Bytes{'b', 'l', 'o', 'b'}));
  // Inputs lists the files read, in the order they were reached: the inner manifest first, then
  // the blob it names. The outer text came from memory and is not listed. These checks come before
  // the ring parse because that parse is handed the same context.
  ASSERT_EQ(context.Inputs.size(), 2u);
  EXPECT_EQ(context.Inputs[0], dir + "inner.manifest");
  EXPECT_EQ(context.Inputs[1], dir + "blob.bin");

  EXPECT_FALSE(ParseManifestFile(dir + "ring.manifest", context, v, error));
  EXPECT_NE(error.find("manifests nest too deep"), std::string::npos) << error;
}

TEST(FvBuilderManifest, ErrorsNameFileAndLine) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"size 0x1000\n", "test.manifest:1: no 'volume' line"},
      {"volume V\n", ":1: no 'size' line"},
      {"volume V\nsize 12Q\n", ":2: 'size' takes one number"},
      {"volume V\nsize 0x1000\ncolour red\n", ":3: unknown setting 'colour'"},
      {"volume V\nsize 0x1000\nformat ffs4\n", ":3: 'format' is ffs2 or ffs3"},
      {"volume V\nsize 0x1000\nalignment 24\n", ":3: an alignment is a power of two"},
      {"volume V\nsize 0x1000\nfile 1234 peim {\n}\n", ":3: '1234' is not a GUID"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 widget {\n}\n", ":3: unknown file type 'widget'"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim\n", ":3: 'file' takes a GUID"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  pe32 Missing\n}\n",
       ":4: image Missing: no images directory given"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  te ./none.efi\n}\n",
       ":4: cannot read image"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  depex gA AND gNone\n}\n",
       ":4: dependency expression: unknown GUID name 'gNone'"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  raw-bytes 1g\n}\n",
       ":4: '1g' is not a hex byte"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  state 2\n}\n",
       ":4: 'state' is for negative fixtures"},
      {"volume V\nsize 0x1000\nbad-header-checksum\n", ":3: 'bad-header-checksum' is for negative fixtures"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  compress\n}\n",
       ":4: 'compress' opens a block"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  raw-bytes 01\n", "is not closed"},
      {"volume V\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  paint it\n}\n",
       ":4: unknown section 'paint'"},
  };
  for (const Case &c : cases) {
    // A new volume and error string for every case keep a message from an earlier case from
    // satisfying this one.
    Volume v;
    std::string error;
    EXPECT_FALSE(Parse(c.text, v, error)) << c.text;
    // A substring search is used because the full message begins with the scratch directory, which
    // differs between machines.
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n" << error;
  }
}

// The fixture line unlocks the deliberate faults; without it the same bad-header-checksum line is
// refused, as ErrorsNameFileAndLine checks. The keyword appears at both levels here, and each use
// must land in its own place: the volume's flag or the file's Fault.
TEST(FvBuilderManifest, NegativeFixtureSettings) {
  Volume v;
  std::string error;
  ASSERT_TRUE(Parse("volume V\nsize 0x1000\nfixture\nbad-header-checksum\n"
                    "file 11111111-2222-3333-4444-555555555555 peim {\n  state 0x02\n  bad-header-checksum\n"
                    "  bad-file-checksum\n  size 16\n  past-end\n}\n",
                    v, error))
      << error;
  EXPECT_TRUE(v.BadHeaderChecksum);
  const FileFault &f = v.Files.at(0).Fault;
  EXPECT_EQ(f.State.value_or(0), 2);
  EXPECT_TRUE(f.BadHeaderChecksum && f.BadFileChecksum && f.PastEnd);
  // Inside a file block, size sets the faulty size to record for that file and does not touch the
  // volume's own size of 0x1000.
  EXPECT_EQ(f.Size.value_or(0), 16u);
}

// The last three refusals all reach 2^64, one past the largest uint64_t: once in decimal, once in
// hex, and once only after scaling, since 17592186044416 is 2^44 and M multiplies by 2^20. A
// suffix also works after hex digits, so 0x10M is 16 * 1048576 = 16777216. A bare 0x without
// digits is refused.
TEST(FvBuilderManifest, Numbers) {
  struct Case {
    const char *text;
    bool ok;
    uint64_t value;
  } cases[] = {{"0", true, 0},           {"123", true, 123},    {"0x7b", true, 0x7B},
               {"0XFF", true, 255},     {"4K", true, 4096},    {"0x10M", true, 0x10 << 20},
               {"", false, 0},          {"0x", false, 0},      {"12a", false, 0},
               {"18446744073709551616", false, 0}, {"0x10000000000000000", false, 0}, {"17592186044416M", false, 0}};
  for (const Case &c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
    // The value is compared only on success, so the test sets no rule for what a refused parse
    // leaves in v.
    if (c.ok) EXPECT_EQ(v, c.value) << c.text;
  }
}

}  // namespace
