// wakepath natively on the early-phase host: the host-compiled foundation of the test's release
// boots a volume of native modules (the foundation, a platform stand-in that installs permanent
// memory and, on CMOS 0x0F = 0xFE, sets the S3 boot mode, and wakepath) into the DXE IPL
// stand-in; the test then plays the DXE phase's lock-box writer and reruns the hand-off in the
// same memory. The boot-script executor, its transfer routine, the SMM resume code and the MM
// access PPI are stand-ins here; the native mode switches end the run on the debug-exit port.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/BootScriptDone.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/MmAccess.h>
#include <Ppi/StatusCode.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <Testbed/NativeModuleFile.h>
#include <Testbed/Pei.h>
#include <Testbed/Processors.h>

#include "ResumeLog.h"
#include "Volume.h"
#include "LockBoxLibInternal.h"
#include "PeiMain.h"
#include "S3Resume.h"

namespace wakepathtest {

namespace dev = testbed::devices;
namespace pei = testbed::pei;

// Where the DXE phase keeps what it saved: above the early phase's permanent memory.
constexpr uint64_t kPermanentBase = 0x2000000, kPermanentBytes = 0x4000000;
constexpr uint64_t kContext = 0x8000000;           // ACPI_S3_CONTEXT (home)
constexpr uint64_t kExecutorVariable = 0x8001000;  // BOOT_SCRIPT_EXECUTOR_VARIABLE (home)
constexpr uint64_t kExecutorContext = 0x8002000;   // the executor's own context (home), 64 bytes
constexpr uint64_t kFacs = 0x8003000;
constexpr uint64_t kIdtrProfile = 0x8004000;
constexpr uint64_t kCopies = 0x8010000;            // the saved copies
constexpr uint64_t kExecutorStack = 0x8100000, kExecutorStackSize = 0x10000;
constexpr uint64_t kSmram = 0x8200000;             // SMM_S3_RESUME_STATE
constexpr uint64_t kSmmStack = 0x8300000, kSmmStackSize = 0x8000;
constexpr uint64_t kTransferRoutine = 0x8000;      // what the executor leaves as its 16-bit routine
constexpr int kSwitchExit = (S3_RESUME_NATIVE_SWITCH_EXIT << 1) | 1;

template <typename T>
T *At(uint64_t Address) { return reinterpret_cast<T *>(static_cast<uintptr_t>(Address)); }

enum class FacsForm { None, Vector32Only, Extended32, Version2Flags3 };

struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
};

// What the stand-ins saw.
struct Observed {
  std::vector<StatusCodeRecord> Codes;
  unsigned ExecutorCalls = 0;
  uint64_t ExecutorContext1 = 0, ExecutorContext2 = 0, ExecutorFrame = 0;
  bool DoneBeforeExecutor = false;       // BOOT_SCRIPT_DONE_PPI already there when it ran
  std::vector<std::string> MmCalls;      // "open 0", "close 1", "lock 0", ... in order
  std::string MmStateAtExecutor;         // the regions' states when the executor ran
  unsigned SmmCalls = 0;
  uint64_t SmmContext = 0, SmmFrame = 0;
  uint64_t Cr3AtExecutor = 0;
  dev::DescriptorRegister IdtrAtExecutor = {};
};
inline Observed gSeen;

// ---- Stand-ins ----
inline uint64_t gExecutorReturnStatus = 0;

inline EFI_STATUS EFIAPI RecordStatusCode(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                          UINT32, CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *) {
  gSeen.Codes.push_back({Type, Value});
  return EFI_SUCCESS;
}
inline EFI_PEI_PROGRESS_CODE_PPI gStatusCodePpi = {RecordStatusCode};
inline EFI_PEI_PPI_DESCRIPTOR gStatusCodeDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiStatusCodePpiGuid, &gStatusCodePpi};

// The MM access PPI: Regions regions, each closed until opened; a call past them fails.
inline unsigned gMmRegions = 2;
inline std::vector<uint64_t> gMmState;  // EFI_SMRAM_* per region
inline EFI_STATUS MmCall(const char *Name, UINTN Index, uint64_t Set, uint64_t Clear) {
  gSeen.MmCalls.push_back(std::string(Name) + " " + std::to_string(Index));
  if (Index >= gMmRegions) return EFI_NOT_FOUND;
  if (gMmState.size() < gMmRegions) gMmState.assign(gMmRegions, EFI_SMRAM_CLOSED);
  if ((gMmState[Index] & EFI_SMRAM_LOCKED) != 0 && Set == EFI_SMRAM_OPEN) return EFI_DEVICE_ERROR;
  gMmState[Index] = (gMmState[Index] & ~Clear) | Set;
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI MmOpen(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return MmCall("open", Index, EFI_SMRAM_OPEN, EFI_SMRAM_CLOSED);
}
inline EFI_STATUS EFIAPI MmClose(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return MmCall("close", Index, EFI_SMRAM_CLOSED, EFI_SMRAM_OPEN);
}
inline EFI_STATUS EFIAPI MmLock(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return MmCall("lock", Index, EFI_SMRAM_LOCKED, 0);
}
inline EFI_PEI_MM_ACCESS_PPI gMmAccess = {MmOpen, MmClose, MmLock, nullptr, FALSE, FALSE};
inline EFI_PEI_PPI_DESCRIPTOR gMmAccessDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiMmAccessPpiGuid, &gMmAccess};

inline std::string MmStates() {
  std::string Text;
  for (uint64_t State : gMmState) Text += std::to_string(State) + " ";
  return Text;
}

// The boot-script executor: records its arguments and stack, writes the return status and its
// transfer routine, and returns through the resume state's entry point and stack.
__attribute__((noinline)) inline VOID EFIAPI ExecutorStandIn(VOID *Context1, VOID *Context2) {
  gSeen.ExecutorCalls++;
  gSeen.ExecutorContext1 = reinterpret_cast<uint64_t>(Context1);
  gSeen.ExecutorContext2 = reinterpret_cast<uint64_t>(Context2);
  gSeen.ExecutorFrame = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  VOID *Done = nullptr;
  gSeen.DoneBeforeExecutor = !EFI_ERROR(PeiServicesLocatePpi(&gBootScriptDonePpiGuid, 0, nullptr, &Done));
  gSeen.MmStateAtExecutor = MmStates();
  gSeen.Cr3AtExecutor = dev::ControlRegister(3);
  // The executor runs with an IDT of its own; the resume path loads its own back.
  gSeen.IdtrAtExecutor = dev::Idtr();
  dev::SetIdtr({static_cast<uint16_t>(gSeen.IdtrAtExecutor.Limit ^ 0x5A0), gSeen.IdtrAtExecutor.Base});
  auto *State = static_cast<PEI_S3_RESUME_STATE *>(Context2);
  State->ReturnStatus = gExecutorReturnStatus;
  State->AsmTransferControl = kTransferRoutine;
  SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(State->ReturnEntryPoint), Context1, Context2,
              reinterpret_cast<VOID *>(State->ReturnStackPointer));
}

// The SMM resume code (SMMS3_32): records, then comes back through the return fields.
__attribute__((noinline)) inline VOID EFIAPI SmmStandIn(VOID *Context1, VOID *) {
  gSeen.SmmCalls++;
  gSeen.SmmContext = reinterpret_cast<uint64_t>(Context1);
  gSeen.SmmFrame = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  auto *State = At<SMM_S3_RESUME_STATE>(kSmram);
  SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(State->ReturnEntryPoint),
              reinterpret_cast<VOID *>(State->ReturnContext1), reinterpret_cast<VOID *>(State->ReturnContext2),
              reinterpret_cast<VOID *>(State->ReturnStackPointer));
}

// The platform: permanent memory, the S3 boot mode from CMOS, and the SMRAM HOB when asked.
inline uint64_t gSmramSignature = 0;  // 0: no SMRAM
constexpr uint64_t kEarlyCr3 = 0x7B000;
inline EFI_STATUS EFIAPI PlatformStandIn(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  if (dev::CmosByte(0x0F) == 0xFE) {
    dev::SetCmosByte(0x0F, 0);
    (*PeiServices)->SetBootMode(PeiServices, BOOT_ON_S3_RESUME);
    dev::SetControlRegister(3, kEarlyCr3);  // the early phase's page tables, which the resume keeps
    if (gSmramSignature != 0) {
      EFI_SMRAM_DESCRIPTOR Smram = {kSmram, kSmram, 0x1000, EFI_SMRAM_CLOSED};
      AddGuidDataHob(&gEfiAcpiVariableGuid, &Smram, sizeof(Smram));
    }
  }
  return (*PeiServices)->InstallPeiMemory(PeiServices, kPermanentBase, kPermanentBytes);
}

class ResumeRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    std::string Error;
    ASSERT_TRUE(pei::MapLowMemory(256ull << 20, Error)) << Error;
  }

  void SetUp() override {
    gSeen = {};
    gExecutorReturnStatus = 0;
    gSmramSignature = 0;
    gMmRegions = 2;
    gMmState.clear();
    pei::ClearNativeModules();
    pei::RegisterNativeModule("earlyloader", reinterpret_cast<const void *>(PeiFoundationImageEntry));
    pei::RegisterNativeModule("platform", reinterpret_cast<const void *>(PlatformStandIn));
    pei::RegisterNativeModule("wakepath", reinterpret_cast<const void *>(PeimS3ResumeEntryPoint));
    Options.Older = QOR_RELEASE_OLDER != 0;
    Options.DxeIplStandIn = 1;
    Options.NativeLoadFile = true;
    Options.DumpHobList = false;
    Options.BootVolume = BootVolume();
    Options.ExtraPpis = {&gStatusCodeDescriptor};
    dev::SetCmosByte(0x0F, 0);
  }

  // A normal boot, then the writer's lock box and a resume in the same memory.
  pei::RunEnd Resume(FacsForm Form) {
    pei::RunEnd Boot = pei::Run(Options, PeiFoundationImageEntry);
    EXPECT_EQ(Boot.Kind, pei::EndKind::DxeIpl) << Boot.Text;
    WriteLockBox(Form);
    Adjust();
    gSeen.Codes.clear();
    dev::ClearDebugPortText();
    dev::ClearIpiLog();
    gS3ResumeNativeSwitch = {};
    return pei::RerunS3(Options, PeiFoundationImageEntry);
  }

  // What the DXE phase leaves before a suspend: the lock box with its four entries, the S3
  // context, the executor's variable and context, and a FACS of the given form; then the
  // operating system's use of the memory spoils every home the lock box restores in place.
  void WriteLockBox(FacsForm Form) {
    std::memset(At<void>(kContext), 0, 0x400000);
    auto *Global = At<LOCK_BOX_GLOBAL>(0x806000);
    std::memset(Global, 0, 0x1000);
    Global->Signature = LOCK_BOX_GLOBAL_SIGNATURE;
    auto *Entries = reinterpret_cast<LOCK_BOX_ENTRY *>(Global + 1);

    ACPI_S3_CONTEXT Context = {Form == FacsForm::None ? 0 : kFacs, kIdtrProfile, 0, kExecutorStack, kExecutorStackSize, 0};
    std::memcpy(At<void>(kCopies), &Context, sizeof(Context));
    BOOT_SCRIPT_EXECUTOR_VARIABLE Variable = {reinterpret_cast<uint64_t>(&ExecutorStandIn)};
    std::memcpy(At<void>(kCopies + 0x1000), &Variable, sizeof(Variable));
    for (unsigned Index = 0; Index < 64; Index++) At<uint8_t>(kCopies + 0x2000)[Index] = static_cast<uint8_t>(Index + 1);
    *At<uint64_t>(kCopies + 0x3000) = kContext;
    *At<uint64_t>(kCopies + 0x3008) = kExecutorVariable;
    Entries[0] = {gEfiAcpiVariableGuid, 0, kCopies + 0x3000, 8, 0};
    Entries[1] = {gEfiAcpiS3ContextGuid, kContext, kCopies, sizeof(ACPI_S3_CONTEXT), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE};
    Entries[2] = {gEfiBootScriptExecutorVariableGuid, 0, kCopies + 0x3008, 8, 0};
    Entries[3] = {gEfiBootScriptExecutorContextGuid, kExecutorVariable, kCopies + 0x1000, sizeof(Variable),
                  LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE};
    Entries[4] = {kOtherInPlace, kExecutorContext, kCopies + 0x2000, 64, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE};

    auto *Facs = At<S3_FACS>(kFacs);
    *Facs = {S3_FACS_SIGNATURE, 64, 0, 0x9A000, 0, 0, 0, 1};
    if (Form == FacsForm::Extended32) Facs->XFirmwareWakingVector = 0x9B000;
    if (Form == FacsForm::Version2Flags3) {
      Facs->XFirmwareWakingVector = 0x100009C000ull;
      Facs->Version = 2;
      Facs->Flags = 3;
    }
    // The sleeping system wrote over the homes.
    std::memset(At<void>(kContext), 0xCC, 0x3000);
    if (gSmramSignature != 0) {
      auto *Smm = At<SMM_S3_RESUME_STATE>(kSmram);
      *Smm = {};
      Smm->Signature = gSmramSignature;
      Smm->SmmS3ResumeEntryPoint = reinterpret_cast<uint64_t>(&SmmStandIn);
      Smm->SmmS3StackBase = kSmmStack;
      Smm->SmmS3StackSize = kSmmStackSize;
      Smm->SmmS3Cr3 = 0x7A000;
    }
  }

  // A test's change to what the writer left, before the resume.
  std::function<void()> Adjust = [] {};

  LOCK_BOX_ENTRY *Entry(unsigned Index) {
    return reinterpret_cast<LOCK_BOX_ENTRY *>(At<LOCK_BOX_GLOBAL>(0x806000) + 1) + Index;
  }

  // The codes of the resume path, in order.
  std::vector<std::pair<uint32_t, uint32_t>> ResumeCodes() const {
    std::vector<std::pair<uint32_t, uint32_t>> Out;
    for (const StatusCodeRecord &Code : gSeen.Codes) {
      if ((Code.Value & 0xFFFFF000u) == 0x03031000u) Out.push_back({Code.Type, Code.Value});
    }
    return Out;
  }

  static bool PpiInstalled(const EFI_GUID &Guid) {
    VOID *Ppi = nullptr;
    return !EFI_ERROR(PeiServicesLocatePpi(&Guid, 0, nullptr, &Ppi));
  }

  static constexpr EFI_GUID kOtherInPlace = {0x5e1f0c3a, 0x2b4d, 0x4e6f, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}};

  pei::RunOptions Options;

 private:
  static std::vector<uint8_t> BootVolume() {
    qor::fvbuild::Volume Volume;
    Volume.Label = "boot";
    Volume.Base = pei::kBootVolumeBase;
    Volume.Size = 0x10000;
    const std::pair<uint8_t, const char *> Files[] = {
        {EFI_FV_FILETYPE_PEI_CORE, "earlyloader"}, {EFI_FV_FILETYPE_PEIM, "platform"}, {EFI_FV_FILETYPE_PEIM, "wakepath"}};
    uint8_t Number = 0;
    for (const auto &[Type, Name] : Files) {
      Volume.Files.push_back(
          pei::NativeModuleFile({0x7d3e2a10, 0x5c4b, 0x4a69, {0x8e, 0x17, 0x3f, 0x60, 0xb2, 0x95, 0xc4, Number++}}, Type, Name));
    }
    qor::fvbuild::BuildOutput Out;
    std::string Error;
    EXPECT_TRUE(qor::fvbuild::BuildVolume(Volume, Out, Error)) << Error;
    return Out.Image;
  }
};

}  // namespace wakepathtest
