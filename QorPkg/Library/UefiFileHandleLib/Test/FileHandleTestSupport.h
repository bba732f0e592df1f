// A host directory served as a file system of the testbed machine, and a small fake directory
// for what a host directory cannot produce (over-long names, failing reads).
#pragma once

#include "../../UefiLib/Test/UefiLibTestSupport.h"

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace uefilib::test {

// Provides the two directories the file-handle tests work on. The fixture builds a small tree on
// the host, has the test machine serve it as a volume, and keeps the root open for the whole test;
// files opened through its helper are closed at the end. The fake needs no volume: it builds each
// record from a list of names when it is asked, and keeps its place in the list between reads.
// Tests fill in its names and failure point before they start a listing.
class HostVolumeTest : public UefiLibTest {
 protected:
  void Configure(testbed::MachineConfig &Config) override {
    // mkdtemp writes the finished name over the X's, so the template has to be a writable array.
    char Template[] = "/tmp/qor-filehandle-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Directory = Template;
    std::filesystem::create_directories(Directory + "/a/empty");
    std::ofstream(Directory + "/a/b.txt") << "hello, world";
    std::ofstream(Directory + "/c.bin") << std::string(1000, 'x');
    std::ofstream(Directory + "/d.txt") << "d";
    Config.FileSystems.push_back({Directory, false, "TEST"});
  }

  void SetUp() override {
    // The base class goes first, because LocateProtocol needs gBS and the served volume.
    UefiLibTest::SetUp();
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    ASSERT_EQ(gBS->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Fs)),
              EFI_SUCCESS);
    ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  }

  void TearDown() override {
    // Handles are closed while the machine still exists, and the host tree goes last, when nothing
    // serves it any more.
    for (EFI_FILE_HANDLE Handle : Opened) {
      Handle->Close(Handle);
    }
    if (Root != nullptr) {
      Root->Close(Root);
    }
    UefiLibTest::TearDown();
    std::filesystem::remove_all(Directory);
  }

  EFI_FILE_HANDLE Open(const char16_t *Path, UINT64 Mode = EFI_FILE_MODE_READ) {
    EFI_FILE_HANDLE Handle = nullptr;
    // EXPECT is used since an ASSERT cannot leave a function that returns a value; after a failed
    // open the caller gets a null handle.
    EXPECT_EQ(Root->Open(Root, &Handle, const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Path)), Mode, 0),
              EFI_SUCCESS);
    if (Handle != nullptr) {
      Opened.push_back(Handle);
    }
    return Handle;
  }

  std::string Directory;
  EFI_FILE_HANDLE Root = nullptr;
  std::vector<EFI_FILE_HANDLE> Opened;
};

// A directory whose entries are given records; Read answers EFI_BUFFER_TOO_SMALL with the size
// needed, as the file protocol does, or FailAt's status at that entry.
struct FakeDirectory {
  EFI_FILE_PROTOCOL File = {};
  std::vector<std::u16string> Names;
  size_t Next = 0;
  // No index reaches this value, so reads do not fail unless a test sets it.
  size_t FailAt = SIZE_MAX;
  EFI_STATUS Failure = EFI_DEVICE_ERROR;
  std::vector<UINTN> OfferedSizes;

  // The cast is valid only while the protocol record is the first member, which the assertion
  // below the struct enforces.
  static FakeDirectory *From(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<FakeDirectory *>(This); }

  static std::vector<UINT8> Record(const std::u16string &Name, UINT64 Attribute) {
    // The size covers the fixed part, the name and its terminator: a name of 400 characters adds
    // 802 bytes.
    std::vector<UINT8> Bytes(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16), 0);
    auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Bytes.data());
    Info->Size = Bytes.size();
    Info->Attribute = Attribute;
    std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
    return Bytes;
  }

  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    FakeDirectory *Dir = From(This);
    // Noted before any answer, so failed reads and those with too small a buffer are counted too.
    Dir->OfferedSizes.push_back(*Size);
    if (Dir->Next == Dir->FailAt) {
      return Dir->Failure;
    }
    if (Dir->Next >= Dir->Names.size()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    std::vector<UINT8> Bytes = Record(Dir->Names[Dir->Next], 0);
    // Next stays where it is, so the repeated read with a larger buffer gets the same entry.
    if (*Size < Bytes.size()) {
      *Size = Bytes.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Bytes.data(), Bytes.size());
    *Size = Bytes.size();
    Dir->Next++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    From(This)->Next = 0;
    return Position == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *Size, VOID *Buffer) {
    // The directory attribute lets the fake pass the check that opens a listing.
    std::vector<UINT8> Bytes = Record(u"fake", EFI_FILE_DIRECTORY);
    if (*Size < Bytes.size()) {
      *Size = Bytes.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Bytes.data(), Bytes.size());
    *Size = Bytes.size();
    return EFI_SUCCESS;
  }

  FakeDirectory() {
    File.Revision = EFI_FILE_PROTOCOL_REVISION;
    File.Read = Read;
    File.SetPosition = SetPosition;
    File.GetInfo = GetInfo;
  }
};
static_assert(offsetof(FakeDirectory, File) == 0, "the protocol record starts the fake");

}  // namespace uefilib::test
