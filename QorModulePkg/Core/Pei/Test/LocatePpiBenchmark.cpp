// LocatePpi with 63 PPIs installed: the last one, and one that is absent (a full walk), in the
// release this executable is built for.
#include <benchmark/benchmark.h>

#include "FuzzRecord.h"

namespace {

void BM_LocatePpi63(benchmark::State &State) {
  FuzzRecord Record(0x1000);
  static EFI_GUID Guids[64];
  static EFI_PEI_PPI_DESCRIPTOR Ppis[63];
  static int Interface;
  for (int Index = 0; Index < 63; Index++) {
    Guids[Index] = {static_cast<UINT32>(0x1000 + Index), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    Ppis[Index] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guids[Index], &Interface};
    (*Record.Services())->InstallPpi(Record.Services(), &Ppis[Index]);
  }
  const EFI_GUID &Wanted = State.range(0) == 0 ? Guids[62] : Guids[63];
  for (auto _ : State) {
    VOID *Found = nullptr;
    benchmark::DoNotOptimize((*Record.Services())->LocatePpi(Record.Services(), &Wanted, 0, nullptr, &Found));
    benchmark::DoNotOptimize(Found);
  }
}

BENCHMARK(BM_LocatePpi63)->Arg(0)->Arg(1)->ArgNames({"absent"});

}  // namespace

BENCHMARK_MAIN();
