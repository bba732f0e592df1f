// The storage self-test image of both releases on a machine with one host-directory volume: it
// finds everything through the boot services, and what it reports lands in the host directory.
#include <fstream>
#include <iterator>

#include <Testbed/Core.h>

#include "StorageTestSupport.h"

namespace {

using namespace storagetest;

// Runs the built image once per release directory: the fixture's temporary directory becomes the
// configured file system, the image is loaded from memory and started, and the test then reads the
// report back from the host side.
class StorageImage : public VolumeTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(StorageImage, FindsReadsAndWritesThroughTheProtocols) {
  std::ifstream In(std::string(GetParam()) + "/TestbedStorageSelfTest.efi", std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Bytes.empty()) {
    FAIL() << "TestbedStorageSelfTest.efi is not built in " << GetParam();
  }
  // Only the text before the first carriage return reaches the report, so "exit" must not appear
  // in it.
  WriteHost(Dir / "startup.nsh", "echo from the volume\r\nexit\r\n");
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.FileSystems.push_back({Dir.string(), false, ""});
  // The machine is given the directory itself and Mount is not called, so the fixture's FileSystem
  // stays null and TearDown has no volume to destroy.
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  Bs->UnloadImage(Image);

  std::string Report = ReadHost(Dir / "Result" / "Report.txt");
  // The report is UCS-2 without a byte order mark, hence half as many characters as bytes.
  std::u16string Text(reinterpret_cast<const char16_t *>(Report.data()), Report.size() / 2);
  EXPECT_EQ(Narrow(Text),
            "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\n"
            "echo from the volume");
}

INSTANTIATE_TEST_SUITE_P(Releases, StorageImage, ::testing::Values(QOR_IMAGES_CURRENT_DIR, QOR_IMAGES_OLDER_DIR));

}  // namespace
