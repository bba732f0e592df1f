// UefiCompress speed and ratio on a corpus (text, a PE32+ image, zeros, random bytes, a 20 MiB
// file), beside zlib's deflate at level 6 (what gzip -6 runs) on the same bytes and, where
// jlha-utils is installed, its -lh5- encoder (a Java program, timed with its start-up).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>
#include <TestSupport/ScratchFiles.h>

#include "../Compress.h"

namespace {

using Bytes = std::vector<UINT8>;

// Builds sentences from a small fixed vocabulary, so the result is rich in repeats a few hundred
// bytes apart. The generator's seed is constant, which gives the same bytes on every run and keeps
// figures comparable. The 13 in the index is the number of entries in Words and has to change with
// them.
Bytes TextCorpus(size_t Size) {
  Bytes Out;
  std::mt19937 Generator(5);
  const char *Words[] = {"the ", "firmware ", "shell ", "compresses ", "a ", "file ", "into ", "blocks ", "of ",
                         "tokens, ", "then ", "codes ", "them.\n"};
  while (Out.size() < Size) {
    std::string Word = Words[Generator() % 13];
    Out.insert(Out.end(), Word.begin(), Word.end());
  }
  // The last word may run past Size; the cut makes the length exact.
  Out.resize(Size);
  return Out;
}

Bytes RandomCorpus(size_t Size) {
  std::mt19937 Generator(9);
  Bytes Out(Size);
  for (UINT8 &Byte : Out) Byte = static_cast<UINT8>(Generator());
  return Out;
}

// A file that cannot be opened yields an empty vector rather than an error, and SetRatio then
// reports a ratio of 0.
Bytes ShellImage() {
  std::ifstream In(QOR_SHELL_IMAGE, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Text with a random quarter: the large case.
Bytes MixedCorpus(size_t Size) {
  Bytes Out = TextCorpus(Size);
  Bytes Noise = RandomCorpus(Size / 4);
  // The noise replaces the third quarter: for 20 MiB, bytes from 10 MiB up to 15 MiB are random
  // and the rest stays text.
  std::copy(Noise.begin(), Noise.end(), Out.begin() + Size / 2);
  return Out;
}

// The inputs are built together on the first call and kept for the whole process, so callers fetch
// theirs before the timed loop. Index runs from 0 to 4 and shares its order with kNames and the
// DenseRange of each benchmark.
const Bytes &Corpus(int Index) {
  static const Bytes Files[] = {TextCorpus(1 << 20), ShellImage(), Bytes(1 << 20, 0), RandomCorpus(1 << 20),
                                MixedCorpus(20 << 20)};
  return Files[Index];
}

const char *const kNames[] = {"text-1MiB", "Shell.efi", "zeros-1MiB", "random-1MiB", "mixed-20MiB"};

// The encoder needs nothing but pool: boot services with pool over malloc, no machine.
EFI_BOOT_SERVICES mPoolOnly;

// Must run before the first UefiCompress call, whose work buffers come from the pool behind gBS.
void StartMachine() {
  testbed::test::UseMallocPool(&mPoolOnly);
  gBS = &mPoolOnly;
}

// The ratio is output over input, so smaller is better: 1048576 bytes packed into 262144 give
// 0.25. The test for 0 avoids a division by zero on an empty input.
void SetRatio(benchmark::State &State, size_t In, size_t Out) {
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * In));
  State.counters["ratio"] = In != 0 ? static_cast<double>(Out) / In : 0;
}

void BM_UefiCompress(benchmark::State &State) {
  StartMachine();
  const Bytes &In = Corpus(static_cast<int>(State.range(0)));
  State.SetLabel(kNames[State.range(0)]);
  UINT64 Needed = 0;
  // The measuring pass stays outside the loop, so the timing covers only compression into a buffer
  // that is already large enough.
  UefiCompress(const_cast<UINT8 *>(In.data()), In.size(), nullptr, &Needed);
  Bytes Out(Needed);
  for (auto _ : State) {
    // Size carries the room in and the length out, so it is set afresh for each iteration.
    UINT64 Size = Out.size();
    benchmark::DoNotOptimize(UefiCompress(const_cast<UINT8 *>(In.data()), In.size(), Out.data(), &Size));
  }
  SetRatio(State, In.size(), Out.size());
}

void BM_ZlibLevel6(benchmark::State &State) {
  const Bytes &In = Corpus(static_cast<int>(State.range(0)));
  State.SetLabel(kNames[State.range(0)]);
  Bytes Out(compressBound(In.size()));
  uLongf Size = 0;
  for (auto _ : State) {
    // compress2 replaces the capacity with the length it wrote. After the loop Size therefore
    // holds the last compressed length, which the ratio uses.
    Size = Out.size();
    benchmark::DoNotOptimize(compress2(Out.data(), &Size, In.data(), In.size(), 6));
  }
  SetRatio(State, In.size(), Size);
}

// jlha's -lh5- encoder on the same bytes, timed from outside (Java start-up included).
void BM_JlhaLh5(benchmark::State &State) {
  const Bytes &In = Corpus(static_cast<int>(State.range(0)));
  State.SetLabel(kNames[State.range(0)]);
  if (std::system("command -v jlha >/dev/null 2>&1") != 0) {
    State.SkipWithError("jlha-utils is not installed");
    return;
  }
  std::string Base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/uefi-compress-bench-" +
                     std::to_string(getpid());
  std::string Input = Base + ".in";
  // The temporary stream is closed at the end of this statement, so the whole input is on disk
  // before jlha opens it.
  std::ofstream(Input, std::ios::binary).write(reinterpret_cast<const char *>(In.data()), In.size());
  long Archive = 0;
  for (auto _ : State) {
    std::remove((Base + ".lzh").c_str());
    auto Start = std::chrono::steady_clock::now();
    int Status = std::system((std::string(testbed::test::kJlha) + " co5q '" + Base + ".lzh' '" + Input + "' >/dev/null 2>&1").c_str());
    auto End = std::chrono::steady_clock::now();
    // UseManualTime makes this the reported time, which leaves out the removal of the previous
    // archive.
    State.SetIterationTime(std::chrono::duration<double>(End - Start).count());
    if (Status != 0) {
      State.SkipWithError("jlha failed");
      // Leaving the loop instead of returning lets the scratch files below still be removed.
      break;
    }
  }
  if (FILE *File = std::fopen((Base + ".lzh").c_str(), "rb")) {
    std::fseek(File, 0, SEEK_END);
    // This is the size of the whole archive, with its member header, so the ratio is slightly
    // higher than the bit stream alone would give.
    Archive = std::ftell(File);
    std::fclose(File);
  }
  SetRatio(State, In.size(), static_cast<size_t>(Archive));
  std::remove(Input.c_str());
  std::remove((Base + ".lzh").c_str());
}

BENCHMARK(BM_UefiCompress)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLevel6)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JlhaLh5)->DenseRange(0, 4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
