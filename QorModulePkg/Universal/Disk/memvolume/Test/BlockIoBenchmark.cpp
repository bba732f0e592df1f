// 1 MiB ReadBlocks and WriteBlocks of a RAM disk against a plain memcpy of the same size (report,
// never fail): what the block I/O layer adds to the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include "../RamDiskImpl.h"

namespace {

// 1048576 bytes, which is 2048 blocks of 512.
constexpr size_t kSize = 1 << 20;

// A record set up by hand, without Register: no handle, list entry or device path. StartingAddr
// points into Memory, so the object must stay where it is and Memory must not be resized.
struct Disk {
  std::vector<UINT8> Memory = std::vector<UINT8>(kSize, 0x5A);
  std::vector<UINT8> Buffer = std::vector<UINT8>(kSize);
  RAM_DISK_PRIVATE_DATA Private = {};
  Disk() {
    Private.Signature = RAM_DISK_SIGNATURE;
    Private.StartingAddr = (UINT64)(UINTN)Memory.data();
    Private.Size = kSize;
    RamDiskInitBlockIo(&Private);
  }
};

Disk &TheDisk() {
  testbed::test::StartBenchmarkMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
  // Built on the first call, after the machine has started, and then shared by all three
  // benchmarks.
  static Disk Instance;
  return Instance;
}

void ReadBlocks1MiB(benchmark::State &State) {
  Disk &D = TheDisk();
  for (auto _ : State) {
    // DoNotOptimize keeps the returned status, and so the call, from being optimised away.
    benchmark::DoNotOptimize(D.Private.BlockIo.ReadBlocks(&D.Private.BlockIo, 0, 0, kSize, D.Buffer.data()));
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(kSize));
}

void WriteBlocks1MiB(benchmark::State &State) {
  Disk &D = TheDisk();
  for (auto _ : State) {
    benchmark::DoNotOptimize(D.Private.BlockIo.WriteBlocks(&D.Private.BlockIo, 0, 0, kSize, D.Buffer.data()));
  }
  // Reported as bytes per second, so the three results compare directly.
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(kSize));
}

void Memcpy1MiB(benchmark::State &State) {
  Disk &D = TheDisk();
  for (auto _ : State) {
    std::memcpy(D.Buffer.data(), D.Memory.data(), kSize);
    // Forces the copied bytes to count as used; otherwise the compiler could drop the memcpy.
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(kSize));
}

BENCHMARK(ReadBlocks1MiB);
BENCHMARK(WriteBlocks1MiB);
BENCHMARK(Memcpy1MiB);

}  // namespace

BENCHMARK_MAIN();
