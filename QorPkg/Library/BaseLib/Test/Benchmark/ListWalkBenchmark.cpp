// A walk over a 10,000-entry list with the accessors: in the current release every step checks
// the whole list (quadratic), in the older release nothing is checked.
#include <benchmark/benchmark.h>

#include <vector>

#include <Library/BaseLib.h>

namespace {

void BM_ListWalk10000(benchmark::State &State) {
  std::vector<LIST_ENTRY> Entries(10000);
  LIST_ENTRY Head;
  InitListHead(&Head);
  for (LIST_ENTRY &Entry : Entries) {
    InsertAtListTail(&Head, &Entry);
  }
  for (auto _ : State) {
    UINTN Count = 0;
    for (LIST_ENTRY *Node = GetFirstNode(&Head); !IsHeadNode(&Head, Node); Node = GetNextNode(&Head, Node)) {
      Count++;
    }
    benchmark::DoNotOptimize(Count);
  }
  State.SetItemsProcessed(State.iterations() * 10000);
}

BENCHMARK(BM_ListWalk10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
