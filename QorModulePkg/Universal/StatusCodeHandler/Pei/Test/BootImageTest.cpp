// The early phase of one release as real images in the testbed's image mode, from the boot volume
// and the DXE volume its image tree builds (BootVolume<Release>.manifest.in, DxeVolume.manifest)
// into the DXE stand-in image, whose HOB dump (port 0x402) and verdict (the debug-exit port) end
// the run. Current release: earlyloader, signalhub, reportsink and the test module standing in for
// the platform module; the testbed's DXE IPL stand-in loads the DXE stand-in as the loader outside
// the system would. Older release: earlyloader, oldsink, knobseed, the test module and phaselift,
// which reads "MemoryTypeInformation", loads the DXE stand-in and hands off to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <Testbed/HobDump.h>
#include <TestSupport/ImageRun.h>

namespace {

const std::string kRelease = BOOT_RELEASE;
const bool kOlder = kRelease == "older";
constexpr uint64_t kPermanentBase = 0x1200000, kPermanentBaseCurrent = 0x1300000;
constexpr int kDxeStandInPassed = (0x10 << 1) | 1;  // the debug-exit device's code for 0x10
const std::string kDxeCoreFile = "7FC97279-B666-4C4D-ADBF-87A66994C5BB";
const std::string kStackHob = "4ED4BF27-4092-42E9-807D-527B1D00C9BD";
const std::string kVectorHandoffHob = "3CD652B4-6D33-4DCE-89DB-83DF9766FCCA";
const std::string kMemoryTypeVariable = "MemoryTypeInformation-4c19049f-4137-4dd3-9c10-8b97a83ffdfa";

std::string Scratch(const std::string &Name) { return ::testing::TempDir() + "StatusCodeBoot-" + kRelease + "-" + Name; }

// A "MemoryTypeInformation" variable (boot-services code 0x80 pages, then the end entry of type
// 15) in the Name-GUID form the machine's variables start from.
std::string VariablesFolder() {
  std::string Folder = Scratch("variables");
  mkdir(Folder.c_str(), 0755);
  const uint32_t Attributes = 7;  // non-volatile, boot-service and runtime access
  const uint32_t Entries[] = {3, 0x80, 15, 0};
  std::ofstream Out(Folder + "/" + kMemoryTypeVariable, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(&Attributes), 4);
  Out.write(reinterpret_cast<const char *>(Entries), sizeof(Entries));
  return Folder;
}

// The "type:value" records of the dump's status-code log, oldest first.
std::vector<std::string> StatusCodeLog(const testbed::HobDump &Dump) {
  for (const testbed::HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind == "GUID" && std::find(Line.Words.begin(), Line.Words.end(), "status-codes") != Line.Words.end()) {
      std::vector<std::string> Records;
      for (const std::string &Word : Line.Words) {
        if (Word.find(':') != std::string::npos) {
          Records.push_back(Word);
        }
      }
      return Records;
    }
  }
  return {};
}

std::vector<const testbed::HobDumpLine *> Allocations(const testbed::HobDump &Dump, const std::string &Name) {
  std::vector<const testbed::HobDumpLine *> Found;
  for (const testbed::HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind == "ALLOCATION" && Line.Fields.count("name") && Line.Fields.at("name") == Name) {
      Found.push_back(&Line);
    }
  }
  return Found;
}

// The codes of a run, as the memory log lists them: every code reported once the handler was in
// place, that is the end of the handler's own dispatch, then begin and end of each later module
// (the second run of a module from memory reports none); the older release's DXE loader adds its
// hand-off code. The foundation's own start code (0x03020000) comes before any handler exists.
const std::vector<std::string> kExpectedLog =
    kOlder ? std::vector<std::string>{"0x1:0x3020003",                   // oldsink
                                      "0x1:0x3020002", "0x1:0x3020003",  // knobseed
                                      "0x1:0x3020002", "0x1:0x3020003",  // the test module
                                      "0x1:0x3020002", "0x1:0x3020003",  // phaselift, registering
                                      "0x1:0x3021001"}                   // its hand-off, from memory
           : std::vector<std::string>{"0x1:0x3020003",                   // reportsink
                                      "0x1:0x3020002", "0x1:0x3020003"};  // the test module

struct BootRun {
  testbed::test::ProgramRun Program;
  testbed::HobDump Dump;
  std::string Serial;  // what the 16550 at 0x3F8 received
};

// Runs the release's boot volume Volume (in its images folder) with the DXE volume into the DXE
// stand-in, and checks that the stand-in passed the HOB list it got.
BootRun RunBoot(const std::string &Volume) {
  BootRun Run;
  std::string Options = "--early-volume " + testbed::test::ImagePath(kRelease, Volume) + " --dxe-volume " +
                        testbed::test::ImagePath(kRelease, "StatusCodeDxeVolume.fv") + " --efivarfs-import " +
                        VariablesFolder() + " --serial-log " + Scratch(Volume + ".serial");
  Options += kOlder ? " --early-release older" : " --enter-dxe-core";
  std::remove(Scratch(Volume + ".serial").c_str());  // the serial log is appended to
  Run.Program = testbed::test::RunImage(TESTBED_PROGRAM, "", Options, Scratch(Volume));
  Run.Serial = testbed::test::ReadFile(Scratch(Volume + ".serial"));
  const testbed::test::ProgramRun &P = Run.Program;
  EXPECT_TRUE(WIFEXITED(P.Status) && WEXITSTATUS(P.Status) == kDxeStandInPassed) << P.Status << P.Err << P.Log;
  EXPECT_NE(P.Err.find("early phase ended in debug exit"), std::string::npos) << P.Err;
  EXPECT_EQ(P.Log.find("ASSERT"), std::string::npos) << P.Log;
  Run.Dump = testbed::ParseHobDump(P.Log);
  EXPECT_TRUE(Run.Dump.Complete) << Run.Dump.Error << P.Log;
  EXPECT_TRUE(Run.Dump.Ok) << Run.Dump.Reason << P.Log;
  return Run;
}

TEST(StatusCodeBootImage, TheEarlyPhaseReachesTheDxeStandInWithTheStatusCodeLog) {
  BootRun Run = RunBoot("StatusCodeBootVolume.fv");
  const testbed::HobDump &Dump = Run.Dump;
  ASSERT_FALSE(Dump.Lines.empty());
  EXPECT_EQ(Dump.Lines[0].Kind, "HANDOFF");
  EXPECT_EQ(Dump.Lines[0].Number("membottom"), kOlder ? kPermanentBase : kPermanentBaseCurrent) << Run.Program.Log;
  EXPECT_EQ(StatusCodeLog(Dump), kExpectedLog) << Run.Program.Log;
  EXPECT_EQ(Run.Serial, "");  // the serial switch is off in both releases' builds

  if (!kOlder) {
    return;
  }
  // phaselift's hand-off: the DXE stand-in recorded in a module HOB (its size in whole pages),
  // a new 128 KiB stack in the stack HOB whose old range stays as boot-services data, the
  // variable's memory-type information and SEC's vector hand-off table.
  const testbed::HobDumpLine *Module = nullptr;
  for (const testbed::HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind == "ALLOCATION" && Line.Fields.count("module") && Line.Fields.at("module") == kDxeCoreFile) {
      Module = &Line;
    }
  }
  ASSERT_NE(Module, nullptr) << Run.Program.Log;
  const uint64_t ModuleBase = Module->Number("base").value_or(0), ModuleLength = Module->Number("length").value_or(0);
  EXPECT_EQ(ModuleLength % 0x1000, 0u);
  EXPECT_GT(ModuleLength, 0u);
  EXPECT_GT(ModuleBase, kPermanentBase);
  EXPECT_GT(Module->Number("entry").value_or(0), ModuleBase);
  EXPECT_LT(Module->Number("entry").value_or(0), ModuleBase + ModuleLength);
  std::vector<const testbed::HobDumpLine *> Stacks = Allocations(Dump, kStackHob);
  ASSERT_EQ(Stacks.size(), 1u) << Run.Program.Log;
  EXPECT_EQ(Stacks[0]->Number("length"), 0x20000u);
  EXPECT_GT(Stacks[0]->Number("base").value_or(0), kPermanentBase);
  // The foundation's stack at the bottom of permanent memory, kept as boot-services data.
  bool OldStack = false;
  for (const testbed::HobDumpLine *Line : Allocations(Dump, "00000000-0000-0000-0000-000000000000")) {
    OldStack = OldStack || (Line->Number("base") == kPermanentBase && Line->Number("length") == 0x20000u &&
                            Line->Number("type") == 4u);
  }
  EXPECT_TRUE(OldStack) << Run.Program.Log;
  const testbed::HobDumpLine *MemoryTypes = nullptr;
  bool Vectors = false;
  for (const testbed::HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind == "GUID" && !Line.Words.empty() && Line.Words[0] == "memory-types") {
      MemoryTypes = &Line;
    }
    Vectors = Vectors || (Line.Kind == "GUID" && Line.Fields.count("guid") && Line.Fields.at("guid") == kVectorHandoffHob);
  }
  ASSERT_NE(MemoryTypes, nullptr) << Run.Program.Log;
  EXPECT_EQ(MemoryTypes->Words, (std::vector<std::string>{"memory-types", "3:0x80", "15:0x0"}));
  EXPECT_TRUE(Vectors) << Run.Program.Log;
}

// With the serial switch on, each code the memory log holds is also a line on the 16550.
TEST(StatusCodeBootImage, WithTheSerialSwitchOnEveryCodeIsALineOnTheSerialPort) {
  BootRun Run = RunBoot("StatusCodeSerialBootVolume.fv");
  EXPECT_EQ(StatusCodeLog(Run.Dump), kExpectedLog) << Run.Program.Log;
  std::string Lines;
  for (const std::string &Record : kExpectedLog) {
    char Line[64];
    unsigned long Value = std::stoul(Record.substr(Record.find(':') + 1), nullptr, 16);
    std::snprintf(Line, sizeof(Line), "PROGRESS CODE: V%08lx I0\r\n", Value);  // the print engine's line end
    Lines += Line;
  }
  EXPECT_EQ(Run.Serial, Lines);
}

// The loader outside the system (the testbed's DXE IPL stand-in) finds no DXE foundation when
// no DXE volume is given, and stops as a loader would. (The foundation asserts that the volume
// the test module announces is not one: the run steps over that.)
TEST(StatusCodeBootImage, WithoutADxeVolumeTheCurrentReleasesLoaderStops) {
  if (kOlder) {
    return;  // the older release's loader is phaselift (its own tests cover the missing file)
  }
  std::string Options = "--early-volume " + testbed::test::ImagePath(kRelease, "StatusCodeBootVolume.fv") +
                        " --enter-dxe-core --continue-after-assertions";
  testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, "", Options, Scratch("no-dxe"));
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
  EXPECT_EQ(WEXITSTATUS(Run.Status), 1) << Run.Err;
  EXPECT_NE(Run.Err.find("early phase ended in dead loop: DXE IPL stand-in: no volume holds a DXE foundation"),
            std::string::npos)
      << Run.Err;
  EXPECT_EQ(Run.Log.find("HOBDUMP BEGIN"), std::string::npos) << Run.Log;
}

}  // namespace
