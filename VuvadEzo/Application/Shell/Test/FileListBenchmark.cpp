// Removing duplicates from a file list (as every pattern open does) at three sizes, against
// sorting and de-duplicating the same names without case with the C++ library: the cost must
// grow as n log n, not with every pair (and in the current release not with every pair times
// the list check of each step).
#include <benchmark/benchmark.h>

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "ShellProtocol.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

void StartMachine() {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 256ull << 20;
  testbed::test::StartBenchmarkMachine(Config, {UefiBootServicesTableLibConstructor});
}

// Names as a listing of a folder gives them, every tenth one repeated in another case.
std::vector<std::u16string> Names(int64_t Count) {
  std::vector<std::u16string> Out;
  for (int64_t Index = 0; Index < Count; Index++) {
    std::string Text = "FS0:\\dir\\file" + std::to_string(Index * 7919 % Count) + ".txt";
    Out.emplace_back(Text.begin(), Text.end());
    if (Index % 10 == 0) {
      std::u16string Upper = Out.back();
      for (char16_t &Char : Upper) Char = Char >= u'a' && Char <= u'z' ? Char - 32 : Char;
      Out.push_back(Upper);
    }
  }
  return Out;
}

void BM_RemoveDupInFileList(benchmark::State &State) {
  StartMachine();
  const std::vector<std::u16string> Input = Names(State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    auto *List = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    InitListHead(&List->Link);
    for (const std::u16string &Name : Input) {
      auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
      Node->FullName = static_cast<CHAR16 *>(AllocateCopyPool((Name.size() + 1) * sizeof(CHAR16), Name.c_str()));
      // Linked directly: building the list is not what is measured.
      Node->Link.ForwardLink = &List->Link;
      Node->Link.BackLink = List->Link.BackLink;
      List->Link.BackLink->ForwardLink = &Node->Link;
      List->Link.BackLink = &Node->Link;
    }
    State.ResumeTiming();
    EfiShellRemoveDupInFileList(&List);
    State.PauseTiming();
    EfiShellFreeFileList(&List);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Input.size()));
}
BENCHMARK(BM_RemoveDupInFileList)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_SortUniqueNoCase(benchmark::State &State) {
  const std::vector<std::u16string> Input = Names(State.range(0));
  auto Fold = [](char16_t Char) { return Char >= u'a' && Char <= u'z' ? char16_t(Char - 32) : Char; };
  auto Less = [&](const std::u16string &A, const std::u16string &B) {
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                        [&](char16_t X, char16_t Y) { return Fold(X) < Fold(Y); });
  };
  for (auto _ : State) {
    std::vector<std::u16string> Names = Input;
    std::stable_sort(Names.begin(), Names.end(), Less);
    auto End = std::unique(Names.begin(), Names.end(),
                           [&](const std::u16string &A, const std::u16string &B) { return !Less(A, B) && !Less(B, A); });
    benchmark::DoNotOptimize(End);
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Input.size()));
}
BENCHMARK(BM_SortUniqueNoCase)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
