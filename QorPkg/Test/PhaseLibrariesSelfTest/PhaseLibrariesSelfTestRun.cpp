// The PhaseLibrariesSelfTest image of both releases, loaded from a file system of the machine
// (so that it can read its own file back by device path) and started.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>

namespace {

using Bytes = std::vector<UINT8>;

// Runs the image from one release directory per test parameter. The directory becomes the
// machine's single volume, and a full device path to the image is built by hand from that volume's
// path. The image is then loaded and started, and its exit status and debug port text decide the
// result.
class PhaseLibrariesImage : public ::testing::TestWithParam<const char *> {};

TEST_P(PhaseLibrariesImage, PassesItsChecksOnTheMachine) {
  std::filesystem::path Directory = GetParam();
  if (!std::filesystem::exists(Directory / "PhaseLibrariesSelfTest.efi")) {
    FAIL() << "PhaseLibrariesSelfTest.efi is not built in " << Directory;
  }
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.FileSystems.push_back({Directory.string(), true, "IMAGES"});
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();

  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  // With exactly one volume present, the first handle must be the configured directory.
  ASSERT_EQ(Count, 1u);
  EFI_DEVICE_PATH_PROTOCOL *Volume = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Handles[0], &gEfiDevicePathProtocolGuid, (VOID **) &Volume), EFI_SUCCESS);
  Bs->FreePool(Handles);

  // The volume's path without its end node, a file-path node, the end node.
  Bytes Path;
  // Bytes 2 and 3 hold the node length, low byte first, and count the four-byte header too: 0x04,
  // 0x01 gives 260.
  for (const UINT8 *Node = (const UINT8 *) Volume; Node[0] != END_DEVICE_PATH_TYPE; Node += Node[2] | (Node[3] << 8)) {
    Path.insert(Path.end(), Node, Node + (Node[2] | (Node[3] << 8)));
  }
  const std::u16string Name = u"PhaseLibrariesSelfTest.efi";
  // Header plus UTF-16 text with its terminator: 26 characters give 4 + 27 * 2 = 58, stored as
  // 0x3A, 0x00.
  UINT16 Length = (UINT16) (4 + (Name.size() + 1) * 2);
  Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT8) Length, (UINT8) (Length >> 8)});
  const UINT8 *Text = (const UINT8 *) Name.c_str();
  Path.insert(Path.end(), Text, Text + (Name.size() + 1) * 2);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});

  EFI_HANDLE Image = nullptr;
  // No source buffer is passed, so the image has to be found through the path.
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), (EFI_DEVICE_PATH_PROTOCOL *) Path.data(), nullptr, 0,
                          &Image),
            EFI_SUCCESS);
  // Cleared after loading, so the text checked below comes from the run itself.
  testbed::devices::ClearDebugPortText();
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << testbed::devices::DebugPortText();
  const std::string &Log = testbed::devices::DebugPortText();
  EXPECT_EQ(Log.find("ASSERT"), std::string::npos) << Log;
  if (Directory == QOR_IMAGES_CURRENT_DIR) {  // the older release prints nothing
    // The size comes from the host's file system, so an image that reports a different byte count
    // fails.
    std::string Read = "PhaseLibrariesSelfTest: read its own file, " +
                       std::to_string(std::filesystem::file_size(Directory / "PhaseLibrariesSelfTest.efi")) + " bytes";
    EXPECT_NE(Log.find(Read), std::string::npos) << Log;
    EXPECT_NE(Log.find("PhaseLibrariesSelfTest: Success"), std::string::npos) << Log;
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, PhaseLibrariesImage, ::testing::Values(QOR_IMAGES_CURRENT_DIR, QOR_IMAGES_OLDER_DIR),
                         [](const ::testing::TestParamInfo<const char *> &Info) {
                           // Index follows the order of the values above; a third value would need
                           // its own name, since test names must be unique.
                           return std::string(Info.index == 0 ? "Current" : "Older");
                         });

}  // namespace
