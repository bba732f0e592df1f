// The S3 round trip of the platform module and the resume path, on the real images of each release
// in the testbed's image mode: an early volume of the release's knobseed, hostprobe, (apwaker,)
// wakepath (and phaselift) over the emulator ROM's DXE volume, whose DXE stand-in a configuration
// file makes the DXE phase before a suspend. The normal boot ends in its S3 request on PM1a
// control (at the power-management base hostprobe gave the chipset); the resume in the same
// memory starts with CMOS 0x0F = 0xFE, from which hostprobe sets the S3 boot mode and installs
// the resume's permanent memory (the S3 area below the top of low RAM in the current release,
// [0x818000, +0x8000) in the older), and wakepath runs on it to the waking vector, which the
// executor stand-in's transfer routine reports ("WAKE VECTOR 9A000", with the stack it was called
// on). On each host bridge, and with four processors, which apwaker wakes and counts again on the
// resume. The performance build after the boot manager's table was published: the resume time
// appended to it. Then the same round trip through the image's SMRAM branch, with a native module
// as an SMRAM build's platform: the 64-bit SMM entry through selector 0x38, the 32-bit one by a
// stack switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Guid/Performance.h>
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
#include <TestSupport/HostCapability.h>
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

struct Resumed {
  pei::RunEnd Boot, Resume;
  std::string BootLog, ResumeLog;
  std::vector<unsigned> StartsAtSuspend;  // each processor's start-up count when the boot ended
};

// One round trip's machine and volume.
struct RoundTrip {
  uint16_t Bridge = 0x1237;
  // Native modules of the test after the images (NativeLoadFile resolves them).
  std::vector<std::string> NativeModules;
  std::string Wakepath = "wakepath";  // or its performance build
  // More than one: the application processors are host threads pinned to host processors of
  // their own (the images' CPUID is the host's); false when the host has too few, with the reason.
  unsigned Processors = 1;
  // Between the suspend and the wake, in the kept memory (the rest of the DXE phase's part).
  std::function<void()> BeforeWake;
};

// The early volume in the ROM's order, hostprobe (as the testbed's configuration interface
// answers it) in the memory test module's place. The current release's loader of the DXE phase is
// the early-phase host's own DXE IPL stand-in, as in the program's image mode.
std::vector<std::string> EarlyModules(const std::string &Wakepath) {
  if (kOlder) return {"knobseed", "hostprobe", Wakepath, "phaselift"};
  return {"knobseed", "hostprobe", "apwaker", Wakepath};
}

bool UseProcessors(unsigned Count, std::string &Why) {
  if (Count <= 1) return true;
  const dev::DescriptorRegister Idtr = dev::Idtr();
  const bool Pinned = dev::UseHostProcessors(Count, Why);
  dev::SetIdtr(Idtr);
  return Pinned;
}

Resumed SuspendAndResume(const RoundTrip &Trip, std::string *NoProcessors = nullptr) {
  Resumed Out;
  testbed::MachineConfig Config;
  Config.MemoryBytes = kMemory;
  Config.ArenaBytes = 64ull << 20;
  Config.HostBridgeDeviceId = Trip.Bridge;
  Config.Processors = Trip.Processors;
  Config.S3 = true;
  Config.FwCfgItems.push_back({"opt/qor/s3-writer", "", "1"});
  // An image that stops in its own dead loop spins: the file shows where.
  Config.DebugLogFile = ::testing::TempDir() + "wakepath-hostprobe-" + kRelease + "-debug.log";
  std::string Error;
  EXPECT_TRUE(pei::MapLowMemory(testbed::LowRamTopOf(Config), Error)) << Error;
  EXPECT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  std::string Why;
  if (!UseProcessors(Trip.Processors, Why)) {
    if (NoProcessors != nullptr) *NoProcessors = Why;
    return Out;
  }
  dev::SetPciHostBridge(Trip.Bridge, false);  // at power-on: the platform module programs it
  dev::ClearDebugPortText();

  pei::RunOptions Options;
  Options.Older = kOlder;
  Options.EnterDxeCore = !kOlder;
  Options.NativeLoadFile = !Trip.NativeModules.empty();
  EXPECT_TRUE(pei::BuildEarlyBootVolume(testbed::test::ImagesDirectory(kRelease) + "/images.txt",
                                        EarlyModules(Trip.Wakepath), Options.BootVolume, Error, Trip.NativeModules))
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
  for (unsigned Index = 0; Index < dev::ProcessorCount(); Index++) {
    Out.StartsAtSuspend.push_back(dev::ProcessorStartCount(Index));
  }
  if (Trip.BeforeWake) {
    Trip.BeforeWake();
    if (::testing::Test::HasFatalFailure()) return Out;
  }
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
    unsigned Processors;
  };
  const uint16_t Ich9PmBase = kOlder ? 0xB000 : 0x600;
  // The processors last: a host with too few skips only that case.
  const Case Cases[] = {{0x1237, 0xB000, 1}, {0x29C0, Ich9PmBase, 1}, {0x29C0, Ich9PmBase, 4}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "host bridge 0x" << C.Bridge << std::dec << ", " << C.Processors
                                    << " processors");
    RoundTrip Trip;
    Trip.Bridge = C.Bridge;
    Trip.Processors = C.Processors;
    std::string NoProcessors;
    Resumed Run = SuspendAndResume(Trip, &NoProcessors);
    if (!NoProcessors.empty()) {
      QOR_SKIP_WITHOUT_HOST_CAPABILITY(NoProcessors);
    }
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
    const uint64_t AreaSize = kOlder ? 0x8000 : C.Processors * 0x8000 + 0x80000;  // a stack per processor, the rest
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
      // apwaker wakes and counts the processors again, once.
      EXPECT_EQ(testbed::test::CountOf(Run.ResumeLog, "AP Loop Mode is 1"), 1u) << Run.ResumeLog;
      if (C.Processors > 1) {
        // The count itself, found again by waking the processors, before wakepath takes over.
        const std::string Found = "MpInitLib: Find " + std::to_string(C.Processors) + " processors in system.\n";
        EXPECT_EQ(testbed::test::CountOf(Run.BootLog, Found), 1u) << Run.BootLog;
        std::string Missing;
        EXPECT_TRUE(wakepathtest::InOrder(Run.ResumeLog, {"AP Loop Mode is 1", Found, "Enter S3 PEIM\n"}, Missing))
            << Missing << "\n" << Run.ResumeLog;
        EXPECT_EQ(testbed::test::CountOf(Run.ResumeLog, Found), 1u) << Run.ResumeLog;
        ASSERT_EQ(Run.StartsAtSuspend.size(), C.Processors);
        // Every AP started on the boot, and again on the resume (the wake stopped their threads,
        // whose counts start over).
        for (unsigned Index = 1; Index < C.Processors; Index++) {
          EXPECT_GE(Run.StartsAtSuspend[Index], 1u) << "AP " << Index;
          EXPECT_GE(dev::ProcessorStartCount(Index), 1u) << "AP " << Index;
        }
      }
      EXPECT_FALSE(testbed::test::Has(Run.ResumeLog, "Platform PEI Firmware Volume")) << Run.ResumeLog;
    }
  }
}

// ---- The S3 performance record of the performance build ----
// The boot manager's part of the DXE phase in a performance build: the real boot-manager
// library's allocation and writer, in a test image started on the machine's boot services between
// the suspend and the wake (its table lies in the machine's memory, its variable in the machine's
// store, which SEC's read-only variable PPI serves on the resume). The power-management timer is
// stepped so that the counts are exact.
EFI_STATUS StartImageFile(const std::string &Path) {
  std::string File = testbed::test::ReadFile(Path);
  EXPECT_FALSE(File.empty()) << Path;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = testbed::BootServices()->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, File.data(),
                                                         File.size(), &Handle);
  if (EFI_ERROR(Status)) return Status;
  return testbed::BootServices()->StartImage(Handle, nullptr, nullptr);
}

TEST(WakepathHostprobeImage, ThePerformanceBuildAppendsTheResumeTimeToTheBootManagersTable) {
  UINT64 Address = 0;
  BOOT_PERFORMANCE_TABLE Published = {};
  PERF_ENTRY PublishedRecord = {};
  uint32_t CountAtWake = 0;
  RoundTrip Trip;
  Trip.Wakepath = "wakepathPerformance";
  Trip.BeforeWake = [&] {
    dev::SetPmTimerStep(1);
    dev::SetPmTimerCount(0x1000);
    ASSERT_EQ(StartImageFile(testbed::test::ImagePath(kRelease, "S3PerformancePublisher.efi")), EFI_SUCCESS);
    UINTN Size = sizeof(Address);
    ASSERT_EQ(testbed::RuntimeServices()->GetVariable(const_cast<CHAR16 *>(u"PerfDataMemAddr"), &gPerformanceProtocolGuid,
                                                      nullptr, &Size, &Address),
              EFI_SUCCESS);
    ASSERT_EQ(Size, sizeof(Address));
    ASSERT_NE(Address, 0u);
    ASSERT_LE(Address + 4 * EFI_PAGE_SIZE - 1, 0xFFFFFFFFu) << "below 4 GiB";
    std::memcpy(&Published, reinterpret_cast<const void *>(Address), sizeof(Published));
    std::memcpy(&PublishedRecord, reinterpret_cast<const void *>(Address + sizeof(Published)), sizeof(PublishedRecord));
    CountAtWake = dev::PmTimerCount();
  };
  Resumed Run = SuspendAndResume(Trip);
  const uint32_t CountAtEnd = dev::PmTimerCount();
  dev::SetPmTimerStep(0);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run.Resume.Kind, pei::EndKind::DebugExit) << Run.Resume.Text << Run.ResumeLog;
  EXPECT_EQ(Run.Resume.ExitCode, kPassExit) << Run.ResumeLog;
  EXPECT_NE(Run.ResumeLog.find("WAKE VECTOR 9A000\n"), std::string::npos) << Run.ResumeLog;

  // What the boot manager's writer published: its header (the S3 fields clear) and one record,
  // the 3 ms delay; the allocation took less than a millisecond and is left out.
  EXPECT_EQ(Published.Signature, PERFORMANCE_SIGNATURE);
  EXPECT_EQ(Published.CpuFreq, 3579u);
  EXPECT_EQ(Published.S3Resume, 0u);
  EXPECT_EQ(Published.S3EntryNum, 0u);
  ASSERT_EQ(Published.Count, 1u);
  EXPECT_STREQ(PublishedRecord.Token, "Delay");
  EXPECT_EQ(PublishedRecord.Duration, 3u);
  // The resume appended its time: the counter's ticks since its start value, read on the resume
  // before the waking vector; the early phase measured nothing of a millisecond (its performance
  // library records nothing), so no S3 entries. The rest is as the boot manager left it.
  auto *Table = reinterpret_cast<const BOOT_PERFORMANCE_TABLE *>(Address);
  EXPECT_GE(Table->S3Resume, CountAtWake);
  EXPECT_LE(Table->S3Resume, CountAtEnd);
  EXPECT_EQ(Table->S3EntryNum, 0u);
  BOOT_PERFORMANCE_TABLE Expected = Published;
  Expected.S3Resume = Table->S3Resume;
  EXPECT_EQ(std::memcmp(Table, &Expected, sizeof(Expected)), 0);
  EXPECT_EQ(std::memcmp(Table + 1, &PublishedRecord, sizeof(PublishedRecord)), 0);
  if (!kOlder) {
    EXPECT_FALSE(testbed::test::Has(Run.ResumeLog, "Fail to retrieve variable")) << Run.ResumeLog;
    EXPECT_FALSE(testbed::test::Has(Run.ResumeLog, "get corrupted")) << Run.ResumeLog;
  }
}

// ---- The SMRAM branch of the real image ----
// SMRAM is a stand-in here: a native module plays the platform of an SMRAM build on the resume
// (the SMRAM descriptor in its GUID HOB, the MM access PPI over one region), and the SMM resume
// code's entry (either signature's) is a host function that records how it was entered and comes
// back through the state's return fields, as the real one returns to the resume path.
constexpr uint64_t kSmram = 0x4000000, kSmmStack = 0x4100000, kSmmStackSize = 0x8000, kSmmCr3 = 0x7A000;

struct SmmSeen {
  unsigned Calls = 0;
  uint64_t Context = 0, Frame = 0, Cr3 = 0;
  uint16_t Cs = 0;
  uint64_t Cr3BeforeResume = 0;  // as the platform module found them on the resume
  uint16_t CsBeforeResume = 0;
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
  gSmm.Cr3BeforeResume = dev::ControlRegister(3);
  gSmm.CsBeforeResume = dev::SegmentRegister(1);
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

__attribute__((noinline)) VOID EFIAPI SmmEntry(VOID *Context1, VOID *) {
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

// The SMM resume code of either signature: SMMS3_64 through a far return to selector 0x38 with
// the SMM page tables, SMMS3_32 by a stack switch alone (the selector and page tables kept).
TEST(WakepathHostprobeImage, TheSmramBranchEntersTheSmmCodeOnItsStackThenClosesAndLocksSmram) {
  struct Case {
    const char *Name;
    uint64_t Signature;
    bool Selector38;  // and the SMM page tables
  };
  const Case Cases[] = {{"SMMS3_64", SMM_S3_RESUME_SMM_64, true}, {"SMMS3_32", SMM_S3_RESUME_SMM_32, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    gSmm = {};
    pei::ClearNativeModules();
    pei::RegisterNativeModule("smram-platform", reinterpret_cast<const void *>(SmramPlatformEntry));
    // What the SMM phase left in SMRAM before the suspend (the resume fills the return fields),
    // in the layout the round trip maps.
    std::string Error;
    ASSERT_TRUE(pei::MapLowMemory(kMemory, Error)) << Error;
    auto *State = reinterpret_cast<SMM_S3_RESUME_STATE *>(kSmram);
    std::memset(State, 0, sizeof(*State));
    State->Signature = C.Signature;
    State->SmmS3ResumeEntryPoint = reinterpret_cast<uint64_t>(&SmmEntry);
    State->SmmS3StackBase = kSmmStack;
    State->SmmS3StackSize = kSmmStackSize;
    State->SmmS3Cr3 = kSmmCr3;
    RoundTrip Trip;
    Trip.NativeModules = {"smram-platform"};
    Resumed Run = SuspendAndResume(Trip);
    ASSERT_EQ(Run.Resume.Kind, pei::EndKind::DebugExit) << Run.Resume.Text << Run.ResumeLog;
    EXPECT_EQ(Run.Resume.ExitCode, kPassExit) << Run.ResumeLog;
    EXPECT_NE(Run.ResumeLog.find("WAKE VECTOR 9A000\n"), std::string::npos) << Run.ResumeLog;

    // Entered once, with the S3 context the writer saved, on its own stack.
    EXPECT_EQ(gSmm.Calls, 1u);
    EXPECT_EQ(gSmm.Context, 0x3020000u);
    EXPECT_GE(gSmm.Frame, kSmmStack);
    EXPECT_LT(gSmm.Frame, kSmmStack + kSmmStackSize);
    EXPECT_EQ(gSmm.Cs, C.Selector38 ? 0x38 : gSmm.CsBeforeResume);
    EXPECT_EQ(gSmm.Cr3, C.Selector38 ? kSmmCr3 : gSmm.Cr3BeforeResume);
    EXPECT_NE(gSmm.Cr3BeforeResume, kSmmCr3);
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
}

}  // namespace
