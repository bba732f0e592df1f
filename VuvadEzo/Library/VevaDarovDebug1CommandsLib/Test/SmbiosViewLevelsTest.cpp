// smbiosview's displays at the levels the command itself never passes (SHOW_NONE, SHOW_OUTLINE,
// SHOW_NORMAL: titles alone, raw values), natively over the testbed with the library's string
// package and the shell library's fake shell catching the output: the entry points, the
// statistics and every structure type of a 2.8 and a 3.1 table with an event log, as whole
// transcripts (SmbiosViewTranscripts/level-N-<release>.txt; QOR_UPDATE_TRANSCRIPTS=1 rewrites
// them).
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>
#include <TestSupport/Transcript.h>

#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../Debug1Commands.h"
#include "../SmbiosView/SmbiosView.h"
#include "SmbiosFixture.h"

namespace {

using namespace smbios_fixture;

// Carries the same value as mDebug1HiiGuid in the library, because the fixture adds the string
// package itself instead of going through Debug1CommandsInit.
EFI_GUID kPackageGuid = {0x25f200aa, 0xd3cb, 0x470a, {0xbf, 0x51, 0xe7, 0xd1, 0x62, 0xd2, 0x2e, 0x6f}};

// Goes into both the dump names and the transcript names, so test builds for different releases
// keep separate files.
const std::string kRelease = QOR_TEST_RELEASE;
const std::string kTranscripts = std::string(DEBUG1_SOURCE_DIR) + "/Test/SmbiosViewTranscripts/";

// A dump whose type 15 log area follows the table.
std::string WithLog(bool Three, uint8_t Major, uint8_t Minor) {
  // The type 15 structure holds the position of the log, and that position depends on the size of
  // the whole table, so the table is built twice. The first pass only measures it.
  std::string Log = SampleLogArea();
  std::vector<Structure> All = EveryType();
  std::string Table = TableBytes(All);
  // The table starts at 0x20 of the dump and the log comes right after it: a table of 0x500 bytes
  // puts the log at 0x520. This holds as long as the new type 15 structure takes as many bytes as
  // the one it replaces.
  All[15] = EveryType(static_cast<uint32_t>(0x20 + Table.size()), static_cast<uint16_t>(Log.size()))[15];
  return Three ? Dump3(Major, Minor, TableBytes(All), -1, Log)
               : Dump2(Major, Minor, TableBytes(All), static_cast<uint16_t>(All.size()), -1, Log);
}

// Each test runs on a machine started with both dumps. ShowAt does the work for one level, and the
// tables and statistics it leaves open are released in TearDown.
class SmbiosViewLevelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    std::string Base = testing::TempDir() + "smbios-levels-" + kRelease;
    for (bool Three : {false, true}) {
      std::string Path = Base + (Three ? "-3.bin" : "-2.bin");
      // The stream is a temporary that closes at the end of this statement, so the dump is
      // complete on disk before the machine starts.
      std::ofstream(Path, std::ios::binary | std::ios::trunc) << (Three ? WithLog(true, 3, 1) : WithLog(false, 2, 8));
      Config.SmbiosFiles.push_back(Path);
    }
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config,
        {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor, UefiHiiServicesLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    Shell.Redirected = true;
    // The displays take their titles from the strings behind this handle, so it has to be set
    // before the first ShowAt.
    gDebug1HiiHandle = HiiAddPackageList(&kPackageGuid, gImageHandle, Debug1CommandsStrings, nullptr);
    ASSERT_NE(gDebug1HiiHandle, nullptr);
  }
  void TearDown() override {
    SmbiosStatsFree();
    SmbiosTableClose();
    Smbios3TableClose();
    gDebug1HiiHandle = nullptr;
  }

  // Everything the displays print at Level, for both tables.
  std::string ShowAt(UINT8 Level) {
    // Drops what an earlier level printed, since one test calls ShowAt several times on the same
    // shell.
    Shell.Output = {};
    // The tables are opened before their statistics are built. From the second level on, these
    // calls meet tables that are already open and must still succeed.
    EXPECT_EQ(SmbiosTableOpen(), EFI_SUCCESS);
    EXPECT_EQ(Smbios3TableOpen(), EFI_SUCCESS);
    EXPECT_EQ(SmbiosStatsBuild(), EFI_SUCCESS);
    EXPECT_EQ(Smbios3StatsBuild(), EFI_SUCCESS);
    SMBIOS_TABLE_ENTRY_POINT *EntryPoint = nullptr;
    SmbiosEntryPointGet(&EntryPoint);
    // The version is set by hand here because the show functions are called directly. It must
    // match the table shown next, so it changes from 2.8 to 3.1 between the two halves.
    gSmbiosViewMajor = EntryPoint->MajorVersion;
    gSmbiosViewMinor = EntryPoint->MinorVersion;
    SmbiosStatsShow(Level);
    ShowStructures(SmbiosStructureByHandle, Level);
    SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint3 = nullptr;
    Smbios3EntryPointGet(&EntryPoint3);
    gSmbiosViewMajor = EntryPoint3->MajorVersion;
    gSmbiosViewMinor = EntryPoint3->MinorVersion;
    Smbios3StatsShow(Level);
    ShowStructures(Smbios3StructureByHandle, Level);
    std::string Text = testbed::test::UnixLineEnds(Shell.OutputText());
    // Addresses can differ from run to run, so they are masked before the comparison. $1 keeps the
    // label and its spaces: "Table Address: 0x7F001000" becomes "Table Address: <address>".
    Text = std::regex_replace(Text, std::regex("(Table Address: +)0x[0-9A-Fa-f]+"), "$1<address>");
    return std::regex_replace(Text, std::regex("(AccessMethodAddress: )0x[0-9A-Fa-f]+"), "$1<address>");
  }

  static void ShowStructures(UINT8 (*ByHandle)(UINT16 *, UINT8 **, UINT16 *), UINT8 Level) {
    // 0xFFFF is both the start and the end mark. The first call, without output pointers, turns it
    // into the first handle; each later call fetches the structure of Handle and moves Handle on
    // to the next one.
    UINT16 Handle = 0xFFFF;
    ByHandle(&Handle, nullptr, nullptr);
    while (Handle != 0xFFFF) {
      UINT8 *Buffer = nullptr;
      UINT16 Length = 0;
      // A failed fetch ends the walk without a test failure of its own; the structures left out
      // then show up as a difference from the transcript.
      if (ByHandle(&Handle, &Buffer, &Length) != 0) break;
      EXPECT_EQ(SmbiosStructureShow(Buffer, Level), EFI_SUCCESS);
    }
  }

  shelllib::test::FakeShell Shell;
};

TEST_F(SmbiosViewLevelsTest, TitlesAndRawValues) {
  for (UINT8 Level : {SHOW_NONE, SHOW_OUTLINE, SHOW_NORMAL}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    std::string Got = ShowAt(Level);
    std::string Path = kTranscripts + "level-" + std::to_string(Level) + "-" + kRelease + ".txt";
    // In update mode the output becomes the new transcript and nothing is compared, so such a run
    // says nothing about correctness.
    if (std::getenv("QOR_UPDATE_TRANSCRIPTS") != nullptr) {
      std::ofstream(Path, std::ios::binary | std::ios::trunc) << Got;
      continue;
    }
    std::ifstream File(Path, std::ios::binary);
    // A transcript that can't be read ends the whole test here, so the levels after it are not
    // run.
    ASSERT_TRUE(File.good()) << "no transcript " << Path;
    std::stringstream Want;
    Want << File.rdbuf();
    EXPECT_TRANSCRIPT(Want.str(), Got);
  }
}

}  // namespace
