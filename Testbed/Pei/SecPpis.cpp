// SEC's PPI list: temporary-RAM support and done, platform information with the BIST, vector
// hand-off, SEC HOB data (current release), reset and reset2, a read-only variable PPI over
// the machine's variable store and, in the current release, a DXE IPL stand-in; in native runs
// the native load-file PPI; then whatever the test adds.
#include <Ppi/DxeIpl.h>
#include <Ppi/LoadFile.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>
#include <Ppi/S3Resume2.h>
#include <Ppi/SecHobData.h>
#include <Ppi/SecPlatformInformation.h>
#include <Ppi/TemporaryRamDone.h>
#include <Ppi/TemporaryRamSupport.h>
#include <Ppi/VectorHandoffInfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <Testbed/Machine.h>

#include <HobCheck.h>

#include "PeiInternal.h"

// The assembly leaf of TemporaryRamMigration.cpp.
extern "C" EFI_STATUS EFIAPI TestbedTemporaryRamMigration(CONST EFI_PEI_SERVICES **PeiServices,
                                                          EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                          EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);
// EarlyRun.cpp's call on another stack: Entry (first argument, second argument) on StackTop.
extern "C" void TestbedCallOnStack(testbed::pei::EarlyEntry Entry, const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                   const EFI_PEI_PPI_DESCRIPTOR *PpiList, uint64_t StackTop);

namespace testbed::pei {
namespace {

constexpr size_t kMaximumDescriptors = 32;

struct SecState {
  EFI_PEI_PPI_DESCRIPTOR List[kMaximumDescriptors];
  EFI_HEALTH_FLAGS Bist;
  bool EnterDxeCore;
  alignas(8) uint8_t SecHobs[1024];
};

SecState &State() {
  static SecState Instance;
  return Instance;
}

// ---- Temporary RAM ----
EFI_STATUS EFIAPI TemporaryRamDone() {
  internal::CurrentEnd().TemporaryRamDoneCalled = true;
  return EFI_SUCCESS;
}

const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI mTemporaryRamSupport = {TestbedTemporaryRamMigration};
const EFI_PEI_TEMPORARY_RAM_DONE_PPI mTemporaryRamDone = {TemporaryRamDone};

// ---- Platform information: the BIST of the one processor ----
EFI_STATUS EFIAPI PlatformInformation(CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                                      EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  if (StructureSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*StructureSize < sizeof(EFI_HEALTH_FLAGS) || Record == nullptr) {
    *StructureSize = sizeof(EFI_HEALTH_FLAGS);
    return EFI_BUFFER_TOO_SMALL;
  }
  Record->x64HealthFlags = State().Bist;
  *StructureSize = sizeof(EFI_HEALTH_FLAGS);
  return EFI_SUCCESS;
}
const EFI_SEC_PLATFORM_INFORMATION_PPI mPlatformInformation = {PlatformInformation};

// ---- Vector hand-off: SEC asks no vector to be kept ----
EFI_VECTOR_HANDOFF_INFO mVectors[] = {
    {0, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},
    {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
};
const EFI_PEI_VECTOR_HANDOFF_INFO_PPI mVectorHandoff = {mVectors};

// ---- SEC HOB data ----
EFI_STATUS EFIAPI GetSecHobs(CONST EFI_SEC_HOB_DATA_PPI *This, EFI_HOB_GENERIC_HEADER **HobList) {
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(State().SecHobs);
  return EFI_SUCCESS;
}
const EFI_SEC_HOB_DATA_PPI mSecHobData = {GetSecHobs};

// ---- Reset: recorded, and the run ends ----
EFI_STATUS EFIAPI ResetSystem(CONST EFI_PEI_SERVICES **PeiServices) {
  internal::EndRun(RunEnd{EndKind::Reset, "reset cold"});
}
VOID EFIAPI ResetSystem2(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data) {
  static const char *const Names[] = {"cold", "warm", "shutdown", "platform-specific"};
  std::string Text = std::string("reset2 ") + (static_cast<unsigned>(Type) < 4 ? Names[Type] : "unknown");
  char Code[32];
  std::snprintf(Code, sizeof(Code), " status=0x%llx", static_cast<unsigned long long>(Status));
  internal::EndRun(RunEnd{EndKind::Reset, Text + Code});
}
const EFI_PEI_RESET_PPI mReset = {ResetSystem};
const EFI_PEI_RESET2_PPI mReset2 = {ResetSystem2};

// ---- Variables, read-only, from the machine's store ----
EFI_STATUS EFIAPI GetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, CONST CHAR16 *Name, CONST EFI_GUID *Guid,
                              UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_RUNTIME_SERVICES *Rt = RuntimeServices();
  return Rt == nullptr ? EFI_NOT_FOUND
                       : Rt->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI NextVariableName(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *NameSize, CHAR16 *Name,
                                   EFI_GUID *Guid) {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_RUNTIME_SERVICES *Rt = RuntimeServices();
  return Rt == nullptr ? EFI_NOT_FOUND : Rt->GetNextVariableName(NameSize, Name, Guid);
}
const EFI_PEI_READ_ONLY_VARIABLE2_PPI mVariables = {GetVariable, NextVariableName};

// ---- DXE IPL stand-in ----
constexpr UINTN kDxeStackPages = 32;

// What the loader outside the system does with the DXE foundation: the first file of type 5 of
// the foundation's volumes, loaded by the first load-file PPI that takes it, entered with the
// HOB list on a new stack of boot-services data. The image ends the run itself.
[[noreturn]] void EnterDxeCore(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  EFI_PEI_FILE_HANDLE File = nullptr;
  for (UINTN Instance = 0; File == nullptr; Instance++) {
    EFI_PEI_FV_HANDLE Volume = nullptr;
    if (EFI_ERROR((*PeiServices)->FfsFindNextVolume(PeiServices, Instance, &Volume))) {
      internal::EndRun(RunEnd{EndKind::DeadLoop, "DXE IPL stand-in: no volume holds a DXE foundation"});
    }
    EFI_PEI_FILE_HANDLE Found = nullptr;
    if (!EFI_ERROR((*PeiServices)->FfsFindNextFile(PeiServices, EFI_FV_FILETYPE_DXE_CORE, Volume, &Found))) {
      File = Found;
    }
  }
  EFI_PHYSICAL_ADDRESS Image = 0, Entry = 0;
  UINT64 Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Instance = 0; Status != EFI_SUCCESS; Instance++) {
    EFI_PEI_LOAD_FILE_PPI *LoadFile = nullptr;
    if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gEfiPeiLoadFilePpiGuid, Instance, nullptr,
                                            reinterpret_cast<VOID **>(&LoadFile)))) {
      internal::EndRun(RunEnd{EndKind::DeadLoop, "DXE IPL stand-in: no load-file PPI loads the DXE foundation"});
    }
    Status = LoadFile->LoadFile(LoadFile, File, &Image, &Size, &Entry, &Authentication);
  }
  EFI_PHYSICAL_ADDRESS Stack = 0;
  if (EFI_ERROR((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, kDxeStackPages, &Stack))) {
    internal::EndRun(RunEnd{EndKind::DeadLoop, "DXE IPL stand-in: no pages for the DXE stack"});
  }
  TestbedCallOnStack(reinterpret_cast<EarlyEntry>(Entry), reinterpret_cast<const EFI_SEC_PEI_HAND_OFF *>(HobList.Raw),
                     nullptr, Stack + EFI_PAGES_TO_SIZE(kDxeStackPages) - 0x10);
  internal::EndRun(RunEnd{EndKind::Returned, "the DXE foundation returned"});
}

// Ends the run with the HOB list, which Run checks and dumps once it is back on its own stack,
// or enters the volumes' DXE foundation when the run asks for it; on an S3 resume it hands over
// to the S3 resume PPI instead, as the DXE loader does.
EFI_STATUS EFIAPI DxeIplEntry(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  if (HobList.HandoffInformationTable != nullptr && HobList.Header->HobType == EFI_HOB_TYPE_HANDOFF &&
      HobList.HandoffInformationTable->BootMode == BOOT_ON_S3_RESUME) {
    EFI_PEI_S3_RESUME2_PPI *S3 = nullptr;
    EFI_STATUS Status = PeiServices == nullptr ? EFI_NOT_FOUND
                                               : (*PeiServices)->LocatePpi(const_cast<CONST EFI_PEI_SERVICES **>(PeiServices),
                                                                           &gEfiPeiS3Resume2PpiGuid, 0, nullptr,
                                                                           reinterpret_cast<VOID **>(&S3));
    RunEnd End{EndKind::S3Resume, "S3 resume: no S3 resume PPI"};
    End.HobList = reinterpret_cast<uint64_t>(HobList.Raw);
    End.PeiServices = reinterpret_cast<uint64_t>(PeiServices);
    if (EFI_ERROR(Status)) {
      internal::EndRun(End);
    }
    Status = S3->S3RestoreConfig2(S3);
    char Text[64];
    std::snprintf(Text, sizeof(Text), "S3 resume returned 0x%llx", static_cast<unsigned long long>(Status));
    End.Text = Text;
    internal::EndRun(End);
  }
  if (State().EnterDxeCore && PeiServices != nullptr) {
    EnterDxeCore(const_cast<CONST EFI_PEI_SERVICES **>(PeiServices), HobList);
  }
  RunEnd End{EndKind::DxeIpl, "DXE IPL"};
  End.HobList = reinterpret_cast<uint64_t>(HobList.Raw);
  End.PeiServices = reinterpret_cast<uint64_t>(PeiServices);
  internal::EndRun(End);
}
const EFI_DXE_IPL_PPI mDxeIpl = {DxeIplEntry};

void DefaultSecHobs(uint8_t *Out, size_t Room) {
  const char Text[] = "testbed SEC";
  EFI_HOB_GUID_TYPE Hob = {{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + 16), 0},
                           HOB_CHECK_TESTBED_SEC_GUID};
  std::memcpy(Out, &Hob, sizeof(Hob));
  std::memset(Out + sizeof(Hob), 0, 16);
  std::memcpy(Out + sizeof(Hob), Text, sizeof(Text));
}

}  // namespace

const EFI_PEI_PPI_DESCRIPTOR *SecPpiList() { return State().List; }

const EFI_PEI_PPI_DESCRIPTOR *ReadOnlyVariableDescriptor() {
  static const EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gEfiPeiReadOnlyVariable2PpiGuid,
                                                    const_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(&mVariables)};
  return &Descriptor;
}

namespace internal {

const EFI_PEI_PPI_DESCRIPTOR *BuildSecPpiList(const RunOptions &Options) {
  SecState &S = State();
  S.Bist = Options.Bist;
  S.EnterDxeCore = Options.EnterDxeCore;
  // SEC's HOBs, ended by an end HOB.
  std::memset(S.SecHobs, 0, sizeof(S.SecHobs));
  size_t Used = 0;
  if (Options.SecHobs.empty()) {
    DefaultSecHobs(S.SecHobs, sizeof(S.SecHobs));
    Used = sizeof(EFI_HOB_GUID_TYPE) + 16;
  } else {
    Used = std::min(Options.SecHobs.size(), sizeof(S.SecHobs) - 8);
    std::memcpy(S.SecHobs, Options.SecHobs.data(), Used);
  }
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  std::memcpy(S.SecHobs + Used, &End, sizeof(End));

  size_t Count = 0;
  auto Add = [&](EFI_GUID *Guid, const void *Ppi) {
    if (Count < kMaximumDescriptors) {
      S.List[Count++] = EFI_PEI_PPI_DESCRIPTOR{EFI_PEI_PPI_DESCRIPTOR_PPI, Guid, const_cast<void *>(Ppi)};
    }
  };
  if (Options.TemporaryRamSupport) {
    Add(&gEfiTemporaryRamSupportPpiGuid, &mTemporaryRamSupport);
  }
  Add(&gEfiTemporaryRamDonePpiGuid, &mTemporaryRamDone);
  Add(&gEfiSecPlatformInformationPpiGuid, &mPlatformInformation);
  Add(&gEfiVectorHandoffInfoPpiGuid, &mVectorHandoff);
  if (!Options.Older) {
    Add(&gEfiSecHobDataPpiGuid, &mSecHobData);
  }
  Add(&gEfiPeiResetPpiGuid, &mReset);
  Add(&gEfiPeiReset2PpiGuid, &mReset2);
  Add(&gEfiPeiReadOnlyVariable2PpiGuid, &mVariables);
  if (Options.DxeIplStandIn == 1 || (Options.DxeIplStandIn == -1 && !Options.Older)) {
    Add(&gEfiDxeIplPpiGuid, &mDxeIpl);
  }
  if (Options.NativeLoadFile) {
    S.List[Count++] = *NativeLoadFileDescriptor();
  }
  for (const EFI_PEI_PPI_DESCRIPTOR *Extra : Options.ExtraPpis) {
    if (Count < kMaximumDescriptors) {
      S.List[Count++] = *Extra;
    }
  }
  for (size_t Index = 0; Index < Count; Index++) {
    S.List[Index].Flags &= ~EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  }
  S.List[Count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  return S.List;
}

}  // namespace internal
}  // namespace testbed::pei
