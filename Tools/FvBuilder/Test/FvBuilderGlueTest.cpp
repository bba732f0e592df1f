// qor_firmware_volume and fvbuild end to end: the sample volume each image tree built from
// Sample.manifest, read back by UEFIExtract and against its map; and the command's refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Guid.h"
#include "PeImage.h"
#include "UefiExtract.h"
#include "Volume.h"

namespace {

using namespace qor::fvbuild;
using namespace qor::fvbuild::test;

// Compares by content through std::string, since two C strings compared with == would only compare
// addresses. A release other than "older" reads the current tree.
std::string ImagesDir() {
  return std::string(FVBUILD_RELEASE) == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
}

// Reads in binary mode so that volumes come through unchanged as well as text. A missing file
// fails the test but does not stop it: the caller goes on with an empty string.
std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing " << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Sample {
  Bytes Image;
  std::vector<MapVolume> Map;
};

// The checks in here do not end the calling test, so a caller has to check the map's size itself
// before it relies on an index.
Sample LoadSample() {
  Sample s;
  std::string text = ReadText(ImagesDir() + "/FvBuilderSample.fv");
  s.Image.assign(text.begin(), text.end());
  std::string error;
  EXPECT_TRUE(ParseMap(ReadText(ImagesDir() + "/FvBuilderSample.map"), s.Map, error)) << error;
  return s;
}

TEST(FvBuilderGlue, SampleVolumeParsesCleanAndMatchesItsMap) {
  Sample s = LoadSample();
  ASSERT_EQ(s.Map.size(), 2u);
  EXPECT_EQ(s.Map[0].Label, "Sample");
  EXPECT_EQ(s.Map[0].Base.value_or(0), 0x820000u) << "BASE of qor_firmware_volume";
  EXPECT_EQ(s.Map[1].Label, "SampleInner");
  EXPECT_EQ(s.Map[1].Parent, "Sample");
  EXPECT_TRUE(s.Map[1].Ffs3);
  // A nested volume's map offset counts from the start of the outermost image, so its address is
  // the outer base plus that offset.
  EXPECT_EQ(s.Map[1].Base.value_or(0), 0x820000u + s.Map[1].Offset);
  Extracted extracted = RunUefiExtract(s.Image, std::string("sample-") + FVBUILD_RELEASE);
  EXPECT_TRUE(extracted.Messages.empty()) << Join(extracted.Messages);
  EXPECT_EQ(Join(TreeOfReport(extracted.Report)), Join(TreeOfMap(s.Map)));
}

TEST(FvBuilderGlue, MapOffsetsAndImageBasesMatchTheBytes) {
  Sample s = LoadSample();
  int images = 0;
  for (const MapVolume &v : s.Map) {
    // In a volume header the signature "_FVH" lies at offset 40 and the 64-bit volume length at
    // offset 32. A wrong map offset would miss both.
    EXPECT_EQ(Get32(&s.Image[v.Offset + 40]), 0x4856465Fu) << v.Label;
    EXPECT_EQ(Get64(&s.Image[v.Offset + 32]), v.Size) << v.Label;
    for (const MapFile &f : v.Files) {
      SCOPED_TRACE(FormatGuid(f.Name) + " " + f.Label);
      uint64_t at = v.Offset + f.Offset;
      EXPECT_EQ(0, memcmp(&s.Image[at], &f.Name, 16));
      EXPECT_EQ(f.Address, *v.Base + f.Offset);
      if (!f.ImageBase) continue;
      images++;
      // The sample's base is 0x820000, so the subtraction turns an address into an offset in the
      // image: a base of 0x821000 becomes 0x1000.
      uint64_t image = *f.ImageBase - 0x820000;
      if (f.Sections.find("0x12") != std::string::npos) {
        // A TE image: the header lies StrippedSize - 40 bytes above its base.
        size_t header = 0;
        // Walks the file in steps of 4, the alignment of sections and of the data after a 4-byte
        // section header. Both the "VZ" signature and the header's own base must match, so those
        // two letters inside code are not taken for a header.
        for (size_t p = at; p + 40 < at + f.Size; p += 4) {
          if (Get16(&s.Image[p]) == 0x5A56 && Get64(&s.Image[p + 16]) == *f.ImageBase) header = p;
        }
        // Zero can stand for "not found", because offset 0 holds the volume header.
        ASSERT_NE(header, 0u);
        // With a base at offset 0x1000 and a StrippedSize of 0x200, the header lies at 0x1000 +
        // 0x200 - 40 = 0x11D8.
        EXPECT_EQ(image + Get16(&s.Image[header + 6]) - 40, header);
        EXPECT_EQ(*f.EntryPoint, *f.ImageBase + Get32(&s.Image[header + 8]));
      } else {
        // A PE32 image keeps its DOS and PE headers, so its base is also where its first byte is
        // stored. Reading may run to the end of the file.
        Bytes stored(s.Image.begin() + long(image), s.Image.begin() + long(at + f.Size));
        PeInfo info;
        std::string error;
        ASSERT_TRUE(ReadPeInfo(stored, info, error)) << error;
        EXPECT_EQ(info.ImageBase, *f.ImageBase);
        EXPECT_EQ(*f.EntryPoint, *f.ImageBase + info.EntryRva);
        EXPECT_EQ(*f.ImageBase % info.SectionAlignment, 0u);
      }
    }
  }
  // Without the count, a map that listed no image bases would pass the loop unchecked.
  EXPECT_EQ(images, 3);
  // The apriori file comes first and names its files in the manifest's order.
  const MapFile &apriori = s.Map[0].Files.at(0);
  EXPECT_EQ(FormatGuid(apriori.Name), "1B45CC0A-156A-428A-AF62-49864DA0E6E6");
  // Skips the 24-byte file header and the 4-byte raw section header. The GUIDs follow without
  // gaps, 16 bytes each.
  const uint8_t *list = &s.Image[apriori.Offset + 24 + 4];
  EXPECT_EQ(FormatGuid(*reinterpret_cast<const EFI_GUID *>(list)), "3F1A2B4C-5D6E-4F70-8192-A3B4C5D6E7F1");
  EXPECT_EQ(FormatGuid(*reinterpret_cast<const EFI_GUID *>(list + 16)), "3F1A2B4C-5D6E-4F70-8192-A3B4C5D6E7F0");
}

struct CommandResult {
  // Stays -1 when the command cannot be started or does not exit normally.
  int Status = -1;
  std::string Output;
};

// Runs the command through the shell with stderr joined to stdout, so a refusal is found on either
// stream. The shell splits the arguments at spaces, so paths given here must contain none.
CommandResult Fvbuild(const std::string &arguments) {
  CommandResult run;
  std::string command = std::string(FVBUILD_PROGRAM) + " " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return run;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) run.Output += buffer;
  // The output is read to its end first; closing the pipe earlier could break off a command that
  // is still writing.
  int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(FvBuilderGlue, CommandRefusesNamingTheInputAndLeavesNoOutput) {
  std::string dir = ::testing::TempDir() + "glue-" + FVBUILD_RELEASE + "-";
  struct Case {
    const char *name;
    const char *manifest;
    const char *expected;
  } cases[] = {
      {"overflow",
       "volume Tiny\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim Big {\n  pe32 SkeletonPeim\n}\n",
       "overflow.manifest: volume Tiny, file Big (11111111-2222-3333-4444-555555555555): does not fit"},
      {"duplicate",
       "volume Twice\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 freeform {\n}\n"
       "file 11111111-2222-3333-4444-555555555555 freeform {\n}\n",
       "duplicate file name"},
      {"syntax", "volume Bad\nsize 0x1000\nfile 11111111-2222-3333-4444-555555555555 peim {\n  depex gNoSuchPpi\n}\n",
       "syntax.manifest:4: dependency expression: unknown GUID name 'gNoSuchPpi'"},
  };
  for (const Case &c : cases) {
    std::string manifest = dir + c.name + ".manifest";
    // The temporary stream is closed at the end of this statement, so the manifest is fully
    // written before the command reads it.
    std::ofstream(manifest) << c.manifest;
    std::string out = dir + c.name + ".fv";
    // A volume left by an earlier run would otherwise look like output of the refused command.
    std::remove(out.c_str());
    CommandResult run = Fvbuild(manifest + " -o " + out + " --map " + out + ".map --images " + ImagesDir() +
                      " --guid-names " + QOR_PPI_HEADERS);
    EXPECT_EQ(run.Status, 1) << c.name << ": " << run.Output;
    EXPECT_NE(run.Output.find(c.expected), std::string::npos) << c.name << ": " << run.Output;
    EXPECT_FALSE(std::ifstream(out).good()) << c.name << ": no volume is left behind";
  }
  // Wrong usage gives status 2, apart from the 1 of a refused manifest: here no arguments at all,
  // then an -o without its value.
  EXPECT_EQ(Fvbuild("").Status, 2);
  EXPECT_EQ(Fvbuild("x.manifest -o").Status, 2);
}

TEST(FvBuilderGlue, CommandWritesVolumeMapAndDepfile) {
  std::string dir = ::testing::TempDir() + "glue-" + FVBUILD_RELEASE + "-";
  std::ofstream(dir + "blob.bin") << "blob";
  // The manifest's base differs from the one on the command line, so the map shows which of the
  // two was used.
  std::ofstream(dir + "ok.manifest") << "volume Ok\nsize 0x10000\nbase 0x100000\n"
                                        "file 11111111-2222-3333-4444-555555555555 peim {\n  depex TRUE\n"
                                        "  te SkeletonPeim\n}\nfile 22222222-2222-3333-4444-555555555555 freeform {\n"
                                        "  raw " + dir + "blob.bin\n}\n";
  CommandResult run = Fvbuild(dir + "ok.manifest -o " + dir + "ok.fv --map " + dir + "ok.map --base 0x900000 --images " +
                    ImagesDir() + " --depfile " + dir + "ok.d");
  ASSERT_EQ(run.Status, 0) << run.Output;
  std::vector<MapVolume> map;
  std::string error;
  ASSERT_TRUE(ParseMap(ReadText(dir + "ok.map"), map, error)) << error;
  EXPECT_EQ(map.at(0).Base.value_or(0), 0x900000u) << "--base wins over the manifest";
  EXPECT_EQ(ReadText(dir + "ok.fv").size(), 0x10000u);
  std::string depfile = ReadText(dir + "ok.d");
  // rfind with position 0 tests for a prefix: the volume must be the target of the dependency
  // rule, and the inputs checked below its prerequisites.
  EXPECT_EQ(depfile.rfind(dir + "ok.fv:", 0), 0u) << depfile;
  EXPECT_NE(depfile.find(dir + "ok.manifest"), std::string::npos) << depfile;
  EXPECT_NE(depfile.find(ImagesDir() + "/SkeletonPeim.efi"), std::string::npos) << depfile;
  EXPECT_NE(depfile.find(dir + "blob.bin"), std::string::npos) << depfile;
}

}  // namespace
