// The resume times in the boot performance table, in a build with performance measurement on:
// the time since the counter's start value and the early phase's measurements of more than a
// millisecond appended to the table "PerfDataMemAddr" names; the two messages when the variable
// or the table's signature is missing. The measurements come from this test's own
// PerfGetMeasurement, which stands in for the performance library.
#include <Guid/Performance.h>
#include <Library/PerformanceLib.h>
#include <Testbed/PmTimer.h>

#include "ResumeRoundTrip.h"

using namespace wakepathtest;

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **);

namespace {

constexpr uint64_t kTable = 0x8500000;
constexpr uint64_t kTicksPerMillisecond = 3579;  // the PM timer's 3,579,545 Hz

struct Measurement {
  const void *Handle;
  const char *Token;
  uint64_t Start, End;
};
const Measurement kMeasurements[] = {
    {reinterpret_cast<const void *>(0x820000), "PEIM", 100, 100 + 5 * kTicksPerMillisecond},
    {nullptr, "DxeIpl", 0, kTicksPerMillisecond / 2},  // half a millisecond: overwritten
    {nullptr, "S3ResumeLongTokenNameThatIsCutShort", 10, 10 + 3 * kTicksPerMillisecond},
};

}  // namespace

// The measurements after LogEntryKey (keys 1..n); 0 at the end.
UINTN EFIAPI PerfGetMeasurement(UINTN LogEntryKey, CONST VOID **Handle, CONST CHAR8 **Token, CONST CHAR8 **Module,
                                UINT64 *StartTimeStamp, UINT64 *EndTimeStamp) {
  if (LogEntryKey >= ARRAY_SIZE(kMeasurements)) return 0;
  const Measurement &M = kMeasurements[LogEntryKey];
  *Handle = M.Handle;
  *Token = M.Token;
  *Module = nullptr;
  *StartTimeStamp = M.Start;
  *EndTimeStamp = M.End;
  return LogEntryKey + 1;
}

namespace {

class S3Performance : public ResumeRoundTrip {
 protected:
  void SetTableVariable(bool Present) {
    EFI_RUNTIME_SERVICES *Rt = testbed::RuntimeServices();
    UINT64 Address = kTable;
    Rt->SetVariable(const_cast<CHAR16 *>(u"PerfDataMemAddr"), &gPerformanceProtocolGuid,
                    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE,
                    Present ? sizeof(Address) : 0, &Address);
  }
  BOOT_PERFORMANCE_TABLE *Table() { return At<BOOT_PERFORMANCE_TABLE>(kTable); }
};

TEST_F(S3Performance, ResumeTimesAreAppendedToTheBootPerformanceTable) {
  SetTableVariable(true);
  Adjust = [this] {
    std::memset(Table(), 0xEE, sizeof(BOOT_PERFORMANCE_TABLE));
    Table()->Signature = PERFORMANCE_SIGNATURE;
    ASSERT_EQ(AcpiTimerLibConstructor(nullptr, nullptr), EFI_SUCCESS);  // the power-management block on
    testbed::devices::SetPmTimerStep(1);
    testbed::devices::SetPmTimerCount(0x1000);
  };
  pei::RunEnd End = Resume(FacsForm::Vector32Only);
  ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text;
  // The stepped counter: a few reads past where the test put it.
  EXPECT_GE(Table()->S3Resume, 0x1000u);
  EXPECT_LT(Table()->S3Resume, 0x1010u);
  testbed::devices::SetPmTimerStep(0);
  ASSERT_EQ(Table()->S3EntryNum, 2u);
  EXPECT_EQ(Table()->S3Entry[0].Duration, 5u);
  EXPECT_EQ(std::string(Table()->S3Entry[0].Token, 2), "0x");
  EXPECT_NE(std::string(Table()->S3Entry[0].Token).find("820000"), std::string::npos) << Table()->S3Entry[0].Token;
  EXPECT_EQ(Table()->S3Entry[1].Duration, 3u);
  EXPECT_EQ(std::string(Table()->S3Entry[1].Token), std::string(kMeasurements[2].Token, PERF_TOKEN_LENGTH - 1));
  EXPECT_EQ(Table()->S3Entry[2].Duration, 0xEEEEEEEEu);  // nothing past the entries written
  EXPECT_EQ(Table()->CpuFreq, 0xEEEEEEEEEEEEEEEEull);
  SetTableVariable(false);
}

TEST_F(S3Performance, MissingVariableOrSignatureLeavesTheTableAlone) {
  struct Case {
    const char *Name;
    bool Variable;
    const char *Message;
  };
  const Case Cases[] = {
      {"no variable", false, "Fail to retrieve variable to log S3 performance data \r\n"},
      {"no signature", true, "Performance data in ACPI memory get corrupted! \r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SetTableVariable(C.Variable);
    Adjust = [this] { std::memset(Table(), 0xEE, sizeof(BOOT_PERFORMANCE_TABLE)); };
    pei::RunEnd End = Resume(FacsForm::Vector32Only);
    ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text;
    EXPECT_EQ(Table()->S3EntryNum, 0xEEEEEEEEu);
    EXPECT_EQ(Table()->S3Resume, 0xEEEEEEEEEEEEEEEEull);
    if (!QOR_RELEASE_OLDER) {
      EXPECT_NE(dev::DebugPortText().find(C.Message), std::string::npos) << dev::DebugPortText();
    }
  }
  SetTableVariable(false);
}

}  // namespace
