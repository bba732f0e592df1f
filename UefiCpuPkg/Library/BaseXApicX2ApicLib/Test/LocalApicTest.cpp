// The local-APIC library on the testbed's APIC model: ids and modes, the interrupt command
// sequence and the start-up IPIs, the timer, virtual-wire mode, and the assertions that guard
// misuse.
#include <gtest/gtest.h>

#include <Library/LocalApicLib.h>
#include <Library/TimerLib.h>

#include "ApicTestSupport.h"

namespace {

using namespace apictest;

constexpr bool kAssertions = !QOR_RELEASE_OLDER;

// The expressions of "ASSERT file(line): expression" texts.
std::vector<std::string> Expressions(const std::vector<std::string> &Texts) {
  std::vector<std::string> Out;
  for (const std::string &Text : Texts) {
    size_t At = Text.find("): ");
    Out.push_back(At == std::string::npos ? Text : Text.substr(At + 3));
  }
  return Out;
}

TEST(LocalApic, IdsInBothModes) {
  // APIC id 300 does not fit the xAPIC id register (which keeps its low 8 bits): leaf 0xB has it.
  StartMachine({{0}, {300, 0, false}});
  dev::AsProcessor(1, [] {
    EXPECT_EQ(GetApicMode(), (UINTN)LOCAL_APIC_MODE_XAPIC);
    EXPECT_EQ(ReadLocalApicReg(XAPIC_ID_OFFSET), 44u << 24);
    EXPECT_EQ(GetInitialApicId(), 300u);
    EXPECT_EQ(GetApicId(), 300u);
    SetApicMode(LOCAL_APIC_MODE_X2APIC);
    EXPECT_EQ(GetApicId(), 300u);
    EXPECT_EQ(ReadLocalApicReg(XAPIC_ID_OFFSET), 300u);
  });
  EXPECT_EQ(GetApicId(), 0u);
  EXPECT_EQ(GetLocalApicBase(), 0xFEE00000u);
  // Family 5 has no IA32_APIC_BASE: the build setting's base and xAPIC mode.
  dev::SetCpuid(1, 0, {0x543, 0, 0, 0});
  EXPECT_FALSE(IsApicBaseMsrSupported());
  EXPECT_EQ(GetLocalApicBase(), 0xFEE00000u);
  EXPECT_EQ(GetApicMode(), (UINTN)LOCAL_APIC_MODE_XAPIC);
}

TEST(LocalApic, ModeChangesTakeTheSequenceTheProcessorAccepts) {
  StartMachine({{0}});
  SetApicMode(LOCAL_APIC_MODE_XAPIC);  // the mode it is in: nothing written
  EXPECT_TRUE(dev::LocalApic(0).BaseMsrWrites.empty());
  SetApicMode(LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(GetApicMode(), (UINTN)LOCAL_APIC_MODE_X2APIC);
  SetApicMode(LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(GetApicMode(), (UINTN)LOCAL_APIC_MODE_XAPIC);
  dev::LocalApicView Apic = dev::LocalApic(0);
  // Up with EXTD; down through the disabled state (EN and EXTD clear), then EN alone.
  EXPECT_EQ(Apic.BaseMsrWrites, (std::vector<uint64_t>{0xFEE00D00, 0xFEE00100, 0xFEE00900}));
  EXPECT_EQ(Apic.InvalidModeChanges, 0u);
  {
    dev::AssertionCatcher Catcher;
    SetApicMode(3);
    EXPECT_EQ(Catcher.Count(), kAssertions ? 1u : 0u);
  }
  // A disabled APIC has no mode.
  dev::WriteMsr(MSR_IA32_APIC_BASE, 0xFEE00100);
  dev::AssertionCatcher Catcher;
  GetApicMode();
  if (kAssertions) {
    ASSERT_EQ(Catcher.Count(), 1u);
    EXPECT_NE(Catcher.Texts()[0].find("ApicBaseMsr.Bits.EN != 0"), std::string::npos) << Catcher.Texts()[0];
  }
}

TEST(LocalApic, InterruptCommandSequence) {
  StartMachine({{0}, {2, 0, false}, {7, 0, false}});
  // xAPIC: ICR high is saved, the destination written, the command sent after the delivery
  // status cleared, and ICR high restored; the interrupt flag comes back as it was.
  WriteLocalApicReg(XAPIC_ICR_HIGH_OFFSET, 0x0A000000);
  dev::SetInterruptsEnabled(true);
  SendApicIpi(LOCAL_APIC_IPI_INIT, 2);
  EXPECT_TRUE(dev::InterruptsEnabled());
  EXPECT_EQ(ReadLocalApicReg(XAPIC_ICR_HIGH_OFFSET), 0x0A000000u);
  SendInitIpiAllExcludingSelf();
  // x2APIC: one MSR write with the 32-bit destination above the command.
  SetApicMode(LOCAL_APIC_MODE_X2APIC);
  SendInitIpi(7);
  std::vector<dev::IpiRecord> Log = dev::IpiLog();
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0].Destination, 2u);
  EXPECT_EQ(Log[0].Command, 0x4500u);
  EXPECT_EQ(Log[1].Command, 0xC4500u);
  EXPECT_EQ(Log[2].Destination, 7u);
  EXPECT_EQ(Log[2].Command, 0x4500u);
  EXPECT_EQ(dev::LocalApic(0).InvalidAccesses, 0u);
  // Registers without an MSR in x2APIC mode, an unaligned offset, and an xAPIC destination
  // above 0xFF are refused by assertion.
  dev::AssertionCatcher Catcher;
  ReadLocalApicReg(XAPIC_ICR_HIGH_OFFSET);
  ReadLocalApicReg(XAPIC_DFR_OFFSET);
  WriteLocalApicReg(XAPIC_ICR_LOW_OFFSET, 0);
  ReadLocalApicReg(0x24);
  SetApicMode(LOCAL_APIC_MODE_XAPIC);
  SendApicIpi(LOCAL_APIC_IPI_INIT, 0x100);
  if (kAssertions) {
    EXPECT_EQ(Expressions(Catcher.Texts()),
              (std::vector<std::string>{"MmioOffset != 0x310", "MmioOffset != 0x0e0", "MmioOffset != 0x300",
                                        "(MmioOffset & 0xf) == 0", "ApicId <= 0xff"}));
  }
}

TEST(LocalApic, InitSipiSipiSendsThePageAsVectorAfterTheInitDelay) {
  StartMachine({{0}, {1, 0, false}});
  uint32_t Before = dev::PmTimerCount();
  SendInitSipiSipi(1, 0x9F000);
  uint32_t Ticks = (dev::PmTimerCount() - Before) & dev::kPmTimerMask;
  // 10,000 + 200 microseconds at 3,579,545 Hz, in steps of 1000 ticks.
  EXPECT_GE(Ticks, 36511u);
  EXPECT_LE(Ticks, 39000u);
  SendInitSipiSipiAllExcludingSelf(0x10000);
  std::vector<uint32_t> Commands;
  for (const dev::IpiRecord &Ipi : dev::IpiLog()) {
    Commands.push_back(Ipi.Command);
    EXPECT_EQ(Ipi.Destination, (Ipi.Command & 0xC0000) != 0 ? 0u : 1u);
  }
  EXPECT_EQ(Commands, (std::vector<uint32_t>{0x4500, 0x469F, 0x469F, 0xC4500, 0xC4610, 0xC4610}));
  dev::AssertionCatcher Catcher;
  SendInitSipiSipi(1, 0x100000);
  SendInitSipiSipiAllExcludingSelf(0x9F800);
  if (kAssertions) {
    ASSERT_EQ(Catcher.Count(), 2u);
    EXPECT_NE(Catcher.Texts()[0].find("StartupRoutine < 0x100000"), std::string::npos);
    EXPECT_NE(Catcher.Texts()[1].find("(StartupRoutine & 0xfff) == 0"), std::string::npos);
  }
}

TEST(LocalApic, TimerProgrammingAndCount) {
  StartMachine({{0}});
  SetApicSoftwareEnable(FALSE);
  InitApicTimer(4, 1000, TRUE, 0x30);
  dev::LocalApicView Apic = dev::LocalApic(0);
  EXPECT_NE(Apic.Svr & APIC_SVR_SOFTWARE_ENABLE, 0u);
  EXPECT_EQ(Apic.Divide, 0x1u);
  EXPECT_EQ(Apic.TimerLvt, APIC_LVT_TIMER_PERIODIC | 0x30);
  EXPECT_EQ(Apic.InitialCount, 1000u);
  EXPECT_TRUE(IsApicTimerInterruptEnabled());
  MaskApicTimerInterrupt();
  EXPECT_FALSE(IsApicTimerInterruptEnabled());
  UnmaskApicTimerInterrupt();
  EXPECT_TRUE(IsApicTimerInterruptEnabled());

  // Every divide value round-trips through the register's encoding; 0 keeps the divider.
  for (UINTN Divide : {1, 2, 4, 8, 16, 32, 64, 128}) {
    InitApicTimer(Divide, 5, FALSE, 0x41);
    UINTN Read = 0;
    BOOLEAN Periodic = TRUE;
    UINT8 Vector = 0;
    GetApicTimerState(&Read, &Periodic, &Vector);
    EXPECT_EQ(Read, Divide);
    EXPECT_FALSE(Periodic);
    EXPECT_EQ(Vector, 0x41);
  }
  InitApicTimer(0, 5, FALSE, 0x41);
  UINTN Kept = 0;
  GetApicTimerState(&Kept, nullptr, nullptr);
  EXPECT_EQ(Kept, 128u);

  // On a stepped clock: 40 ticks per read at divide 4 is 10 counts; one-shot stops at 0,
  // periodic reloads.
  dev::SetApicTimerStep(40);
  InitApicTimer(4, 25, FALSE, 0x30);
  EXPECT_EQ(ReadApicTimerCount(), 25u);
  EXPECT_EQ(ReadApicTimerCount(), 15u);
  EXPECT_EQ(ReadApicTimerCount(), 5u);
  EXPECT_EQ(ReadApicTimerCount(), 0u);
  InitApicTimer(4, 25, TRUE, 0x30);
  EXPECT_EQ(ReadApicTimerCount(), 25u);
  ReadApicTimerCount();
  ReadApicTimerCount();
  EXPECT_EQ(ReadApicTimerCount(), 20u);

  dev::AssertionCatcher Catcher;
  InitApicTimer(3, 1, FALSE, 0x30);
  InitApicTimer(256, 1, FALSE, 0x30);
  SetApicSoftwareEnable(FALSE);
  GetApicTimerState(nullptr, nullptr, nullptr);
  if (kAssertions) {
    ASSERT_EQ(Catcher.Count(), 3u);
    EXPECT_NE(Catcher.Texts()[0].find("DivideValue == GetPowerOfTwo32((UINT32)DivideValue)"), std::string::npos);
    EXPECT_NE(Catcher.Texts()[1].find("DivideValue <= 128"), std::string::npos);
    EXPECT_NE(Catcher.Texts()[2].find("(ReadLocalApicReg(0x0f0) & 0x00000100) != 0"), std::string::npos);
  }
}

TEST(LocalApic, VirtualWireAndMaskedLints) {
  StartMachine({{0}});
  WriteLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET, 0x10FF);
  WriteLocalApicReg(XAPIC_LVT_LINT0_OFFSET, APIC_LVT_MASKED | APIC_LVT_TRIGGER_LEVEL | APIC_LVT_POLARITY_LOW);
  ProgramApicVirtualWire();
  dev::LocalApicView Apic = dev::LocalApic(0);
  EXPECT_EQ(Apic.Svr, 0x110Fu);   // bits 0-8: enabled, vector 0x0F; the rest kept
  EXPECT_EQ(Apic.Lint0, 0x700u);  // ExtINT, unmasked, edge, active high
  EXPECT_EQ(Apic.Lint1, 0x400u);  // NMI
  MaskApicLint();
  Apic = dev::LocalApic(0);
  EXPECT_EQ(Apic.Lint0, 0x10700u);
  EXPECT_EQ(Apic.Lint1, 0x10400u);
  // A software enable that changes nothing writes nothing.
  SetApicSoftwareEnable(TRUE);
  EXPECT_EQ(dev::LocalApic(0).Svr, 0x110Fu);
  SetApicSoftwareEnable(FALSE);
  EXPECT_EQ(dev::LocalApic(0).Svr, 0x100Fu);
}

TEST(LocalApic, SseStateForTheAps) {
  StartMachine({{0}});
  dev::SetControlRegister(4, 0x20);
  EnableSseState();
  EXPECT_EQ(dev::ControlRegister(4), 0x220u);
}

}  // namespace
