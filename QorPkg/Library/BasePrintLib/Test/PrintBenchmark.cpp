// The print engine on a typical debug line, and the same line as UCS-2 and counted only.
#include <benchmark/benchmark.h>

#include <Uefi.h>
#include <Library/PrintLib.h>
#include <Testbed/Devices.h>

namespace {

const EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

void DebugLineAscii(benchmark::State &State) {
  CHAR8 Buffer[256];
  for (auto _ : State) {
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

}  // namespace

BENCHMARK_MAIN();
