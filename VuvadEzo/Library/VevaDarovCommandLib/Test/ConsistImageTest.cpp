// The consistent-names test image of both releases on a machine with two volumes and three
// disks: the names it writes to the first volume are those of every block device and volume.
#include <gtest/gtest.h>

#include <Testbed/Core.h>
#include <TestSupport/ImageRun.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs a release's built test image on a simulated machine and checks the report it leaves behind.
// The test reads the image from the release directory given as the parameter, gives the machine
// two host directories as volumes and three zero-filled disk files, then loads and starts the
// image through the boot services. Names.txt can be read from vol0 only after StartImage returns,
// and the whole text is compared, so the order of the lines counts as well as the names.
std::string ReadFile(const fs::path &Path) { return testbed::test::ReadFile(Path.string()); }

class ConsistImage : public ::testing::TestWithParam<const char *> {};

TEST_P(ConsistImage, NamesEveryStorageDevice) {
  std::string Bytes = ReadFile(std::string(GetParam()) + "/ConsistNamesImage.efi");
  // An empty read fails the test instead of skipping it, so a release whose image was not built is
  // noticed.
  if (Bytes.empty()) {
    FAIL() << "ConsistNamesImage.efi is not built in " << GetParam();
  }
  // The process id keeps test processes that run at the same time out of each other's directories.
  fs::path Top = fs::temp_directory_path() / ("consist-image-" + std::to_string(getpid()));
  fs::remove_all(Top);
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  for (const char *Volume : {"vol0", "vol1"}) {
    fs::create_directories(Top / Volume);
    Config.FileSystems.push_back({(Top / Volume).string(), false, ""});
  }
  for (const char *Disk : {"a.img", "b.img", "c.img"}) {
    std::ofstream(Top / Disk, std::ios::binary) << std::string(8 * 512, '\0');
    Config.Disks.push_back({(Top / Disk).string(), false});
  }
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  Bs->UnloadImage(Image);

  std::string Raw = ReadFile(Top / "vol0" / "Names.txt");
  std::string Report;
  // The file holds two bytes per character, low byte first, so the even bytes are the ASCII text:
  // 46 00 30 00 gives "F0".
  for (size_t Index = 0; Index + 1 < Raw.size(); Index += 2) Report += Raw[Index];
  // Volumes and disks fill five positions: four on the IDE controller, the fifth on SCSI. The two
  // partitions appear twice because their handles carry both block I/O and a file system, and the
  // image reports each protocol in turn.
  const std::string Ide = "PciRoot(0x0)/Pci(0x1,0x1)";
  // The print engine writes every "\n" as "\r\n".
  EXPECT_EQ(Report,
            Ide + "/Ata(Primary,Master,0x0)\tF0a:\r\n" +
            Ide + "/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\tHD0a1:\r\n" +
            Ide + "/Ata(Primary,Slave,0x0)\tF0b:\r\n" +
            Ide + "/Ata(Primary,Slave,0x0)/HD(1,MBR,0x51AE0002,0x800,0x1FF800)\tHD0b1:\r\n" +
            Ide + "/Ata(Secondary,Master,0x0)\tF0c:\r\n" +
            Ide + "/Ata(Secondary,Slave,0x0)\tF0d:\r\n" +
            "PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x0,0x0)\tF1a0:\r\n" +
            Ide + "/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\tHD0a1:\r\n" +
            Ide + "/Ata(Primary,Slave,0x0)/HD(1,MBR,0x51AE0002,0x800,0x1FF800)\tHD0b1:\r\n");
  fs::remove_all(Top);
}

INSTANTIATE_TEST_SUITE_P(Releases, ConsistImage, ::testing::Values(QOR_IMAGES_CURRENT_DIR, QOR_IMAGES_OLDER_DIR));

}  // namespace
