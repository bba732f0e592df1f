// The machine the multi-processor tests run on: the foundation's services with permanent memory,
// the fixed low-memory layout (the wake-up buffer lies below 1 MiB), system memory [0, 0xA0000)
// in a resource HOB, the PM timer, a configuration PPI serving the processor count and the AP
// time-out, and processors with MTRRs (VCNT 8 and the fixed ranges).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>

#include <mutex>
#include <string>
#include <vector>

#include <Library/HobLib.h>
#include <Ppi/Pcd.h>
#include <Testbed/Devices.h>
#include <Testbed/Processors.h>

#include "../MpLib.h"
#include "ModuleServices.h"

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace mptest {

namespace dev = testbed::devices;

inline uint32_t &MaxProcessors() {
  static uint32_t Value = 4;
  return Value;
}
inline uint32_t &ApTimeout() {
  static uint32_t Value = 2000000;
  return Value;
}

inline UINT32 EFIAPI PcdGet32(UINTN TokenNumber) {
  return TokenNumber == 15 ? MaxProcessors() : TokenNumber == 16 ? ApTimeout() : 0;
}

inline const EFI_PEI_PPI_DESCRIPTOR *PcdDescriptor() {
  static PCD_PPI Ppi = [] {
    PCD_PPI P = {};
    P.Get32 = PcdGet32;
    return P;
  }();
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gPcdPpiGuid, &Ppi};
  return &Descriptor;
}

// The BSP's MTRRs (valid values a checking model accepts), which every processor holds after the
// count.
struct MtrrValue {
  uint32_t Msr;
  uint64_t Value;
};
constexpr MtrrValue kBspMtrrs[] = {
    {0x250, 0x0606060606060606}, {0x258, 0x0505050505050505}, {0x259, 0x0404040404040404},
    {0x268, 0x0101010101010101}, {0x26F, 0x0606050504040101}, {0x200, 0x80000006},
    {0x201, 0xF80000800},        {0x20E, 0x40000000},         {0x20F, 0xFC0000800},
    {0x2FF, 0xC06}};
constexpr uint32_t kMtrrMsrs[] = {0x250, 0x258, 0x259, 0x268, 0x26F, 0x200, 0x201, 0x20E, 0x20F, 0x2FF};

// [0x1000, 1 MiB) at its own addresses, where the wake-up buffer lies (once per process).
inline bool MapLowMemory() {
  static bool Mapped = [] {
    void *At = mmap(reinterpret_cast<void *>(0x1000), 0xFF000, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Already mapped (by the early-phase host's layout) is as good.
    return At == reinterpret_cast<void *>(0x1000) || errno == EEXIST;
  }();
  return Mapped;
}

class MpMachine : public EarlyModule {
 protected:
  void SetUp() override {
    dev::ResetDevices();
    EarlyModule::SetUp();
    ASSERT_TRUE(MapLowMemory());
    AcpiTimerLibConstructor(nullptr, Services());
    ASSERT_EQ((*Services())->InstallPpi(Services(), PcdDescriptor()), EFI_SUCCESS);
    MaxProcessors() = 4;
    ApTimeout() = 2000000;
  }
  void TearDown() override {
    dev::StopProcessors();
    EarlyModule::TearDown();
  }

  void LowMemory(uint64_t Base = 0, uint64_t Length = 0xA0000) {
    AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY,
                             EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                                 EFI_RESOURCE_ATTRIBUTE_TESTED,
                             Base, Length);
  }

  // The processors, each with MTRRs.
  void Processors(const std::vector<dev::ProcessorConfig> &List) {
    // The processors start at power-on; the BSP keeps the foundation's IDT (the services slot).
    dev::DescriptorRegister Idtr = dev::Idtr();
    dev::SetProcessors(List);
    dev::SetIdtr(Idtr);
    Mtrrs();
  }

  // MTRRs on every processor (the model's MtrrCap: VCNT 8, fixed ranges); the BSP's set to
  // values the APs must take over, and its control registers likewise.
  void Mtrrs() {
    dev::CpuidResult Leaf1 = dev::Cpuid(1, 0);
    Leaf1.Edx |= 1u << 12;  // MTRRs
    dev::SetCpuid(1, 0, Leaf1);
    for (const MtrrValue &Mtrr : kBspMtrrs) {
      dev::WriteMsr(Mtrr.Msr, Mtrr.Value);
    }
    dev::SetControlRegister(3, 0x4321000);
    dev::SetControlRegister(4, 0x6E8);
  }

  CPU_MP_DATA *Start(uint32_t Max = 4) {
    MaxProcessors() = Max;
    EXPECT_EQ(InitMpServices(), EFI_SUCCESS);
    CPU_MP_DATA *Data = GetCpuMpData();
    EXPECT_NE(Data, nullptr);
    EXPECT_TRUE(dev::WaitProcessorsParked());
    return Data;
  }

  static std::vector<uint32_t> ApicIds(const CPU_MP_DATA *Data) {
    std::vector<uint32_t> Ids;
    for (uint32_t Index = 0; Index < Data->CpuCount; Index++) {
      Ids.push_back(Data->CpuInfoInHob[Index].ApicId);
    }
    return Ids;
  }
};

// A procedure's record of where it ran, shared by the APs.
struct RunLog {
  std::mutex Lock;
  std::vector<UINTN> Numbers;
  void Note(UINTN Number) {
    std::lock_guard<std::mutex> Guard(Lock);
    Numbers.push_back(Number);
  }
};

}  // namespace mptest
