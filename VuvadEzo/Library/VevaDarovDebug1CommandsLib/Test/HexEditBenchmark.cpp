// hexedit's pastes into a 1 MiB buffer: each insert copies the whole buffer into one array and
// rebuilds its lines, so a paste costs the buffer's size; the cut of the same bytes alike.
#include <benchmark/benchmark.h>

#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include "../Debug1Commands.h"
#include "../HexEdit/BufferImage.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

void LoadBuffer() {
  if (testbed::test::StartBenchmarkMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor})) {
    testbed::test::UseMallocPool(gBS);  // the platform's pool, not the testbed's bookkeeping, is what a paste costs
  }
  StatusBarSetup();
  BufferImageSetup();
  *HexEditorView() = {};
  HexEditorView()->Rows = 25;
  HexEditorView()->Columns = 80;
  std::vector<UINT8> Bytes(kBufferSize);
  for (size_t Index = 0; Index < Bytes.size(); Index++) Bytes[Index] = static_cast<UINT8>(Index * 13);
  BufferImageFromBytes(Bytes.data(), Bytes.size());
  BufferImageResetPositions();
  BufferImageMoveTo(kBufferSize / 32 + 1, 1, TRUE);  // the middle
}

void BM_PasteIntoOneMiB(benchmark::State &State) {
  LoadBuffer();
  std::vector<UINT8> Clip(static_cast<size_t>(State.range(0)), 0xAB);
  for (auto _ : State) {
    // A paste at the cursor, then the cut of it, so that the buffer keeps its size.
    UINTN At = (BufferImageState()->CursorPos.Row - 1) * 16 + BufferImageState()->CursorPos.Column - 1;
    BufferImageInsertRange(At, Clip.size(), Clip.data());
    BufferImageDeleteRange(At, Clip.size(), nullptr);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * 2 * kBufferSize));
  BufferImageTeardown();
  StatusBarTeardown();
}

BENCHMARK(BM_PasteIntoOneMiB)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
