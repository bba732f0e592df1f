// Looking a variable up by name and GUID, and setting one, in stores of 10, 1,000 and 10,000
// variables, against a std::map of the same names: the cost must not grow with the store.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "VariableStore.h"

namespace {

// Measures how the cost of one store lookup or one store write depends on the number of variables
// held. Each benchmark fills its container outside the timed loop and then works on the
// last-created name over and over, the entry a front-to-back scan would reach last. The map
// benchmark gives the baseline: an ordered tree keyed by name alone, searched without copying data
// out.
constexpr EFI_GUID kGuid = {0x3E7F5A10, 0x1C2D, 0x4B8E, {0x9A, 0x61, 0x52, 0xD4, 0x07, 0xC3, 0xEE, 0x19}};

std::u16string NameOf(int64_t Index) {
  std::string Text = "variable" + std::to_string(Index);
  return std::u16string(Text.begin(), Text.end());
}

std::vector<testbed::Variable> Loaded(int64_t Count) {
  std::vector<testbed::Variable> Variables;
  for (int64_t Index = 0; Index < Count; Index++) {
    Variables.push_back({NameOf(Index), kGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2, 3, 4}});
  }
  return Variables;
}

void BM_VariableStoreGet(benchmark::State &State) {
  testbed::VariableStore Store;
  Store.Replace(Loaded(State.range(0)));
  std::u16string Last = NameOf(State.range(0) - 1);
  for (auto _ : State) {
    UINT8 Data[8];
    // Get overwrites Size with the length it found, so each pass has to state the full buffer size
    // again.
    UINTN Size = sizeof(Data);
    benchmark::DoNotOptimize(Store.Get(reinterpret_cast<const CHAR16 *>(Last.c_str()), &kGuid, nullptr, &Size, Data));
  }
}
BENCHMARK(BM_VariableStoreGet)->Arg(10)->Arg(1000)->Arg(10000);

void BM_VariableStoreSetVolatile(benchmark::State &State) {
  testbed::VariableStore Store;
  Store.Replace(Loaded(State.range(0)));
  std::u16string Last = NameOf(State.range(0) - 1);
  UINT8 Value = 0;
  for (auto _ : State) {
    // Set returns early when the bytes are unchanged, so the first byte moves on with each pass;
    // it wraps from 255 to 0, which still differs from the pass before.
    Value++;
    UINT8 Data[4] = {Value, 2, 3, 4};
    benchmark::DoNotOptimize(Store.Set(reinterpret_cast<const CHAR16 *>(Last.c_str()), &kGuid,
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Data), Data));
  }
}
BENCHMARK(BM_VariableStoreSetVolatile)->Arg(10)->Arg(1000)->Arg(10000);

void BM_StdMapGet(benchmark::State &State) {
  std::map<std::u16string, std::vector<UINT8>> Map;
  for (int64_t Index = 0; Index < State.range(0); Index++) {
    Map[NameOf(Index)] = {1, 2, 3, 4};
  }
  std::u16string Last = NameOf(State.range(0) - 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize(Map.find(Last));
  }
}
BENCHMARK(BM_StdMapGet)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
