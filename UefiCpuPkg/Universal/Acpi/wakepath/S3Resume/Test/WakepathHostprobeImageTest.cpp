// The S3 round trip of the platform module and the resume path, on the real images of each release
// in the testbed's image mode: an early volume of the release's knobseed, hostprobe, (apwaker,)
// wakepath (and phaselift) over the emulator ROM's DXE volume, whose DXE stand-in a configuration
// file makes the DXE phase before a suspend. The normal boot ends in its S3 request on PM1a
// control (at the power-management base hostprobe gave the chipset); the resume in the same
// memory starts with CMOS 0x0F = 0xFE, from which hostprobe sets the S3 boot mode and installs
// the resume's permanent memory (the S3 area below the top of low RAM in the current release,
// [0x818000, +0x8000) in the older), and wakepath runs on it to the waking vector, which the
// executor stand-in's transfer routine reports ("WAKE VECTOR 9A000", with the stack it was called
// on). On each host bridge. Then the same round trip through the image's SMRAM branch, with a
// native module as an SMRAM build's platform: the 64-bit SMM entry through selector 0x38.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Library/BaseLib.h>
#include <Pi/PiHob.h>
#include <Ppi/MmAccess.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/HostFileBytes.h>
#include <Testbed/Machine.h>
#include <Testbed/PciHostBridge.h>
#include <Testbed/PmTimer.h>
#include <Testbed/Processors.h>
#include <Testbed/Pei.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

#include "ResumeLog.h"
#include "S3Resume.h"

namespace {

namespace dev = testbed::devices;
namespace pei = testbed::pei;

const std::string kRelease = WAKEPATH_RELEASE;
const bool kOlder = kRelease == "older";
constexpr uint64_t kMemory = 512ull << 20;
constexpr int kPassExit = (0x10 << 1) | 1;

// The early volume in the ROM's order, hostprobe (as the testbed's configuration interface
// answers it) in the memory test module's place. The current release's loader of the DXE phase is
// the early-phase host's own DXE IPL stand-in, as in the program's image mode.
std::vector<std::string> EarlyModules() {
  if (kOlder) return {"knobseed", "hostprobe", "wakepath", "phaselift"};
  return {"knobseed", "hostprobe", "apwaker", "wakepath"};
}

struct Resumed {
  pei::RunEnd Boot, Resume;
  std::string BootLog, ResumeLog;
};

// NativeModules: native modules of the test after the images (NativeLoadFile resolves them).
Resumed SuspendAndResume(uint16_t Bridge, const std::vector<std::string> &NativeModules = {}) {
  Resumed Out;
  testbed::MachineConfig Config;
  Config.MemoryBytes = kMemory;
  Config.ArenaBytes = 64ull << 20;
  Config.HostBridgeDeviceId = Bridge;
  // One processor: the application processors of the model need host processors of their own
  // (the emulator runs have several).
  Config.Processors = 1;
  Config.S3 = true;
  Config.FwCfgItems.push_back({"opt/qor/s3-writer", "", "1"});
  // An image that stops in its own dead loop spins: the file shows where.
  Config.DebugLogFile = ::testing::TempDir() + "wakepath-hostprobe-" + kRelease + "-debug.log";
  std::string Error;
  EXPECT_TRUE(pei::MapLowMemory(testbed::LowRamTopOf(Config), Error)) << Error;
  EXPECT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  dev::SetPciHostBridge(Bridge, false);  // at power-on: the platform module programs it
  dev::ClearDebugPortText();

  pei::RunOptions Options;
  Options.Older = kOlder;
  Options.EnterDxeCore = !kOlder;
  Options.NativeLoadFile = !NativeModules.empty();
  EXPECT_TRUE(pei::BuildEarlyBootVolume(testbed::test::ImagesDirectory(kRelease) + "/images.txt", EarlyModules(),
                                        Options.BootVolume, Error, NativeModules))
      << Error;
  EXPECT_TRUE(testbed::ReadHostFileBytes(testbed::test::ImagePath(kRelease, "EmulatorDxe.fv"), Options.DxeVolume));
  std::memcpy(reinterpret_cast<void *>(pei::kBootVolumeBase), Options.BootVolume.data(), Options.BootVolume.size());
  pei::EarlyEntry Entry = nullptr;
  EXPECT_TRUE(pei::FindFoundationEntry(pei::kBootVolumeBase, Entry, Error)) << Error;
  if (Entry == nullptr || ::testing::Test::HasFailure()) return Out;
  testbed::NoteImageRange(pei::kBootVolumeBase, pei::kBootVolumeSize, "early volume");

  Out.Boot = pei::Run(Options, Entry);
  Out.BootLog = testbed::test::UnixLineEnds(dev::DebugPortText());
  if (Out.Boot.Kind != pei::EndKind::Sleep || Out.Boot.ExitCode != 1) return Out;
  // S3: memory kept, SEC again without copying the DXE volume.
  Options.DxeVolume.clear();
  dev::ClearDebugPortText();
  Out.Resume = pei::RerunS3(Options, Entry);
  Out.ResumeLog = testbed::test::UnixLineEnds(dev::DebugPortText());
  return Out;
}

// The HOB list the resume left: the services table's, through the slot below the IDT that the
// resume path restored before its transfer.
const EFI_HOB_HANDOFF_INFO_TABLE *ResumeHobList() {
  auto Services = *reinterpret_cast<CONST EFI_PEI_SERVICES ***>(dev::Idtr().Base - sizeof(VOID *));
  VOID *List = nullptr;
  if (Services == nullptr || EFI_ERROR((*Services)->GetHobList(Services, &List))) return nullptr;
  return static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List);
}

TEST(WakepathHostprobeImage, TheResumeRunsOnThePlatformModulesPermanentMemory) {
  struct Case {
    uint16_t Bridge;
    uint16_t PmBase;  // what hostprobe gives the power-management function
  };
  const Case Cases[] = {{0x1237, 0xB000}, {0x29C0, static_cast<uint16_t>(kOlder ? 0xB000 : 0x600)}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "host bridge 0x" << C.Bridge);
    Resumed Run = SuspendAndResume(C.Bridge);
    ASSERT_EQ(Run.Boot.Kind, pei::EndKind::Sleep) << Run.Boot.Text << Run.BootLog;
    EXPECT_EQ(Run.Boot.ExitCode, 1) << "sleep type";
    EXPECT_NE(Run.BootLog.find("S3 SUSPEND\n"), std::string::npos) << Run.BootLog;
    // The suspend went through the base hostprobe programmed, not the stand-in's own fallback.
    EXPECT_EQ(dev::PmTimerPort(), C.PmBase + 8);
    EXPECT_EQ(Run.BootLog.find("S3 WRITER: NO PM BASE"), std::string::npos) << Run.BootLog;

    ASSERT_EQ(Run.Resume.Kind, pei::EndKind::DebugExit) << Run.Resume.Text << Run.ResumeLog;
    EXPECT_EQ(Run.Resume.ExitCode, kPassExit) << Run.ResumeLog;
    EXPECT_NE(Run.ResumeLog.find("WAKE VECTOR 9A000\n"), std::string::npos) << Run.ResumeLog;
    EXPECT_EQ(Run.ResumeLog.find("ASSERT"), std::string::npos) << Run.ResumeLog;
    EXPECT_EQ(dev::CmosByte(0x0F), 0) << "hostprobe takes the S3 mark";

    // Permanent memory on the resume: the S3 area the boot kept.
    const uint64_t AreaSize = kOlder ? 0x8000 : 0x8000 + 0x80000;  // one processor's stack and the rest
    const uint64_t AreaBase = kOlder ? pei::kS3AreaBase : kMemory - AreaSize;
    const EFI_HOB_HANDOFF_INFO_TABLE *HandOff = ResumeHobList();
    ASSERT_NE(HandOff, nullptr);
    EXPECT_EQ(HandOff->BootMode, static_cast<EFI_BOOT_MODE>(BOOT_ON_S3_RESUME));
    EXPECT_EQ(HandOff->EfiMemoryBottom, AreaBase);
    EXPECT_EQ(HandOff->EfiMemoryTop, AreaBase + AreaSize);
    // And wakepath ran on it: the stack it called the transfer routine from.
    const uint64_t Stack = wakepathtest::HexAfter(Run.ResumeLog, "RESUME STACK ");
    EXPECT_GE(Stack, AreaBase) << Run.ResumeLog;
    EXPECT_LT(Stack, AreaBase + AreaSize) << Run.ResumeLog;
    // No volumes and no address space: memory below 640 KiB at most (the current release).
    std::vector<std::string> Built;
    for (auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(HandOff);
         Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(Hob) + Hob->HobLength)) {
      if (Hob->HobType == EFI_HOB_TYPE_FV || Hob->HobType == EFI_HOB_TYPE_FV2 || Hob->HobType == EFI_HOB_TYPE_FV3) {
        Built.push_back("volume");
      } else if (Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
        auto *R = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
        char Text[64];
        std::snprintf(Text, sizeof(Text), "resource %u 0x%llx 0x%llx", R->ResourceType,
                      static_cast<unsigned long long>(R->PhysicalStart), static_cast<unsigned long long>(R->ResourceLength));
        Built.push_back(Text);
      }
    }
    EXPECT_EQ(Built, kOlder ? std::vector<std::string>{} : std::vector<std::string>{"resource 0 0x0 0xa0000"});

    if (!kOlder) {  // the older release prints nothing
      char Memory[96];
      std::snprintf(Memory, sizeof(Memory), "PeiInstallPeiMemory MemoryBegin 0x%llX, MemoryLength 0x%llX",
                    static_cast<unsigned long long>(AreaBase), static_cast<unsigned long long>(AreaSize));
      std::string Missing;
      EXPECT_TRUE(wakepathtest::InOrder(Run.ResumeLog,
                                         {"Platform PEIM Loaded\n", Memory, "AP Loop Mode is 1", "Enter S3 PEIM\n",
                                          "S3ResumeExecuteBootScript()\n", "Transfer to 16bit OS waking vector - 9A000\n",
                                          "WAKE VECTOR 9A000\n"},
                                         Missing))
          << Missing << "\n" << Run.ResumeLog;
      // apwaker counts the processors again, once.
      EXPECT_EQ(testbed::test::CountOf(Run.ResumeLog, "AP Loop Mode is 1"), 1u) << Run.ResumeLog;
      EXPECT_FALSE(testbed::test::Has(Run.ResumeLog, "Platform PEI Firmware Volume")) << Run.ResumeLog;
    }
  }
}

// ---- The SMRAM branch of the real image ----
// SMRAM is a stand-in here: a native module plays the platform of an SMRAM build on the resume
// (the SMRAM descriptor in its GUID HOB, the MM access PPI over one region), and the SMM resume
// code's 64-bit entry is a host function that records how it was entered and comes back through
// the state's return fields, as the real one returns to the resume path.
constexpr uint64_t kSmram = 0x4000000, kSmmStack = 0x4100000, kSmmStackSize = 0x8000, kSmmCr3 = 0x7A000;

struct SmmSeen {
  unsigned Calls = 0;
  uint64_t Context = 0, Frame = 0, Cr3 = 0;
  uint16_t Cs = 0;
  std::vector<std::string> MmCalls;
} gSmm;

EFI_STATUS MmCall(const char *Name, UINTN Index) {
  gSmm.MmCalls.push_back(std::string(Name) + " " + std::to_string(Index));
  return Index == 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI MmOpen(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) { return MmCall("open", Index); }
EFI_STATUS EFIAPI MmClose(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) { return MmCall("close", Index); }
EFI_STATUS EFIAPI MmLock(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) { return MmCall("lock", Index); }
EFI_PEI_MM_ACCESS_PPI gMmAccess = {MmOpen, MmClose, MmLock, nullptr, FALSE, FALSE};
EFI_PEI_PPI_DESCRIPTOR gMmAccessDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiPeiMmAccessPpiGuid, &gMmAccess};

EFI_STATUS EFIAPI SmramPlatformEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **Services) {
  EFI_BOOT_MODE Mode = 0;
  (*Services)->GetBootMode(Services, &Mode);
  if (Mode != BOOT_ON_S3_RESUME) return EFI_SUCCESS;
  const EFI_SMRAM_DESCRIPTOR Smram = {kSmram, kSmram, 0x1000, EFI_SMRAM_CLOSED};
  EFI_HOB_GUID_TYPE *Hob = nullptr;
  EFI_STATUS Status = (*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION,
                                             static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + sizeof(Smram)),
                                             reinterpret_cast<VOID **>(&Hob));
  if (EFI_ERROR(Status)) return Status;
  Hob->Name = gEfiAcpiVariableGuid;
  std::memcpy(Hob + 1, &Smram, sizeof(Smram));
  return (*Services)->InstallPpi(Services, &gMmAccessDescriptor);
}

__attribute__((noinline)) VOID EFIAPI SmmEntry64(VOID *Context1, VOID *) {
  gSmm.Calls++;
  gSmm.Context = reinterpret_cast<uint64_t>(Context1);
  gSmm.Frame = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  gSmm.Cs = dev::SegmentRegister(1);
  gSmm.Cr3 = dev::ControlRegister(3);
  auto *State = reinterpret_cast<SMM_S3_RESUME_STATE *>(kSmram);
  SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(State->ReturnEntryPoint),
              reinterpret_cast<VOID *>(State->ReturnContext1), reinterpret_cast<VOID *>(State->ReturnContext2),
              reinterpret_cast<VOID *>(State->ReturnStackPointer));
}

TEST(WakepathHostprobeImage, TheSmramBranchEntersTheSixtyFourBitSmmCodeThenClosesAndLocksSmram) {
  gSmm = {};
  pei::ClearNativeModules();
  pei::RegisterNativeModule("smram-platform", reinterpret_cast<const void *>(SmramPlatformEntry));
  // What the SMM phase left in SMRAM before the suspend (the resume fills the return fields), in
  // the layout the round trip maps.
  std::string Error;
  ASSERT_TRUE(pei::MapLowMemory(kMemory, Error)) << Error;
  auto *State = reinterpret_cast<SMM_S3_RESUME_STATE *>(kSmram);
  std::memset(State, 0, sizeof(*State));
  State->Signature = SMM_S3_RESUME_SMM_64;
  State->SmmS3ResumeEntryPoint = reinterpret_cast<uint64_t>(&SmmEntry64);
  State->SmmS3StackBase = kSmmStack;
  State->SmmS3StackSize = kSmmStackSize;
  State->SmmS3Cr3 = kSmmCr3;
  Resumed Run = SuspendAndResume(0x1237, {"smram-platform"});
  ASSERT_EQ(Run.Resume.Kind, pei::EndKind::DebugExit) << Run.Resume.Text << Run.ResumeLog;
  EXPECT_EQ(Run.Resume.ExitCode, kPassExit) << Run.ResumeLog;
  EXPECT_NE(Run.ResumeLog.find("WAKE VECTOR 9A000\n"), std::string::npos) << Run.ResumeLog;

  // Entered once through selector 0x38 on its own stack, with the module's page tables.
  EXPECT_EQ(gSmm.Calls, 1u);
  EXPECT_EQ(gSmm.Context, 0x3020000u);  // the S3 context the writer saved
  EXPECT_EQ(gSmm.Cs, 0x38);
  EXPECT_EQ(gSmm.Cr3, kSmmCr3);
  EXPECT_GE(gSmm.Frame, kSmmStack);
  EXPECT_LT(gSmm.Frame, kSmmStack + kSmmStackSize);
  // Opened for it, then closed and locked before the executor; SMIs to all but self and to self.
  const std::vector<std::string> Calls = {"open 0", "open 1", "close 0", "close 1", "lock 0", "lock 1"};
  EXPECT_EQ(gSmm.MmCalls, Calls);
  std::vector<dev::IpiRecord> Ipis;  // the SMIs among the processors' start-up IPIs (current release)
  for (const dev::IpiRecord &Ipi : dev::IpiLog()) {
    if ((Ipi.Command & 0x700u) == 0x200u) Ipis.push_back(Ipi);
  }
  ASSERT_EQ(Ipis.size(), 2u);
  EXPECT_EQ(Ipis[0].Command & 0xCFFFFu, 0xC4200u);
  EXPECT_EQ(Ipis[1].Command & 0xCFFFFu, 0x4200u);
  if (!kOlder) {
    std::string Missing;
    EXPECT_TRUE(wakepathtest::InOrder(Run.ResumeLog,
                                      {"SMM S3 Stack Base               = 4100000\n", "S3ResumeExecuteBootScript()\n",
                                       "Close all SMRAM regions before executing boot script\n",
                                       "Lock all SMRAM regions before executing boot script\n",
                                       "transfer control to Standalone Boot Script Executor\n", "WAKE VECTOR 9A000\n"},
                                      Missing))
        << Missing << "\n" << Run.ResumeLog;
  }
}

}  // namespace
