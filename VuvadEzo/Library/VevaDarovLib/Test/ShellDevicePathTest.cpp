// Opening files by device path without a shell: the volume closest to the path is found and each
// file-path node is opened in turn from its root (created when asked), over the testbed's volume.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Core.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Exposes a temporary host directory as the machine's only file system and opens files on it
// through device paths. SetUp finds the volume's path, PathOf extends a copy of it with file-path
// nodes, and the tests hand the result to the library. The open moves the caller's path pointer
// forward, so the start of each path is kept in Paths. Results are checked through the returned
// file handle and on the host directory itself.
class ShellDevicePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // directories.
    Top = fs::temp_directory_path() / ("devpath-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Top);
    fs::create_directories(Top / "sub");
    std::ofstream(Top / "sub" / "a.txt", std::ios::binary) << "hello";
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.FileSystems.push_back({Top.string(), false, ""});
    // No shell bound.
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor, ShellLibConstructor}));
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    // With exactly one volume, the first handle is certain to be the one configured above.
    ASSERT_EQ(Count, 1u);
    // This path belongs to the handle, so it is neither changed nor freed here; PathOf works on
    // duplicates.
    Volume = DevicePathFromHandle(Handles[0]);
    FreePoolBuffer(Handles);
  }
  void TearDown() override { fs::remove_all(Top); }

  // The volume's path followed by one file-path node per element.
  EFI_DEVICE_PATH_PROTOCOL *PathOf(const std::vector<std::u16string> &Elements) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(Volume);
    for (const std::u16string &Element : Elements) {
      // A node is a 4-byte header, the UCS-2 text and its terminator: "sub" takes 4 + 4 * 2 = 12
      // bytes. The zero fill supplies the terminator and the high length byte, so a node must stay
      // below 256 bytes.
      std::vector<UINT8> Node(4 + (Element.size() + 1) * 2, 0);
      Node[0] = MEDIA_DEVICE_PATH;
      Node[1] = MEDIA_FILEPATH_DP;
      Node[2] = (UINT8)Node.size();
      std::memcpy(Node.data() + 4, Element.c_str(), Element.size() * 2);
      // Appending builds a new path and leaves the old one alone, so the old one is freed at each
      // step.
      EFI_DEVICE_PATH_PROTOCOL *Longer = AppendDevicePathNode(Path, (EFI_DEVICE_PATH_PROTOCOL *)Node.data());
      FreePoolBuffer(Path);
      Path = Longer;
    }
    Paths.push_back(Path);
    return Path;
  }
  // Does one read of at most 63 bytes and closes the handle, which must not be used afterwards.
  // Read sets Size to the bytes delivered, and that gives the string its length.
  static std::string ReadAll(SHELL_FILE_HANDLE Handle) {
    EFI_FILE_PROTOCOL *File = (EFI_FILE_PROTOCOL *)Handle;
    char Buffer[64] = {};
    UINTN Size = sizeof(Buffer) - 1;
    EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
    File->Close(File);
    return std::string(Buffer, Size);
  }

  fs::path Top;
  EFI_DEVICE_PATH_PROTOCOL *Volume = nullptr;
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths;
};

TEST_F(ShellDevicePathTest, OpensNodeByNodeFromTheVolumesRoot) {
  // The same file is named once by a single node holding the whole path and once by a node for
  // each element.
  for (const auto &Elements : {std::vector<std::u16string>{u"\\sub\\a.txt"}, {u"sub", u"a.txt"}}) {
    EFI_DEVICE_PATH_PROTOCOL *Path = PathOf(Elements);
    EFI_HANDLE Device = nullptr;
    SHELL_FILE_HANDLE Handle = nullptr;
    ASSERT_EQ(ShellFileOpenByDevicePath(&Path, &Device, &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    EXPECT_NE(Device, nullptr);
    EXPECT_TRUE(IsDevicePathEnd(Path)) << "the path is walked to its end";
    EXPECT_EQ(ReadAll(Handle), "hello");
  }
}

TEST_F(ShellDevicePathTest, CreatesWhenAskedAndRefusesOtherNodes) {
  EFI_DEVICE_PATH_PROTOCOL *Path = PathOf({u"sub", u"new.txt"});
  EFI_HANDLE Device = nullptr;
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(ShellFileOpenByDevicePath(&Path, &Device, &Handle, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // The failed open may have moved Path, so the second attempt starts again from the kept pointer.
  Path = Paths.back();
  ASSERT_EQ(ShellFileOpenByDevicePath(&Path, &Device, &Handle,
                                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  ((EFI_FILE_PROTOCOL *)Handle)->Close((EFI_FILE_PROTOCOL *)Handle);
  EXPECT_TRUE(fs::exists(Top / "sub" / "new.txt"));

  // A node that is no file path after the volume.
  EFI_DEVICE_PATH_PROTOCOL *Odd = PathOf({});
  // A vendor node is the 4-byte header and a 16-byte GUID, hence the length of 20.
  UINT8 Vendor[20] = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  EFI_DEVICE_PATH_PROTOCOL *Bad = AppendDevicePathNode(Odd, (EFI_DEVICE_PATH_PROTOCOL *)Vendor);
  Paths.push_back(Bad);
  EXPECT_EQ(ShellFileOpenByDevicePath(&Bad, &Device, &Handle, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileOpenByDevicePath(nullptr, &Device, &Handle, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
}

}  // namespace
