// What edit costs in the real shell of the current release on the `testbed` program (figures
// only): loading a 20 MB text file (read, split into lines, the first screen drawn, then Ctrl-Q),
// and loading and saving it back (the type switched there and back so that it counts as
// modified), against the shell's start-up without the editor. Each figure is a whole run.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <TestSupport/ShellRun.h>

namespace {

std::string Folder() { return testing::TempDir() + "editbench-" + std::to_string(getpid()) + ".fs"; }

// 20 MB of 80-character lines, each ending in LF.
void WriteBigFile() {
  mkdir(Folder().c_str(), 0755);
  std::string Line(79, 'x');
  Line += '\n';
  std::ofstream File(Folder() + "/big.txt", std::ios::binary | std::ios::trunc);
  for (size_t Written = 0; Written < 20u * 1000 * 1000; Written += Line.size()) File << Line;
}

void RunEdit(benchmark::State &State, const std::string &Script, const std::string &Keys) {
  WriteBigFile();
  testbed::test::ShellRunRequest Request;
  Request.Folder = Folder();
  Request.Grid = "80x25";
  Request.Script = Script;
  Request.Keys = Keys;
  for (auto _ : State) {
    testbed::test::ShellRunResult Run = testbed::test::RunShell(Request);
    if (Run.Status != 0) {
      State.SkipWithError(("the shell run ended with " + std::to_string(Run.Status) + ": " + Run.Err).c_str());
      break;
    }
  }
  // The 20 MB file goes with the run: nothing stays behind in the shared temporary folder.
  std::error_code Ignored;
  std::filesystem::remove_all(Folder(), Ignored);
}

void BM_ShellStart(benchmark::State &State) { RunEdit(State, "echo -off\r\n", ""); }
BENCHMARK(BM_ShellStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_EditLoad20MB(benchmark::State &State) { RunEdit(State, "echo -off\r\nfs0:\r\nedit big.txt\r\n", "{CTRL-Q}"); }
BENCHMARK(BM_EditLoad20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_EditLoadAndSave20MB(benchmark::State &State) {
  RunEdit(State, "echo -off\r\nfs0:\r\nedit big.txt\r\n", "{F9}{F9}{F2}{ENTER}{CTRL-Q}");
}
BENCHMARK(BM_EditLoadAndSave20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
