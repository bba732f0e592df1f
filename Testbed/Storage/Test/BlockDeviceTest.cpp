// Block devices over image files and the stand-in disks of volumes, and the device paths the
// storage is installed under.
#include "StorageTestSupport.h"
#include "TestbedDevicePathText.h"

namespace {

using namespace storagetest;

class BlockDeviceTest : public VolumeTest {};

TEST_F(BlockDeviceTest, ImageDiskReadsAndWrites) {
  fs::path Image = Top / "disk.img";
  WriteHost(Image, std::string(4 * 512 + 100, 'a'));  // the partial block is not used
  testbed::DiskConfig Config;
  Config.ImageFile = Image.string();
  EFI_BLOCK_IO_PROTOCOL *Disk = nullptr;
  ASSERT_EQ(testbed::storage::CreateImageDisk(Config, &Disk), EFI_SUCCESS);
  EXPECT_EQ(Disk->Media->BlockSize, 512u);
  EXPECT_EQ(Disk->Media->LastBlock, 3u);
  EXPECT_FALSE(Disk->Media->ReadOnly);
  EXPECT_FALSE(Disk->Media->LogicalPartition);

  std::vector<UINT8> Block(1024, 'z');
  ASSERT_EQ(Disk->WriteBlocks(Disk, 0, 2, Block.size(), Block.data()), EFI_SUCCESS);
  ASSERT_EQ(Disk->FlushBlocks(Disk), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Image).substr(1024, 1024), std::string(1024, 'z'));
  std::vector<UINT8> Back(512);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 0, 3, Back.size(), Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, std::vector<UINT8>(512, 'z'));

  struct Bad {
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    EFI_STATUS Expected;
  } const Refusals[] = {
      {1, 0, 512, EFI_MEDIA_CHANGED},
      {0, 0, 100, EFI_BAD_BUFFER_SIZE},
      {0, 4, 512, EFI_INVALID_PARAMETER},
      {0, 3, 1024, EFI_INVALID_PARAMETER},
      {0, ~0ULL, 512, EFI_INVALID_PARAMETER},
  };
  std::vector<UINT8> Buffer(1024);
  for (const Bad &B : Refusals) {
    EXPECT_EQ(Disk->ReadBlocks(Disk, B.MediaId, B.Lba, B.Size, Buffer.data()), B.Expected) << B.Lba;
    EXPECT_EQ(Disk->WriteBlocks(Disk, B.MediaId, B.Lba, B.Size, Buffer.data()), B.Expected) << B.Lba;
  }
  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 0, 512, nullptr), EFI_INVALID_PARAMETER);
  testbed::storage::DestroyBlockDevice(Disk);

  Config.ReadOnly = true;
  ASSERT_EQ(testbed::storage::CreateImageDisk(Config, &Disk), EFI_SUCCESS);
  EXPECT_TRUE(Disk->Media->ReadOnly);
  EXPECT_EQ(Disk->WriteBlocks(Disk, 0, 0, 512, Buffer.data()), EFI_WRITE_PROTECTED);
  testbed::storage::DestroyBlockDevice(Disk);

  Config.ImageFile = (Top / "missing.img").string();
  EXPECT_EQ(testbed::storage::CreateImageDisk(Config, &Disk), EFI_NOT_FOUND);
}

TEST_F(BlockDeviceTest, VolumeDiskHoldsItsPartitionTable) {
  EFI_BLOCK_IO_PROTOCOL *Disk, *Partition;
  testbed::storage::CreateVolumeDisks(0x12345678, &Disk, &Partition);
  std::vector<UINT8> Mbr(512);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 0, 0, 512, Mbr.data()), EFI_SUCCESS);
  EXPECT_EQ(Mbr[510], 0x55);
  EXPECT_EQ(Mbr[511], 0xAA);
  UINT32 Signature, Start, Count;
  std::memcpy(&Signature, &Mbr[440], 4);
  std::memcpy(&Start, &Mbr[446 + 8], 4);
  std::memcpy(&Count, &Mbr[446 + 12], 4);
  EXPECT_EQ(Signature, 0x12345678u);
  EXPECT_EQ(Start, testbed::storage::kVolumePartitionStart);
  EXPECT_EQ(Count, testbed::storage::kVolumePartitionBlocks);
  EXPECT_EQ(Disk->Media->LastBlock, Start + Count - 1);
  EXPECT_EQ(Partition->Media->LastBlock, Count - 1);
  EXPECT_TRUE(Partition->Media->LogicalPartition);
  EXPECT_EQ(Disk->WriteBlocks(Disk, 0, 0, 512, Mbr.data()), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Partition->ReadBlocks(Partition, 0, 0, 512, Mbr.data()), EFI_SUCCESS);
  EXPECT_EQ(Mbr, std::vector<UINT8>(512, 0));
  testbed::storage::DestroyBlockDevice(Disk);
  testbed::storage::DestroyBlockDevice(Partition);
}

std::string PathText(const std::vector<UINT8> &Path) {
  CHAR16 *Text = testbed::gDevicePathToText.ConvertDevicePathToText(
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), FALSE, FALSE);
  std::string Result = Narrow(Text);
  testbed::DevicePathTextFree(Text);
  return Result;
}

TEST(StorageDevicePaths, ShapesOfRealControllers) {
  using testbed::storage::DiskDevicePath;
  struct Case {
    UINT16 Bridge;
    UINT32 Position;
    std::string Text;
  } const Cases[] = {
      {0x1237, 0, "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)"},
      {0x1237, 1, "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)"},
      {0x1237, 3, "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Slave,0x0)"},
      {0x1237, 4, "PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x0,0x0)"},
      {0x29C0, 0, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0)"},
      {0x29C0, 5, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x5,0x0,0x0)"},
      {0x29C0, 6, "PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x0,0x0)"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(PathText(DiskDevicePath(C.Bridge, C.Position)), C.Text);
  }
  std::vector<UINT8> Disk = DiskDevicePath(0x1237, 0);
  EXPECT_EQ(PathText(testbed::storage::PartitionDevicePath(Disk, testbed::storage::VolumeSignature(0))),
            "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)");
}

}  // namespace
