// The cost of a command line's variable expansion with 10, 100 and 1,000 environment variables
// defined (one "%a%" on the line, as in "echo %a% > NUL"), against a plain scan of the same line
// with lookups in a std::unordered_map: the cost must not grow with the number of variables.
#include <benchmark/benchmark.h>

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "Shell.h"
#include "ShellCommandLine.h"
#include "ShellEnvStore.h"
#include "ShellProtocol.h"

#include <string>
#include <unordered_map>

namespace {

void StartShellWithVariables(int64_t Count) {
  if (testbed::test::StartBenchmarkMachine(testbed::test::LibraryMachineConfig(),
                                           {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor})) {
    ShellCommandLibSetup(gImageHandle, gST);
    ShellInfoObject = SHELL_STATE{};
    InitListHead(&ShellInfoObject.ReturnedBuffers);
    InitListHead(&ShellInfoObject.SplitList);
    InitListHead(&ShellInfoObject.OldShellList);
    ShellInfoObject.NewEfiShellProtocol = &ShellProtocolInstance;
  }
  ShellEnvCacheInit();
  for (int64_t Index = 0; Index < Count; Index++) {
    std::string Name = "var" + std::to_string(Index);
    std::u16string Wide(Name.begin(), Name.end());
    ShellEnvSetInternal(reinterpret_cast<const CHAR16 *>(Wide.c_str()), u"value", TRUE);
  }
  ShellEnvSetInternal(u"a", u"hello", TRUE);
}

void BM_ReplaceVariables(benchmark::State &State) {
  StartShellWithVariables(State.range(0));
  for (auto _ : State) {
    CHAR16 *Expanded = ShellReplaceVariables(u"echo %a% > NUL");
    benchmark::DoNotOptimize(Expanded);
    if (Expanded != NULL) {
      FreePoolBuffer(Expanded);
    }
    ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
  }
  // After the timed loop: the variables go, so that the next size starts from none.
  for (int64_t Index = 0; Index < State.range(0); Index++) {
    std::string Name = "var" + std::to_string(Index);
    std::u16string Wide(Name.begin(), Name.end());
    ShellEnvSetInternal(reinterpret_cast<const CHAR16 *>(Wide.c_str()), nullptr, TRUE);
  }
}
BENCHMARK(BM_ReplaceVariables)->Arg(10)->Arg(100)->Arg(1000);

void BM_MapScanPeer(benchmark::State &State) {
  std::unordered_map<std::u16string, std::u16string> Variables;
  for (int64_t Index = 0; Index < State.range(0); Index++) {
    std::string Name = "var" + std::to_string(Index);
    Variables[std::u16string(Name.begin(), Name.end())] = u"value";
  }
  Variables[u"a"] = u"hello";
  const std::u16string Line = u"echo %a% > NUL";
  for (auto _ : State) {
    std::u16string Out;
    for (size_t At = 0; At < Line.size();) {
      size_t Open = Line.find(u'%', At), Close = Open == std::u16string::npos ? Open : Line.find(u'%', Open + 1);
      if (Close == std::u16string::npos) {
        Out.append(Line, At, std::u16string::npos);
        break;
      }
      Out.append(Line, At, Open - At);
      auto Found = Variables.find(Line.substr(Open + 1, Close - Open - 1));
      Out += Found != Variables.end() ? Found->second : u"";
      At = Close + 1;
    }
    benchmark::DoNotOptimize(Out);
  }
}
BENCHMARK(BM_MapScanPeer)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
