// Figures of the emulator ROM (reported, never failing): the time from the start of the machine
// to the HOB dump's end line, current release against older (host bridge 0x1237, 1 processor,
// 512 MiB); how full the ROM and its volumes are; the size of each early-volume member.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <TestSupport/EmulatorRun.h>

namespace {

std::string Images(bool Older) { return Older ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR; }

void BootToEndLine(benchmark::State &State) {
  const bool Older = State.range(0) != 0;
  testbed::test::EmulatorOptions Options;
  Options.Rom = Images(Older) + "/emulator.rom";
  Options.Base = std::string("/tmp/qor-emulator-benchmark-") + (Older ? "older" : "current");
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
