// A benchmark's timed loop over whole shell runs: the real shell of the release under test on the
// testbed program, over a host folder as FS0:. Host code (header only), for programs that link
// Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <TestSupport/ShellRun.h>

namespace testbed::test {

// Runs Script (after "echo -off") once per iteration with Folder as FS0:; AfterEach, a folder of
// FS0:, is removed between runs, untimed. A run that does not end with status 0 ends the benchmark
// with its error output.
inline void RunShellScriptBenchmark(benchmark::State &State, const std::string &Folder, const std::string &Script,
                                    const std::string &AfterEach = "") {
  ShellRunRequest Request;
  Request.Release = QOR_TEST_RELEASE;
  Request.Folder = Folder;
  Request.Script = "echo -off\r\n" + Script;
  for (auto _ : State) {
    ShellRunResult Run = RunShell(Request);
    if (Run.Status != 0) {
      State.SkipWithError(("the shell run ended with " + std::to_string(Run.Status) + ": " + Run.Err).c_str());
      break;
    }
    if (!AfterEach.empty()) {
      State.PauseTiming();
      std::filesystem::remove_all(Folder + "/" + AfterEach);
      State.ResumeTiming();
    }
  }
}

}  // namespace testbed::test
