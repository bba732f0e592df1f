// The resume path natively in both releases: the lock box restored, the executor entered on its
// stack and come back, the jump to each form of waking vector; the failures; the SMRAM branch.
// The current release is checked by its messages as well, the older one (which prints nothing)
// by its status codes and results.
#include "ResumeRoundTrip.h"

using namespace wakepathtest;

namespace {

constexpr bool kOlder = QOR_RELEASE_OLDER != 0;
constexpr uint32_t kProgress = EFI_PROGRESS_CODE, kMajor = EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                   kMinor = EFI_ERROR_CODE | EFI_ERROR_MINOR;

TEST_F(ResumeRoundTrip, SixteenBitVectorAfterTheExecutorCameBack) {
  pei::RunEnd End = Resume(FacsForm::Vector32Only);
  ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text;
  EXPECT_EQ(End.ExitCode, kSwitchExit);
  EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 16u);
  EXPECT_EQ(gS3ResumeNativeSwitch.Target, kTransferRoutine);
  EXPECT_EQ(gS3ResumeNativeSwitch.Argument, 0x9A000u);

  // Every in-place entry went home.
  EXPECT_EQ(std::memcmp(At<void>(kContext), At<void>(kCopies), sizeof(ACPI_S3_CONTEXT)), 0);
  EXPECT_EQ(std::memcmp(At<void>(kExecutorVariable), At<void>(kCopies + 0x1000), 8), 0);
  EXPECT_EQ(std::memcmp(At<void>(kExecutorContext), At<void>(kCopies + 0x2000), 64), 0);

  // The executor ran once on its own stack with the context and a filled resume state.
  EXPECT_EQ(gSeen.ExecutorCalls, 1u);
  EXPECT_EQ(gSeen.ExecutorContext1, kContext);
  EXPECT_GE(gSeen.ExecutorFrame, kExecutorStack);
  EXPECT_LT(gSeen.ExecutorFrame, kExecutorStack + kExecutorStackSize);
  auto *State = At<PEI_S3_RESUME_STATE>(gSeen.ExecutorContext2);
  EXPECT_EQ(State->ReturnCs, 0x10);
  EXPECT_EQ(State->ReturnEntryPoint, reinterpret_cast<uint64_t>(&S3ResumeBootOs));
  EXPECT_EQ(State->ReturnStackPointer % 16, 0u);
  // The whole IDTR of the hand-over, which the executor changed and the resume path loaded back.
  EXPECT_EQ(State->Idtr.Limit, gSeen.IdtrAtExecutor.Limit);
  EXPECT_EQ(State->Idtr.Base, gSeen.IdtrAtExecutor.Base);
  EXPECT_EQ(dev::Idtr().Limit, State->Idtr.Limit);
  EXPECT_EQ(dev::Idtr().Base, State->Idtr.Base);
  // No page tables were built for the waking vector: CR3 is the early phase's throughout.
  EXPECT_EQ(gSeen.Cr3AtExecutor, kEarlyCr3);
  EXPECT_EQ(dev::ControlRegister(3), kEarlyCr3);
  EXPECT_FALSE(gSeen.DoneBeforeExecutor);
  // The module's GDT and its data selector.
  EXPECT_EQ(dev::Gdtr().Limit, 9 * 8 - 1);
  EXPECT_EQ(At<uint64_t>(dev::Gdtr().Base)[7], 0x00AF9B000000FFFFull);
  EXPECT_EQ(dev::SegmentRegister(3), 0x18);
  EXPECT_EQ(dev::SegmentRegister(2), 0x18);

  // Both PPIs are there before the jump; the progress codes bracket the executor.
  EXPECT_TRUE(PpiInstalled(gBootScriptDonePpiGuid));
  EXPECT_TRUE(PpiInstalled(gEfiEndOfPeiSignalPpiGuid));
  const std::vector<std::pair<uint32_t, uint32_t>> Codes = {{kProgress, 0x03031005}, {kProgress, 0x03031006}};
  EXPECT_EQ(ResumeCodes(), Codes);

  const std::string &Log = dev::DebugPortText();
  if (kOlder) {
    EXPECT_EQ(Log.find("S3"), std::string::npos) << Log;
    return;
  }
  std::string Missing;
  EXPECT_TRUE(InOrder(Log,
                      {"Enter S3 PEIM\r\n", "AcpiS3Context = 8000000\r\n", "Waking Vector = 9A000\r\n",
                       "AcpiS3Context->AcpiFacsTable = 8003000\r\n", "AcpiS3Context->IdtrProfile = 8004000\r\n",
                       "AcpiS3Context->S3NvsPageTableAddress = 0\r\n", "AcpiS3Context->S3DebugBufferAddress = 0\r\n",
                       "AcpiS3Context->BootScriptStackBase = 8100000\r\n",
                       "AcpiS3Context->BootScriptStackSize = 10000\r\n",
                       "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = ", "S3ResumeExecuteBootScript()\r\n",
                       "PeiS3ResumeState - ", "transfer control to Standalone Boot Script Executor\r\n",
                       "Transfer to 16bit OS waking vector - 9A000\r\n"},
                      Missing))
      << "missing or out of order: " << Missing << "\n" << Log;
  EXPECT_EQ(Log.find("SMRAM"), std::string::npos);
}

TEST_F(ResumeRoundTrip, ExtendedVectorIsEnteredInThirtyTwoBitMode) {
  pei::RunEnd End = Resume(FacsForm::Extended32);
  ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text;
  EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 32u);
  EXPECT_EQ(gS3ResumeNativeSwitch.Target, 0x9B000u);
  EXPECT_EQ(gS3ResumeNativeSwitch.Stack % 16, 0u);
  EXPECT_NE(gS3ResumeNativeSwitch.Stack, 0u);
  if (!kOlder) {
    std::string Missing;
    EXPECT_TRUE(InOrder(dev::DebugPortText(),
                        {"S3ResumeBootOs() Stack Base: 0x", ", Stack Size: 0x80\r\n",
                         "Transfer to 32bit OS waking vector - 9B000\r\n"},
                        Missing))
        << Missing << "\n" << dev::DebugPortText();
  }
}

TEST_F(ResumeRoundTrip, SixtyFourBitVectorStopsWithTheUnsupportedMessage) {
  pei::RunEnd End = Resume(FacsForm::Version2Flags3);
  EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 0u);
  const std::vector<std::pair<uint32_t, uint32_t>> Codes = {
      {kProgress, 0x03031005}, {kProgress, 0x03031006}, {kMajor, 0x03031004}};
  EXPECT_EQ(ResumeCodes(), Codes);
  if (kOlder) {
    EXPECT_EQ(End.Kind, pei::EndKind::DeadLoop) << End.Text;
    return;
  }
  // The assertion stops in the dead loop the property mask chooses.
  EXPECT_EQ(End.Kind, pei::EndKind::DeadLoop) << End.Text;
  EXPECT_NE(End.Text.find("ASSERT "), std::string::npos) << End.Text;
  std::string Missing;
  EXPECT_TRUE(InOrder(dev::DebugPortText(),
                      {"Transfer to 64bit OS waking vector - 9C000\r\n",
                       "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n", "ASSERT "},
                      Missing))
      << Missing << "\n" << dev::DebugPortText();
}

// An extended vector that is not a 64-bit one but lies above 4 GiB cannot be entered in 32-bit
// mode: it is no usable vector, not one cut down to its low half.
TEST_F(ResumeRoundTrip, ExtendedVectorAboveFourGibIsNoVector) {
  Adjust = [] { At<S3_FACS>(kFacs)->XFirmwareWakingVector = 0x100009B000ull; };
  pei::RunEnd End = Resume(FacsForm::Extended32);
  EXPECT_EQ(End.Kind, pei::EndKind::DeadLoop) << End.Text;
  EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 0u);
  const std::vector<std::pair<uint32_t, uint32_t>> Codes = {
      {kProgress, 0x03031005}, {kProgress, 0x03031006}, {kMajor, 0x03031004}};
  EXPECT_EQ(ResumeCodes(), Codes);
}

TEST_F(ResumeRoundTrip, MissingFacsStopsWithTheOsWakeError) {
  pei::RunEnd End = Resume(FacsForm::None);
  EXPECT_EQ(End.Kind, pei::EndKind::DeadLoop) << End.Text;
  const std::vector<std::pair<uint32_t, uint32_t>> Codes = {{kProgress, 0x03031005}, {kMajor, 0x03031004}};
  EXPECT_EQ(ResumeCodes(), Codes);
  EXPECT_TRUE(PpiInstalled(gBootScriptDonePpiGuid));
  EXPECT_FALSE(PpiInstalled(gEfiEndOfPeiSignalPpiGuid));
}

TEST_F(ResumeRoundTrip, AFailedBootScriptIsReportedAndTheWakeGoesOn) {
  gExecutorReturnStatus = 0x8000000000000007ull;
  pei::RunEnd End = Resume(FacsForm::Vector32Only);
  ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text;
  EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 16u);
  const std::vector<std::pair<uint32_t, uint32_t>> Codes = {
      {kProgress, 0x03031005}, {kMinor, 0x03031003}, {kProgress, 0x03031006}};
  EXPECT_EQ(ResumeCodes(), Codes);
}

// A missing or damaged lock box entry never gets as far as the executor, and never back to a
// normal boot: in both releases the resume stops in the dead loop (after the assertion in the
// current one). A pointer entry of the wrong size leaves the pointer 0 (not stale upper bytes).
TEST_F(ResumeRoundTrip, MissingOrDamagedLockBoxEntriesStopTheResume) {
  const struct {
    const char *Name;
    unsigned Index;
    uint32_t Size;        // the entry's new size, or 0 to rename the entry away
    const char *Assertion;  // the current release's
  } Cases[] = {
      {"S3 context pointer of 4 bytes", 0, 4, "AcpiS3Context != ((void *) 0)"},
      {"S3 context entry missing", 1, 0, "!EFI_ERROR (Status)"},
      {"executor variable pointer of 4 bytes", 2, 4, "EfiBootScriptExecutorVariable != ((void *) 0)"},
      {"executor variable pointer of 16 bytes", 2, 16, "!EFI_ERROR (Status)"},
      {"executor variable entry missing", 2, 0, "!EFI_ERROR (Status)"},
      {"executor context entry missing", 3, 0, "!EFI_ERROR (Status)"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gSeen = {};
    Adjust = [this, &Case] {
      if (Case.Size != 0) {
        Entry(Case.Index)->Size = Case.Size;
      } else {
        Entry(Case.Index)->Guid.Data1 ^= 0x1;
      }
    };
    pei::RunEnd End = Resume(FacsForm::Vector32Only);
    EXPECT_EQ(End.Kind, pei::EndKind::DeadLoop) << End.Text;
    EXPECT_EQ(gSeen.ExecutorCalls, 0u);
    EXPECT_TRUE(ResumeCodes().empty());
    if (!kOlder) {
      EXPECT_NE(End.Text.find(Case.Assertion), std::string::npos) << End.Text;
    }
  }

  // An entry whose copy wraps stops the in-place restore before anything is copied.
  Adjust = [this] { Entry(4)->CopyAddress = ~0ull - 8; };
  pei::RunEnd End = Resume(FacsForm::Vector32Only);
  EXPECT_EQ(End.Kind, pei::EndKind::DeadLoop) << End.Text;
  EXPECT_EQ(gSeen.ExecutorCalls, 0u);
  // The S3 context entry sits before the damaged one and was restored by RestoreLockBox itself,
  // but the in-place pass copied nothing: the executor's context is still what the system left.
  EXPECT_EQ(*At<uint8_t>(kExecutorContext), 0xCC);
}

TEST_F(ResumeRoundTrip, SmramIsOpenedForTheSmmCodeThenClosedAndLockedBeforeTheExecutor) {
  gSmramSignature = SMM_S3_RESUME_SMM_32;
  Options.ExtraPpis.push_back(&gMmAccessDescriptor);
  pei::RunEnd End = Resume(FacsForm::Vector32Only);
  ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text;
  EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 16u);

  // The SMM resume code ran on its own stack with the context, and came back.
  EXPECT_EQ(gSeen.SmmCalls, 1u);
  EXPECT_EQ(gSeen.SmmContext, kContext);
  EXPECT_GE(gSeen.SmmFrame, kSmmStack);
  EXPECT_LT(gSeen.SmmFrame, kSmmStack + kSmmStackSize);
  auto *Smm = At<SMM_S3_RESUME_STATE>(kSmram);
  EXPECT_EQ(Smm->ReturnContext1, kContext);
  EXPECT_EQ(Smm->ReturnContext2, kExecutorVariable);
  EXPECT_EQ(Smm->ReturnEntryPoint, reinterpret_cast<uint64_t>(&S3ResumeExecuteBootScript));

  const std::vector<std::string> Calls = {"open 0",  "open 1",  "open 2", "close 0", "close 1",
                                          "close 2", "lock 0", "lock 1", "lock 2"};
  EXPECT_EQ(gSeen.MmCalls, Calls);
  EXPECT_EQ(gSeen.MmStateAtExecutor, "6 6 ");  // closed and locked
  EXPECT_EQ(gSeen.ExecutorCalls, 1u);

  // SMIs to all but self, then to self.
  const std::vector<dev::IpiRecord> Ipis = dev::IpiLog();
  ASSERT_EQ(Ipis.size(), 2u);
  EXPECT_EQ(Ipis[0].Command & 0xCFFFFu, 0xC4200u);
  EXPECT_EQ(Ipis[1].Command & 0xCFFFFu, 0x4200u);
  EXPECT_EQ(Ipis[1].Destination, dev::ProcessorApicId(dev::CurrentProcessor()));
  if (!kOlder) {
    std::string Missing;
    EXPECT_TRUE(InOrder(dev::DebugPortText(),
                        {"SMM S3 Signature                = 534D4D53\r\n", "SMM S3 Smst                     = 0\r\n",
                         "S3ResumeExecuteBootScript()\r\n", "Close all SMRAM regions before executing boot script\r\n",
                         "Lock all SMRAM regions before executing boot script\r\n",
                         "transfer control to Standalone Boot Script Executor\r\n"},
                        Missing))
        << Missing << "\n" << dev::DebugPortText();
  }
}

TEST_F(ResumeRoundTrip, SixtyFourBitSmmEntryGoesThroughSelector38OnTheSmmStack) {
  gSmramSignature = SMM_S3_RESUME_SMM_64;
  Options.ExtraPpis.push_back(&gMmAccessDescriptor);
  pei::RunEnd End = Resume(FacsForm::Vector32Only);
  ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text;
  EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 64u);
  EXPECT_EQ(gS3ResumeNativeSwitch.Target, reinterpret_cast<uint64_t>(&SmmStandIn));
  EXPECT_EQ(gS3ResumeNativeSwitch.Argument, kContext);
  EXPECT_EQ(gS3ResumeNativeSwitch.Stack, kSmmStack + kSmmStackSize);
  EXPECT_EQ(dev::ControlRegister(3), 0x7A000u);
  EXPECT_EQ(dev::SegmentRegister(3), 0x18);
  EXPECT_EQ(dev::Gdtr().Limit, 9 * 8 - 1);
  const std::vector<std::string> Calls = {"open 0", "open 1", "open 2"};
  EXPECT_EQ(gSeen.MmCalls, Calls);
}

// An SMRAM HOB but no MM access PPI: the SMM resume code still runs and the SMIs still go, with
// no region to open, close or lock; the executor follows.
TEST_F(ResumeRoundTrip, SmramWithoutTheMmAccessPpiStillRunsTheSmmCode) {
  gSmramSignature = SMM_S3_RESUME_SMM_32;
  pei::RunEnd End = Resume(FacsForm::Vector32Only);
  ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text;
  EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 16u);
  EXPECT_EQ(gSeen.SmmCalls, 1u);
  EXPECT_TRUE(gSeen.MmCalls.empty());
  EXPECT_EQ(gSeen.ExecutorCalls, 1u);
  EXPECT_EQ(dev::IpiLog().size(), 2u);
  if (!kOlder) {
    EXPECT_EQ(dev::DebugPortText().find("SMRAM regions"), std::string::npos) << dev::DebugPortText();
  }
}

}  // namespace
