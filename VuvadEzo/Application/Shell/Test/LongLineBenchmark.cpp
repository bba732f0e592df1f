// What long command lines and deep scripts cost in the real shell of the release under test on
// the `testbed` program, at three sizes each: echo of many words (up to 3,990, a legal 7,985-
// character line), if nested up to 2,000 deep, for over up to 1,500 items, and mkdir with up to
// 1,000 arguments. The peer is the other release's run of the same benchmark; the empty script
// gives the fixed start-up cost within each figure. Figures only.
#include <benchmark/benchmark.h>

#include <string>

#include <TestSupport/ScratchFiles.h>
#include <TestSupport/ShellBenchmark.h>
#include <TestSupport/ShellRun.h>

namespace {

std::string Folder() {
  return testbed::test::RemoveAtExit(testing::TempDir() + "longlinebench-" + std::to_string(getpid()) + ".fs");
}

void RunScript(benchmark::State &State, const std::string &Script, const std::string &AfterEach = "") {
  testbed::test::RunShellScriptBenchmark(State, Folder(), Script, AfterEach);
}

std::string Repeated(const std::string &Text, int64_t Count) {
  std::string Out;
  for (int64_t Index = 0; Index < Count; Index++) Out += Text;
  return Out;
}

void BM_ShellStart(benchmark::State &State) { RunScript(State, ""); }

void BM_EchoWords(benchmark::State &State) { RunScript(State, "echo" + Repeated(" x", State.range(0)) + " > NUL\r\n"); }

void BM_NestedIf(benchmark::State &State) {
  RunScript(State, Repeated("if a == a then\r\n", State.range(0)) + "echo deepest > NUL\r\n" +
                       Repeated("endif\r\n", State.range(0)));
}

void BM_ForItems(benchmark::State &State) {
  RunScript(State, "for %a in" + Repeated(" x", State.range(0)) + "\r\necho %a > NUL\r\nendfor\r\n");
}

// In FS0:\made, so that the names are short enough for one line.
void BM_MkdirArguments(benchmark::State &State) {
  std::string Names;
  for (int64_t Index = 0; Index < State.range(0); Index++) Names += " d" + std::to_string(Index);
  RunScript(State, "mkdir fs0:\\made\r\nfs0:\r\ncd made\r\nmkdir" + Names + " > NUL\r\n", "made");
}

#define LONG_LINE_SIZES(Small, Middle, Large) \
  Arg(Small)->Arg(Middle)->Arg(Large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
BENCHMARK(BM_ShellStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EchoWords)->LONG_LINE_SIZES(1000, 2000, 3990);
BENCHMARK(BM_NestedIf)->LONG_LINE_SIZES(500, 1000, 2000);
BENCHMARK(BM_ForItems)->LONG_LINE_SIZES(375, 750, 1500);
BENCHMARK(BM_MkdirArguments)->LONG_LINE_SIZES(250, 500, 1000);

}  // namespace

BENCHMARK_MAIN();
