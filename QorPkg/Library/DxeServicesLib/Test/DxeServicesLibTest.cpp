// Sections of firmware files and whole files named by device paths, on a testbed machine with a
// fake firmware volume, a host-directory file system and fake load-file protocols.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Guid/CallerId.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/PoolGuard.h>

#include "FakeFirmwareVolume.h"

namespace {

using Bytes = std::vector<UINT8>;

// Exercises the section readers and ReadFileByDevicePath against sources whose contents are all
// different texts, so the bytes that come back tell which source answered. PathBuilder assembles
// device paths byte by byte, and the fixture sets up one fake volume, one host-directory file
// system and an image handle that points at the volume. Tests append nodes to the path of an
// installed device and read through the fixture's Read, which copies and frees the result.
// TearDown expects no pool buffer to be left, so every successful read has to be freed by the
// test.
const EFI_GUID kTeOnly = {0x7E000001, 0, 0, {1}};
const EFI_GUID kPe32Only = {0x7E000002, 0, 0, {2}};
const EFI_GUID kRawOnly = {0x7E000003, 0, 0, {3}};

// The terminating NUL is not part of the bytes.
Bytes Text(const char *String) { return Bytes(String, String + std::strlen(String)); }

// Device-path bytes: nodes appended one by one, then the end node.
struct PathBuilder {
  Bytes Data;
  PathBuilder &Raw(const Bytes &Prefix) {
    // Drops the prefix's end node, so the nodes added next continue the path instead of following
    // its end. The prefix must therefore be a complete path.
    Data.insert(Data.end(), Prefix.begin(), Prefix.end() - END_DEVICE_PATH_LENGTH);
    return *this;
  }
  PathBuilder &Node(UINT8 Type, UINT8 SubType, const Bytes &Body) {
    // The length counts the 4-byte header and is stored low byte first: a 16-byte GUID body gives
    // 20, written as 20, 0.
    UINT16 Length = (UINT16) (4 + Body.size());
    Data.push_back(Type);
    Data.push_back(SubType);
    Data.push_back((UINT8) Length);
    Data.push_back((UINT8) (Length >> 8));
    Data.insert(Data.end(), Body.begin(), Body.end());
    return *this;
  }
  // The tag fills the first four bytes of an otherwise zero GUID, so different tags make different
  // devices.
  PathBuilder &Vendor(UINT8 Type, UINT32 Tag) {
    Bytes Guid(16, 0);
    std::memcpy(Guid.data(), &Tag, 4);
    return Node(Type, Type == HARDWARE_DEVICE_PATH ? HW_VENDOR_DP : 3 /* media vendor */, Guid);
  }
  PathBuilder &FvFile(const EFI_GUID &Name) {
    Bytes Guid(16);
    std::memcpy(Guid.data(), &Name, 16);
    return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, Guid);
  }
  // A file-path node; Terminated FALSE leaves the NUL out of the node.
  PathBuilder &FilePath(const std::u16string &Name, bool Terminated = true) {
    // For "dir" the body is 8 bytes with the NUL and 6 without, making nodes of 12 and 10 bytes.
    Bytes Body((Name.size() + (Terminated ? 1 : 0)) * 2, 0);
    std::memcpy(Body.data(), Name.data(), Name.size() * 2);
    return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body);
  }
  // The pointer leads into Data, so it holds only while the builder lives and gets no further
  // nodes. A temporary builder lasts to the end of the full expression, which is long enough for a
  // call that takes the path as an argument.
  EFI_DEVICE_PATH_PROTOCOL *End() {
    Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
    return (EFI_DEVICE_PATH_PROTOCOL *) Data.data();
  }
};

// The copy includes the end node, which Raw relies on.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Bytes((const UINT8 *) Path, (const UINT8 *) Path + GetDevicePathSize(Path));
}

// A load-file protocol that hands out a fixed text and counts its calls.
struct FakeLoadFile {
  // Load casts the protocol pointer back to the whole object, which works only while this member
  // is at offset zero.
  EFI_LOAD_FILE_PROTOCOL Protocol = {Load};  // first
  Bytes Contents;
  UINTN Calls = 0;
  // The parameter hides the function of the same name, hence the qualified call.
  explicit FakeLoadFile(const char *Text) : Contents(::Text(Text)) {}
  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, UINTN *Size,
                                VOID *Buffer) {
    auto *Self = (FakeLoadFile *) This;
    Self->Calls++;
    // Answers the size probe that ReadFromLoadFile makes with a NULL buffer; its second call
    // brings a buffer of the size reported here.
    if (Buffer == nullptr || *Size < Self->Contents.size()) {
      *Size = Self->Contents.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Self->Contents.data(), Self->Contents.size());
    *Size = Self->Contents.size();
    return EFI_SUCCESS;
  }
};

using testbed::test::PoolGuard;

class DxeServicesLib : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time out of each other's
    // directories.
    Root = std::filesystem::temp_directory_path() / ("dxeserviceslib-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Root / "dir");
    std::ofstream(Root / "dir" / "hello.bin") << "hello from the file system";
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.FileSystems.push_back({Root.string(), true, "TEST"});
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor}));

    // Each entry gives a file's name, its sections and the text of the file as a whole. Section
    // and whole-file texts differ, so a test can tell ReadSection's result from ReadFile's.
    Fv.Files = {
        {kTeOnly, {{EFI_SECTION_TE, Text("te image")}}, Text("whole te file")},
        {kPe32Only, {{EFI_SECTION_PE32, Text("pe32 image")}}, Text("whole pe32 file")},
        {kRawOnly, {{EFI_SECTION_RAW, Text("raw 0")}, {EFI_SECTION_RAW, Text("raw 1")}}, Text("whole raw file")},
        {gEfiCallerIdGuid, {{EFI_SECTION_RAW, Text("own resources")}}, Text("own file")},
    };
    FvPath = FvBuilder.Vendor(HARDWARE_DEVICE_PATH, 0xF00F).End();
    FvPathBytes = PathBytes(FvPath);
    // The handle database keeps pointers to the interfaces, not copies. Fv and FvPathBytes are
    // members for that reason, and FvPathBytes must not be resized after this.
    ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&FvHandle, &gEfiFirmwareVolume2ProtocolGuid, &Fv.Protocol,
                                                     &gEfiDevicePathProtocolGuid, FvPathBytes.data(), nullptr),
              EFI_SUCCESS);
    // The running image was loaded from that volume.
    Loaded.DeviceHandle = FvHandle;
    ASSERT_EQ(gBS->InstallProtocolInterface(&ImageHandle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded),
              EFI_SUCCESS);
    SavedImageHandle = gImageHandle;
    // The own-volume and own-file readers start from this global, so it is replaced for the test
    // and put back in TearDown.
    gImageHandle = ImageHandle;
    PoolGuard::Install(gBS);
  }
  void TearDown() override {
    EXPECT_TRUE(PoolGuard::Live().empty()) << PoolGuard::Live().size() << " pool buffers were not freed";
    gImageHandle = SavedImageHandle;
    std::filesystem::remove_all(Root);
  }

  // The device path of the machine's only file system.
  Bytes FileSystemPath() {
    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    EXPECT_EQ(Count, 1u);
    // Kept as a side effect: the load-file test installs a further protocol on this handle, so it
    // has to call this method first.
    FsHandle = Handles[0];
    FreePoolBuffer(Handles);
    return PathBytes(DevicePathFromHandle(FsHandle));
  }

  // ReadFileByDevicePath's result as bytes; NULL as an empty vector with Null set.
  Bytes Read(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *Path, bool &Null) {
    // Nonzero starting values show that both outputs are written even when nothing is read.
    UINTN Size = 12345;
    UINT32 Authentication = 99;
    VOID *Buffer = ReadFileByDevicePath(BootPolicy, Path, &Size, &Authentication);
    Null = Buffer == nullptr;
    EXPECT_EQ(Authentication, 0u);
    if (Buffer == nullptr) {
      EXPECT_EQ(Size, 0u);
      return {};
    }
    // Copied before the buffer is freed, so tests compare bytes without owning pool memory.
    Bytes Result((UINT8 *) Buffer, (UINT8 *) Buffer + Size);
    FreePoolBuffer(Buffer);
    return Result;
  }

  std::filesystem::path Root;
  fvtest::Volume Fv;
  PathBuilder FvBuilder;
  // Points into FvBuilder's bytes, so the builder has to stay alive and unchanged.
  EFI_DEVICE_PATH_PROTOCOL *FvPath = nullptr;
  Bytes FvPathBytes;
  EFI_HANDLE FvHandle = nullptr;
  EFI_HANDLE FsHandle = nullptr;
  EFI_HANDLE ImageHandle = nullptr;
  EFI_HANDLE SavedImageHandle = nullptr;
  // Only DeviceHandle is filled in, the one field FvHandleOfImage reads.
  EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
};

struct SectionCase {
  const char *Name;
  const EFI_GUID *File;
  EFI_SECTION_TYPE Type;
  UINTN Instance;
  EFI_STATUS Status;
  // NULL where the read should fail and there is no buffer to compare or free.
  const char *Contents;
};

// The fallback runs one way only: a TE request may be served by PE32, but a PE32 request on a
// TE-only file fails.
TEST_F(DxeServicesLib, SectionsAreReadFromTheVolumeAndTeFallsBackToPe32) {
  const SectionCase Cases[] = {
      {"TE-only file, TE asked", &kTeOnly, EFI_SECTION_TE, 0, EFI_SUCCESS, "te image"},
      {"PE32-only file, TE asked", &kPe32Only, EFI_SECTION_TE, 0, EFI_SUCCESS, "pe32 image"},
      {"PE32-only file, PE32 asked", &kPe32Only, EFI_SECTION_PE32, 0, EFI_SUCCESS, "pe32 image"},
      {"TE-only file, PE32 asked", &kTeOnly, EFI_SECTION_PE32, 0, EFI_NOT_FOUND, nullptr},
      {"second raw section", &kRawOnly, EFI_SECTION_RAW, 1, EFI_SUCCESS, "raw 1"},
      {"third raw section", &kRawOnly, EFI_SECTION_RAW, 2, EFI_NOT_FOUND, nullptr},
  };
  for (const SectionCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A stale pointer on purpose. ReadSection allocates only when handed a NULL buffer, so the
    // reader has to clear this first or the volume would write to address 1.
    VOID *Buffer = (VOID *) 1;
    UINTN Size = 7;
    EXPECT_EQ(ReadSectionFromFvHandle(FvHandle, Case.File, Case.Type, Case.Instance, &Buffer, &Size), Case.Status);
    if (Case.Contents != nullptr) {
      ASSERT_NE(Buffer, nullptr);
      EXPECT_EQ(Bytes((UINT8 *) Buffer, (UINT8 *) Buffer + Size), Text(Case.Contents));
      FreePoolBuffer(Buffer);
    }
  }
}

TEST_F(DxeServicesLib, OwnVolumeAndOwnFileAreTheRunningImages) {
  EXPECT_EQ(FvHandleOfImage(gImageHandle), FvHandle);
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // SetUp stores a file under the caller-ID GUID, and that is the name this call looks up.
  ASSERT_EQ(ReadSectionFromOwnFile(EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Bytes((UINT8 *) Buffer, (UINT8 *) Buffer + Size), Text("own resources"));
  FreePoolBuffer(Buffer);
  ASSERT_EQ(ReadSectionFromOwnFv(&kRawOnly, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Bytes((UINT8 *) Buffer, (UINT8 *) Buffer + Size), Text("raw 0"));
  FreePoolBuffer(Buffer);
#if QOR_RELEASE_OLDER
  ASSERT_EQ(GetSectionFromAnyFv(&kPe32Only, EFI_SECTION_PE32, 0, &Buffer, &Size), EFI_SUCCESS);
  FreePoolBuffer(Buffer);
  EFI_GUID Missing = {0xDEAD, 0, 0, {0}};
  // The image's own volume lacks the file, and the loop over all volumes passes over it the second
  // time.
  EXPECT_EQ(GetSectionFromAnyFv(&Missing, EFI_SECTION_PE32, 0, &Buffer, &Size), EFI_NOT_FOUND);
#endif
  // No handle, or a handle without the protocol: not found.
  EXPECT_EQ(ReadSectionFromFvHandle(nullptr, &kRawOnly, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);
  // This handle carries the loaded-image protocol but no firmware volume.
  EXPECT_EQ(ReadSectionFromFvHandle(ImageHandle, &kRawOnly, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);
}

TEST_F(DxeServicesLib, AVolumeFileGivesItsPe32SectionOrElseTheWholeFile) {
  bool Null = false;
  EXPECT_EQ(Read(TRUE, PathBuilder().Raw(FvPathBytes).FvFile(kPe32Only).End(), Null), Text("pe32 image"));
  // There is no PE32 section here, so ReadFromFirmwareVolume goes on to ReadFile.
  EXPECT_EQ(Read(TRUE, PathBuilder().Raw(FvPathBytes).FvFile(kRawOnly).End(), Null), Text("whole raw file"));
}

TEST_F(DxeServicesLib, FilesOnAFileSystemAreReadWholeAndDirectoriesGiveNothing) {
  Bytes Fs = FileSystemPath();
  bool Null = false;
  // Two nodes: "dir" is opened from the root, then "hello.bin" relative to it.
  EXPECT_EQ(Read(TRUE, PathBuilder().Raw(Fs).FilePath(u"dir").FilePath(u"hello.bin").End(), Null),
            Text("hello from the file system"));
  // One node may also hold the whole path; its text goes to Open as it stands.
  EXPECT_EQ(Read(TRUE, PathBuilder().Raw(Fs).FilePath(u"\\dir\\hello.bin").End(), Null),
            Text("hello from the file system"));
  // The directory opens, but ReadOpenFile refuses it, and no load-file protocol on this path takes
  // over.
  Read(TRUE, PathBuilder().Raw(Fs).FilePath(u"dir").End(), Null);
  EXPECT_TRUE(Null);
  Read(FALSE, PathBuilder().Raw(Fs).FilePath(u"dir").FilePath(u"absent.bin").End(), Null);
  EXPECT_TRUE(Null);
}

// A name that fills its node to the last byte is read up to the node's end, never beyond it.
TEST_F(DxeServicesLib, AFilePathNodeWithoutATerminatorIsReadWithinTheNode) {
  Bytes Fs = FileSystemPath();
  bool Null = false;
  // The first node is 10 bytes long, so OpenFilePathNode takes 10 - 4 = 6 bytes, three characters,
  // and adds the NUL in its own buffer.
  EXPECT_EQ(Read(TRUE, PathBuilder().Raw(Fs).FilePath(u"dir", false).FilePath(u"hello.bin", false).End(), Null),
            Text("hello from the file system"));
}

TEST_F(DxeServicesLib, LoadFileTwoServesOnlyNonBootReadsAndLoadFileTheRest) {
  FakeLoadFile Two("from load file 2");
  FakeLoadFile One("from load file");
  // Kept in a local because the installed device path points at these bytes for the rest of the
  // test.
  Bytes TwoPath = PathBytes(PathBuilder().Vendor(HARDWARE_DEVICE_PATH, 0x2222).End());
  EFI_HANDLE Handle = nullptr;
  // Both protocols sit on one handle, so the boot policy alone decides which of them answers.
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiLoadFile2ProtocolGuid, &Two.Protocol,
                                                   &gEfiLoadFileProtocolGuid, &One.Protocol,
                                                   &gEfiDevicePathProtocolGuid, TwoPath.data(), nullptr),
            EFI_SUCCESS);
  bool Null = false;
  EXPECT_EQ(Read(FALSE, PathBuilder().Raw(TwoPath).FilePath(u"x").End(), Null), Text("from load file 2"));
  // Two by now: the size probe and the read.
  UINTN TwoCalls = Two.Calls;
  EXPECT_EQ(Read(TRUE, PathBuilder().Raw(TwoPath).FilePath(u"x").End(), Null), Text("from load file"));
  EXPECT_EQ(Two.Calls, TwoCalls);  // never asked for a boot option

  // After a file-system device, a node that is no file path falls through to load file.
  Bytes Fs = FileSystemPath();
  FakeLoadFile OnVolume("from the volume's load file");
  // On the file system's own handle, so the same device path leads to both protocols.
  ASSERT_EQ(gBS->InstallProtocolInterface(&FsHandle, &gEfiLoadFileProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &OnVolume.Protocol),
            EFI_SUCCESS);
  // The vendor node makes ReadFromFileSystem stop with EFI_UNSUPPORTED; load-file-2 is skipped for
  // a boot read, and load-file answers.
  EXPECT_EQ(Read(TRUE, PathBuilder().Raw(Fs).Vendor(MEDIA_DEVICE_PATH, 0x3333).End(), Null),
            Text("from the volume's load file"));
  // And a directory with a load file on the same path is served by the load file.
  EXPECT_EQ(Read(TRUE, PathBuilder().Raw(Fs).FilePath(u"dir").End(), Null), Text("from the volume's load file"));
}

TEST_F(DxeServicesLib, NothingToReadGivesNull) {
  bool Null = false;
  // No device was installed under this tag, so every source tried fails to find a handle.
  Read(TRUE, PathBuilder().Vendor(HARDWARE_DEVICE_PATH, 0x4444).End(), Null);
  EXPECT_TRUE(Null);
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // Called directly, since Read always passes valid output pointers. A NULL in any of the three
  // places returns before an output is written.
  EXPECT_EQ(ReadFileByDevicePath(TRUE, nullptr, &Size, &Authentication), nullptr);
  EXPECT_EQ(ReadFileByDevicePath(TRUE, FvPath, nullptr, &Authentication), nullptr);
  EXPECT_EQ(ReadFileByDevicePath(TRUE, FvPath, &Size, nullptr), nullptr);
}

}  // namespace
