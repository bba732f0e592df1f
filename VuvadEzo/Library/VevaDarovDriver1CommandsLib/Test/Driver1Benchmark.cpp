// What dh, devices and devtree cost on a machine of about 2,000 handles (figures only): the real
// shell image on the testbed's driver-model fixture with 16 copies of many.efi loaded (each a
// controller and 120 children). Each run loads the copies and then runs the command once (to
// NUL; dh's listing is kept to count the handles); BM_LoadOnly is the same run without the
// command, so the command's own cost is the difference. Handle numbers and relations read the
// database on every call, so these figures show how that grows with the machine.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <TestSupport/ScratchFiles.h>

namespace {

constexpr int kCopies = 16;

// The host folder served as FS0: (many.efi, the script, the transcript), removed when the
// program ends.
std::string Folder() {
  static std::string Made;
  if (Made.empty()) {
    Made = testbed::test::RemoveAtExit(testing::TempDir() + "driver1-benchmark-" + std::to_string(getpid()));
    std::string Command = "rm -rf '" + Made + "' && mkdir -p '" + Made + "' && cp '" QOR_IMAGES_CURRENT_DIR
                          "/many.efi' '" + Made + "/'";
    if (std::system(Command.c_str()) != 0) {
      Made.clear();
    }
  }
  return Made;
}

// Runs the shell with the copies loaded, then Line; returns the transcript ("" when the script
// did not finish).
std::string RunWithManyHandles(const std::string &Line) {
  std::string Script = "@echo -off\r\nfs0:\r\n";
  for (int Copy = 0; Copy < kCopies; Copy++) {
    Script += "load many.efi > nul\r\n";
  }
  Script += Line + "\r\necho FINISHED\r\n";
  std::ofstream(Folder() + "/bench.nsh", std::ios::binary) << Script;
  std::string Out = Folder() + "/out.txt";
  std::string Command = "timeout 280 '" TESTBED_PROGRAM "' --fs '" + Folder() + "' --virtual-clock '" +
                        QOR_IMAGES_CURRENT_DIR "/Shell.efi' -nostartup -noversion -nomap -exit 'fs0:\\bench.nsh' > '" +
                        Out + "' 2>&1";
  if (std::system(Command.c_str()) != 0) {
    return "";
  }
  std::ifstream In(Out, std::ios::binary);
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  return Text.find("FINISHED") == std::string::npos ? std::string() : Text;
}

// The rows of a plain dh listing in Out: the handles of the machine.
long HandleRows(const std::string &Out) {
  long Count = 0;
  for (size_t At = 0; (At = Out.find(": ", At)) != std::string::npos; At += 2) {
    size_t Start = Out.rfind('\n', At);
    Start = Start == std::string::npos ? 0 : Start + 1;
    bool Number = At > Start;
    for (size_t Index = Start; Index < At; Index++) {
      Number = Number && std::isxdigit(static_cast<unsigned char>(Out[Index]));
    }
    Count += Number ? 1 : 0;
  }
  return Count;
}

// Runs Line on the large machine, once per iteration; dh's listing is kept in the transcript to
// count the machine's handles, the other commands write to NUL.
void Measure(benchmark::State &State, const std::string &Line) {
  if (Folder().empty()) {
    State.SkipWithError("could not copy many.efi");
    return;
  }
  std::string Out;
  for (auto _ : State) {
    Out = RunWithManyHandles(Line);
    if (Out.empty()) {
      State.SkipWithError("the shell did not finish the script");
      return;
    }
  }
  if (Line == "dh") {
    State.counters["handles"] = double(HandleRows(Out));
  }
}

void BM_LoadOnly(benchmark::State &State) { Measure(State, ""); }
void BM_Dh(benchmark::State &State) { Measure(State, "dh"); }
void BM_Devices(benchmark::State &State) { Measure(State, "devices > nul"); }
void BM_Devtree(benchmark::State &State) { Measure(State, "devtree > nul"); }
// One run each: a run of the large machine takes seconds, not microseconds.
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Dh)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Devices)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Devtree)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
