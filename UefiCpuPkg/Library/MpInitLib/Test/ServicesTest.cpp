// The services on four processors natively: the refusals, single-thread order against parallel,
// a time-out with its list of failed APs, enabling and disabling, WhoAmI, and switching the BSP.
#include <algorithm>
#include <atomic>

#include <Library/LocalApicLib.h>
#include <Library/MemoryAllocationLib.h>

#include "MpTestMachine.h"

namespace {

using namespace mptest;

// Each test starts with four processors whose APIC ids equal their numbers, 0 to 3, with the
// test's own thread on processor 0 as the BSP. The memory HOB and the processors must be in place
// before Start, which counts the processors and waits until the APs are parked.
class MpServices : public MpMachine {
 protected:
  void SetUp() override {
    MpMachine::SetUp();
    LowMemory();
    Processors({{0}, {1}, {2}, {3}});
    Data = Start();
    ASSERT_NE(Data, nullptr);
    ASSERT_EQ(Data->CpuCount, 4u);
  }
  // Read again after each service call, so it shows the BSP number and the AP states that the
  // service left behind.
  CPU_MP_DATA *Data = nullptr;
};

RunLog *gLog = nullptr;
// Must be 0 before each run of Rendezvous: a count of 3 left from an earlier run would let the
// first AP through without waiting.
std::atomic<int> gArrived{0};
// Stays false throughout these tests, so processor 2 leaves StuckOnTwo only by being reset.
std::atomic<bool> gRelease{false};

VOID EFIAPI NoteWhere(VOID *Argument) {
  // 99 is no processor's number here, so a failed lookup shows up in the log as a mismatch.
  UINTN Number = 99;
  GetCallingProcessorNumber(&Number);
  static_cast<RunLog *>(Argument)->Note(Number);
}

// Returns only once all three APs are inside: proof that they run at the same time.
VOID EFIAPI Rendezvous(VOID *Argument) {
  gArrived++;
  // Under a one-at-a-time start the first AP would spin here with the count at 1, so the caller
  // needs a time-out to turn that into a failure.
  while (gArrived < 3) {
    CpuPause();
  }
  NoteWhere(Argument);
}

// Never ends on the processor with APIC id 2 (until INIT takes it).
VOID EFIAPI StuckOnTwo(VOID *Argument) {
  // Asks the local APIC, not the services; in this fixture APIC id 2 is also processor number 2.
  if (GetApicId() == 2) {
    while (!gRelease) {
      CpuPause();
    }
  }
}

TEST_F(MpServices, RefusalsOfTheStartServices) {
  // These calls come from the BSP, so each refusal is due to its argument: no procedure, the BSP
  // as its own target, or number 9 where the last one is 3.
  EXPECT_EQ(StartupAllApsWorker(nullptr, FALSE, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StartupThisApWorker(NoteWhere, Data->BspNumber, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StartupThisApWorker(nullptr, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StartupThisApWorker(NoteWhere, 9, nullptr, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(SwitchBspWorker(9, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(SwitchBspWorker(Data->BspNumber, TRUE), EFI_INVALID_PARAMETER);
  // Called on an AP, every service but WhoAmI refuses.
  dev::AsProcessor(1, [] {
    UINTN Total, Enabled, Number = 0;
    // The arguments are otherwise acceptable (a procedure is given, and processor 2 exists and is
    // not the caller), so the device error can only come from calling on an AP.
    EXPECT_EQ(StartupAllApsWorker(NoteWhere, FALSE, nullptr, 0, nullptr, nullptr), EFI_DEVICE_ERROR);
    EXPECT_EQ(StartupThisApWorker(NoteWhere, 2, nullptr, 0, nullptr, nullptr), EFI_DEVICE_ERROR);
    EXPECT_EQ(GetNumberOfProcessors(&Total, &Enabled), EFI_DEVICE_ERROR);
    EXPECT_EQ(EnableDisableApWorker(2, FALSE, nullptr), EFI_DEVICE_ERROR);
    EXPECT_EQ(SwitchBspWorker(2, TRUE), EFI_DEVICE_ERROR);
    EXPECT_EQ(GetCallingProcessorNumber(&Number), EFI_SUCCESS);
    EXPECT_EQ(Number, 1u);
  });
  EFI_PROCESSOR_INFORMATION Info;
  EXPECT_EQ(GetProcessorInfo(0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // With four processors, 4 is the first number past the end.
  EXPECT_EQ(GetProcessorInfo(4, &Info, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(GetNumberOfProcessors(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetCallingProcessorNumber(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MpServices, SingleThreadRunsTheApsInOrderAndParallelTogether) {
  RunLog Log;
  gLog = &Log;
  // The log is compared unsorted, so the result shows the order of the runs and not just which APs
  // ran.
  ASSERT_EQ(StartupAllApsWorker(NoteWhere, TRUE, nullptr, 0, &Log, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log.Numbers, (std::vector<UINTN>{1, 2, 3}));
  RunLog Together;
  gArrived = 0;
  // The limit of 5000000 microseconds makes a serial start fail with a time-out instead of hanging
  // the test.
  ASSERT_EQ(StartupAllApsWorker(Rendezvous, FALSE, nullptr, 5000000, &Together, nullptr), EFI_SUCCESS);
  // The APs leave the rendezvous together and take the log's lock in any order, so only the set of
  // numbers can be compared.
  std::sort(Together.Numbers.begin(), Together.Numbers.end());
  EXPECT_EQ(Together.Numbers, (std::vector<UINTN>{1, 2, 3}));
  // One AP; the wake-up buffer put back after each call.
  RunLog One;
  BOOLEAN Finished = FALSE;
  ASSERT_EQ(StartupThisApWorker(NoteWhere, 2, nullptr, 0, &One, &Finished), EFI_SUCCESS);
  EXPECT_TRUE(Finished);
  EXPECT_EQ(One.Numbers, (std::vector<UINTN>{2}));
  // Starts at 1 because processor 0 is the BSP.
  for (unsigned Index = 1; Index < 4; Index++) {
    EXPECT_EQ(Data->CpuData[Index].State, (UINT32)CpuStateIdle);
  }
}

TEST_F(MpServices, ATimeOutListsTheUnfinishedApsAndLeavesThemIdle) {
  gRelease = false;
  UINTN *Failed = nullptr;
  // Processors 1 and 3 return at once and processor 2 spins past the 50000 microseconds, so the
  // list holds 2 and then the end mark.
  EXPECT_EQ(StartupAllApsWorker(StuckOnTwo, FALSE, nullptr, 50000, nullptr, &Failed), EFI_TIMEOUT);
  ASSERT_NE(Failed, nullptr);
  EXPECT_EQ(Failed[0], 2u);
  EXPECT_EQ(Failed[1], (UINTN)END_OF_CPU_LIST);
  // The service allocates the list and the caller has to free it.
  FreePoolBuffer(Failed);
  EXPECT_EQ(Data->CpuData[2].State, (UINT32)CpuStateIdle);
  // The AP was reset through INIT-SIPI-SIPI and serves again.
  EXPECT_TRUE(dev::WaitProcessorsParked());
  RunLog Log;
  EXPECT_EQ(StartupThisApWorker(NoteWhere, 2, nullptr, 0, &Log, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log.Numbers, (std::vector<UINTN>{2}));
  // StartupThisAP's time-out likewise.
  BOOLEAN Finished = TRUE;
  // Finished starts as TRUE, so the FALSE checked below must have been written by the call.
  EXPECT_EQ(StartupThisApWorker(StuckOnTwo, 2, nullptr, 50000, nullptr, &Finished), EFI_TIMEOUT);
  EXPECT_FALSE(Finished);
  EXPECT_EQ(Data->CpuData[2].State, (UINT32)CpuStateIdle);
}

TEST_F(MpServices, DisabledApsSitOutAndWhoAmIAnswersEverywhere) {
  // A health flag without the healthy bit, used when processor 1 is enabled again.
  UINT32 Unhealthy = 0;
  ASSERT_EQ(EnableDisableApWorker(1, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(EnableDisableApWorker(Data->BspNumber, FALSE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EnableDisableApWorker(7, FALSE, nullptr), EFI_NOT_FOUND);
  UINTN Total = 0, Enabled = 0;
  ASSERT_EQ(GetNumberOfProcessors(&Total, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Total, 4u);
  // The BSP counts as enabled too: processors 0, 2 and 3.
  EXPECT_EQ(Enabled, 3u);
  EFI_PROCESSOR_INFORMATION Info;
  ASSERT_EQ(GetProcessorInfo(1, &Info, nullptr), EFI_SUCCESS);
  // A null health flag left the health bit as it was; only the enabled bit went away.
  EXPECT_EQ(Info.StatusFlag, (UINT32)PROCESSOR_HEALTH_STATUS_BIT);
  ASSERT_EQ(GetProcessorInfo(0, &Info, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Info.StatusFlag, (UINT32)(PROCESSOR_AS_BSP_BIT | PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT));
  EXPECT_EQ(Info.ProcessorId, 0u);
  RunLog Log;
  ASSERT_EQ(StartupAllApsWorker(NoteWhere, TRUE, nullptr, 0, &Log, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log.Numbers, (std::vector<UINTN>{2, 3}));
  // A disabled AP is refused as an invalid parameter, while a number that does not exist gives
  // EFI_NOT_FOUND.
  EXPECT_EQ(StartupThisApWorker(NoteWhere, 1, nullptr, 0, &Log, nullptr), EFI_INVALID_PARAMETER);
  // Enabled again, with a health flag that says it is not healthy.
  ASSERT_EQ(EnableDisableApWorker(1, TRUE, &Unhealthy), EFI_SUCCESS);
  ASSERT_EQ(GetProcessorInfo(1, &Info, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Info.StatusFlag, (UINT32)PROCESSOR_ENABLED_BIT);
  RunLog Again;
  ASSERT_EQ(StartupAllApsWorker(NoteWhere, TRUE, nullptr, 0, &Again, nullptr), EFI_SUCCESS);
  // Processor 1 runs again although its health bit is clear: being enabled decides, not health.
  EXPECT_EQ(Again.Numbers, (std::vector<UINTN>{1, 2, 3}));
  UINTN Me = 9;
  EXPECT_EQ(GetCallingProcessorNumber(&Me), EFI_SUCCESS);
  EXPECT_EQ(Me, 0u);
}

TEST_F(MpServices, SwitchingTheBspMovesItsBitAndLeavesTheOldOneIdleOrDisabled) {
  // TRUE keeps the old BSP enabled, so it becomes an idle AP; FALSE in the second switch leaves it
  // disabled.
  ASSERT_EQ(SwitchBspWorker(3, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Data->BspNumber, 3u);
  EXPECT_EQ(dev::CurrentProcessor(), 3u);  // this thread goes on as processor 3
  // Bit 8 of the APIC base register marks the BSP; it must be set on the new one and clear on the
  // old one.
  EXPECT_EQ(dev::LocalApic(3).BaseMsr & 0x100, 0x100u);
  EXPECT_EQ(dev::LocalApic(0).BaseMsr & 0x100, 0u);
  EXPECT_EQ(Data->CpuData[0].State, (UINT32)CpuStateIdle);
  UINTN Me = 9;
  EXPECT_EQ(GetCallingProcessorNumber(&Me), EFI_SUCCESS);
  EXPECT_EQ(Me, 3u);
  // The old BSP serves as an AP.
  EXPECT_TRUE(dev::WaitProcessorsParked());
  RunLog Log;
  ASSERT_EQ(StartupAllApsWorker(NoteWhere, TRUE, nullptr, 0, &Log, nullptr), EFI_SUCCESS);
  // Processor 3 is the BSP now, so the APs are 0, 1 and 2.
  EXPECT_EQ(Log.Numbers, (std::vector<UINTN>{0, 1, 2}));
  // Again, to processor 1, without the old BSP.
  ASSERT_EQ(SwitchBspWorker(1, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Data->BspNumber, 1u);
  EXPECT_EQ(Data->CpuData[3].State, (UINT32)CpuStateDisabled);
  EXPECT_EQ(dev::LocalApic(1).BaseMsr & 0x100, 0x100u);
  EXPECT_EQ(dev::LocalApic(3).BaseMsr & 0x100, 0u);
  // And back to processor 0, whose thread this was.
  ASSERT_EQ(SwitchBspWorker(0, TRUE), EFI_SUCCESS);
  EXPECT_EQ(dev::CurrentProcessor(), 0u);
  EXPECT_EQ(Data->BspNumber, 0u);
}

}  // namespace
