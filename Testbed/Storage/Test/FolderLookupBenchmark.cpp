// Filling a new folder through the file protocol, as a copy does (each new name is looked up,
// missed and created), against the host's own create of the same files, at three sizes: the
// cost of a file must not grow with the files already in the folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestbedStorage.h"

namespace {

namespace fs = std::filesystem;

fs::path NewFolder() {
  char Template[] = "/tmp/testbed-lookup-XXXXXX";
  if (mkdtemp(Template) == nullptr) {
    std::abort();
  }
  return Template;
}

void BM_FillFolderThroughTheFileProtocol(benchmark::State &State) {
  for (auto _ : State) {
    State.PauseTiming();
    fs::path Top = NewFolder();
    testbed::FileSystemConfig Config;
    Config.HostDirectory = Top.string();
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    testbed::storage::CreateVolume(Config, &FileSystem);
    EFI_FILE_PROTOCOL *Root = nullptr;
    FileSystem->OpenVolume(FileSystem, &Root);
    State.ResumeTiming();
    for (int64_t Index = 0; Index < State.range(0); Index++) {
      std::u16string Name = u"file" + std::u16string(std::to_string(Index).begin(), std::to_string(Index).end());
      EFI_FILE_PROTOCOL *File = nullptr;
      Root->Open(Root, &File, Name.data(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
      if (File != nullptr) {
        File->Close(File);
      }
    }
    State.PauseTiming();
    Root->Close(Root);
    testbed::storage::DestroyVolume(FileSystem);
    fs::remove_all(Top);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_FillFolderThroughTheFileProtocol)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_FillFolderOnTheHost(benchmark::State &State) {
  for (auto _ : State) {
    State.PauseTiming();
    fs::path Top = NewFolder();
    State.ResumeTiming();
    for (int64_t Index = 0; Index < State.range(0); Index++) {
      std::string Name = (Top / ("file" + std::to_string(Index))).string();
      int Fd = open(Name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (Fd >= 0) {
        close(Fd);
      }
    }
    State.PauseTiming();
    fs::remove_all(Top);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_FillFolderOnTheHost)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
