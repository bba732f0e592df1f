// Block devices over image files and the stand-in disks of volumes (with the FAT picture of the
// volume's directory, read by fsck.fat and mtools), and the device paths the storage is
// installed under.
#include "StorageTestSupport.h"
#include "TestbedDevicePathText.h"

namespace {

using namespace storagetest;

// Drives the storage layer's block devices directly, without installing them on handles, and
// compares results with host files, raw sector bytes and outside tools. The image-file test checks
// geometry, data transfer and refusals; the volume tests create a disk and partition pair and
// check that both views agree. Devices the tests create are released with DestroyBlockDevice, a
// pair needing one call for each half. Device paths are checked as text, which exposes node order
// and field values together.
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
  // Blocks 2 and 3 cover bytes 1024 to 2047, the last whole blocks of the 2148-byte image, so this
  // write ends exactly at the limit.
  ASSERT_EQ(Disk->WriteBlocks(Disk, 0, 2, Block.size(), Block.data()), EFI_SUCCESS);
  ASSERT_EQ(Disk->FlushBlocks(Disk), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Image).substr(1024, 1024), std::string(1024, 'z'));
  std::vector<UINT8> Back(512);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 0, 3, Back.size(), Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, std::vector<UINT8>(512, 'z'));

  // Each row breaks one rule of a transfer: media id 0, a size in whole 512-byte blocks, and a
  // range within blocks 0 to 3. The row at block 3 starts in range but its 1024 bytes run into
  // block 4. With the highest LBA, adding one block wraps to 0, so an end check done by plain
  // addition would let it through.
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
  // The request is otherwise valid, so only the read-only setting can account for the refusal.
  EXPECT_EQ(Disk->WriteBlocks(Disk, 0, 0, 512, Buffer.data()), EFI_WRITE_PROTECTED);
  testbed::storage::DestroyBlockDevice(Disk);

  Config.ImageFile = (Top / "missing.img").string();
  EXPECT_EQ(testbed::storage::CreateImageDisk(Config, &Disk), EFI_NOT_FOUND);
}

TEST_F(BlockDeviceTest, VolumeDiskHoldsItsPartitionTable) {
  EFI_BLOCK_IO_PROTOCOL *Disk, *Partition;
  testbed::storage::CreateVolumeDisks(0x12345678, "", nullptr, &Disk, &Partition);
  std::vector<UINT8> Mbr(512);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 0, 0, 512, Mbr.data()), EFI_SUCCESS);
  EXPECT_EQ(Mbr[510], 0x55);
  EXPECT_EQ(Mbr[511], 0xAA);
  UINT32 Signature, Start, Count;
  // Classic MBR layout: the disk signature is at byte 440 and the first partition entry at 446,
  // with its start LBA 8 bytes in and its sector count 12 bytes in. Copying avoids misaligned
  // reads, since 454 is not a multiple of 4.
  std::memcpy(&Signature, &Mbr[440], 4);
  std::memcpy(&Start, &Mbr[446 + 8], 4);
  std::memcpy(&Count, &Mbr[446 + 12], 4);
  EXPECT_EQ(Signature, 0x12345678u);
  EXPECT_EQ(Start, testbed::storage::kVolumePartitionStart);
  EXPECT_EQ(Count, testbed::storage::kVolumePartitionBlocks);
  // With start 0x800 and count 0x1FF800, the disk ends at block 0x1FFFFF, while the partition,
  // numbered from its own zero, ends at 0x1FF7FF.
  EXPECT_EQ(Disk->Media->LastBlock, Start + Count - 1);
  EXPECT_EQ(Partition->Media->LastBlock, Count - 1);
  EXPECT_TRUE(Partition->Media->LogicalPartition);
  EXPECT_EQ(Disk->WriteBlocks(Disk, 0, 0, 512, Mbr.data()), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Partition->ReadBlocks(Partition, 0, 0, 512, Mbr.data()), EFI_SUCCESS);
  EXPECT_EQ(Mbr, std::vector<UINT8>(512, 0));
  testbed::storage::DestroyBlockDevice(Disk);
  testbed::storage::DestroyBlockDevice(Partition);
}

// Standard error is merged into the result, so a tool's complaints appear in failure messages and
// spoil exact comparisons. The exit status is dropped and a failed popen gives an empty string, so
// callers must judge by the text.
std::string RunTool(const std::string &Command) {
  std::string Output;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return Output;
  char Buffer[512];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Output.append(Buffer, Got);
  pclose(Pipe);
  return Output;
}

// The partition of a volume reads as a FAT32 picture of its directory, and so does the disk from
// the partition's start: fsck.fat finds it consistent, mtools lists and reads it (long names,
// generated short names that do not collide, nested folders, a file of several clusters, an empty
// file), and a link leading out of the volume is not in it.
TEST_F(BlockDeviceTest, VolumePartitionReadsAsTheDirectorysFat) {
  fs::create_directories(Dir / "EFI/BOOT");
  fs::create_directories(Dir / "a folder with a long name/inner");
  std::string Big;
  // These lines total 28,890 bytes, enough to need a chain of clusters.
  for (int I = 0; I < 3000; I++) Big += "line " + std::to_string(I) + "\n";
  WriteHost(Dir / "EFI/BOOT/BOOTX64.EFI", "MZ");
  WriteHost(Dir / "EFI/BOOT/grub.cfg", "set timeout=0\n");
  WriteHost(Dir / "a folder with a long name/inner/big.txt", Big);
  WriteHost(Dir / "long name one.txt", "one");
  WriteHost(Dir / "long name two.txt", "two");
  WriteHost(Dir / "empty", "");
  fs::create_symlink(Outside / "secret.txt", Dir / "secret.txt");
  Mount(false, "QORVOL");
  EFI_BLOCK_IO_PROTOCOL *Disk, *Partition;
  testbed::storage::CreateVolumeDisks(0x12345678, Dir.string(), FileSystem, &Disk, &Partition);

  // The partition's first 16 MiB (all that is used) in a sparse image of its full size.
  fs::path Image = Top / "partition.img";
  {
    // The inner scope closes the stream, flushing its data before the file is resized.
    std::ofstream Out(Image, std::ios::binary);
    std::vector<UINT8> Chunk(64 * 512);
    // 512 reads of 64 blocks cover 32768 blocks, or 16 MiB.
    for (UINT64 Lba = 0; Lba < 32768; Lba += 64) {
      ASSERT_EQ(Partition->ReadBlocks(Partition, 0, Lba, Chunk.size(), Chunk.data()), EFI_SUCCESS);
      Out.seekp(std::streamoff(Lba * 512));
      Out.write(reinterpret_cast<const char *>(Chunk.data()), std::streamsize(Chunk.size()));
    }
  }
  // Growing the file adds zeros up to the partition's full size, which the tools need to match the
  // size the file system declares.
  fs::resize_file(Image, testbed::storage::kVolumePartitionBlocks * 512);
  std::vector<UINT8> FromDisk(512), FromPartition(512);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 0, testbed::storage::kVolumePartitionStart, 512, FromDisk.data()), EFI_SUCCESS);
  ASSERT_EQ(Partition->ReadBlocks(Partition, 0, 0, 512, FromPartition.data()), EFI_SUCCESS);
  EXPECT_EQ(FromDisk, FromPartition) << "the disk shows the partition at its start";
  EXPECT_EQ(std::string(FromPartition.begin() + 82, FromPartition.begin() + 90), "FAT32   ");

  std::string Check = RunTool("fsck.fat -n -v " + Image.string());
  // The 11 entries are six files, four folders and the volume label. Of the 17 clusters, big.txt
  // takes eight at 4 KiB each, the four small files one each, and the root and four folders one
  // each; the empty file takes none. Changing the files above changes these totals.
  EXPECT_NE(Check.find(Image.string() + ": 11 files, 17/261372 clusters"), std::string::npos) << Check;
  // Checked separately because the summary can still appear after fsck.fat reports differing FATs
  // or a boot sector that differs from its backup.
  EXPECT_EQ(Check.find("differ"), std::string::npos) << Check;
  std::string Tools = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";
  std::string Listing = RunTool(Tools + "mdir -/ -b -i " + Image.string() + " ::");
  for (const char *Name : {"::/EFI/BOOT/BOOTX64.EFI", "::/EFI/BOOT/grub.cfg", "::/long name one.txt",
                           "::/long name two.txt", "::/empty", "::/a folder with a long name/inner/big.txt"}) {
    // The trailing newline makes the name match to the end of its line.
    EXPECT_NE(Listing.find(std::string(Name) + "\n"), std::string::npos) << Name << "\n" << Listing;
  }
  EXPECT_EQ(Listing.find("secret"), std::string::npos) << Listing;
  EXPECT_EQ(RunTool(Tools + "mtype -i " + Image.string() + " '::/a folder with a long name/inner/big.txt'"), Big);
  EXPECT_EQ(RunTool(Tools + "mtype -i " + Image.string() + " '::/long name two.txt'"), "two");
  std::string Label = RunTool(Tools + "mlabel -s -i " + Image.string() + " ::");
  EXPECT_NE(Label.find("QORVOL"), std::string::npos) << Label;
  EXPECT_EQ(Partition->WriteBlocks(Partition, 0, 0, 512, FromPartition.data()), EFI_WRITE_PROTECTED);
  testbed::storage::DestroyBlockDevice(Disk);
  testbed::storage::DestroyBlockDevice(Partition);
}

// The text is copied into a std::string before the converter's buffer is freed. Both flags are
// FALSE, asking for the full form without shortcuts.
std::string PathText(const std::vector<UINT8> &Path) {
  CHAR16 *Text = testbed::gDevicePathToText.ConvertDevicePathToText(
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), FALSE, FALSE);
  std::string Result = Narrow(Text);
  testbed::DevicePathTextFree(Text);
  return Result;
}

TEST(StorageDevicePaths, ShapesOfRealControllers) {
  using testbed::storage::DiskDevicePath;
  // The cases sit on the edges of each controller's range. Bridge 0x29C0 has six SATA ports, other
  // ids four IDE places, and later positions become SCSI targets counted from 0. Position 3 on IDE
  // gives 3 / 2 = 1, secondary, and 3 % 2 = 1, slave.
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
  // The HD node must replace the disk path's end node, or the text would stop at the disk.
  // Position 0 yields signature 0x51AE0001, and the omitted partition number comes out as 1.
  EXPECT_EQ(PathText(testbed::storage::PartitionDevicePath(Disk, testbed::storage::VolumeSignature(0))),
            "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)");
}

}  // namespace
