// A StartupAllAPs round trip with four APs (host threads), natively: an empty procedure on every
// AP in parallel, the APs parked in the build's loop between calls: HLT (restarted by
// INIT-SIPI-SIPI through the wake-up buffer) in one program, MWAIT (woken by their start-up
// signal) in the other.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <Library/HobLib.h>
#include <Ppi/Pcd.h>
#include <Testbed/Devices.h>
#include <Testbed/Processors.h>

#include "../MpLib.h"
#include "FakePeiServices.h"

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace {

namespace dev = testbed::devices;

UINT32 EFIAPI Get32(UINTN TokenNumber) { return TokenNumber == 15 ? 5 : 2000000; }

VOID EFIAPI Empty(VOID *) {}

void BM_StartupAllAps(benchmark::State &State) {
  dev::ResetDevices();
  mmap(reinterpret_cast<void *>(0x1000), 0xFF000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
       -1, 0);
  peitest::FakePeiServices Fake(512);
  static PCD_PPI Pcd = {};
  Pcd.Get32 = Get32;
  static EFI_PEI_PPI_DESCRIPTOR PcdDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                 &gPcdPpiGuid, &Pcd};
  (*Fake.TablePointer())->InstallPpi(Fake.TablePointer(), &PcdDescriptor);
  AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_TESTED, 0,
                           0xA0000);
  dev::DescriptorRegister Idtr = dev::Idtr();
  dev::SetProcessors({{0}, {1}, {2}, {3}, {4}});
  dev::SetIdtr(Idtr);
  // MONITOR/MWAIT with a 64-byte line, for the program built with the MWAIT loop.
  dev::CpuidResult Leaf1 = dev::Cpuid(1, 0);
  Leaf1.Ecx |= 1u << 3;
  dev::SetCpuid(1, 0, Leaf1);
  dev::SetCpuid(5, 0, {64, 64, 0, 0});
  AcpiTimerLibConstructor(nullptr, Fake.TablePointer());
  if (InitMpServices() != EFI_SUCCESS || GetCpuMpData()->CpuCount != 5) {
    State.SkipWithError("the processors were not counted");
    return;
  }
  dev::WaitProcessorsParked();
  for (auto _ : State) {
    benchmark::DoNotOptimize(StartupAllApsWorker(Empty, FALSE, nullptr, 0, nullptr, nullptr));
  }
  State.SetLabel(GetCpuMpData()->ApLoopMode == ApInMwaitLoop ? "MWAIT" : "HLT");
  dev::StopProcessors();
  dev::SetIdtr({0, 0});
}

BENCHMARK(BM_StartupAllAps)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
