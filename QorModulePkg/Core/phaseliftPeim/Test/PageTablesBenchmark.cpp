// CreateIdentityPageTables for 36, 39, 40 and 48 address bits (from a CPU HOB), with the stack's
// pages split no-execute: time, and the pages the tables take. Reports, never fails.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <Library/HobLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/Pcd.h>
#include <Testbed/Devices.h>

#include "../DxeIpl.h"
#include "FuzzRecord.h"

// Times CreateIdentityPageTables and counts the pages its tables take, for four address widths.
// Each iteration builds a Machine, which wires a foundation record to permanent memory, a CPU HOB
// and fixed PCD and CPUID answers, and then calls the builder once. Setup and teardown run while
// the clock is stopped; the machines share one memory mapping.
EFI_STATUS EFIAPI PeiInstallPeiMemory(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                      UINT64 MemoryLength);
EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory);

namespace {

// Room for the widest case: with 2 MB pages, 48 bits take 1 + 512 + 512 * 512 = 262,657 table
// pages, about 1,026 MiB.
constexpr uint64_t kPermanentBytes = 1100ull << 20;

BOOLEAN EFIAPI NxForStack(UINTN TokenNumber) { return TokenNumber == 2; }

uint8_t *Permanent() {
  static uint8_t *Range = static_cast<uint8_t *>(
      mmap(nullptr, kPermanentBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  return Range;
}

// A fresh foundation record with permanent memory, a CPU HOB of Bits and the configuration PPI.
struct Machine {
  FuzzRecord Record{0x8000};
  std::vector<uint64_t> Idt = std::vector<uint64_t>(33, 0);
  PCD_PPI Pcd = {};
  EFI_PEI_PPI_DESCRIPTOR PcdDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gPcdPpiGuid,
                                          &Pcd};
  explicit Machine(uint8_t Bits) {
    EFI_PEI_SERVICES &T = Record.Private->ServicesTable;
    T.InstallPeiMemory = PeiInstallPeiMemory;
    T.AllocatePages = PeiAllocatePages;
    // The services pointer lives in the 8 bytes just below the IDT base, so the base is Idt[1] and
    // this must come before SetPeiServicesPointer.
    testbed::devices::SetIdtr({32 * 8 - 1, reinterpret_cast<uint64_t>(&Idt[1])});
    SetPeiServicesPointer(Record.Services());
    T.InstallPeiMemory(Record.Services(), reinterpret_cast<uint64_t>(Permanent()), kPermanentBytes);
    AddCpuHob(Bits, 16);
    Pcd.GetBool = NxForStack;
    T.InstallPpi(Record.Services(), &PcdDescriptor);
    testbed::devices::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
    // EDX bit 20 announces no-execute; bit 26, for 1 GB pages, stays clear, so the tables go down
    // to 2 MB pages.
    testbed::devices::SetCpuid(0x80000001, 0, {0, 0, 0, BIT20});
  }
};

void CreateTables(benchmark::State &State) {
  const uint8_t Bits = uint8_t(State.range(0));
  uint64_t Pages = 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      Machine M(Bits);
      uint64_t FreeTop = M.Record.Private->FreePhysicalMemoryTop;
      State.ResumeTiming();
      UINTN Top = CreateIdentityPageTables(0x1000000, DXE_IPL_STACK_SIZE);
      benchmark::DoNotOptimize(Top);
      State.PauseTiming();
      // Pages are taken from the top of free memory downwards, so the drop in
      // FreePhysicalMemoryTop is what the tables used.
      Pages = (FreeTop - M.Record.Private->FreePhysicalMemoryTop) / EFI_PAGE_SIZE;
    }
    State.ResumeTiming();
  }
  State.counters["pages"] = double(Pages);  // with the stack's split 4 KiB table
}
BENCHMARK(CreateTables)->Arg(36)->Arg(39)->Arg(40)->Arg(48)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
