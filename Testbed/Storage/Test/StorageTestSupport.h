// A temporary host directory as a volume, and short helpers over the file protocol for tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestbedStorage.h"
#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>

namespace storagetest {

namespace fs = std::filesystem;

// Gives storage tests a fresh host directory tree and drives a volume over it through the file
// protocol. A test derived from VolumeTest prepares files with WriteHost, calls Mount for the root
// handle, works from there with Open, Write, ReadAll, List and the info helpers, and can check the
// result on the host with ReadHost. TearDown destroys the mounted volume before it removes the
// tree.
inline std::string ReadHost(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

inline void WriteHost(const fs::path &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
}

// <tmp>/volume is the volume; <tmp>/outside holds what must never be reached from it.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and Top is
    // taken from it only afterwards.
    char Template[] = "/tmp/testbed-storage-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Top = Template;
    Dir = Top / "volume";
    Outside = Top / "outside";
    fs::create_directories(Dir);
    fs::create_directories(Outside);
    WriteHost(Outside / "secret.txt", "secret");
  }
  void TearDown() override {
    // Null when the test mounted nothing. Handles a test left open are closed along with the
    // volume.
    if (FileSystem != nullptr) {
      testbed::storage::DestroyVolume(FileSystem);
    }
    std::error_code Ignored;
    // A directory without owner permissions cannot be emptied, so they are added back to Top
    // first. The error code overloads keep a failed cleanup from throwing.
    fs::permissions(Top, fs::perms::owner_all, fs::perm_options::add, Ignored);
    fs::remove_all(Top, Ignored);
  }

  // Sets the one FileSystem pointer that TearDown destroys, so a test that mounts twice has to
  // destroy the first volume itself.
  EFI_FILE_PROTOCOL *Mount(bool ReadOnly = false, const std::string &Label = "") {
    testbed::FileSystemConfig Config;
    Config.HostDirectory = Dir.string();
    Config.ReadOnly = ReadOnly;
    Config.Label = Label;
    EXPECT_EQ(testbed::storage::CreateVolume(Config, &FileSystem), EFI_SUCCESS);
    EFI_FILE_PROTOCOL *Root = nullptr;
    EXPECT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
    return Root;
  }

  fs::path Top, Dir, Outside;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
};

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// UEFI accepts the create bit only together with both read and write.
constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;

inline EFI_STATUS Open(EFI_FILE_PROTOCOL *From, const std::u16string &Name, UINT64 Mode, EFI_FILE_PROTOCOL **File,
                       UINT64 Attributes = 0) {
  // The protocol takes a non-const name, so it gets a copy.
  std::u16string Copy = Name;
  *File = nullptr;
  return From->Open(From, File, Copy.data(), Mode, Attributes);
}

inline EFI_STATUS Write(EFI_FILE_PROTOCOL *File, const std::string &Text) {
  UINTN Size = Text.size();
  std::string Copy = Text;
  EFI_STATUS Status = File->Write(File, &Size, Copy.data());
  // A short write that reports success becomes an error: 3 of 5 bytes taken gives
  // EFI_DEVICE_ERROR.
  return Status == EFI_SUCCESS && Size != Text.size() ? EFI_DEVICE_ERROR : Status;
}

inline std::string ReadAll(EFI_FILE_PROTOCOL *File) {
  std::string Text;
  char Buffer[7];  // small on purpose: several reads per file
  for (;;) {
    UINTN Size = sizeof(Buffer);
    // A 20-byte file arrives as 7, 7 and 6 bytes, then 0 ends the loop. A failed read ends it too
    // and returns the text so far.
    if (File->Read(File, &Size, Buffer) != EFI_SUCCESS || Size == 0) {
      return Text;
    }
    Text.append(Buffer, Size);
  }
}

inline std::vector<UINT8> GetInfo(EFI_FILE_PROTOCOL *File, EFI_GUID &Type) {
  UINTN Size = 0;
  // The first call offers no buffer and must fail with the needed size left in Size. Any other
  // answer gives an empty vector, which callers have to check before using Info.
  if (File->GetInfo(File, &Type, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<UINT8> Buffer(Size);
  if (File->GetInfo(File, &Type, &Size, Buffer.data()) != EFI_SUCCESS) {
    return {};
  }
  return Buffer;
}

// A view into Buffer, not a copy: it holds only while the vector lives and is not resized.
inline EFI_FILE_INFO *Info(std::vector<UINT8> &Buffer) { return reinterpret_cast<EFI_FILE_INFO *>(Buffer.data()); }

inline EFI_STATUS SetInfo(EFI_FILE_PROTOCOL *File, std::vector<UINT8> &Buffer) {
  return File->SetInfo(File, &gEfiFileInfoGuid, Buffer.size(), Buffer.data());
}

// The record with a new name (the fixed part kept).
inline std::vector<UINT8> Renamed(const std::vector<UINT8> &Record, const std::u16string &Name) {
  // Record must hold at least the fixed part, or this range runs past its end.
  std::vector<UINT8> Out(Record.begin(), Record.begin() + SIZE_OF_EFI_FILE_INFO);
  auto *Bytes = reinterpret_cast<const UINT8 *>(Name.c_str());
  // The terminator is counted in: "a.txt" adds (5 + 1) * 2 = 12 bytes after the fixed part, and
  // Size is then set to the new total.
  Out.insert(Out.end(), Bytes, Bytes + (Name.size() + 1) * 2);
  reinterpret_cast<EFI_FILE_INFO *>(Out.data())->Size = Out.size();
  return Out;
}

// Every entry of a directory handle, with the sizes each read asked for.
inline std::vector<std::u16string> List(EFI_FILE_PROTOCOL *Directory) {
  std::vector<std::u16string> Names;
  for (;;) {
    UINTN Size = 0;
    EFI_STATUS Status = Directory->Read(Directory, &Size, nullptr);
    // Success with size 0 marks the end of the directory; an entry still to come answers that the
    // buffer is too small.
    if (Status == EFI_SUCCESS && Size == 0) {
      return Names;
    }
    EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Buffer(Size);
    // This read has to return the entry just measured, so the failed read above must not have
    // moved the position.
    EXPECT_EQ(Directory->Read(Directory, &Size, Buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(Info(Buffer)->Size, Size);
    Names.push_back(Info(Buffer)->FileName);
  }
}

// Cuts each 16-bit unit down to one char, so it suits ASCII text only.
inline std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

}  // namespace storagetest
