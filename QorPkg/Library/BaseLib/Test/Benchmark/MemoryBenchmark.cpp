// CopyMem, SetMem and CompareMem against the C library at 64 B, 4 KiB and 1 MiB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <Library/BaseMemoryLib.h>

namespace {

// Each benchmark runs once per entry and reads its size from State.range(0).
const std::vector<int64_t> kSizes = {64, 4096, 1 << 20};

// The buffers are allocated and filled before the timed loop, so their cost stays out of the
// result.
void BM_CopyMem(benchmark::State &State) {
  std::vector<UINT8> From(State.range(0), 1), To(State.range(0));
  for (auto _ : State) {
    CopyMem(To.data(), From.data(), To.size());
    // Makes the compiler treat the written memory as observed; otherwise it could drop the copy.
    benchmark::ClobberMemory();
  }
  // Lets the library report bytes per second, which makes the three sizes comparable.
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_memcpy(benchmark::State &State) {
  std::vector<UINT8> From(State.range(0), 1), To(State.range(0));
  for (auto _ : State) {
    std::memcpy(To.data(), From.data(), To.size());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_SetMem(benchmark::State &State) {
  std::vector<UINT8> To(State.range(0));
  for (auto _ : State) {
    // SetMem takes the length before the value, the reverse of memset below.
    SetMem(To.data(), To.size(), 0x5A);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_memset(benchmark::State &State) {
  std::vector<UINT8> To(State.range(0));
  for (auto _ : State) {
    std::memset(To.data(), 0x5A, To.size());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_CompareMem(benchmark::State &State) {
  // Both buffers are equal, so the comparison has to go through the whole length; an early
  // difference could end it at once.
  std::vector<UINT8> A(State.range(0), 7), B(State.range(0), 7);
  for (auto _ : State) {
    // Keeps the result in use, so the call cannot be removed as dead code.
    benchmark::DoNotOptimize(CompareMem(A.data(), B.data(), A.size()));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_memcmp(benchmark::State &State) {
  std::vector<UINT8> A(State.range(0), 7), B(State.range(0), 7);
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::memcmp(A.data(), B.data(), A.size()));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

// Registered in pairs, so each function is followed by its C library counterpart in the output.
BENCHMARK(BM_CopyMem)->ArgsProduct({kSizes});
BENCHMARK(BM_memcpy)->ArgsProduct({kSizes});
BENCHMARK(BM_SetMem)->ArgsProduct({kSizes});
BENCHMARK(BM_memset)->ArgsProduct({kSizes});
BENCHMARK(BM_CompareMem)->ArgsProduct({kSizes});
BENCHMARK(BM_memcmp)->ArgsProduct({kSizes});

}  // namespace

BENCHMARK_MAIN();
