// Our decompressor against lhasa on the same -lh5- member (the older Shell.efi archived by
// jlha): bytes per second of output. lhasa's figure includes starting the program, reported
// beside it on a single run. Reports, never fails.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Library/UefiDecompressLib.h>

#include <TestSupport/ScratchFiles.h>

#include "LhaArchive.h"

namespace {

// The lambda runs once per process, so the archive written by Member() is in the directory where
// Lhasa() later looks for it. If mkdtemp fails, both use /tmp.
std::string Directory() {
  static std::string Path = [] {
    char Template[] = "/tmp/qor-lh5-benchmark-XXXXXX";
    const char *Made = mkdtemp(Template);
    return Made != nullptr ? testbed::test::RemoveAtExit(Made) : std::string("/tmp");
  }();
  return Path;
}

// Archives the image on first use and keeps the parsed members, so both benchmarks work on the
// same data. When the archiver fails, nothing is cached and the next call tries again.
const lhacorpus::RawMember *Member() {
  static std::vector<lhacorpus::RawMember> Members;
  if (Members.empty()) {
    std::string Image = std::string(QOR_IMAGES_OLDER_DIR) + "/Shell.efi";
    std::string Command = "cd '" + Directory() + "' && cp '" + Image + "' image.bin && rm -f b.lzh && " + testbed::test::kJlha + " cq2o5 b.lzh image.bin >/dev/null 2>&1";
    if (std::system(Command.c_str()) != 0) return nullptr;
    std::ifstream In(Directory() + "/b.lzh", std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Bytes = Text.str();
    std::string Error;
    if (!lhacorpus::ReadMembers(lhacorpus::Bytes(Bytes.begin(), Bytes.end()), Members, Error) || Members.empty()) {
      return nullptr;
    }
  }
  return &Members[0];
}

void Ours(benchmark::State &State) {
  const lhacorpus::RawMember *M = Member();
  if (M == nullptr) {
    State.SkipWithError("jlha could not archive the image");
    return;
  }
  std::vector<uint8_t> Destination(M->OriginalSize);
  // Elements of 64 bits give the scratch area 8-byte alignment; the division turns its size in
  // bytes into elements.
  std::vector<uint64_t> Scratch(UEFI_DECOMPRESS_SCRATCH_SIZE / 8);
  for (auto _ : State) {
    benchmark::DoNotOptimize(UefiDecompress(M->UefiStream.data(), Destination.data(), Scratch.data()));
  }
  // Throughput counts output bytes, not compressed input, and Lhasa() does the same, so the two
  // figures compare.
  State.SetBytesProcessed(int64_t(State.iterations()) * M->OriginalSize);
}
BENCHMARK(Ours);

void Lhasa(benchmark::State &State) {
  const lhacorpus::RawMember *M = Member();
  if (M == nullptr) {
    State.SkipWithError("jlha could not archive the image");
    return;
  }
  std::string Command = "cd '" + Directory() + "' && lhasa pq b.lzh >/dev/null";
  for (auto _ : State) {
    if (std::system(Command.c_str()) != 0) State.SkipWithError("lhasa failed");
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * M->OriginalSize);
}
// The work happens in a child process, whose CPU time is not charged to this one, so only
// wall-clock time measures it.
BENCHMARK(Lhasa)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
