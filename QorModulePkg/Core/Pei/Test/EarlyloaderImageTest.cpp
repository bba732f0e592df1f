// The real earlyloader image of one release in the testbed's image mode: SEC enters it in place
// from a boot volume that holds only the foundation's own file; with nothing to dispatch it ends
// in the DXE IPL stand-in, whose HOB dump is checked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include <PiPei.h>
#include <Testbed/HobDump.h>
#include <TestSupport/ImageRun.h>

#include "Volume.h"

namespace {

const std::string kRelease = EARLYLOADER_RELEASE;
constexpr uint64_t kBootVolumeBase = 0x820000;

std::string Scratch(const std::string &Name) { return ::testing::TempDir() + Name; }

TEST(EarlyloaderImage, RunsInPlaceFromTheBootVolumeIntoTheDxeIpl) {
  std::vector<uint8_t> Image;
  {
    std::string Bytes = testbed::test::ReadFile(testbed::test::ImagePath(kRelease, "earlyloader.efi"));
    Image.assign(Bytes.begin(), Bytes.end());
  }
  ASSERT_FALSE(Image.empty());
  qor::fvbuild::Section Pe32;
  Pe32.Kind = qor::fvbuild::SectionKind::Pe32;
  Pe32.Data = Image;
  Pe32.Source = "earlyloader.efi";
  qor::fvbuild::File Foundation;
  Foundation.Name = {0x52c0a7f3, 0x8e14, 0x4b6d, {0xa1, 0x39, 0x7f, 0x2e, 0x05, 0xd9, 0xc4, 0xb8}};  // the image's FILE_GUID
  Foundation.Type = EFI_FV_FILETYPE_PEI_CORE;
  Foundation.Sections.push_back(Pe32);
  qor::fvbuild::Volume Boot;
  Boot.Label = "boot";
  Boot.Base = kBootVolumeBase;
  Boot.Size = 0x40000;
  Boot.Files.push_back(Foundation);
  qor::fvbuild::BuildOutput Out;
  std::string Error;
  ASSERT_TRUE(qor::fvbuild::BuildVolume(Boot, Out, Error)) << Error;
  std::FILE *File = std::fopen(Scratch("boot.fv").c_str(), "wb");
  ASSERT_NE(File, nullptr);
  std::fwrite(Out.Image.data(), 1, Out.Image.size(), File);
  std::fclose(File);

  // The current release asserts that a module installed memory; the run steps over that stop.
  std::string Options = "--early-volume " + Scratch("boot.fv") + " --continue-after-assertions";
  if (kRelease == "older") {
    Options += " --early-release older --dxe-ipl-stand-in";
  }
  testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, "", Options, Scratch("boot"));
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
  EXPECT_EQ(WEXITSTATUS(Run.Status), 0) << Run.Err << Run.Log;
  EXPECT_NE(Run.Err.find("early phase ended in DXE IPL"), std::string::npos) << Run.Err;
  testbed::HobDump Dump = testbed::ParseHobDump(Run.Log);
  ASSERT_TRUE(Dump.Complete) << Dump.Error << Run.Log;
  EXPECT_TRUE(Dump.Ok) << Run.Log;
  ASSERT_FALSE(Dump.Lines.empty());
  EXPECT_EQ(Dump.Lines[0].Kind, "HANDOFF");
  EXPECT_EQ(Dump.Lines[0].Number("bootmode"), 0u);
  EXPECT_EQ(Dump.Lines[0].Number("membottom"), 0x810000u);
  if (kRelease == "older") {
    EXPECT_EQ(Run.Log.find("HOBDUMP BEGIN"), 0u) << Run.Log;  // the older image prints nothing
    EXPECT_EQ(Dump.First("GUID"), nullptr);
  } else {
    EXPECT_NE(Run.Log.find("PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1))"), std::string::npos) << Run.Log;
    EXPECT_NE(Run.Log.find("DXE IPL Entry"), std::string::npos) << Run.Log;
    EXPECT_NE(Dump.First("GUID"), nullptr) << Run.Log;  // SEC's HOB
  }
}

}  // namespace
