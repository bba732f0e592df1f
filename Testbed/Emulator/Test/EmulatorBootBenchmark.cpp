// Figures of the emulator ROM (reported, never failing): the time from the start of the machine
// to the HOB dump's end line, current release against older (host bridge 0x1237, 1 processor,
// 512 MiB); the boot time of every run of the matrix, the releases side by side, and with 4
// processors the time from the first "MpInitLib" line to "Find 4 processors"; how full the ROM
// and its volumes are; the size of each early-volume member; the S3 resume time from the
// monitor's system_wakeup to the waking stub's "S3 WAKE OK", per release.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <TestSupport/EmulatorRun.h>
#include <TestSupport/ScratchFiles.h>

#include "EmulatorMatrix.h"

namespace {

std::string Images(bool Older) { return Older ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR; }

// The prefix of the runs' logs: a folder of this program's own, removed when it ends.
std::string Scratch() {
  static const std::string Folder = [] {
    std::string Path = testbed::test::RemoveAtExit(testing::TempDir() + "qor-emulator-benchmark-" + std::to_string(getpid()));
    mkdir(Path.c_str(), 0755);
    return Path;
  }();
  return Folder + "/";
}

void BootToEndLine(benchmark::State &State) {
  const bool Older = State.range(0) != 0;
  testbed::test::EmulatorOptions Options;
  Options.Rom = Images(Older) + "/emulator.rom";
  Options.Base = Scratch() + (Older ? "older" : "current");
  for (auto _ : State) {
    testbed::test::EmulatorRun Run = testbed::test::RunEmulator(Options);
    if (!Run.Started || !Run.Dump.Complete) {
      State.SkipWithError(("the run did not reach the end line: " + Run.Error + Run.EndedOn).c_str());
      break;
    }
    State.SetIterationTime(Run.Seconds);
  }
  State.SetLabel(Older ? "older" : "current");
}
BENCHMARK(BootToEndLine)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// An S3 round trip (16-bit vector, host bridge 0x1237, 1 processor): from the answer of
// system_wakeup to the end of the run, which the waking stub ends right after "S3 WAKE OK"
// (the runner polls every 20 ms).
void S3WakeToStub(benchmark::State &State) {
  const bool Older = State.range(0) != 0;
  testbed::test::EmulatorOptions Options;
  Options.Rom = Images(Older) + "/emulator.rom";
  Options.Base = Scratch() + "s3-" + (Older ? "older" : "current");
  Options.S3Form = '1';
  for (auto _ : State) {
    testbed::test::EmulatorRun Run = testbed::test::RunEmulator(Options);
    if (!Run.Started || Run.EndedOn != "s3 wake ok" || Run.WakeAt < 0) {
      State.SkipWithError(("the run did not wake to the stub: " + Run.Error + Run.EndedOn).c_str());
      break;
    }
    State.SetIterationTime(Run.Seconds - Run.WakeAt);
  }
  State.SetLabel(Older ? "older" : "current");
}
BENCHMARK(S3WakeToStub)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One pass of both releases' matrices, run side by side as the matrix test runs them.
void MatrixBootTimes(benchmark::State &State) {
  for (auto _ : State) {
    for (const char *Release : {"current", "older"}) {
      std::vector<emulator_test::MatrixRun> Runs = emulator_test::MatrixRuns(
          Release, Scratch(), [&](const std::string &Image) { return emulator_test::RomHolds(Release, Image); });
      emulator_test::RunAll(Runs);
      for (const emulator_test::MatrixRun &Run : Runs) {
        const std::string Name = std::string(Release) + "_" + Run.Name;
        State.counters[Name + "_s"] = Run.Result.Seconds;
        auto First = Run.Result.SeenAt.find("MpInitLib"), Found = Run.Result.SeenAt.find("processors in system.");
        if (Run.Options.Processors > 1 && First != Run.Result.SeenAt.end() && Found != Run.Result.SeenAt.end()) {
          State.counters[Name + "_mp_count_s"] = Found->second - First->second;
        }
      }
    }
  }
}
BENCHMARK(MatrixBootTimes)->Iterations(1)->Unit(benchmark::kMillisecond);

// "used=" and "size=" of a map's volume line.
void VolumeFill(const std::string &Map, double &Used, double &Size) {
  std::ifstream In(Map);
  std::string Line;
  std::getline(In, Line);
  std::smatch Match;
  Used = std::regex_search(Line, Match, std::regex("used=(0x[0-9a-f]+)")) ? std::stod(Match[1]) : 0;
  Size = std::regex_search(Line, Match, std::regex("size=(0x[0-9a-f]+)")) ? std::stod(Match[1]) : 0;
}

void RomFill(benchmark::State &State) {
  const bool Older = State.range(0) != 0;
  double EarlyUsed = 0, EarlySize = 0, DxeUsed = 0, DxeSize = 0;
  for (auto _ : State) {
    VolumeFill(Images(Older) + "/EmulatorEarly.map", EarlyUsed, EarlySize);
    VolumeFill(Images(Older) + "/EmulatorDxe.map", DxeUsed, DxeSize);
  }
  State.counters["early_used_bytes"] = EarlyUsed;
  State.counters["early_fill_percent"] = EarlySize > 0 ? 100 * EarlyUsed / EarlySize : 0;
  State.counters["dxe_used_bytes"] = DxeUsed;
  State.counters["rom_fill_percent"] = 100 * (EarlySize + DxeUsed + 0x2000) / 0x200000;
  // Each member's image (emulator-rom.txt: image, built image, file name).
  std::ifstream Members(Images(Older) + "/emulator-rom.txt");
  std::string Image, Built, Guid;
  while (Members >> Image >> Built >> Guid) {
    std::ifstream File(Images(Older) + "/" + Built + ".efi", std::ios::binary | std::ios::ate);
    State.counters[Image + "_bytes"] = static_cast<double>(File.tellg());
  }
  State.SetLabel(Older ? "older" : "current");
}
BENCHMARK(RomFill)->Arg(0)->Arg(1)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
