// How long loading and relocating takes: an image with 64 KiB of data holding 8192 pointers,
// loaded from memory and relocated to a new base, and the header check alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include <Library/PeCoffLib.h>

#include "ImageBuilder.h"

using namespace pecoff_test;

namespace {

// Builds one pointer-filled image per benchmark, outside the timed loop, and runs the library over
// it from memory. Each pass starts from a zeroed context, and the full run keeps to the order of
// reading the header, setting the load address, loading and relocating.
ImageLayout PointerHeavyLayout() {
  ImageLayout Layout;
  Layout.Sections.push_back({".text", std::vector<uint8_t>(0x4000, 0xC3), 0});
  std::vector<uint8_t> Data(0x10000, 0);
  for (uint32_t Index = 0; Index < Data.size() / 8; Index++) {
    uint64_t Pointer = Layout.ImageBase + 0x1000 + Index;
    std::memcpy(Data.data() + 8 * Index, &Pointer, 8);
    // The 0x4000 bytes of .text start at 0x1000, so .data lands at 0x5000; changing the size of
    // .text means changing this address too.
    Layout.Relocations.push_back({EFI_IMAGE_REL_BASED_DIR64, 0x5000 + 8 * Index});
  }
  Layout.Sections.push_back({".data", Data, 0});
  return Layout;
}

void LoadAndRelocate(benchmark::State &State) {
  BuiltImage Image = BuildImage(PointerHeavyLayout());
  PE_COFF_BUFFER Source = {Image.File.data(), Image.File.size()};
  // The size is rounded up because aligned_alloc expects a multiple of the alignment.
  uint8_t *Destination = static_cast<uint8_t *>(std::aligned_alloc(0x1000, (Image.SizeOfImage + 0xFFF) & ~0xFFFu));
  for (auto _ : State) {
    PE_COFF_IMAGE_CONTEXT Context = {};
    Context.ReadFile = PeCoffReadFromBuffer;
    Context.ReadHandle = &Source;
    if (RETURN_ERROR(PeCoffGetImageInfo(&Context))) {
      State.SkipWithError("image info");
      break;
    }
    Context.LoadedBase = reinterpret_cast<PHYSICAL_ADDRESS>(Destination);
    // Loading again in each pass restores the linked pointer values, so relocation does not add to
    // already moved ones.
    if (RETURN_ERROR(PeCoffLoadImage(&Context)) || RETURN_ERROR(PeCoffRelocateImage(&Context))) {
      State.SkipWithError("load");
      break;
    }
    benchmark::DoNotOptimize(Destination[0x5000]);
  }
  // Throughput counts the size of the image in memory, not that of the file.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Image.SizeOfImage);
  std::free(Destination);
}
BENCHMARK(LoadAndRelocate);

void ImageInfo(benchmark::State &State) {
  BuiltImage Image = BuildImage(PointerHeavyLayout());
  PE_COFF_BUFFER Source = {Image.File.data(), Image.File.size()};
  for (auto _ : State) {
    PE_COFF_IMAGE_CONTEXT Context = {};
    Context.ReadFile = PeCoffReadFromBuffer;
    Context.ReadHandle = &Source;
    benchmark::DoNotOptimize(PeCoffGetImageInfo(&Context));
  }
}
BENCHMARK(ImageInfo);

}  // namespace

BENCHMARK_MAIN();
