// Arbitrary names, modes and renames against a small volume: whatever happens inside it, nothing
// outside its directory may appear or change.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "TestbedStorage.h"
#include <Guid/FileInfo.h>

namespace {

namespace fs = std::filesystem;

// Runs one open per input against a volume that is built once and shared by all of them. The first
// byte picks the mode, the directory attribute and whether to rename; the rest becomes a UTF-16
// name, which serves both for the open and as the rename target, and then the file is deleted. Two
// links lead from the volume to its empty sibling. After the calls, the process aborts if that
// sibling has gained an entry or if Top no longer holds exactly the two directories.
struct Fixture {
  static inline fs::path Last;  // removed at exit
  fs::path Top, Dir, Outside;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Fixture() {
    char Template[] = "/tmp/testbed-storage-fuzz-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      std::abort();
    }
    Top = Template;
    Last = Top;
    Dir = Top / "volume";
    Outside = Top / "outside";
    fs::create_directories(Dir / "sub");
    fs::create_directories(Outside);
    fs::create_symlink(Outside, Dir / "out");
    fs::create_symlink("../outside", Dir / "sub" / "up");
    testbed::FileSystemConfig Config;
    Config.HostDirectory = Dir.string();
    testbed::storage::CreateVolume(Config, &FileSystem);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Fixture *F = [] {
    auto *Made = new Fixture();
    // The exit handler is a plain function and cannot capture, so it finds the directory through
    // the static Last; the error_code form keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code Ignored;
      fs::remove_all(Fixture::Last, Ignored);
    });
    return Made;
  }();
  if (Size < 2) {
    return 0;
  }
  static const UINT64 kModes[] = {EFI_FILE_MODE_READ, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0};
  // Bits 0 and 1 index kModes, bit 2 asks for a directory and bit 3 for a rename: 0x0E gives read,
  // write and create, with both.
  UINT64 Mode = kModes[Data[0] & 3];
  UINT64 Attributes = (Data[0] & 4) != 0 ? EFI_FILE_DIRECTORY : 0;
  bool Rename = (Data[0] & 8) != 0;
  std::u16string Name;
  for (size_t Index = 1; Index + 1 < Size; Index += 2) {
    Name.push_back(static_cast<char16_t>(Data[Index] | Data[Index + 1] << 8));
  }
  UINTN Cut = Name.find(u'\0');
  if (Cut != std::u16string::npos) {
    Name.resize(Cut);
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (F->FileSystem->OpenVolume(F->FileSystem, &Root) != EFI_SUCCESS) {
    std::abort();
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  std::u16string Copy = Name;
  if (Root->Open(Root, &File, Copy.data(), Mode, Attributes) == EFI_SUCCESS) {
    if (Rename) {
      UINTN InfoSize = 0;
      File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
      // Sized for the present record plus the new name and its terminator, because the same buffer
      // is first filled by GetInfo and then has its name overwritten.
      std::string Buffer(InfoSize + (Name.size() + 1) * 2, '\0');
      if (File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Buffer.data()) == EFI_SUCCESS) {
        auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
        std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * 2);
        Info->Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2;
        File->SetInfo(File, &gEfiFileInfoGuid, Info->Size, Info);
      }
    }
    File->Delete(File);
  }
  Root->Close(Root);
  if (!fs::is_empty(F->Outside) || fs::directory_iterator(F->Top) == fs::directory_iterator() ||
      std::distance(fs::directory_iterator(F->Top), fs::directory_iterator()) != 2) {
    std::abort();  // something reached outside the volume
  }
  return 0;
}
