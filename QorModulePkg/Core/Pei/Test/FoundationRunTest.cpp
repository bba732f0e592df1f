// The host-compiled foundation entered as SEC enters it, on the testbed's early-phase host: the
// first build's run from an empty boot volume into the DXE IPL (or, without one, into the
// assertion, the status code and the dead loop), and the rebase and shadowed passes after a move
// to permanent memory made with SEC's temporary-RAM support, as the dispatcher makes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Library/HobLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/FirmwareVolume.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/StatusCode.h>
#include <Ppi/TemporaryRamDone.h>
#include <Ppi/TemporaryRamSupport.h>
#include <Testbed/Devices.h>
#include <Testbed/HobDump.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>

#include "Volume.h"

#include "../PeiMain.h"

namespace pei = testbed::pei;
namespace dev = testbed::devices;

namespace {

constexpr bool kOlder = QOR_RELEASE_OLDER != 0;
const char kFoundationModule[] = "earlyloader";

// ---- What SEC's list carries for these tests ----
struct ReportedCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  bool operator==(const ReportedCode &) const = default;
};
std::vector<ReportedCode> mCodes;
EFI_STATUS EFIAPI RecordCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                             EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                             CONST EFI_STATUS_CODE_DATA *Data) {
  mCodes.push_back({Type, Value});
  return EFI_SUCCESS;
}
EFI_PEI_STATUS_CODE_PPI mStatusCode = {RecordCode};
EFI_PEI_PPI_DESCRIPTOR mStatusCodeDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiStatusCodePpiGuid, &mStatusCode};

std::vector<uint8_t> BuildVolume(std::vector<qor::fvbuild::File> Files, uint64_t *FirstFile = nullptr) {
  qor::fvbuild::Volume Volume;
  Volume.Label = "boot";
  Volume.Base = pei::kBootVolumeBase;
  Volume.Size = 0x10000;
  Volume.Files = std::move(Files);
  qor::fvbuild::BuildOutput Out;
  std::string Error;
  EXPECT_TRUE(qor::fvbuild::BuildVolume(Volume, Out, Error)) << Error;
  if (FirstFile != nullptr && !Out.Map.empty() && !Out.Map[0].Files.empty()) {
    *FirstFile = Out.Map[0].Files[0].Address;
  }
  return Out.Image;
}

// The foundation's own file as a native module: type 4, a raw section with the marker and name.
qor::fvbuild::File FoundationFile() {
  std::vector<uint8_t> Marker(sizeof(EFI_GUID));
  std::memcpy(Marker.data(), &pei::kNativeModuleMarkerGuid, sizeof(EFI_GUID));
  Marker.insert(Marker.end(), kFoundationModule, kFoundationModule + sizeof(kFoundationModule));
  qor::fvbuild::Section Raw;
  Raw.Kind = qor::fvbuild::SectionKind::Raw;
  Raw.Data = Marker;
  qor::fvbuild::File File;
  File.Name = {0x5a7d1c30, 0x61b2, 0x4c1e, {0x8d, 0x44, 0x0f, 0x93, 0x2a, 0x6e, 0x15, 0xb8}};
  File.Type = EFI_FV_FILETYPE_PEI_CORE;
  File.Sections.push_back(Raw);
  return File;
}

class FoundationRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    std::string Error;
    ASSERT_TRUE(pei::MapLowMemory(256ull << 20, Error)) << Error;
  }
  void SetUp() override {
    dev::ClearDebugPortText();
    pei::ClearNativeModules();
    mCodes.clear();
  }
  // SEC of the release with an empty boot volume; assertions are stepped over, so that every
  // one the run meets is seen.
  static pei::RunOptions Options() {
    pei::RunOptions Options;
    Options.Older = kOlder;
    Options.BootVolume = BuildVolume({});
    Options.DxeIplStandIn = 1;
    Options.ContinueAfterAssertions = true;
    return Options;
  }
  static bool Printed(const std::string &Text) { return dev::DebugPortText().find(Text) != std::string::npos; }
};

TEST_F(FoundationRun, AnEmptyBootVolumeEndsInTheDxeIplWithTheHandOffHob) {
  pei::RunEnd End = pei::Run(Options(), PeiFoundationImageEntry);
  ASSERT_EQ(End.Kind, pei::EndKind::DxeIpl) << End.Text << dev::DebugPortText();
  EXPECT_TRUE(End.HobListOk) << End.Dump;
  testbed::HobDump Dump = testbed::ParseHobDump(End.Dump);
  ASSERT_TRUE(Dump.Complete) << Dump.Error << End.Dump;
  ASSERT_FALSE(Dump.Lines.empty());
  EXPECT_EQ(Dump.Lines[0].Kind, "HANDOFF");
  EXPECT_EQ(Dump.Lines[0].Number("bootmode"), 0u);
  // SEC's HOBs follow the foundation's own in the current release only.
  EXPECT_EQ(Dump.First("GUID") != nullptr, !kOlder) << End.Dump;

  // The IPL received the hand-off HOB at the start of the heap and the address of the record's
  // Services member.
  EXPECT_EQ(End.HobList, pei::kTemporaryRamBase);
  auto **Services = reinterpret_cast<CONST EFI_PEI_SERVICES **>(End.PeiServices);
  ASSERT_NE(Services, nullptr);
  EXPECT_EQ(*reinterpret_cast<const uint64_t *>(End.PeiServices - 8), PEI_CORE_SIGNATURE);
  EXPECT_EQ((*Services)->Hdr.Signature, PEI_SERVICES_SIGNATURE);
  EXPECT_EQ(std::memcmp(*Services, &gPeiServicesTemplate, PEI_SERVICES_TABLE_SIZE), 0);
  EXPECT_EQ(GetPeiServicesPointer(), Services);
  // SEC's list went into the database.
  EXPECT_EQ((*Services)->LocatePpi(Services, &gEfiTemporaryRamDonePpiGuid, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ((*Services)->LocatePpi(Services, &gEfiDxeIplPpiGuid, 0, nullptr, nullptr), EFI_SUCCESS);

  if (kOlder) {
    // No messages, and assertions are not built in.
    EXPECT_TRUE(End.Assertions.empty());
    EXPECT_EQ(dev::DebugPortText().find("HOBDUMP BEGIN"), 0u) << dev::DebugPortText();
  } else {
    // No module installed memory: the assertion, then the IPL all the same.
    ASSERT_EQ(End.Assertions.size(), 1u);
    EXPECT_NE(End.Assertions[0].find("PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1))"), std::string::npos)
        << End.Assertions[0];
    EXPECT_TRUE(Printed("DXE IPL Entry")) << dev::DebugPortText();
  }
}

TEST_F(FoundationRun, WithoutTheDxeIplTheFoundationReportsAndStops) {
  pei::RunOptions Run = Options();
  Run.DxeIplStandIn = 0;
  Run.ExtraPpis = {&mStatusCodeDescriptor};
  pei::RunEnd End = pei::Run(Run, PeiFoundationImageEntry);
  EXPECT_EQ(End.Kind, pei::EndKind::DeadLoop) << End.Text << dev::DebugPortText();
  EXPECT_EQ(mCodes, (std::vector<ReportedCode>{{0x80000002, 0x03021001}}));
  if (kOlder) {
    EXPECT_TRUE(End.Assertions.empty());
    EXPECT_TRUE(dev::DebugPortText().empty()) << dev::DebugPortText();
  } else {
    ASSERT_EQ(End.Assertions.size(), 2u);
    EXPECT_NE(End.Assertions[0].find("PrivateData.PeiMemoryInstalled"), std::string::npos) << End.Assertions[0];
    EXPECT_NE(End.Assertions[1].find("!EFI_ERROR (Status)"), std::string::npos) << End.Assertions[1];
    EXPECT_TRUE(Printed("ASSERT_EFI_ERROR (Status = Not Found)")) << dev::DebugPortText();
    EXPECT_FALSE(Printed("DXE IPL Entry"));
  }
}

// ---- The rebase and shadowed passes ----
struct MoveCase {
  const char *Name;
  uint64_t Base, Length;  // permanent memory
  bool S3;
};

// What the test's DXE IPL saw: on its first call (the first pass) it makes the move; on its
// second (the shadowed pass) it records what the passes left and resets the machine.
struct MoveRecord {
  MoveCase Case;
  int Calls = 0;
  int64_t HeapOffset = 0, StackOffset = 0;
  uint64_t FoundationFile = 0;
  unsigned FoundationSearches = 0;
  std::vector<uint64_t> OldPointers, NewPointers;
  uint64_t Services = 0, Slot = 0, HobListArgument = 0;
  EFI_HOB_HANDOFF_INFO_TABLE HandOff = {};
  EFI_PEI_CPU_IO_PPI *CpuIo = nullptr;
  EFI_PEI_PCI_CFG2_PPI *PciCfg = nullptr;
  EFI_PEI_INSTALL_PPI InstallPpi = nullptr;
  bool MemoryInstalled = false, MemoryPpiFound = false;
};
MoveRecord mMove;

EFI_PEI_CPU_IO_PPI mOwnCpuIo = {};

std::vector<uint64_t> HeapPointers(const PEI_PRIVATE_DATA &Private) {
  std::vector<uint64_t> Pointers = {(uint64_t)Private.HobList,     (uint64_t)Private.UnknownFvInfo,
                                    (uint64_t)Private.CurrentFvFileHandles, (uint64_t)Private.PpiData.PpiListPtrs,
                                    (uint64_t)Private.Fv,          (uint64_t)Private.FileGuid,
                                    (uint64_t)Private.FileHandles};
  for (UINTN Index = 0; Index < PEI_MAX_FV; Index++) {
    Pointers.push_back((uint64_t)Private.Fv[Index].PeimState);
    Pointers.push_back((uint64_t)Private.Fv[Index].FvFileHandles);
  }
  return Pointers;
}

// The boot volume's type-4 file, for a first build that records no volume of its own.
EFI_STATUS EFIAPI FindFoundationFile(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  mMove.FoundationSearches++;
  if (SearchType != EFI_FV_FILETYPE_PEI_CORE || FvHandle != (EFI_PEI_FV_HANDLE)pei::kBootVolumeBase) {
    return EFI_NOT_FOUND;
  }
  *FileHandle = (EFI_PEI_FILE_HANDLE)mMove.FoundationFile;
  return EFI_SUCCESS;
}
EFI_PEI_FIRMWARE_VOLUME_PPI mBootVolumePpi = {.FindFileByType = FindFoundationFile};

uint64_t Moved(uint64_t Address, int64_t Offset) { return Address + Offset; }

[[clang::optnone]] EFI_STATUS EFIAPI MovingDxeIpl(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                                  EFI_PEI_HOB_POINTERS HobList) {
  auto **Services = const_cast<CONST EFI_PEI_SERVICES **>(PeiServices);
  if (mMove.Calls++ == 0) {
    PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(Services);
    const EFI_SEC_PEI_HAND_OFF *Sec = pei::HandOff();
    mMove.OldPointers = HeapPointers(*Private);
    // A module's own CPU I/O accessors, stored into slot 18 before memory exists.
    (*PeiServices)->CpuIo = &mOwnCpuIo;
    if (mMove.Case.S3) {
      (*Services)->SetBootMode(Services, BOOT_ON_S3_RESUME);
    }
    if (Private->Fv[0].FvPpi == NULL) {
      Private->Fv[0].FvPpi = &mBootVolumePpi;
      Private->Fv[0].FvHandle = (EFI_PEI_FV_HANDLE)pei::kBootVolumeBase;
      Private->Fv[0].FvHeader = (EFI_FIRMWARE_VOLUME_HEADER *)pei::kBootVolumeBase;
      Private->FvCount = 1;
    }
    (*Services)->InstallPeiMemory(Services, mMove.Case.Base, mMove.Case.Length);
    // The new stack, as large as the temporary one, at the bottom of permanent memory; the heap
    // right above it.
    const uint64_t NewStackTop = mMove.Case.Base + Sec->StackSize;
    mMove.StackOffset = (int64_t)(NewStackTop - ((uint64_t)Sec->StackBase + Sec->StackSize));
    mMove.HeapOffset = (int64_t)(NewStackTop - (uint64_t)Sec->PeiTemporaryRamBase);
    Private->StackOffsetPositive = mMove.StackOffset >= 0;
    Private->StackOffset = mMove.StackOffset >= 0 ? mMove.StackOffset : -mMove.StackOffset;
    Private->HeapOffsetPositive = mMove.HeapOffset >= 0;
    Private->HeapOffset = mMove.HeapOffset >= 0 ? mMove.HeapOffset : -mMove.HeapOffset;
    AddStackHob(mMove.Case.Base, Sec->StackSize);
    EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *Support = nullptr;
    (*Services)->LocatePpi(Services, &gEfiTemporaryRamSupportPpiGuid, 0, nullptr, (VOID **)&Support);
    Support->TemporaryRamMigration(Services, (uint64_t)Sec->TemporaryRamBase, NewStackTop - Sec->StackSize,
                                   Sec->TemporaryRamSize);
    // On the copy of this frame now: the record and the hand-off record moved with the stack.
    auto *MovedPrivate = (PEI_PRIVATE_DATA *)Moved((uint64_t)Private, mMove.StackOffset);
    auto *MovedSec = (const EFI_SEC_PEI_HAND_OFF *)Moved((uint64_t)Sec, mMove.StackOffset);
#if !QOR_RELEASE_OLDER
    MoveTemporaryPages(MovedPrivate, TRUE);
#endif
    PeiFoundationMain(MovedSec, nullptr, MovedPrivate);
    return EFI_ABORTED;
  }
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(Services);
  mMove.NewPointers = HeapPointers(*Private);
  mMove.Services = (uint64_t)Services;
  mMove.Slot = (uint64_t)GetPeiServicesPointer();
  mMove.HobListArgument = (uint64_t)HobList.Raw;
  mMove.HandOff = *Private->HobList;
  mMove.CpuIo = (*Services)->CpuIo;
  mMove.PciCfg = (*Services)->PciCfg;
  mMove.InstallPpi = (*Services)->InstallPpi;
  mMove.MemoryInstalled = Private->PeiMemoryInstalled;
  mMove.MemoryPpiFound =
      !EFI_ERROR((*Services)->LocatePpi(Services, &gEfiPeiMemoryDiscoveredPpiGuid, 0, nullptr, nullptr));
  // SEC's reset ends the run.
  (*Services)->ResetSystem2(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_ABORTED;
}
EFI_DXE_IPL_PPI mMovingDxeIpl = {MovingDxeIpl};
EFI_PEI_PPI_DESCRIPTOR mMovingDxeIplDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiDxeIplPpiGuid, &mMovingDxeIpl};

TEST_F(FoundationRun, TheRebaseAndShadowedPassesMoveEveryPointerAndTheHandOffHob) {
  const MoveCase Cases[] = {
      {"memory above temporary RAM", 0x2000000, 0x1000000, false},
      {"memory below temporary RAM", 0x40000, 0x40000, false},
      {"S3 resume", 0x2000000, 0x1000000, true},
  };
  for (const MoveCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    SetUp();
    mMove = MoveRecord{};
    mMove.Case = C;
    pei::RegisterNativeModule(kFoundationModule, reinterpret_cast<const void *>(PeiFoundationImageEntry));
    pei::RunOptions Run = Options();
    Run.BootVolume = BuildVolume({FoundationFile()}, &mMove.FoundationFile);
    Run.DxeIplStandIn = 0;
    Run.NativeLoadFile = true;
    Run.ExtraPpis = {&mMovingDxeIplDescriptor};
    pei::RunEnd End = pei::Run(Run, PeiFoundationImageEntry);
    ASSERT_EQ(End.Kind, pei::EndKind::Reset) << End.Text << dev::DebugPortText();
    ASSERT_EQ(mMove.Calls, 2);
    // Only the first pass's: it called the IPL without permanent memory.
    ASSERT_EQ(End.Assertions.size(), kOlder ? 0u : 1u);
    if (!kOlder) {
      EXPECT_NE(End.Assertions[0].find("PrivateData.PeiMemoryInstalled"), std::string::npos) << End.Assertions[0];
    }
    EXPECT_TRUE(End.MigrationCalled);
    EXPECT_TRUE(End.TemporaryRamDoneCalled);
    EXPECT_TRUE(mMove.MemoryInstalled);
    EXPECT_TRUE(mMove.MemoryPpiFound);

    // Every pointer into the heap moved by the heap's offset, whichever way it went.
    EXPECT_EQ(mMove.HeapOffset < 0, C.Base < pei::kTemporaryRamBase);
    ASSERT_EQ(mMove.NewPointers.size(), mMove.OldPointers.size());
    for (size_t Index = 0; Index < mMove.OldPointers.size(); Index++) {
      EXPECT_NE(mMove.OldPointers[Index], 0u) << "pointer " << Index;
      EXPECT_EQ(mMove.NewPointers[Index], Moved(mMove.OldPointers[Index], mMove.HeapOffset)) << "pointer " << Index;
    }
    // The hand-off HOB describes permanent memory; the list ends in the moved heap.
    const uint64_t NewHeap = C.Base + pei::kTemporaryStackSize;
    EXPECT_EQ(mMove.HobListArgument, NewHeap);
    EXPECT_EQ(mMove.HandOff.BootMode, C.S3 ? BOOT_ON_S3_RESUME : BOOT_WITH_FULL_CONFIGURATION);
    EXPECT_EQ(mMove.HandOff.EfiMemoryBottom, C.Base);
    EXPECT_EQ(mMove.HandOff.EfiMemoryTop, C.Base + C.Length);
    EXPECT_EQ(mMove.HandOff.EfiFreeMemoryTop, C.Base + C.Length);
    EXPECT_GT(mMove.HandOff.EfiEndOfHobList, NewHeap);
    EXPECT_LT(mMove.HandOff.EfiEndOfHobList, NewHeap + pei::kTemporaryHeapSize);
    EXPECT_EQ(mMove.HandOff.EfiFreeMemoryBottom, mMove.HandOff.EfiEndOfHobList + 8);
    // The shadowed pass's record lies on the new stack, and the slot names it.
    EXPECT_GE(mMove.Services, C.Base);
    EXPECT_LT(mMove.Services, C.Base + pei::kTemporaryStackSize);
    EXPECT_EQ(mMove.Slot, mMove.Services);
    // The module's slot-18 value stayed; every other slot is the running image's.
    EXPECT_EQ(mMove.CpuIo, &mOwnCpuIo);
    EXPECT_EQ(mMove.PciCfg, &gPeiDefaultPciCfgPpi);
    EXPECT_EQ((void *)mMove.InstallPpi, (void *)PeiInstallPpi);
    // Shadowed on a normal boot (the foundation's file loaded again), in place on S3.
    EXPECT_EQ(pei::NativeModuleLoadCount(kFoundationModule), C.S3 ? 0u : 1u);
  }
}

}  // namespace
