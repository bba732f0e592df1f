// What `type` of a text file costs in the real shell of the release under test on the `testbed`
// program, into NUL and onto the console, at three sizes, against `cat` of the same file into
// /dev/null and into a file (where the testbed keeps its console transcript). Each figure is a
// whole run of the testbed; the empty script gives the fixed start-up cost within them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <TestSupport/ScratchFiles.h>
#include <TestSupport/ShellBenchmark.h>

namespace {

std::string Folder() {
  std::string Path = testing::TempDir() + "typebench-" + std::to_string(getpid()) + ".fs";
  testbed::test::RemoveAtExit(Path + ".cat-out");
  return testbed::test::RemoveAtExit(Path);
}

std::string FileName(int64_t Bytes) { return "text" + std::to_string(Bytes) + ".txt"; }

// Lines of 63 printable characters and a line feed (type adds the carriage returns), once per
// size.
std::string TextFile(int64_t Bytes) {
  std::string Path = Folder() + "/" + FileName(Bytes);
  if (FILE *Existing = std::fopen(Path.c_str(), "rb")) {
    std::fclose(Existing);
    return Path;
  }
  mkdir(Folder().c_str(), 0755);
  std::string Text;
  Text.reserve(static_cast<size_t>(Bytes));
  for (int64_t Index = 0; static_cast<int64_t>(Text.size()) < Bytes; Index++) {
    Text += (Index % 64 == 63) ? '\n' : static_cast<char>('!' + Index % 94);
  }
  Text.resize(static_cast<size_t>(Bytes));
  testbed::test::WriteTextFile(Path, Text);
  return Path;
}

// The machine's state file is the benchmark's own and stays between runs, as a machine's does
// from one start to the next (a new one is written at its first start).
void RunScript(benchmark::State &State, const std::string &Script) {
  testbed::test::ShellRunRequest Request;
  Request.Release = QOR_TEST_RELEASE;
  Request.Folder = Folder();
  Request.State = testbed::test::RemoveAtExit(Folder() + ".state");
  Request.Script = Script;
  testbed::test::RunShellBenchmark(State, Request);
}

void BM_ShellStart(benchmark::State &State) { RunScript(State, "echo -off\r\n"); }
BENCHMARK(BM_ShellStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_TypeIntoNul(benchmark::State &State) {
  TextFile(State.range(0));
  RunScript(State, "echo -off\r\ntype fs0:\\" + FileName(State.range(0)) + " > NUL\r\n");
  State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_TypeIntoNul)->Arg(64 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_TypeOntoConsole(benchmark::State &State) {
  TextFile(State.range(0));
  RunScript(State, "echo -off\r\ntype fs0:\\" + FileName(State.range(0)) + "\r\n");
  State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_TypeOntoConsole)->Arg(64 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void RunCat(benchmark::State &State, const std::string &Target) {
  std::string Command = "cat " + testbed::test::ShellQuoteForSh(TextFile(State.range(0))) + " >" + Target;
  for (auto _ : State) {
    if (std::system(Command.c_str()) != 0) {
      State.SkipWithError("cat failed");
      break;
    }
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_CatIntoDevNull(benchmark::State &State) { RunCat(State, "/dev/null"); }
BENCHMARK(BM_CatIntoDevNull)->Arg(64 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_CatIntoFile(benchmark::State &State) {
  RunCat(State, testbed::test::ShellQuoteForSh(Folder() + ".cat-out"));
}
BENCHMARK(BM_CatIntoFile)->Arg(64 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
