// The first configuration natively, with the APs as host threads: the count sorted by APIC id
// with the BSP's number, what every AP takes over from the BSP (MTRRs, CR0/3/4), its health from
// the BIST, the wake-up buffer's place and contents, the limits (a maximum of 1, no wake-up
// buffer, a processor that never answers, more APs than room) and the switch to x2APIC.
#include <algorithm>
#include <cstring>

#include "MpTestMachine.h"

namespace {

using namespace mptest;

VOID EFIAPI Nothing(VOID *) {}

std::vector<uint32_t> Commands() {
  std::vector<uint32_t> Out;
  for (const dev::IpiRecord &Ipi : dev::IpiLog()) {
    Out.push_back(Ipi.Command);
  }
  return Out;
}

TEST_F(MpMachine, CountsFourProcessorsSortedByApicIdWithTheBspsNumber) {
  LowMemory();
  Processors({{2}, {0}, {3, 0x5}, {1}});
  CPU_MP_DATA *Data = Start();
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->CpuCount, 4u);
  EXPECT_EQ(ApicIds(Data), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Data->BspNumber, 2u);
  EXPECT_EQ(Data->InitFlag, (UINT32)ApInitDone);
  // One broadcast INIT-SIPI-SIPI at the wake-up buffer's page.
  EXPECT_EQ(Data->WakeupBuffer, 0x9F000u);
  EXPECT_EQ(Commands(), (std::vector<uint32_t>{0xC4500, 0xC469F, 0xC469F}));
  for (unsigned Index = 1; Index < 4; Index++) {
    EXPECT_EQ(dev::ProcessorStartCount(Index), 1u) << Index;
  }
  // Health from the BIST; every AP idle and parked in the HLT loop.
  for (uint32_t Number = 0; Number < 4; Number++) {
    const PROCESSOR_ENTRY &Entry = Data->CpuInfoInHob[Number];
    EXPECT_EQ(Entry.Health, Entry.ApicId == 3 ? 5u : 0u);
    EXPECT_EQ(Data->CpuData[Number].CpuHealthy, Entry.ApicId != 3);
    EXPECT_EQ(Data->CpuData[Number].State, (UINT32)CpuStateIdle);
    EXPECT_EQ(Entry.InitialApicId, Entry.ApicId);
    if (Number != Data->BspNumber) {
      // Stack tops are the AP's index in arrival order; each lies within the stacks.
      EXPECT_GT(Entry.ApTopOfStack, Data->Buffer);
      EXPECT_LE(Entry.ApTopOfStack, Data->Buffer + 4 * 0x8000);
    }
  }
  // The BSP's MTRRs and control registers on every AP.
  std::vector<uint64_t> Bsp;
  for (uint32_t Msr : kMtrrMsrs) {
    Bsp.push_back(dev::ReadMsr(Msr));
  }
  for (unsigned Index = 1; Index < 4; Index++) {
    dev::AsProcessor(Index, [&] {
      for (size_t At = 0; At < std::size(kMtrrMsrs); At++) {
        EXPECT_EQ(dev::ReadMsr(kMtrrMsrs[At]), Bsp[At]) << Index << " " << std::hex << kMtrrMsrs[At];
      }
      EXPECT_EQ(dev::ControlRegister(3), 0x4321000u);
      EXPECT_EQ(dev::ControlRegister(4), 0x6E8u);
      EXPECT_EQ(dev::ControlRegister(0), dev::ControlRegister(0) | 0x80000001u);
    });
    EXPECT_TRUE(dev::ProcessorParked(Index));
    EXPECT_EQ(dev::LocalApic(Index).Lint0, 0x700u);  // virtual wire on the APs too
  }
  EXPECT_EQ(dev::LocalApic(0).Lint1, 0x400u);
  // The HOB names the record.
  std::vector<EFI_HOB_GUID_TYPE *> Hobs = GuidHobs(gCpuMpDataHobGuid);
  ASSERT_EQ(Hobs.size(), 1u);
  EXPECT_EQ(*reinterpret_cast<uint64_t *>(Hobs[0] + 1), reinterpret_cast<uint64_t>(Data));
  const std::string &Log = dev::DebugPortText();
  EXPECT_NE(Log.find("AP Loop Mode is 1"), std::string::npos) << Log;
  EXPECT_NE(Log.find("WakeupBufferStart = 9F000, WakeupBufferSize = 1000"), std::string::npos) << Log;
  EXPECT_NE(Log.find("APIC MODE is 1"), std::string::npos) << Log;
  EXPECT_NE(Log.find("MpInitLib: Find 4 processors in system."), std::string::npos) << Log;
}

TEST_F(MpMachine, TheWakeupBufferAvoidsAllocationsAndIsPutBack) {
  LowMemory();
  AddMemoryAllocationHob(0x9E000, 0x2000, EfiBootServicesData);
  std::memset(reinterpret_cast<void *>(0x9D000), 0x6B, 0x1000);
  Processors({{0}, {1}});
  CPU_MP_DATA *Data = Start(2);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->CpuCount, 2u);
  EXPECT_EQ(Data->WakeupBuffer, 0x9D000u);
  const uint8_t *Page = reinterpret_cast<const uint8_t *>(0x9D000);
  auto Intact = [Page] { return std::all_of(Page, Page + 0x1000, [](uint8_t B) { return B == 0x6B; }); };
  EXPECT_TRUE(Intact());
  // Each service call borrows it again through INIT-SIPI-SIPI and puts it back.
  dev::ClearIpiLog();
  ASSERT_EQ(StartupAllApsWorker(Nothing, FALSE, nullptr, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Commands(), (std::vector<uint32_t>{0xC4500, 0xC469D, 0xC469D}));
  EXPECT_TRUE(Intact());
}

TEST_F(MpMachine, AMaximumOfOneWakesNoAp) {
  LowMemory();
  Processors({{0}, {1}, {2}});
  CPU_MP_DATA *Data = Start(1);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->CpuCount, 1u);
  EXPECT_TRUE(dev::IpiLog().empty());
  EXPECT_EQ(GuidHobs(gCpuMpDataHobGuid).size(), 1u);
}

TEST_F(MpMachine, WithoutAWakeupBufferNoApIsStarted) {
  LowMemory(0x100000, 0x1000000);  // nothing below 1 MiB
  Processors({{0}, {1}});
  CPU_MP_DATA *Data = Start(2);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->CpuCount, 1u);
  EXPECT_EQ(Data->WakeupBuffer, MAX_UINTN);
  EXPECT_TRUE(dev::IpiLog().empty());
  EXPECT_NE(dev::DebugPortText().find("MpInitLib: no wake-up buffer below 1 MiB, the APs are not started"),
            std::string::npos);
}

TEST_F(MpMachine, AProcessorThatNeverAnswersEndsTheWaitAtTheTimeOut) {
  LowMemory();
  // The wait always runs to its end here; one second leaves the answering APs' host threads
  // time to check in on a loaded machine (100 ms missed them under a parallel build).
  ApTimeout() = 1000000;
  Processors({{0}, {1}, {2, 0, false}, {3}});
  CPU_MP_DATA *Data = Start(4);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->CpuCount, 3u);
  EXPECT_EQ(ApicIds(Data), (std::vector<uint32_t>{0, 1, 3}));
}

TEST_F(MpMachine, ApsBeyondTheMaximumParkWithoutAStack) {
  LowMemory();
  Processors({{0}, {1}, {2}, {3}, {4}});
  CPU_MP_DATA *Data = Start(3);
  ASSERT_NE(Data, nullptr);
  // Two APs fit; the others parked in the start-up code, uncounted.
  EXPECT_EQ(Data->CpuCount, 3u);
  EXPECT_EQ(Data->CpuInfoInHob[0].ApicId, 0u);
  unsigned Started = 0;
  for (unsigned Index = 1; Index < 5; Index++) {
    Started += dev::ProcessorStartCount(Index);
  }
  EXPECT_EQ(Started, 4u);
}

TEST_F(MpMachine, ApicId255SwitchesEveryProcessorToX2Apic) {
  LowMemory();
  Processors({{0}, {255}, {1}});
  CPU_MP_DATA *Data = Start(3);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->CpuCount, 3u);
  EXPECT_EQ(ApicIds(Data), (std::vector<uint32_t>{0, 1, 255}));
  for (unsigned Index = 0; Index < 3; Index++) {
    EXPECT_EQ(dev::LocalApic(Index).BaseMsr & 0xC00, 0xC00u) << Index;
    EXPECT_EQ(dev::LocalApic(Index).InvalidModeChanges, 0u);
  }
  const std::string &Log = dev::DebugPortText();
  EXPECT_NE(Log.find("Force x2APIC mode!"), std::string::npos);
  EXPECT_NE(Log.find("APIC MODE is 2"), std::string::npos);
}

TEST(MpTimeouts, MicrosecondsToCounterTicks) {
  UINT64 Now;
  EXPECT_EQ(ComputeApTimeout(0, &Now), 0u);
  EXPECT_EQ(ComputeApTimeout(1000000, &Now), 3579545u);
  // 0xFFFFFFFF microseconds (the platform's "unlimited") is finite: about 71.6 minutes.
  EXPECT_EQ(ComputeApTimeout(0xFFFFFFFF, &Now), 3579545ull * 0xFFFFFFFFull / 1000000);
  UINT64 Total = 0;
  EXPECT_FALSE(HasApTimeoutExpired(&Now, &Total, 0));
}

}  // namespace

namespace {

// The start-up code as assembled: the map's offsets, and the instructions at them.
TEST(MpStartupCode, TheMapReportsTheCodesLayout) {
  MP_ASSEMBLY_ADDRESS_MAP Map;
  AsmGetAddressMap(&Map);
  EXPECT_EQ(Map.ModeEntryOffset, 0xA4u);
  EXPECT_EQ(Map.RendezvousFunnelSize, 0x191u);
  EXPECT_EQ(Map.RelocateApLoopFuncSize, 0x5Fu);
  EXPECT_EQ(Map.RelocateApLoopFuncAddress, Map.RendezvousFunnelAddress + 0x191);
  const uint8_t *Code = Map.RendezvousFunnelAddress;
  // Real mode: keep the BIST (mov ebp, eax) first; the far jump the code patches (66 EA with a
  // zero offset and selector) right before the padding up to the long-mode entry.
  EXPECT_EQ(std::vector<uint8_t>(Code, Code + 3), (std::vector<uint8_t>{0x66, 0x89, 0xC5}));
  const uint8_t *Jump = nullptr;
  for (const uint8_t *At = Code; At + 8 <= Code + 0xA4; At++) {
    if (At[0] == 0x66 && At[1] == 0xEA && std::all_of(At + 2, At + 8, [](uint8_t B) { return B == 0; })) {
      Jump = At;
    }
  }
  ASSERT_NE(Jump, nullptr);
  EXPECT_TRUE(std::all_of(Jump + 8, Code + 0xA4, [](uint8_t B) { return B == 0x90; }));
  // Long mode: zero-extend EDI (mov edi, edi) first.
  EXPECT_EQ(Code[0xA4], 0x89);
  EXPECT_EQ(Code[0xA5], 0xFF);
  // The exchange record the code reads lies right behind it.
  static_assert(sizeof(MP_CPU_EXCHANGE_INFO) == 140);
}

}  // namespace
