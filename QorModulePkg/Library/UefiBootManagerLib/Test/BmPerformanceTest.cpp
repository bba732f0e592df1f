// The boot performance table: its layout (static_assert in the library's header), a header-only
// table with the power-management timer's frequency, records named by token, short and
// unfinished measurements left out, the 460-record cap, module names from debug file names, and
// nothing written without "PerfDataMemAddr". The measurements and the counter are this test's.
#include "BmMachine.h"

#include <Library/PerformanceLib.h>
#include <Library/TimerLib.h>

namespace {

struct Measurement {
  const VOID *Handle;
  const CHAR8 *Token;
  UINT64 Start, End;
};
std::vector<Measurement> gMeasurements;
UINT64 gNow = 1000000;

}  // namespace

// The performance service and counter the writer reads (the ACPI power-management timer's range).
UINTN EFIAPI PerfGetMeasurement(UINTN Key, CONST VOID **Handle, CONST CHAR8 **Token, CONST CHAR8 **Module,
                                UINT64 *Start, UINT64 *End) {
  if (Key >= gMeasurements.size()) return 0;
  *Handle = gMeasurements[Key].Handle;
  *Token = gMeasurements[Key].Token;
  *Module = nullptr;
  *Start = gMeasurements[Key].Start;
  *End = gMeasurements[Key].End;
  return Key + 1;
}
UINT64 EFIAPI ReadPerformanceCounter(VOID) { return gNow; }
UINT64 EFIAPI GetPerformanceCounterRange(UINT64 *StartValue, UINT64 *EndValue) {
  *StartValue = 0;
  *EndValue = 0xFFFFFF;
  return 3579545;
}

namespace {

using namespace bmmachine;

class BmPerformanceTest : public BmMachineTest {
 protected:
  EFI_PHYSICAL_ADDRESS Table = 0xFFFFFFFF;
  void SetUp() override {
    BmMachineTest::SetUp();
    BmResetPerformanceTableAddress();
    gMeasurements.clear();
    ASSERT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 4, &Table), EFI_SUCCESS);
    std::memset(reinterpret_cast<void *>(Table), 0xAA, 4 * 4096);
  }
  void TearDown() override {
    gBS->FreePages(Table, 4);
    BmMachineTest::TearDown();
  }
  void Publish() {
    const EFI_GUID Guid = PERFORMANCE_PROTOCOL_GUID;
    SetGlobal(u"PerfDataMemAddr", Bytes(reinterpret_cast<UINT8 *>(&Table), reinterpret_cast<UINT8 *>(&Table) + 8), 7,
              &Guid);
  }
  BOOT_PERFORMANCE_TABLE *Header() { return reinterpret_cast<BOOT_PERFORMANCE_TABLE *>(Table); }
  PERF_ENTRY *Records() { return reinterpret_cast<PERF_ENTRY *>(Table + sizeof(BOOT_PERFORMANCE_TABLE)); }
};

TEST_F(BmPerformanceTest, WithoutTheVariableNothingIsWritten) {
  BmWriteBootPerformanceData(nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Table)[0x66C], 0xAA);
}

TEST_F(BmPerformanceTest, NoMeasurementsGiveAHeaderOnlyTable) {
  Publish();
  BmWriteBootPerformanceData(nullptr, nullptr);
  EXPECT_EQ(Header()->Signature, 0x66726550u);
  EXPECT_EQ(Header()->CpuFreq, 3579u);
  EXPECT_EQ(Header()->BDSRaw, gNow);
  EXPECT_EQ(Header()->Count, 0u);
  EXPECT_EQ(Header()->BootToOs, 0u);
  EXPECT_EQ(Header()->S3EntryNum, 0u) << "the S3 fields are cleared";
}

TEST_F(BmPerformanceTest, FinishedMeasurementsOfAMillisecondOrMoreBecomeRecords) {
  Publish();
  gMeasurements = {
      {nullptr, "PEI", 1, 3579 * 12},                                      // 1: the counter's start
      {nullptr, "Unfinished", 100, 0},
      {nullptr, "Short", 100, 100 + 3578},                                 // under a millisecond
      {nullptr, "AVeryLongTokenNameThatDoesNotFitInto", 0, 3579 * 5},       // cut to 27 characters
      {gImageHandle, "Image", 0, 3579 * 2},                                // named by its module
  };
  BmWriteBootPerformanceData(nullptr, nullptr);
  ASSERT_EQ(Header()->Count, 3u);
  EXPECT_STREQ(Records()[0].Token, "PEI");
  EXPECT_EQ(Records()[0].Duration, 12u);
  EXPECT_STREQ(Records()[1].Token, "AVeryLongTokenNameThatDoesN");
  EXPECT_EQ(Records()[1].Duration, 5u);
  EXPECT_STREQ(Records()[2].Token, " ") << "the firmware's image has no debug file name";
  EXPECT_EQ(Records()[2].Duration, 2u);
}

TEST_F(BmPerformanceTest, AtMost460RecordsFitTheTable) {
  Publish();
  gMeasurements.assign(500, {nullptr, "Step", 0, 3579 * 3});
  BmWriteBootPerformanceData(nullptr, nullptr);
  EXPECT_EQ(Header()->Count, 460u);
  EXPECT_STREQ(Records()[459].Token, "Step");
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Records() + 460)[0], 0xAA) << "nothing beyond the last record";
}

TEST_F(BmPerformanceTest, ModuleNamesAreTheDebugFilesBaseNames) {
  for (auto [Path, Name] : std::vector<std::pair<const char *, const char *>>{
           {"/build/current/QorModulePkg/frontdesk/DEBUG/frontdesk.pdb", "frontdesk"},
           {"C:\\work\\Shell.dll", "Shell"},
           {"plain", "plain"},
           {"dir.v2/name", "name"},
           {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.pdb", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0"}}) {
    CHAR8 Out[PERF_TOKEN_LENGTH];
    BmPdbFileBaseName(Path, Out);
    EXPECT_STREQ(Out, Name) << Path;
  }
}

}  // namespace
