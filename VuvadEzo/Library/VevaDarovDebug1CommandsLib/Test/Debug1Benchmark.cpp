// What the Debug-1 commands cost in the real shell of the current release on the `testbed`
// program (figures only): dmpstore over a store of 2,000 variables (shown, and saved to a file),
// and the pci listing of a root bridge without bus ranges (all 256 buses scanned), against the
// empty script's start-up cost. Each figure is a whole run of the testbed.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <TestSupport/ScratchFiles.h>
#include <TestSupport/ShellRun.h>

namespace {

std::string Base() {
  std::string Path = testing::TempDir() + "debug1bench-" + std::to_string(getpid());
  testbed::test::RemoveAtExit(Path + ".efivarfs");
  testbed::test::RemoveAtExit(Path + ".fs");
  return Path;
}

// 2,000 non-volatile variables of 16 bytes under one vendor GUID, as efivarfs files the machine
// starts from.
std::string Store() {
  std::string Directory = Base() + ".efivarfs";
  if (mkdir(Directory.c_str(), 0755) == 0) {
    for (int Index = 0; Index < 2000; Index++) {
      std::ofstream File(Directory + "/Bench" + std::to_string(Index) + "-a0b1c2d3-e4f5-4607-8819-2a3b4c5d6e7f",
                         std::ios::binary);
      File << std::string("\x07\x00\x00\x00", 4) << "0123456789abcdef";
    }
  }
  return Directory;
}

void RunScript(benchmark::State &State, const std::string &Script, const std::string &Options) {
  testbed::test::ShellRunRequest Request;
  Request.Folder = Base() + ".fs";
  Request.Script = Script;
  Request.TestbedOptions = Options;
  for (auto _ : State) {
    testbed::test::ShellRunResult Run = testbed::test::RunShell(Request);
    if (Run.Status != 0) {
      State.SkipWithError(("the shell run ended with " + std::to_string(Run.Status) + ": " + Run.Err).c_str());
      break;
    }
  }
}

void BM_ShellStart(benchmark::State &State) {
  RunScript(State, "echo -off\r\n", "--efivarfs-import '" + Store() + "'");
}
BENCHMARK(BM_ShellStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_DmpstoreShow2000(benchmark::State &State) {
  RunScript(State, "echo -off\r\ndmpstore -guid A0B1C2D3-E4F5-4607-8819-2A3B4C5D6E7F > NUL\r\n",
            "--efivarfs-import '" + Store() + "'");
}
BENCHMARK(BM_DmpstoreShow2000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_DmpstoreSave2000(benchmark::State &State) {
  RunScript(State, "echo -off\r\ndmpstore -guid A0B1C2D3-E4F5-4607-8819-2A3B4C5D6E7F -s fs0:\\d.bin > NUL\r\n",
            "--efivarfs-import '" + Store() + "'");
}
BENCHMARK(BM_DmpstoreSave2000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_PciList256Buses(benchmark::State &State) {
  RunScript(State, "echo -off\r\npci > NUL\r\n", "--root-bridge segment=0,configuration=unsupported");
}
BENCHMARK(BM_PciList256Buses)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
