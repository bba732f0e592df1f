// MtrrLib in a real early-phase image of each release (MtrrSelfTestPeim), dispatched by the
// real earlyloader in the testbed's image mode: the MSRs reach the processor model, CPUID is the
// host's (so the address width, and with it the masks, is the host processor's).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cpuid.h>

#include <cstdio>

#include <PiPei.h>
#include <TestSupport/ImageRun.h>

#include "Volume.h"

namespace fv = qor::fvbuild;

namespace {

const std::string kRelease = MTRR_RELEASE;
constexpr uint64_t kBootVolumeBase = 0x820000;

std::string Scratch(const std::string &Name) { return ::testing::TempDir() + Name; }

fv::File ImageFile(const char *Image, EFI_GUID Name, EFI_FV_FILETYPE Type) {
  std::string Bytes = testbed::test::ReadFile(testbed::test::ImagePath(kRelease, Image));
  fv::Section Pe32;
  Pe32.Kind = fv::SectionKind::Pe32;
  Pe32.Data.assign(Bytes.begin(), Bytes.end());
  Pe32.Source = Image;
  fv::File File;
  File.Name = Name;
  File.Type = Type;
  File.Sections.push_back(Pe32);
  return File;
}

// The host processor's physical address width, as the library computes it.
unsigned HostWidth() {
  unsigned Eax, Ebx, Ecx, Edx;
  __cpuid(0x80000000, Eax, Ebx, Ecx, Edx);
  if (Eax < 0x80000008) {
    return 36;
  }
  __cpuid(0x80000008, Eax, Ebx, Ecx, Edx);
  return Eax & 0xFF;
}

TEST(MtrrLibImage, GivesTheMtrrsThePlatformsFirstSettings) {
  fv::Volume Boot;
  Boot.Label = "boot";
  Boot.Base = kBootVolumeBase;
  Boot.Size = 0x80000;
  Boot.Files = {ImageFile("earlyloader.efi", {0x52c0a7f3, 0x8e14, 0x4b6d, {0xa1, 0x39, 0x7f, 0x2e, 0x05, 0xd9, 0xc4, 0xb8}},
                          EFI_FV_FILETYPE_PEI_CORE),
                ImageFile("MtrrSelfTestPeim.efi", {0x6d0c1f57, 0x3a2b, 0x4e19, {0x8f, 0x41, 0x2c, 0x9a, 0x70, 0x13, 0xb5, 0x6e}},
                          EFI_FV_FILETYPE_PEIM)};
  fv::BuildOutput Out;
  std::string Error;
  ASSERT_TRUE(fv::BuildVolume(Boot, Out, Error)) << Error;
  std::FILE *File = std::fopen(Scratch("boot.fv").c_str(), "wb");
  ASSERT_NE(File, nullptr);
  std::fwrite(Out.Image.data(), 1, Out.Image.size(), File);
  std::fclose(File);

  // Nothing installs memory: the current release's foundation asserts that, which the run steps over.
  std::string Options = "--early-volume " + Scratch("boot.fv") + " --continue-after-assertions";
  if (kRelease == "older") {
    Options += " --early-release older --dxe-ipl-stand-in";
  }
  testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, "", Options, Scratch("boot"));
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
  EXPECT_EQ(WEXITSTATUS(Run.Status), 0) << Run.Err << Run.Log;
  const uint64_t Mask = ((~(0x80000000ull - 1)) & ((1ull << HostWidth()) - 1) & ~0xFFFull) | 0x800;
  char Expected[320];
  std::snprintf(Expected, sizeof(Expected),
                "MTRR self-test: supported=1 variable=8 statuses=0,0,%llx deftype=C06 fixed0=606060606060606 "
                "fixed2=0 base0=80000000 mask0=%llX valid=1",
                static_cast<unsigned long long>(0x8000000000000003ull), static_cast<unsigned long long>(Mask));
  EXPECT_NE(Run.Log.find(Expected), std::string::npos) << Expected << Run.Log;
}

}  // namespace
