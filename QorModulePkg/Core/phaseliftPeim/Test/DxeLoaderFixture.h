// phaselift natively: the foundation's services (EarlyModule) with permanent memory described
// by a resource HOB and an old stack HOB at its bottom, the processor model's CPUID answers
// (NX, 1 GB pages, the address width), a configuration PPI answering the no-execute-stack value,
// the early-phase host's native load-file PPI and platform stand-ins, SEC's vector table, and a
// volume whose file of type 5 is the native module "dxe-core": its entry runs the HOB checker on
// the new stack and records what it was given.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <HobCheck.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ExtractGuidedSectionLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/LoadFile.h>
#include <Ppi/Pcd.h>
#include <Ppi/VectorHandoffInfo.h>
#include <Testbed/Devices.h>
#include <Testbed/HobDump.h>
#include <Testbed/Machine.h>
#include <Testbed/NativeModuleFile.h>
#include <Testbed/Pei.h>

#include "../DxeIpl.h"
#include "ModuleServices.h"
#include "Volume.h"

namespace dxeipltest {

namespace dev = testbed::devices;
namespace pei = testbed::pei;

inline constexpr EFI_GUID kDxeCoreFileName = {0x5aed6e5c, 0x4d1a, 0x4f7d, {0x9b, 0x3c, 0x1e, 0x62, 0xa7, 0x80, 0x14, 0xc9}};
inline constexpr EFI_GUID kLoaderFileGuid = {0x86d70125, 0xbaa3, 0x4296, {0xa6, 0x2f, 0x60, 0x2b, 0xeb, 0xbb, 0x90, 0x81}};

// What the DXE foundation's entry saw.
struct DxeEntryRecord {
  unsigned Calls = 0;
  uint64_t HobList = 0, Context2 = 1, Frame = 0, Cr3 = 0;
  bool HobListOk = false;
  std::string Dump;
};
inline DxeEntryRecord gDxeEntry;

inline VOID EFIAPI AppendDump(CONST CHAR8 *Text, UINTN Length) { gDxeEntry.Dump.append(Text, Length); }

__attribute__((noinline)) inline VOID EFIAPI DxeCoreEntry(VOID *Context1, VOID *Context2) {
  gDxeEntry.Calls++;
  gDxeEntry.HobList = reinterpret_cast<uint64_t>(Context1);
  gDxeEntry.Context2 = reinterpret_cast<uint64_t>(Context2);
  gDxeEntry.Frame = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  gDxeEntry.Cr3 = dev::ControlRegister(3);
  gDxeEntry.Dump.clear();
  gDxeEntry.HobListOk = HobCheckAndDump(Context1, AppendDump) != FALSE;
}

// The configuration PPI's GetBool for the no-execute-stack value.
inline BOOLEAN gNxForStack = TRUE;
inline BOOLEAN EFIAPI PcdGetBool(UINTN TokenNumber) { return TokenNumber == 2 ? gNxForStack : FALSE; }
inline PCD_PPI MakePcdPpi() {
  PCD_PPI Ppi = {};
  Ppi.GetBool = PcdGetBool;
  return Ppi;
}
inline PCD_PPI gPcdPpi = MakePcdPpi();
inline EFI_PEI_PPI_DESCRIPTOR gPcdDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gPcdPpiGuid, &gPcdPpi};

// SEC's vector table: two entries, the last marked.
inline EFI_VECTOR_HANDOFF_INFO gVectors[300] = {
    {14, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}},
    {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
};
inline EFI_PEI_VECTOR_HANDOFF_INFO_PPI gVectorPpi = {gVectors};
inline EFI_PEI_PPI_DESCRIPTOR gVectorDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   &gEfiVectorHandoffInfoPpiGuid, &gVectorPpi};

inline unsigned gDeadLoops = 0;

class DxeLoader : public EarlyModule {
 protected:
  static constexpr uint64_t kOldStackBytes = 0x10000;

  static void SetUpTestSuite() {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  }

  void SetUp() override { Start(kDefaultPermanentBytes); }
  void TearDown() override {
    dev::SetDeadLoopHandler(PreviousDeadLoop_);
    EarlyModule::TearDown();
  }

  // A fresh machine state over PermanentBytes of permanent memory.
  void Start(uint64_t PermanentBytes, uint32_t AddressBits = 36, bool Nx = true, bool Pages1G = false) {
    dev::ResetProcessor();
    SetProcessor(AddressBits, Nx, Pages1G);
    StartServices(kHeapBytes * 2, PermanentBytes);
    gDeadLoops = 0;
    PreviousDeadLoop_ = dev::SetDeadLoopHandler([] { gDeadLoops++; });
    gDxeEntry = {};
    gNxForStack = TRUE;
    dev::ClearDebugPortText();
    pei::ClearNativeModules();
    pei::ClearPlatformStandIns();
    pei::RegisterNativeModule("dxe-core", reinterpret_cast<const void *>(&DxeCoreEntry));
    gVectors[1].Attribute = EFI_VECTOR_HANDOFF_LAST_ENTRY;
    AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, 0x7, PermanentBase(), PermanentBytes);
    AddStackHob(PermanentBase(), kOldStackBytes);
    for (const EFI_PEI_PPI_DESCRIPTOR *Ppi :
         {static_cast<const EFI_PEI_PPI_DESCRIPTOR *>(&gPcdDescriptor), pei::ReadOnlyVariableDescriptor(),
          static_cast<const EFI_PEI_PPI_DESCRIPTOR *>(&gVectorDescriptor), pei::NativeLoadFileDescriptor()}) {
      ASSERT_EQ(InstallOne(Ppi), EFI_SUCCESS);
    }
    BuildVolume(EFI_FV_FILETYPE_DXE_CORE);
    DescribeNativeImage();
  }

  // The native module's small image header lies in the test program: described as firmware
  // memory, as a DXE volume would be, so that the checker finds the module HOB inside it.
  void DescribeNativeImage() {
    auto *LoadFile = static_cast<EFI_PEI_LOAD_FILE_PPI *>(pei::NativeLoadFileDescriptor()->Ppi);
    EFI_PHYSICAL_ADDRESS Image = 0, Entry = 0;
    UINT64 Size = 0;
    UINT32 Authentication = 0;
    EFI_PEI_FILE_HANDLE File = nullptr;
    ASSERT_EQ((*Services())->FfsFindNextFile(Services(), EFI_FV_FILETYPE_ALL, (EFI_PEI_FV_HANDLE) Volumes[0], &File),
              EFI_SUCCESS);
    ASSERT_EQ(LoadFile->LoadFile(LoadFile, File, &Image, &Size, &Entry, &Authentication), EFI_SUCCESS);
    AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x7, Image & ~0xFFFull, 0x2000);
  }

  static void SetProcessor(uint32_t AddressBits, bool Nx, bool Pages1G) {
    dev::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
    dev::SetCpuid(0x80000001, 0, {0, 0, 0, (Nx ? BIT20 : 0u) | (Pages1G ? BIT26 : 0u)});
    dev::SetCpuid(0x80000008, 0, {AddressBits, 0, 0, 0});
  }

  // One volume holding a file of Type that is the native module "dxe-core".
  void BuildVolume(uint8_t Type) {
    qor::fvbuild::Volume Volume;
    Volume.Size = 0x4000;
    Volume.Files.push_back(pei::NativeModuleFile(kDxeCoreFileName, Type, "dxe-core"));
    qor::fvbuild::BuildOutput Out;
    std::string Error;
    ASSERT_TRUE(qor::fvbuild::BuildVolume(Volume, Out, Error)) << Error;
    VolumeBytes_.assign(Out.Image.size() / 8 + 1, 0);
    std::memcpy(VolumeBytes_.data(), Out.Image.data(), Out.Image.size());
    Volumes = {reinterpret_cast<uint64_t>(VolumeBytes_.data())};
  }

  // Installs a copy of Descriptor as a list of its own.
  EFI_STATUS InstallOne(const EFI_PEI_PPI_DESCRIPTOR *Descriptor) {
    Installed_.push_back(*Descriptor);
    Installed_.back().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    return PeiServicesInstallPpi(&Installed_.back());
  }

  EFI_STATUS LoadCore() {
    EFI_PEI_HOB_POINTERS HobList;
    HobList.Raw = static_cast<UINT8 *>(GetHobList());
    return DxeLoadCore(nullptr, const_cast<EFI_PEI_SERVICES **>(Services()), HobList);
  }

  bool Reported(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) const {
    for (const RecordedStatusCode &Code : StatusCodes) {
      if (Code.Type == Type && Code.Value == Value) {
        EXPECT_TRUE(Code.HasCallerId);
        EXPECT_TRUE(CompareGuid(&Code.CallerId, &kLoaderFileGuid));
        return true;
      }
    }
    return false;
  }
  std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> Codes() const {
    std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> Out;
    for (const RecordedStatusCode &Code : StatusCodes) Out.push_back({Code.Type, Code.Value});
    return Out;
  }

  // Memory-allocation HOBs, in list order.
  std::vector<EFI_HOB_MEMORY_ALLOCATION *> Allocations() {
    std::vector<EFI_HOB_MEMORY_ALLOCATION *> Out;
    EFI_PEI_HOB_POINTERS Hob;
    for (Hob.Raw = static_cast<UINT8 *>(GetHobList());
         (Hob.Raw = static_cast<UINT8 *>(FindNextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw))) != nullptr;
         Hob.Raw = GET_NEXT_HOB(Hob.Raw)) {
      Out.push_back(Hob.MemoryAllocation);
    }
    return Out;
  }
  EFI_HOB_MEMORY_ALLOCATION *AllocationAt(uint64_t Base) {
    for (EFI_HOB_MEMORY_ALLOCATION *A : Allocations()) {
      if (A->AllocDescriptor.MemoryBaseAddress == Base) return A;
    }
    return nullptr;
  }

 private:
  dev::StopHandler PreviousDeadLoop_;
  std::vector<uint64_t> VolumeBytes_;
  std::deque<EFI_PEI_PPI_DESCRIPTOR> Installed_;
};

}  // namespace dxeipltest
