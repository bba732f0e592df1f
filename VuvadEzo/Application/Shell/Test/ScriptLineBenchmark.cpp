// Per-line costs of running a script and of reading a help page: preparing a typical script line
// with positional parameters (once without any '%' to replace), and picking two sections out of
// a help text of the size a built-in command's page has.
#include <benchmark/benchmark.h>

#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "ShellManParser.h"
#include "ShellScript.h"

#include <string>
#include <vector>

namespace {

constexpr UINTN kBufferSize = 16000;

void StartMachine() {
  testbed::test::StartBenchmarkMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
}

void PrepareLine(benchmark::State &State, const CHAR16 *Line) {
  CHAR16 *Argv[] = {const_cast<CHAR16 *>(u"fs0:\\build.nsh"), const_cast<CHAR16 *>(u"release"),
                    const_cast<CHAR16 *>(u"\"fs0:\\out dir\"")};
  SCRIPT_RECORD Script = {};
  Script.Argv = Argv;
  Script.Argc = 3;
  std::vector<CHAR16> Buffer(kBufferSize / sizeof(CHAR16)), Work(kBufferSize / sizeof(CHAR16));
  for (auto _ : State) {
    benchmark::DoNotOptimize(ShellScriptPrepareLine(&Script, Line, Buffer.data(), Work.data(), kBufferSize));
  }
}
BENCHMARK_CAPTURE(PrepareLine, WithParameters, u"cp -r %2\\%1\\*.efi fs1:\\backup\\%1 # copy the build");
BENCHMARK_CAPTURE(PrepareLine, WithoutParameters, u"if exist fs0:\\startup.nsh then");

void HelpSections(benchmark::State &State) {
  StartMachine();
  std::u16string Page = u".TH tool 0 \"A tool\"\r\n";
  for (const char16_t *Section : {u"NAME", u"SYNOPSIS", u"OPTIONS", u"DESCRIPTION", u"EXAMPLES"}) {
    Page += u".SH ";
    Page += Section;
    Page += u"\r\n";
    for (int Line = 0; Line < 12; Line++) Page += u"  some explanatory text of the kind a help page holds\r\n";
  }
  for (auto _ : State) {
    CHAR16 *At = Page.data();
    CHAR16 *Help = nullptr;
    UINTN Size = 0;
    if (ShellManBufferTitle(&At, u"tool") == EFI_SUCCESS &&
        ShellManBufferSections(At, u"NAME,SYNOPSIS", &Help, &Size) == EFI_SUCCESS) {
      FreePoolBuffer(Help);
    }
  }
}
BENCHMARK(HelpSections);

}  // namespace

BENCHMARK_MAIN();
