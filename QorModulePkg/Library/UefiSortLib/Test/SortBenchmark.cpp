// The sort on the shell's typical loads: machine words (random, already in order and in
// reverse order) against the C library's qsort, and file names compared without case through
// the testbed's collation protocol; std::sort alongside for scale.
#include <benchmark/benchmark.h>

#include <Uefi.h>

#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures QuickSortBuffer next to std::qsort and std::sort on the same generated words, so that
// their rates can be compared. The input comes from generators with fixed seeds and is built
// before the timed loop. Each iteration sorts a fresh copy, since sorting the previous result
// again would measure ordered data; the copy is therefore part of the measured time. Benchmarks of
// the library's sort first start the testbed machine here, while the C and C++ library sorts run
// without it.
void Machine() {
  testbed::test::StartBenchmarkMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
}

// Compares instead of subtracting, because an unsigned difference wraps: 0 minus the largest UINTN
// is 1, which would rank 0 above it.
INTN EFIAPI CompareWords(CONST VOID *A, CONST VOID *B) {
  UINTN X = *static_cast<const UINTN *>(A), Y = *static_cast<const UINTN *>(B);
  return X < Y ? -1 : (X > Y ? 1 : 0);
}

// The fixed seed gives the same words for a given count in each run, so results of different sorts
// stay comparable.
std::vector<UINTN> Words(size_t Count) {
  std::mt19937_64 Random(1);
  std::vector<UINTN> Out(Count);
  for (UINTN &W : Out) {
    W = Random();
  }
  return Out;
}

// Same order as CompareWords, but with the int result and plain calling convention that std::qsort
// expects; EFIAPI may select another convention.
int CompareWordsForQsort(const void *A, const void *B) {
  UINTN X = *static_cast<const UINTN *>(A), Y = *static_cast<const UINTN *>(B);
  return X < Y ? -1 : (X > Y ? 1 : 0);
}

enum Order { kRandom, kInOrder, kReversed };

std::vector<UINTN> OrderedWords(size_t Count, Order How) {
  std::vector<UINTN> Out = Words(Count);
  if (How != kRandom) {
    // Both ordered cases need this step; kReversed then turns the ascending result around below.
    std::sort(Out.begin(), Out.end());
  }
  if (How == kReversed) {
    std::reverse(Out.begin(), Out.end());
  }
  return Out;
}

template <Order How>
void BM_QuickSortOrdered(benchmark::State &State) {
  Machine();
  const std::vector<UINTN> Input = OrderedWords(State.range(0), How);
  for (auto _ : State) {
    std::vector<UINTN> Data = Input;
    QuickSortBuffer(Data.data(), Data.size(), sizeof(UINTN), CompareWords);
    benchmark::DoNotOptimize(Data.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

template <Order How>
void BM_qsortOrdered(benchmark::State &State) {
  const std::vector<UINTN> Input = OrderedWords(State.range(0), How);
  for (auto _ : State) {
    std::vector<UINTN> Data = Input;
    std::qsort(Data.data(), Data.size(), sizeof(UINTN), CompareWordsForQsort);
    benchmark::DoNotOptimize(Data.data());
  }
  // The rate is counted in elements, not sorts: 50 iterations over 1000 words report 50000 items.
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

BENCHMARK(BM_QuickSortOrdered<kRandom>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_qsortOrdered<kRandom>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_QuickSortOrdered<kInOrder>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_qsortOrdered<kInOrder>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_QuickSortOrdered<kReversed>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_qsortOrdered<kReversed>)->Arg(1000)->Arg(10000)->Arg(100000);

std::vector<std::u16string> Names(size_t Count) {
  std::mt19937 Random(2);
  std::vector<std::u16string> Out(Count);
  for (std::u16string &Name : Out) {
    for (int Index = 0; Index < 12; Index++) {
      char16_t Letter = char16_t(u'a' + Random() % 26);
      // A second draw picks the case, so 'q' stays or becomes 'Q'. With the suffix a name has 16
      // characters.
      Name.push_back(Random() % 2 ? Letter : char16_t(Letter - u'a' + u'A'));
    }
    Name += u".efi";
  }
  return Out;
}

void BM_QuickSortWords(benchmark::State &State) {
  Machine();
  const std::vector<UINTN> Input = Words(State.range(0));
  for (auto _ : State) {
    std::vector<UINTN> Data = Input;
    QuickSortBuffer(Data.data(), Data.size(), sizeof(UINTN), CompareWords);
    benchmark::DoNotOptimize(Data.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_QuickSortWords)->Arg(1000)->Arg(100000);

void BM_StdSortWords(benchmark::State &State) {
  const std::vector<UINTN> Input = Words(State.range(0));
  for (auto _ : State) {
    std::vector<UINTN> Data = Input;
    std::sort(Data.begin(), Data.end());
    benchmark::DoNotOptimize(Data.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_StdSortWords)->Arg(1000)->Arg(100000);

void BM_QuickSortNamesNoCase(benchmark::State &State) {
  Machine();
  const std::vector<std::u16string> Input = Names(State.range(0));
  std::vector<const CHAR16 *> Pointers;
  for (const std::u16string &Name : Input) {
    // These point into the strings of Input, which must stay alive and unchanged during the loop;
    // only pointers are copied and sorted.
    Pointers.push_back(Name.c_str());
  }
  for (auto _ : State) {
    std::vector<const CHAR16 *> Data = Pointers;
    // The element is a pointer, so the comparison receives the address of a CHAR16 pointer, not
    // the text itself.
    QuickSortBuffer(Data.data(), Data.size(), sizeof(CHAR16 *), CompareStringsNoCase);
    benchmark::DoNotOptimize(Data.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_QuickSortNamesNoCase)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
