// The boot performance table: its layout (static_assert in the library's header), a header-only
// table with the power-management timer's frequency, records named by token, short and
// unfinished measurements left out, the 460-record cap, module names from debug file names, and
// nothing written without "PerfDataMemAddr". The measurements and the counter are this test's.
#include "BmMachine.h"

#include <Guid/EventGroup.h>
#include <Library/PerformanceLib.h>
#include <Library/TimerLib.h>

namespace {

// Start and End are raw counter ticks, not time units. An End of zero stands for a measurement
// that has not finished.
struct Measurement {
  const VOID *Handle;
  const CHAR8 *Token;
  UINT64 Start, End;
};
std::vector<Measurement> gMeasurements;
// The counter stands still during a test, so the raw value stored in the table can be compared
// exactly.
UINT64 gNow = 1000000;
VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

}  // namespace

// The performance service and counter the writer reads (the ACPI power-management timer's range).
UINTN EFIAPI PerfGetMeasurement(UINTN Key, CONST VOID **Handle, CONST CHAR8 **Token, CONST CHAR8 **Module,
                                UINT64 *Start, UINT64 *End) {
  // Key works as an iterator: 0 asks for the first entry and a return of 0 ends the walk. With two
  // entries, keys 0 and 1 return 1 and 2, and key 2 returns 0 with the output arguments untouched.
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
  // In ticks per second. Divided by 1000 it gives 3579 ticks per millisecond, the CpuFreq the
  // tests expect and the unit in which they write their measurements.
  return 3579545;
}

namespace {

using namespace bmmachine;

class BmPerformanceTest : public BmMachineTest {
 protected:
  // For AllocateMaxAddress this is an input as well as an output: it enters as the highest usable
  // address, just under 4 GiB, and comes back as the address of the pages.
  EFI_PHYSICAL_ADDRESS Table = 0xFFFFFFFF;
  void Configure(testbed::MachineConfig &Config) override { Config.VariableLock = true; }
  void SetUp() override {
    BmMachineTest::SetUp();
    BmResetPerformanceTableAddress();
    gMeasurements.clear();
    ASSERT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 4, &Table), EFI_SUCCESS);
    // The fill makes untouched memory recognisable. A zero found later must have been written, and
    // a remaining 0xAA shows that the writer stopped before it.
    std::memset(reinterpret_cast<void *>(Table), 0xAA, 4 * 4096);
  }
  void TearDown() override {
    gBS->FreePages(Table, 4);
    BmMachineTest::TearDown();
  }
  void Publish() {
    const EFI_GUID Guid = PERFORMANCE_PROTOCOL_GUID;
    // The variable's value is the 8-byte address of the table, not the table itself, and it lives
    // under the performance protocol's GUID rather than the global one.
    SetGlobal(u"PerfDataMemAddr", Bytes(reinterpret_cast<UINT8 *>(&Table), reinterpret_cast<UINT8 *>(&Table) + 8), 7,
              &Guid);
  }
  BOOT_PERFORMANCE_TABLE *Header() { return reinterpret_cast<BOOT_PERFORMANCE_TABLE *>(Table); }
  PERF_ENTRY *Records() { return reinterpret_cast<PERF_ENTRY *>(Table + sizeof(BOOT_PERFORMANCE_TABLE)); }
};

// The pages exist here, but Publish is not called, so the writer has no address to write to.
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
  // Ticks are divided by 3579 and the remainder dropped. "PEI" lasts 12 ms only because its start
  // of 1 counts as 0: the plain difference, 42947, would give 11. "Short" has 3578 ticks, which
  // comes to 0 ms, and is left out.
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
  // This is the fourth measurement but the second record: entries left out leave no gap in the
  // table.
  EXPECT_STREQ(Records()[1].Token, "AVeryLongTokenNameThatDoesN");
  EXPECT_EQ(Records()[1].Duration, 5u);
  // A measurement with an image handle takes its name from the module, so the token "Image" does
  // not appear. Without a name to use, the record holds a single space.
  EXPECT_STREQ(Records()[2].Token, " ") << "the firmware's image has no debug file name";
  EXPECT_EQ(Records()[2].Duration, 2u);
}

TEST_F(BmPerformanceTest, AtMost460RecordsFitTheTable) {
  Publish();
  // Forty more than fit, each 3 ms long, so none is dropped for being too short and the cap alone
  // limits the count.
  gMeasurements.assign(500, {nullptr, "Step", 0, 3579 * 3});
  BmWriteBootPerformanceData(nullptr, nullptr);
  EXPECT_EQ(Header()->Count, 460u);
  EXPECT_STREQ(Records()[459].Token, "Step");
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Records() + 460)[0], 0xAA) << "nothing beyond the last record";
}

// The older boot-device selection's allocation: reserved pages below 4 GiB, their address in the
// locked variable, which the writer then finds and fills.
TEST_F(BmPerformanceTest, TheAllocationPublishesALockedAddressTheWriterUses) {
  BmAllocateBootPerformanceTable();
  const EFI_GUID Guid = PERFORMANCE_PROTOCOL_GUID;
  Bytes Address;
  UINT32 Attributes = 0;
  ASSERT_TRUE(GetVariable(u"PerfDataMemAddr", Address, &Guid, &Attributes));
  ASSERT_EQ(Address.size(), 8u);
  EXPECT_EQ(Attributes, 7u);
  UINT64 Allocated = 0;
  std::memcpy(&Allocated, Address.data(), 8);
  EXPECT_NE(Allocated, 0u);
  // Compares the last byte, not the end address, so a table that ends exactly at 4 GiB passes:
  // 0xFFFFC000 + 0x4000 - 1 is 0xFFFFFFFF.
  EXPECT_LE(Allocated + 4 * 4096 - 1, 0xFFFFFFFFu) << "below 4 GiB";
  EXPECT_EQ(Allocated % 4096, 0u);
  UINTN MapSize = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  gBS->GetMemoryMap(&MapSize, nullptr, &Key, &DescriptorSize, &Version);
  // The first call only reports the sizes. Room for eight more descriptors lets the second call
  // succeed if the map has grown in between.
  std::vector<UINT8> Map(MapSize + 8 * DescriptorSize);
  MapSize = Map.size();
  ASSERT_EQ(gBS->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                              &Version),
            EFI_SUCCESS);
  bool Reserved = false;
  // Steps by the DescriptorSize the firmware reports, because UEFI allows descriptors larger than
  // the structure declared in the header.
  for (UINTN At = 0; At + DescriptorSize <= MapSize; At += DescriptorSize) {
    auto *D = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data() + At);
    // Both ends are tested against the same descriptor, so all four pages must lie inside one
    // reserved range.
    Reserved |= D->Type == EfiReservedMemoryType && D->PhysicalStart <= Allocated &&
                Allocated + 4 * 4096 <= D->PhysicalStart + D->NumberOfPages * 4096;
  }
  EXPECT_TRUE(Reserved) << "the table's pages are reserved memory";

  EFI_EVENT Event = nullptr;
  // Signalling one event of the group signals the whole group, which is how the test announces the
  // end of DXE. This event type needs a notify function, hence the empty one.
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr,
                               &gEfiEndOfDxeEventGroupGuid, &Event),
            EFI_SUCCESS);
  gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
  UINT64 Other = 0x1000;
  // Attributes and size match the existing variable, so the refusal comes from the lock and not
  // from a mismatch.
  EXPECT_EQ(gRT->SetVariable((CHAR16 *)u"PerfDataMemAddr", const_cast<EFI_GUID *>(&Guid), 7, 8, &Other),
            EFI_WRITE_PROTECTED)
      << "locked";

  BmWriteBootPerformanceData(nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<BOOT_PERFORMANCE_TABLE *>(Allocated)->Signature, 0x66726550u);
}

// The name runs from the last slash of either kind to the extension. The dot in "dir.v2/name" lies
// before the last slash and must not cut anything. The 36-character name is cut to 27, which
// leaves room for the terminator.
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
