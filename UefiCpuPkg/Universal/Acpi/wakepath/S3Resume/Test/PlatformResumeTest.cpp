// The resume path on the platform module natively, in both releases: the host-compiled foundation
// dispatches knobseed, hostprobe and wakepath as native modules on an S3 machine, into the
// release's DXE loader: phaselift, native too, in the older release (it hands the normal boot to
// a native DXE foundation in the DXE volume and calls the resume PPI on S3), the DXE IPL stand-in
// in the current one, whose loader lies outside the system. The test writes the lock box as the
// DXE phase would and reruns the hand-off in the same memory. hostprobe takes the S3 mark from
// CMOS 0x0F, sets the S3 boot mode and installs the resume's permanent memory (the S3 area below
// the top of low RAM in the current release, [0x818000, +0x8000) in the older one), builds no
// volume or address-space HOBs, and wakepath runs on that memory through the executor stand-in
// to the 16-bit transfer. In the current release apwaker joins them on four processors (host
// threads): it wakes and counts them on the boot and again on the resume, before wakepath.
#include "ResumeRoundTrip.h"

#include "HostprobeNative.h"

#include <Ppi/DxeIpl.h>
#include <Testbed/Processors.h>
#include <TestSupport/Transcript.h>

#if QOR_RELEASE_OLDER
#include <Library/IoLib.h>

#include "DxeIpl.h"
#else
#include "CpuMpPei.h"

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
#endif

using namespace wakepathtest;

namespace {

constexpr bool kOlder = QOR_RELEASE_OLDER != 0;
constexpr uint64_t kMemory = 512ull << 20;

#if QOR_RELEASE_OLDER
// The DXE foundation phaselift enters on a normal boot: it records the HOB list it was given and
// ends the run on the debug-exit port.
constexpr uint8_t kDxeFoundationExit = 0x44;
struct DxeFoundationRecord {
  unsigned Calls = 0;
  uint64_t HobList = 0;
};
DxeFoundationRecord gDxeFoundation;

VOID EFIAPI NativeDxeFoundation(VOID *HobList, VOID *) {
  gDxeFoundation.Calls++;
  gDxeFoundation.HobList = reinterpret_cast<uint64_t>(HobList);
  IoWrite8(0xF4, kDxeFoundationExit);
}

// What SEC copies to 0x900000: the DXE volume hostprobe publishes, holding that foundation.
const std::vector<uint8_t> &DxeVolumeWithTheFoundation() {
  static const std::vector<uint8_t> Image = [] {
    qor::fvbuild::Volume Volume;
    Volume.Label = "dxe";
    Volume.Base = pei::kDxeVolumeBase;
    Volume.Size = pei::DxeVolumeSize(true);
    Volume.Files.push_back(pei::NativeModuleFile({0x5aed6e5c, 0x4d1a, 0x4f7d, {0x9b, 0x3c, 0x1e, 0x62, 0xa7, 0x80, 0x14, 0xc9}},
                                                 EFI_FV_FILETYPE_DXE_CORE, "dxe-foundation"));
    qor::fvbuild::BuildOutput Out;
    std::string Error;
    EXPECT_TRUE(qor::fvbuild::BuildVolume(Volume, Out, Error)) << Error;
    return std::vector<uint8_t>(Out.Image.begin(), Out.Image.end());
  }();
  return Image;
}
#endif

class PlatformResume : public ResumeRoundTrip {
 protected:
  // The machine is the platform module's, made per test.
  static void SetUpTestSuite() {}

  void SetUp() override {
    gSeen = {};
    gExecutorReturnStatus = 0;
    hostprobetest::MachineSpec Spec;
    Spec.S3 = true;
    Spec.Memory = kMemory;
    Spec.Bridge = 0x29C0;
    hostprobetest::CreateMachine(Spec);
    Options = hostprobetest::NativeOptions(EarlyModules({"wakepath"}));
    pei::RegisterNativeModule("wakepath", reinterpret_cast<const void *>(PeimS3ResumeEntryPoint));
    UseTheReleasesDxeLoader();
    Options.ExtraPpis = {&gStatusCodeDescriptor};
  }

  // The native modules after hostprobe, in the ROM's order: the older release's DXE loader last.
  static std::vector<std::string> EarlyModules(std::vector<std::string> Modules) {
    if (kOlder) Modules.push_back("phaselift");
    return Modules;
  }

  // The older release's loader is phaselift, in place of the stand-in, with a DXE volume holding
  // the native DXE foundation. The current release's comes from outside the system: the
  // early-phase host's DXE IPL stand-in plays it (NativeOptions put it in SEC's list).
  void UseTheReleasesDxeLoader() {
#if QOR_RELEASE_OLDER
    gDxeFoundation = {};
    pei::RegisterNativeModule("phaselift", reinterpret_cast<const void *>(DxeLoaderEntry));
    pei::RegisterNativeModule("dxe-foundation", reinterpret_cast<const void *>(NativeDxeFoundation));
    Options.DxeIplStandIn = 0;
    Options.DxeVolume = DxeVolumeWithTheFoundation();
#endif
  }

  // A normal boot to its end: the DXE IPL stand-in (current release) or the DXE foundation that
  // phaselift entered (older). The hand-off HOB it ended with; nullptr after a failure.
  const EFI_HOB_HANDOFF_INFO_TABLE *BootToTheDxePhase() {
    pei::RunEnd Boot = pei::Run(Options, PeiFoundationImageEntry);
#if QOR_RELEASE_OLDER
    EXPECT_EQ(Boot.Kind, pei::EndKind::DebugExit) << Boot.Text << dev::DebugPortText();
    EXPECT_EQ(Boot.ExitCode, (kDxeFoundationExit << 1) | 1);
    EXPECT_EQ(gDxeFoundation.Calls, 1u);
    return reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(gDxeFoundation.HobList);
#else
    EXPECT_EQ(Boot.Kind, pei::EndKind::DxeIpl) << Boot.Text << dev::DebugPortText();
    return Boot.Kind == pei::EndKind::DxeIpl ? HandOff() : nullptr;
#endif
  }

  // The DXE phase's lock box, then the wake in the same memory: the resume reaches the 16-bit
  // transfer's native switch.
  void WakeToTheSixteenBitVector() {
    WriteLockBox(FacsForm::Vector32Only);
    gSeen.Codes.clear();
    dev::ClearDebugPortText();
    gS3ResumeNativeSwitch = {};
    pei::RunEnd End = pei::RerunS3(Options, PeiFoundationImageEntry);
    ASSERT_EQ(End.Kind, pei::EndKind::DebugExit) << End.Text << dev::DebugPortText();
    EXPECT_EQ(End.ExitCode, kSwitchExit);
    EXPECT_EQ(gS3ResumeNativeSwitch.Kind, 16u);
  }

  // The hand-off HOB of the last run, through the services slot below the IDT.
  static const EFI_HOB_HANDOFF_INFO_TABLE *HandOff() {
    auto Services = *At<CONST EFI_PEI_SERVICES **>(dev::Idtr().Base - sizeof(VOID *));
    VOID *List = nullptr;
    if (Services == nullptr || EFI_ERROR((*Services)->GetHobList(Services, &List))) return nullptr;
    return static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  }

  // The DXE IPL PPI the last run's foundation called, through the same slot.
  static const EFI_DXE_IPL_PPI *DxeIpl() {
    auto Services = *At<CONST EFI_PEI_SERVICES **>(dev::Idtr().Base - sizeof(VOID *));
    VOID *Ppi = nullptr;
    if (Services == nullptr || EFI_ERROR((*Services)->LocatePpi(Services, &gEfiDxeIplPpiGuid, 0, nullptr, &Ppi))) {
      return nullptr;
    }
    return static_cast<const EFI_DXE_IPL_PPI *>(Ppi);
  }
};

TEST_F(PlatformResume, TheResumeRunsOnThePermanentMemoryHostprobeInstalls) {
  const EFI_HOB_HANDOFF_INFO_TABLE *BootHandOff = BootToTheDxePhase();
  ASSERT_NE(BootHandOff, nullptr);
  EXPECT_EQ(BootHandOff->BootMode, static_cast<EFI_BOOT_MODE>(BOOT_WITH_FULL_CONFIGURATION));
  const uint64_t BootMemory = BootHandOff->EfiMemoryBottom;
  // phaselift's hand-off code: in the older release the normal boot went on to the DXE foundation.
  const std::pair<uint32_t, uint32_t> HandedOff = {EFI_PROGRESS_CODE, 0x03021001};
  auto Reported = [](const std::pair<uint32_t, uint32_t> &Code) {
    for (const StatusCodeRecord &Seen : gSeen.Codes) {
      if (Seen.Type == Code.first && Seen.Value == Code.second) return true;
    }
    return false;
  };
  EXPECT_EQ(Reported(HandedOff), kOlder);
  const std::string BootLog = dev::DebugPortText();

  ASSERT_NO_FATAL_FAILURE(WakeToTheSixteenBitVector());
  EXPECT_EQ(gS3ResumeNativeSwitch.Argument, 0x9A000u);
  EXPECT_EQ(gSeen.ExecutorCalls, 1u);
  EXPECT_EQ(dev::CmosByte(0x0F), 0) << "hostprobe takes the S3 mark";
  const std::vector<std::pair<uint32_t, uint32_t>> Codes = {{EFI_PROGRESS_CODE, 0x03031005},
                                                            {EFI_PROGRESS_CODE, 0x03031006}};
  EXPECT_EQ(ResumeCodes(), Codes);
#if QOR_RELEASE_OLDER
  // The resume came through phaselift's DXE IPL PPI, which called the resume PPI instead of
  // loading the DXE phase again.
  const EFI_DXE_IPL_PPI *Loader = DxeIpl();
  ASSERT_NE(Loader, nullptr);
  EXPECT_EQ(Loader->Entry, &DxeLoadCore);
  EXPECT_EQ(gDxeFoundation.Calls, 1u);
  EXPECT_FALSE(Reported(HandedOff));
  // The older release prints nothing, on the boot or on the resume.
  EXPECT_EQ(BootLog, "");
  EXPECT_EQ(dev::DebugPortText(), "");
#endif

  // Permanent memory is the S3 area the boot kept, not the boot's, and the resume path ran on it.
  const uint64_t AreaSize = kOlder ? 0x8000 : 0x8000 + 0x80000;  // one processor's stack and the rest
  const uint64_t AreaBase = kOlder ? pei::kS3AreaBase : kMemory - AreaSize;
  const EFI_HOB_HANDOFF_INFO_TABLE *Resume = HandOff();
  ASSERT_NE(Resume, nullptr);
  EXPECT_EQ(Resume->BootMode, static_cast<EFI_BOOT_MODE>(BOOT_ON_S3_RESUME));
  EXPECT_EQ(Resume->EfiMemoryBottom, AreaBase);
  EXPECT_EQ(Resume->EfiMemoryTop, AreaBase + AreaSize);
  EXPECT_NE(BootMemory, AreaBase);
  auto *State = At<PEI_S3_RESUME_STATE>(gSeen.ExecutorContext2);
  EXPECT_GE(State->ReturnStackPointer, AreaBase);
  EXPECT_LT(State->ReturnStackPointer, AreaBase + AreaSize);

  // No volumes and no address space: memory below 640 KiB at most (the current release).
  std::vector<std::string> Built;
  for (auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Resume); Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(Hob) + Hob->HobLength)) {
    if (Hob->HobType == EFI_HOB_TYPE_FV || Hob->HobType == EFI_HOB_TYPE_FV2 || Hob->HobType == EFI_HOB_TYPE_FV3) {
      Built.push_back("volume");
    } else if (Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      auto *R = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
      Built.push_back("resource " + std::to_string(R->ResourceType) + " " + std::to_string(R->PhysicalStart) + " " +
                      std::to_string(R->ResourceLength));
    }
  }
  EXPECT_EQ(Built, kOlder ? std::vector<std::string>{} : std::vector<std::string>{"resource 0 0 655360"});

  if (!kOlder) {
    std::string Missing;
    char Memory[96];
    std::snprintf(Memory, sizeof(Memory), "PeiInstallPeiMemory MemoryBegin 0x%llX, MemoryLength 0x%llX",
                  static_cast<unsigned long long>(AreaBase), static_cast<unsigned long long>(AreaSize));
    EXPECT_TRUE(InOrder(testbed::test::UnixLineEnds(dev::DebugPortText()),
                        {"Platform PEIM Loaded\n", Memory, "Enter S3 PEIM\n", "S3ResumeExecuteBootScript()\n",
                         "Transfer to 16bit OS waking vector - 9A000\n"},
                        Missing))
        << Missing << "\n" << dev::DebugPortText();
  }
}

#if !QOR_RELEASE_OLDER
// apwaker as its image starts it: the timer library's constructor, then the entry.
EFI_STATUS EFIAPI NativeApwakerEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  AcpiTimerLibConstructor(FileHandle, Services);
  return CpuMpPeimInit(FileHandle, Services);
}

TEST_F(PlatformResume, ApwakerWakesAndCountsTheProcessorsAgainOnTheResume) {
  constexpr unsigned kProcessors = 4;
  hostprobetest::MachineSpec Spec;
  Spec.S3 = true;
  Spec.Memory = kMemory;
  Spec.Bridge = 0x29C0;
  Spec.Processors = kProcessors;
  hostprobetest::CreateMachine(Spec);
  const dev::DescriptorRegister Idtr = dev::Idtr();
  dev::SetProcessors(std::vector<dev::ProcessorConfig>{{0}, {1}, {2}, {3}});
  dev::SetIdtr(Idtr);
  // In the ROM's order: apwaker after hostprobe, which installs the permanent memory it needs.
  Options = hostprobetest::NativeOptions({"apwaker", "wakepath"});
  pei::RegisterNativeModule("apwaker", reinterpret_cast<const void *>(NativeApwakerEntry));
  pei::RegisterNativeModule("wakepath", reinterpret_cast<const void *>(PeimS3ResumeEntryPoint));
  Options.ExtraPpis = {&gStatusCodeDescriptor};
  const std::string Found = "MpInitLib: Find 4 processors in system.\n";

  ASSERT_NE(BootToTheDxePhase(), nullptr);
  EXPECT_EQ(testbed::test::CountOf(testbed::test::UnixLineEnds(dev::DebugPortText()), Found), 1u) << dev::DebugPortText();
  for (unsigned Index = 1; Index < kProcessors; Index++) {
    EXPECT_GE(dev::ProcessorStartCount(Index), 1u) << "AP " << Index;
  }

  ASSERT_NO_FATAL_FAILURE(WakeToTheSixteenBitVector());
  // The wake stopped the APs' threads (their counts start over); apwaker started each again.
  for (unsigned Index = 1; Index < kProcessors; Index++) {
    EXPECT_GE(dev::ProcessorStartCount(Index), 1u) << "AP " << Index;
  }
  // On the S3 area sized for four processors' stacks, counted once before wakepath takes over.
  const uint64_t AreaSize = kProcessors * 0x8000 + 0x80000;
  const EFI_HOB_HANDOFF_INFO_TABLE *Resume = HandOff();
  ASSERT_NE(Resume, nullptr);
  EXPECT_EQ(Resume->EfiMemoryBottom, kMemory - AreaSize);
  const std::string Log = testbed::test::UnixLineEnds(dev::DebugPortText());
  std::string Missing;
  EXPECT_TRUE(InOrder(Log, {"Platform PEIM Loaded\n", "AP Loop Mode is 1", Found, "Enter S3 PEIM\n",
                            "Transfer to 16bit OS waking vector - 9A000\n"},
                      Missing))
      << Missing << "\n" << Log;
  EXPECT_EQ(testbed::test::CountOf(Log, Found), 1u) << Log;
  dev::StopProcessors();
  dev::SetProcessors({});
}
#endif

}  // namespace
