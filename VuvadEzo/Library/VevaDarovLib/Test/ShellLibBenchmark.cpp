// What a message and a script line cost: one colour print of a typical command message to a
// redirected standard output, and reading the lines of a 200-line script through the bound shell
// (one character per read, as the reader does), in ASCII and UCS-2.
#include <benchmark/benchmark.h>

#include "FakeShell.h"

#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

namespace {

shelllib::test::FakeShell *Shell() {
  static shelllib::test::FakeShell *Instance = nullptr;
  if (testbed::test::StartBenchmarkMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor})) {
    Instance = new shelllib::test::FakeShell;
    Instance->Install();
    Instance->Redirected = true;
  }
  return Instance;
}

void ColourMessage(benchmark::State &State) {
  shelllib::test::FakeShell *Fake = Shell();
  for (auto _ : State) {
    Fake->Output.Data.clear();
    benchmark::DoNotOptimize(ShellPrintFmt(-1, -1, u"%H%s%N: Unknown flag - '%H%s%N'\r\n", u"ls", u"-zz"));
  }
}
BENCHMARK(ColourMessage);

void ReadScriptLines(benchmark::State &State) {
  shelllib::test::FakeShell *Fake = Shell();
  std::string Text;
  for (int Line = 0; Line < 200; Line++) Text += "if %1 == release then echo building %2 \r\n";
  shelllib::test::MemoryFile File;
  File.Data = shelllib::test::FileBytes(Text, State.range(0) != 0, true);
  size_t Lines = 0;
  for (auto _ : State) {
    Fake->Open.clear();
    SHELL_FILE_HANDLE Handle = (SHELL_FILE_HANDLE)Fake->AddOpen(File);
    BOOLEAN Ascii = FALSE;
    while (CHAR16 *Line = ShellFileHandleReadLineAlloc(Handle, &Ascii)) {
      gBS->FreePool(Line);
      Lines++;
    }
  }
  State.SetItemsProcessed((int64_t)Lines);
}
BENCHMARK(ReadScriptLines)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
