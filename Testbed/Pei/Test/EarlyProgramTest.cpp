// The program's early-phase modes on the real images of one release: the small foundation
// stand-in run in place from a hand-written boot volume (image mode), and the DXE stand-in
// entered with hand-made HOB lists (DXE-core mode), whose verdict reaches the exit status
// through the debug-exit port.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include <PiPei.h>
#include <Testbed/HobDump.h>
#include <TestSupport/ImageRun.h>

#include "TestVolume.h"

namespace {

// Three tests start the program through RunImage and judge it by its exit status, its error text
// and the HOB dump parsed from its log. Their inputs travel as files in the test's temporary
// directory: volumes made with testvolume, or lists that HobList lays out byte by byte. The
// release set at build time picks the folder the real images come from.
const std::string kRelease = QOR_TEST_RELEASE;
const std::string kImages = kRelease == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
constexpr uint64_t kBootVolumeBase = 0x820000;
constexpr uint64_t kHobListAddress = 0x1400000;  // where DXE-core mode places the list

std::string Scratch(const std::string &Name) { return ::testing::TempDir() + Name; }

// ASSERT_NE needs a void function and returns only from this helper, so after a failed open the
// calling test goes on, already marked as failed.
void WriteBytes(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::FILE *Out = std::fopen(Path.c_str(), "wb");
  ASSERT_NE(Out, nullptr);
  std::fwrite(Bytes.data(), 1, Bytes.size(), Out);
  std::fclose(Out);
}

TEST(EarlyProgram, TheFoundationStandInRunsInPlaceFromTheBootVolume) {
  std::vector<uint8_t> Image = testvolume::ReadBytes(kImages + "/TestbedPeiCoreImage.efi");
  ASSERT_FALSE(Image.empty()) << kImages;
  const EFI_GUID Name = {0x52c05b14, 0x0b98, 0x496c, {0xbc, 0x3b, 0x04, 0xb5, 0x02, 0x11, 0xd6, 0x80}};
  qor::fvbuild::Volume Early;
  Early.Label = "early";
  Early.Base = kBootVolumeBase;
  Early.Size = 0x40000;
  Early.Files.push_back(testvolume::MakeFile(Name, EFI_FV_FILETYPE_PEI_CORE, {testvolume::Pe32(Image, "TestbedPeiCoreImage")}));
  std::vector<uint8_t> Volume = testvolume::Build(Early);
  ASSERT_FALSE(Volume.empty());
  WriteBytes(Scratch("early.fv"), Volume);
  std::string Options = "--early-volume " + Scratch("early.fv");
  if (kRelease == "older") {
    Options += " --early-release older --dxe-ipl-stand-in";
  }
  testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, "", Options, Scratch("early"));
  EXPECT_EQ(WEXITSTATUS(Run.Status), 0) << Run.Err << Run.Log;
  EXPECT_NE(Run.Err.find("early phase ended in DXE IPL"), std::string::npos) << Run.Err;
  testbed::HobDump Dump = testbed::ParseHobDump(Run.Log);
  ASSERT_TRUE(Dump.Complete) << Dump.Error << Run.Log;
  EXPECT_TRUE(Dump.Ok) << Run.Log;
  ASSERT_EQ(Dump.Count, 2u);
  EXPECT_EQ(Dump.Lines[0].Kind, "HANDOFF");
  EXPECT_EQ(Dump.Lines[0].Number("bootmode"), 0u);
  // 0x810800 lies in temporary RAM, which SecPpiTest finds at 0x810000, below the boot volume at
  // 0x820000.
  EXPECT_EQ(Dump.Lines[0].Number("membottom"), 0x810800u);
}

TEST(EarlyProgram, AVolumeWithoutTheFoundationIsRefused) {
  qor::fvbuild::Volume Empty;
  Empty.Label = "empty";
  Empty.Base = kBootVolumeBase;
  Empty.Size = 0x10000;
  WriteBytes(Scratch("empty.fv"), testvolume::Build(Empty));
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, "", "--early-volume " + Scratch("empty.fv"), Scratch("empty"));
  EXPECT_EQ(WEXITSTATUS(Run.Status), 1);
  // Type 4 is EFI_FV_FILETYPE_PEI_CORE, the type the first test gives its file; this volume holds
  // no files of its own.
  EXPECT_NE(Run.Err.find("no file of type 4"), std::string::npos) << Run.Err;
}

// A HOB list laid out for kHobListAddress: hand-off, one resource, the given allocations, end.
std::vector<uint8_t> HobList(const std::vector<std::pair<uint64_t, uint64_t>> &Allocations, bool EndHob,
                             uint16_t BadLength = 0) {
  std::vector<uint8_t> List;
  auto Put = [&](const void *Hob, size_t Size) {
    const auto *Bytes = static_cast<const uint8_t *>(Hob);
    List.insert(List.end(), Bytes, Bytes + Size);
  };
  EFI_HOB_HANDOFF_INFO_TABLE HandOff = {};
  HandOff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(HandOff), 0};
  HandOff.Version = 9;
  HandOff.EfiMemoryBottom = kHobListAddress;
  HandOff.EfiMemoryTop = kHobListAddress + 0x100000;
  HandOff.EfiFreeMemoryTop = HandOff.EfiMemoryTop;
  Put(&HandOff, sizeof(HandOff));
  EFI_HOB_RESOURCE_DESCRIPTOR Resource = {};
  Resource.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(Resource), 0};
  Resource.PhysicalStart = 0x2000000;
  Resource.ResourceLength = 0x1000000;
  Put(&Resource, sizeof(Resource));
  for (auto [Base, Length] : Allocations) {
    EFI_HOB_MEMORY_ALLOCATION Hob = {};
    // BadLength changes only the length in the header; the whole 48-byte structure is still
    // appended.
    Hob.Header = {EFI_HOB_TYPE_MEMORY_ALLOCATION, BadLength != 0 ? BadLength : static_cast<uint16_t>(sizeof(Hob)), 0};
    Hob.AllocDescriptor.MemoryBaseAddress = Base;
    Hob.AllocDescriptor.MemoryLength = Length;
    Hob.AllocDescriptor.MemoryType = EfiBootServicesData;
    Put(&Hob, sizeof(Hob));
  }
  // Taken only after the allocations are in, because each insert may move the vector's storage;
  // the Put of the end HOB may move it again, so Written is not used after that.
  auto *Written = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List.data());
  // The size before the end HOB is added gives that HOB's address. With two allocations it is 56 +
  // 48 + 2 * 48 = 200 bytes, so the end HOB is at 0x14000C8 and free memory starts 8 bytes on, at
  // 0x14000D0.
  Written->EfiEndOfHobList = kHobListAddress + List.size();
  Written->EfiFreeMemoryBottom = Written->EfiEndOfHobList + 8;
  // Without an end HOB, an unused one of the same 8 bytes takes its place, so only the type
  // differs.
  EFI_HOB_GENERIC_HEADER End = {static_cast<UINT16>(EndHob ? EFI_HOB_TYPE_END_OF_HOB_LIST : EFI_HOB_TYPE_UNUSED), 8, 0};
  Put(&End, sizeof(End));
  return List;
}

TEST(EarlyProgram, TheDxeStandInChecksItsHobListAndReportsOnTheDebugExitPort) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> List;
    int ExitCode;
    const char *Reason;
  };
  // HOBs count from 0: hand-off, resource, then allocations from 2. In the good list the first
  // allocation ends at 0x2001000, just where the second starts; in the overlapping one it ends at
  // 0x2002000, past that start. With no allocations the unused HOB is number 2, so the end is
  // missed at 3.
  const Case Cases[] = {
      {"a good list", HobList({{0x2000000, 0x1000}, {0x2001000, 0x2000}}, true), 0x21, ""},
      {"a bad length", HobList({{0x2000000, 0x1000}}, true, 44), 0x23, "bad length of HOB 2"},
      {"no end HOB", HobList({}, false), 0x23, "missing end HOB 3"},
      {"overlapping allocations", HobList({{0x2000000, 0x2000}, {0x2001000, 0x1000}}, true), 0x23,
       "overlapping allocations: HOB 2 and 3"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBytes(Scratch("hobs.bin"), C.List);
    testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, kImages + "/DxeStandIn.efi",
                                                            "--hob-list " + Scratch("hobs.bin"), Scratch("dxe"));
    ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
    EXPECT_EQ(WEXITSTATUS(Run.Status), C.ExitCode) << Run.Err << Run.Log;
    testbed::HobDump Dump = testbed::ParseHobDump(Run.Log);
    ASSERT_TRUE(Dump.Complete) << Dump.Error << Run.Log;
    // The verdict in the log and the one in the exit status have to agree.
    EXPECT_EQ(Dump.Ok, C.ExitCode == 0x21);
    EXPECT_EQ(Dump.Reason, C.Reason);
  }
}

}  // namespace
