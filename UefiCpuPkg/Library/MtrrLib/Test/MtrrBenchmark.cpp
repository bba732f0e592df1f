// MtrrSetMemoryAttribute over the emulator's memory maps as the platform module programs them:
// the fixed ranges and the default type write-back, then UC for the legacy video range and UC for
// the PCI hole from the top of low RAM to 4 GiB (the RAM above 4 GiB stays write-back by default).
// 512 MiB and 4 GiB of RAM on each host bridge, low RAM as the emulator splits it. The release the
// benchmark is built for decides the algorithm (optimal in the current release, incremental in
// the older one, MtrrOlderBenchmark); the counter is the variable MTRRs used.
#include <benchmark/benchmark.h>

#include <Library/MtrrLib.h>

#include "MtrrTestMachine.h"

using namespace mtrrtest;

namespace {

// The emulator's top of low RAM: on 0x29C0 at most 2 GiB (its PCI Express window starts there);
// on 0x1237 all of it below 3.5 GiB, otherwise 3 GiB.
uint64_t TopOfLowRam(uint16_t Bridge, uint64_t Ram) {
  if (Bridge == 0x29C0) {
    return std::min<uint64_t>(Ram, 2ull << 30);
  }
  return Ram >= 0xE0000000ull ? 3ull << 30 : Ram;
}

void ProgramMap(benchmark::State &State, uint16_t Bridge, uint64_t Ram) {
  StartProcessor(36, 8);
  MTRR_SETTINGS Settings = {};
  for (UINT64 &Fixed : Settings.Fixed.Mtrr) {
    Fixed = kWriteBackAll;
  }
  Settings.MtrrDefType = 0xC06;
  const uint64_t TopLow = TopOfLowRam(Bridge, Ram);
  unsigned Used = 0;
  for (auto _ : State) {
    MtrrWriteAll(&Settings);
    MtrrSetMemoryAttribute(0xA0000, 0x60000, CacheUncacheable);
    MtrrSetMemoryAttribute(TopLow, (1ull << 32) - TopLow, CacheUncacheable);
    Used = static_cast<unsigned>(ValidPairs().size());
    dev::ClearMtrrLog();
  }
  State.counters["variable_mtrrs"] = Used;
}

BENCHMARK_CAPTURE(ProgramMap, 512MiB_0x1237, 0x1237, 512ull << 20);
BENCHMARK_CAPTURE(ProgramMap, 512MiB_0x29C0, 0x29C0, 512ull << 20);
BENCHMARK_CAPTURE(ProgramMap, 4GiB_0x1237, 0x1237, 4ull << 30);
BENCHMARK_CAPTURE(ProgramMap, 4GiB_0x29C0, 0x29C0, 4ull << 30);

}  // namespace

BENCHMARK_MAIN();
