// What ls, ls -r and cp -r of many files cost in the real shell of the release under test on the
// `testbed` program (into NUL), at three sizes each, against GNU ls -l, ls -lR and cp -r of the
// same host folders. Each figure is a whole run of the testbed; the empty script gives the fixed
// start-up cost within them; the pool figures are what ls and cp -r hold at their peak, per file.
// Figures only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <TestSupport/ScratchFiles.h>
#include <TestSupport/ShellBenchmark.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

namespace fs = std::filesystem;

std::string Folder() {
  return testbed::test::RemoveAtExit(testing::TempDir() + "filetreebench-" + std::to_string(getpid()) + ".fs");
}

// FS0:\<Name> with Count small files, spread over Folders subfolders (0: all in the folder
// itself); made once per name.
std::string Tree(const std::string &Name, int64_t Count, int Folders) {
  std::string Root = Folder() + "/" + Name;
  if (fs::exists(Root)) return Name;
  fs::create_directories(Root);
  for (int64_t Index = 0; Index < Count; Index++) {
    std::string Dir = Folders == 0 ? Root : Root + "/d" + std::to_string(Index % Folders);
    fs::create_directories(Dir);
    testbed::test::WriteTextFile(Dir + "/file" + std::to_string(Index) + ".txt", "x");
  }
  return Name;
}

std::string Flat(int64_t Count) { return Tree("flat" + std::to_string(Count), Count, 0); }
std::string Nested(int64_t Count) { return Tree("tree" + std::to_string(Count), Count, 10); }

void RunScript(benchmark::State &State, const std::string &Script, const std::string &AfterEach = "") {
  testbed::test::RunShellScriptBenchmark(State, Folder(), Script, AfterEach);
}

void RunHost(benchmark::State &State, const std::string &Command, const std::string &AfterEach = "") {
  for (auto _ : State) {
    if (std::system(("cd " + testbed::test::ShellQuoteForSh(Folder()) + " && " + Command).c_str()) != 0) {
      State.SkipWithError(("failed: " + Command).c_str());
      break;
    }
    if (!AfterEach.empty()) {
      State.PauseTiming();
      fs::remove_all(Folder() + "/" + AfterEach);
      State.ResumeTiming();
    }
  }
}

void BM_ShellStart(benchmark::State &State) {
  fs::create_directories(Folder());
  RunScript(State, "");
}

void BM_Ls(benchmark::State &State) { RunScript(State, "ls fs0:\\" + Flat(State.range(0)) + " > NUL\r\n"); }
void BM_GnuLs(benchmark::State &State) { RunHost(State, "ls -l " + Flat(State.range(0)) + " > /dev/null"); }
void BM_LsR(benchmark::State &State) { RunScript(State, "ls -r fs0:\\" + Nested(State.range(0)) + " > NUL\r\n"); }
void BM_GnuLsR(benchmark::State &State) { RunHost(State, "ls -lR " + Nested(State.range(0)) + " > /dev/null"); }
// Into a new folder "copy" (cp -r copies a folder into an existing one).
void BM_CpR(benchmark::State &State) {
  RunScript(State, "mkdir fs0:\\copy\r\ncp -r -q fs0:\\" + Nested(State.range(0)) + " fs0:\\copy > NUL\r\n", "copy");
}
void BM_GnuCpR(benchmark::State &State) {
  RunHost(State, "mkdir copy && cp -r " + Nested(State.range(0)) + " copy", "copy");
}

// The pool the command held at its peak, from the shell's memory map before and after it in one
// run: the pool keeps the pages it took for small buffers once they are free again, so the
// growth of boot-services data is the command's high-water mark (buffers of more than a page
// go back to the pages and are not in it). Counters: bytes, and bytes per file.
void RunPoolScript(benchmark::State &State, const std::string &Command, int64_t Files, const std::string &AfterEach = "") {
  testbed::test::ShellRunRequest Request;
  Request.Release = QOR_TEST_RELEASE;
  Request.Folder = Folder();
  Request.Script = "echo -off\r\nmemmap\r\n" + Command + "memmap\r\n";
  double Grown = 0;
  for (auto _ : State) {
    testbed::test::ShellRunResult Run = testbed::test::RunShell(Request);
    std::vector<double> Pages;
    for (const std::string &Line : testbed::test::LinesStartingWith(Run.Out, "  BS_Data   :")) {
      std::string Digits;
      for (char Char : Line.substr(Line.find(':') + 1)) {
        if (Char == 'P') break;
        if (Char >= '0' && Char <= '9') Digits += Char;
      }
      Pages.push_back(std::stod(Digits));
    }
    if (Run.Status != 0 || Pages.size() != 2) {
      State.SkipWithError(("the shell run ended with " + std::to_string(Run.Status) + ": " + Run.Err).c_str());
      break;
    }
    Grown = (Pages[1] - Pages[0]) * 4096;
    if (!AfterEach.empty()) {
      fs::remove_all(Folder() + "/" + AfterEach);
    }
  }
  State.counters["pool_bytes"] = Grown;
  State.counters["pool_bytes_per_file"] = Grown / static_cast<double>(Files);
}

// ls holds no node per file: what grows with the folder is the names it keeps for its duplicate
// removal, in pool blocks of under a page (in the figure), and their hash table (one buffer of
// more than a page, so not in it: 8 bytes a slot, at most two slots a file).
void BM_LsPool(benchmark::State &State) {
  RunPoolScript(State, "ls fs0:\\" + Flat(State.range(0)) + " > NUL\r\n", State.range(0));
}
// cp -r copies one folder at a time: what it holds follows the largest folder's list (here a
// tenth of the files), not the files copied before; in folders of 50 files (Wide) it stays the
// same at every size.
void BM_CpRPool(benchmark::State &State) {
  RunPoolScript(State, "mkdir fs0:\\copy\r\ncp -r -q fs0:\\" + Nested(State.range(0)) + " fs0:\\copy > NUL\r\n",
                State.range(0), "copy");
}
void BM_CpRPoolWide(benchmark::State &State) {
  std::string Wide = Tree("wide" + std::to_string(State.range(0)), State.range(0), static_cast<int>(State.range(0) / 50));
  RunPoolScript(State, "mkdir fs0:\\copy\r\ncp -r -q fs0:\\" + Wide + " fs0:\\copy > NUL\r\n", State.range(0),
                "copy");
}

// One run each at the larger sizes: a run takes up to seconds.
#define FILE_TREE_SIZES(Small, Middle, Large)                                                                 \
  Arg(Small)->Arg(Middle)->Arg(Large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
BENCHMARK(BM_ShellStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Ls)->FILE_TREE_SIZES(1000, 3000, 10000);
BENCHMARK(BM_GnuLs)->FILE_TREE_SIZES(1000, 3000, 10000);
BENCHMARK(BM_LsR)->FILE_TREE_SIZES(1000, 3000, 10000);
BENCHMARK(BM_GnuLsR)->FILE_TREE_SIZES(1000, 3000, 10000);
BENCHMARK(BM_CpR)->FILE_TREE_SIZES(500, 1500, 5000);
BENCHMARK(BM_GnuCpR)->FILE_TREE_SIZES(500, 1500, 5000);
BENCHMARK(BM_LsPool)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpRPool)->FILE_TREE_SIZES(500, 1500, 5000);
BENCHMARK(BM_CpRPoolWide)->FILE_TREE_SIZES(500, 1500, 5000);

}  // namespace

BENCHMARK_MAIN();
