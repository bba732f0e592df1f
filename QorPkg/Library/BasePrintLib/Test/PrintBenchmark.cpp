// The print engine on a typical debug line, and the same line as UCS-2 and counted only; long
// texts through "%a" and "%s" against the C library's snprintf at three lengths.
#include <benchmark/benchmark.h>

#include <Uefi.h>
#include <Library/PrintLib.h>
#include <Testbed/Devices.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Measures how long the print calls take by formatting into a buffer that is set up once, outside
// the timed loop. The short cases repeat one fixed call, while the long ones build a text of the
// registered length, so that copying dominates. Each result goes to DoNotOptimize, which keeps the
// compiler from discarding a call whose value is otherwise unused.
const EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

void DebugLineAscii(benchmark::State &State) {
  CHAR8 Buffer[256];
  for (auto _ : State) {
    // The casts matter because variadic arguments are not converted to what the format expects:
    // the pointer and the status must already have their full width.
    UINTN Count = PrintToAsciiBuffer(Buffer, sizeof(Buffer), "%a: %g loaded at 0x%p, %d of %,d bytes (%r)\n",
                                     "LoadImage", &kGuid, (VOID *)0x7FE4A000, 4096, 1048576,
                                     (UINTN)RETURN_SUCCESS);
    benchmark::DoNotOptimize(Count);
  }
}
BENCHMARK(DebugLineAscii);

void DebugLineUnicode(benchmark::State &State) {
  CHAR16 Buffer[256];
  for (auto _ : State) {
    // The size is in bytes, 512 for these 256 characters, and the text argument is UCS-2 to suit
    // "%s" where the ASCII line uses "%a".
    UINTN Count = PrintToUnicodeBuffer(Buffer, sizeof(Buffer), u"%s: %g loaded at 0x%p, %d of %,d bytes (%r)\n",
                                       u"LoadImage", &kGuid, (VOID *)0x7FE4A000, 4096, 1048576,
                                       (UINTN)RETURN_SUCCESS);
    benchmark::DoNotOptimize(Count);
  }
}
BENCHMARK(DebugLineUnicode);

void ShortNumber(benchmark::State &State) {
  CHAR8 Buffer[32];
  for (auto _ : State) {
    benchmark::DoNotOptimize(PrintToAsciiBuffer(Buffer, sizeof(Buffer), "%d", 123456));
  }
}
BENCHMARK(ShortNumber);

void LongAsciiText(benchmark::State &State) {
  std::string Text(State.range(0), 'x');
  // One more than the text leaves room for the terminator, so the whole text is written and none
  // of it is cut.
  std::vector<CHAR8> Buffer(Text.size() + 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize(PrintToAsciiBuffer(Buffer.data(), Buffer.size(), "%a", Text.c_str()));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(LongAsciiText)->Arg(64)->Arg(4096)->Arg(65536);

// Same text, buffer size and lengths as LongAsciiText, so the two throughput figures can be
// compared directly.
void LongAsciiTextSnprintf(benchmark::State &State) {
  std::string Text(State.range(0), 'x');
  std::vector<char> Buffer(Text.size() + 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::snprintf(Buffer.data(), Buffer.size(), "%s", Text.c_str()));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(LongAsciiTextSnprintf)->Arg(64)->Arg(4096)->Arg(65536);

void LongUnicodeText(benchmark::State &State) {
  std::u16string Text(State.range(0), u'x');
  std::vector<CHAR16> Buffer(Text.size() + 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize(
        PrintToUnicodeBuffer(Buffer.data(), Buffer.size() * sizeof(CHAR16), u"%s", Text.c_str()));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(LongUnicodeText)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
