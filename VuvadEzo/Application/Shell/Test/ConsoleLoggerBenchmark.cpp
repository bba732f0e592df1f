// What output through the console logger costs on the grid console: a line while the history
// still has room, a line once it is full (every line feed moves it up a row), the same line with
// page break on (walked character by character), and drawing a screen of history back.
#include <benchmark/benchmark.h>

#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "Shell.h"

namespace {

CHAR16 kLine[] = u"FS0:\\EFI\\BOOT\\BOOTX64.EFI   123,456  2026-12-26 13:40  <FILE>\r\n";

void StartMachine() {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.Console = testbed::ConsoleKind::Grid;
  Config.VirtualClock = true;
  if (testbed::test::StartBenchmarkMachine(Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor})) {
    ConsoleLogStart(3, &ShellInfoObject.ConsoleInfo);
  }
}

void Line(benchmark::State &State, BOOLEAN Full) {
  StartMachine();
  gST->ConOut->SetMode(gST->ConOut, 0);  // an empty history
  if (Full) {
    for (int Index = 0; Index < 80; Index++) gST->ConOut->OutputString(gST->ConOut, kLine);
  }
  for (auto _ : State) {
    if (!Full) {
      State.PauseTiming();
      gST->ConOut->SetMode(gST->ConOut, 0);
      State.ResumeTiming();
    }
    benchmark::DoNotOptimize(gST->ConOut->OutputString(gST->ConOut, kLine));
  }
}
BENCHMARK_CAPTURE(Line, HistoryWithRoom, FALSE);
BENCHMARK_CAPTURE(Line, HistoryFull, TRUE);

void PagedLine(benchmark::State &State) {
  StartMachine();
  ShellInfoObject.PageBreakEnabled = TRUE;
  for (auto _ : State) {
    // Stays below a screen of rows, so no question is asked.
    ShellInfoObject.ConsoleInfo->RowsSincePause = 0;
    benchmark::DoNotOptimize(gST->ConOut->OutputString(gST->ConOut, kLine));
  }
  ShellInfoObject.PageBreakEnabled = FALSE;
}
BENCHMARK(PagedLine);

void PageUpAndBack(benchmark::State &State) {
  StartMachine();
  for (int Index = 0; Index < 80; Index++) gST->ConOut->OutputString(gST->ConOut, kLine);
  for (auto _ : State) {
    ConsoleLogPageUp(FALSE, MAX_UINTN, ShellInfoObject.ConsoleInfo);
    ConsoleLogPageDown(ShellInfoObject.ConsoleInfo);
  }
}
BENCHMARK(PageUpAndBack);

}  // namespace

BENCHMARK_MAIN();
