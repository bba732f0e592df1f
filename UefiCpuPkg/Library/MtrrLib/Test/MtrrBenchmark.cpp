// MtrrSetMemoryAttribute over the emulator's memory maps as the platform module programs them
// (the fixed ranges and default write-back set, then UC for the legacy video range and for the
// PCI hole below 4 GiB, then write-back for the RAM above 4 GiB): 512 MiB and 4 GiB of RAM on
// both host bridges. The release the benchmark is built for decides the algorithm (optimal in
// the current release, incremental in the older one); the counter is the variable MTRRs used.
#include <benchmark/benchmark.h>

#include <Library/MtrrLib.h>

#include "MtrrTestMachine.h"

using namespace mtrrtest;

namespace {

struct MemoryMap {
  uint64_t TopOfLowRam, AboveFourGiB;
};

void ProgramMap(benchmark::State &State, MemoryMap Map) {
  StartProcessor(36, 8);
  MTRR_SETTINGS Settings = {};
  for (UINT64 &Fixed : Settings.Fixed.Mtrr) {
    Fixed = kWriteBackAll;
  }
  Settings.MtrrDefType = 0xC06;
  unsigned Used = 0;
  for (auto _ : State) {
    MtrrWriteAll(&Settings);
    MtrrSetMemoryAttribute(0xA0000, 0x60000, CacheUncacheable);
    MtrrSetMemoryAttribute(Map.TopOfLowRam, (1ull << 32) - Map.TopOfLowRam, CacheUncacheable);
    if (Map.AboveFourGiB != 0) {
      MtrrSetMemoryAttribute(1ull << 32, Map.AboveFourGiB, CacheWriteBack);
    }
    Used = static_cast<unsigned>(ValidPairs().size());
    dev::ClearMtrrLog();
  }
  State.counters["variable_mtrrs"] = Used;
}

// 512 MiB: all of it below 4 GiB on either bridge. 4 GiB: the 0x1237 bridge keeps 3 GiB low,
// the 0x29C0 bridge 2 GiB (its PCI Express window starts at 2 GiB).
BENCHMARK_CAPTURE(ProgramMap, 512MiB_either_bridge, MemoryMap{512ull << 20, 0});
BENCHMARK_CAPTURE(ProgramMap, 4GiB_0x1237, MemoryMap{3ull << 30, 1ull << 30});
BENCHMARK_CAPTURE(ProgramMap, 4GiB_0x29C0, MemoryMap{2ull << 30, 2ull << 30});

}  // namespace

BENCHMARK_MAIN();
