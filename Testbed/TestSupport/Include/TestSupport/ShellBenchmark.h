// A benchmark's timed loop over whole shell runs: the real shell of the release under test on the
// testbed program, over a host folder as FS0:. Host code (header only), for programs that link
// Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <TestSupport/ShellRun.h>

namespace testbed::test {

// Runs the planned shell run as a benchmark's peer command runs: one `sh -c` (std::system) with
// output, errors and the debug port discarded, no time bound and no files of the runner's own, so
// that the figure holds the machine and not its harness. Returns the testbed's exit code.
inline int RunPlannedShellQuietly(const ShellRunPlan &Plan) {
  std::string Command = std::string(TESTBED_PROGRAM) + " " + Plan.Options + " " + Plan.Image + " >/dev/null 2>&1 </dev/null";
  int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Runs Request once per iteration, planned once before the loop (its script and key files are
// written once). AfterEach, a folder of FS0:, is removed between runs, untimed. A run that does
// not end with status 0 ends the benchmark with the error output of the same run made again
// through RunShell.
inline void RunShellBenchmark(benchmark::State &State, const ShellRunRequest &Request,
                              const std::string &AfterEach = "") {
  ShellRunPlan Plan = PlanShellRun(Request);
  for (auto _ : State) {
    int Status = RunPlannedShellQuietly(Plan);
    if (Status != 0) {
      ShellRunResult Run = RunShell(Request);
      State.SkipWithError(("the shell run ended with " + std::to_string(Status) + ": " + Run.Err).c_str());
      break;
    }
    if (!AfterEach.empty()) {
      State.PauseTiming();
      std::filesystem::remove_all(Plan.Folder + "/" + AfterEach);
      State.ResumeTiming();
    }
  }
}

// Runs Script (after "echo -off") once per iteration with Folder as FS0: (RunShellBenchmark).
inline void RunShellScriptBenchmark(benchmark::State &State, const std::string &Folder, const std::string &Script,
                                    const std::string &AfterEach = "") {
  ShellRunRequest Request;
  Request.Release = QOR_TEST_RELEASE;
  Request.Folder = Folder;
  Request.Script = "echo -off\r\n" + Script;
  RunShellBenchmark(State, Request, AfterEach);
}

}  // namespace testbed::test
