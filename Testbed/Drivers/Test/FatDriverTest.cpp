// The FAT stand-in over pictures made by mkfs.fat and mtools, one of each FAT width, on a block
// device at a RAM-disk node: the volume appears when the device is connected, long and 8.3 names
// are found without regard to case through "." and "..", a file spanning clusters reads back as
// the host wrote it, a directory lists its entries, the label and sizes are reported, nothing can
// be written, and the file system goes with the device.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/SimpleFileSystem.h>
#include <TestSupport/HostCapability.h>
#include <Testbed/Machine.h>

namespace {

namespace fs = std::filesystem;

// Builds a disk picture on the host, serves it through a hand-made block device and reads it back
// with boot services calls. MemoryDisk keeps the picture's bytes and answers ReadBlocks from them;
// the test body makes the picture, creates the machine, installs the disk beside a device path on
// a new handle, and connects that handle before asking it for a volume. The host's bytes, kept in
// Content, are what the reads are compared with. The disk and path must outlive their
// installation, so the uninstall comes before the path is freed.
struct MemoryDisk {
  EFI_BLOCK_IO_PROTOCOL Io = {};  // first
  EFI_BLOCK_IO_MEDIA Media = {};
  std::vector<UINT8> Bytes;
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    // The protocol pointer is the address of Io, so this cast finds the disk only while Io stays
    // the first member.
    auto *Self = reinterpret_cast<MemoryDisk *>(This);
    if (MediaId != Self->Media.MediaId) return EFI_MEDIA_CHANGED;
    // Reads are whole 512-byte blocks that end inside the picture. With 2048 KiB (2097152 bytes),
    // 1024 bytes at block 4095 would end at 2097664 and are refused.
    if (Size % 512 != 0 || (Lba * 512 + Size) > Self->Bytes.size()) return EFI_INVALID_PARAMETER;
    std::memcpy(Buffer, Self->Bytes.data() + Lba * 512, Size);
    return EFI_SUCCESS;
  }
  // Io.Media points into this same object, so the disk has to stay where it was built while it is
  // installed. LastBlock is an index, not a count: 2097152 bytes give 4096 blocks and a last block
  // of 4095.
  explicit MemoryDisk(std::vector<UINT8> Picture) : Bytes(std::move(Picture)) {
    Media.MediaPresent = TRUE;
    Media.BlockSize = 512;
    Media.LastBlock = Bytes.size() / 512 - 1;
    Media.ReadOnly = TRUE;
    Io.Media = &Media;
    Io.ReadBlocks = Read;
  }
};

// A file that can't be opened gives an empty vector and reports nothing.
std::vector<UINT8> ReadHost(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Copies the name up to its terminating NUL, so the buffer must hold a complete EFI_FILE_INFO from
// a call that succeeded.
std::u16string InfoName(const std::vector<UINT8> &Buffer) {
  return reinterpret_cast<const EFI_FILE_INFO *>(Buffer.data())->FileName;
}

struct Picture {
  int Bits;
  const char *Options;  // mkfs.fat's, the size in KiB last
};

class FatDriverTest : public testing::TestWithParam<Picture> {};

TEST_P(FatDriverTest, ReadsThePictureOnARamDiskDevice) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"mkfs.fat", "mmd", "mcopy"}));
  // The process id and the width keep parallel runs apart. A failed assertion returns before the
  // clean-up at the end, hence the removal first.
  fs::path Dir = fs::path(testing::TempDir()) / ("fat-" + std::to_string(getpid()) + "-" + std::to_string(GetParam().Bits));
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  std::string Image = (Dir / "disk.img").string();
  std::vector<UINT8> Content(9000);
  // The second term keeps the pattern from repeating every 256 bytes: offsets 0, 256 and 512 hold
  // 0, 1 and 2, so a block read from the wrong place shows.
  for (size_t Index = 0; Index < Content.size(); Index++) Content[Index] = UINT8(Index * 7 + Index / 251);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before mcopy
  // reads them.
  std::ofstream(Dir / "Long File Name.bin", std::ios::binary).write(reinterpret_cast<const char *>(Content.data()), Content.size());
  std::ofstream(Dir / "abc.txt") << "short";
  ASSERT_EQ(std::system(("mkfs.fat -n QORTEST -C " + Image + " " + GetParam().Options + " >/dev/null && mmd -i " +
                         Image + " ::EFI ::EFI/BOOT && mcopy -i " + Image + " '" + (Dir / "Long File Name.bin").string() +
                         "' " + (Dir / "abc.txt").string() + " ::EFI/BOOT/")
                            .c_str()),
            0);

  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.DriverModel = true;
  Config.VirtualClock = true;
  testbed::NetworkBootConfig Download;
  Download.RamDisk = true;  // a machine that downloads disk images has the FAT driver
  Config.NetworkBoots.push_back(Download);
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();

  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&FromText)),
            EFI_SUCCESS);
  // Nothing is placed at the addresses in the RamDisk node; the blocks come from MemoryDisk.
  EFI_DEVICE_PATH_PROTOCOL *Path = FromText->ConvertTextToDevicePath(
      u"VenHw(3D9C1B7A-5E24-4F80-9B61-2C7A4E0D8F13)/RamDisk(0x1000000,0x1FFFFFF,0,77AB535A-45FC-624B-5560-F7B281D1F96E)");
  ASSERT_NE(Path, nullptr);
  MemoryDisk Disk(ReadHost(Image));
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Path, &gEfiBlockIoProtocolGuid,
                                                  &Disk.Io, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Volume)), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(Volume->OpenVolume(Volume, &Root), EFI_SUCCESS);

  // The label and the volume's read-only state.
  std::vector<UINT8> Buffer(512);
  // Size is capacity going in and length coming out, so it is set again before each call that
  // takes it.
  UINTN Size = Buffer.size();
  ASSERT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Buffer.data()), EFI_SUCCESS);
  auto *System = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buffer.data());
  EXPECT_EQ(std::u16string(System->VolumeLabel), u"QORTEST");
  EXPECT_TRUE(System->ReadOnly);
  EXPECT_GT(System->VolumeSize, 0u);

  // A long name in any case, through "." and "..", spanning clusters.
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->Open(Root, &File, const_cast<CHAR16 *>(u"\\efi\\BOOT\\..\\boot\\.\\LONG FILE NAME.BIN"),
                       EFI_FILE_MODE_READ, 0),
            EFI_SUCCESS);
  // The 100 spare bytes let the read show that it stops at the file's end: Size must come back as
  // 9000.
  std::vector<UINT8> Read(Content.size() + 100);
  Size = Read.size();
  ASSERT_EQ(File->Read(File, &Size, Read.data()), EFI_SUCCESS);
  Read.resize(Size);
  EXPECT_EQ(Read, Content);
  Size = 10;
  EXPECT_EQ(File->Read(File, &Size, Read.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u) << "at the end";
  // Two bytes from 4095 straddle offset 4096, a cluster boundary for both the 512-byte and the
  // 2048-byte clusters asked for below.
  ASSERT_EQ(File->SetPosition(File, 4095), EFI_SUCCESS);
  UINT8 Two[2];
  Size = 2;
  ASSERT_EQ(File->Read(File, &Size, Two), EFI_SUCCESS);
  EXPECT_EQ(Two[0], Content[4095]);
  EXPECT_EQ(Two[1], Content[4096]);
  Size = Buffer.size();
  ASSERT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO *>(Buffer.data())->FileSize, Content.size());
  // The name comes back as it was stored, not in the capitals it was opened with.
  EXPECT_EQ(InfoName(Buffer), u"Long File Name.bin");
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, Two), EFI_WRITE_PROTECTED);
  File->Close(File);

  // The directory's entries; an 8.3 name; nothing above the root; no writing.
  EFI_FILE_PROTOCOL *Boot = nullptr;
  ASSERT_EQ(Root->Open(Root, &Boot, const_cast<CHAR16 *>(u"EFI\\BOOT"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  std::vector<std::u16string> Names;
  for (;;) {
    Size = 0;
    ASSERT_EQ(Boot->Read(Boot, &Size, nullptr), Size == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
    if (Size == 0) break;
    // The read without a buffer gave the entry's size and left the position alone; the next one
    // takes the entry and moves on.
    Buffer.assign(Size, 0);
    ASSERT_EQ(Boot->Read(Boot, &Size, Buffer.data()), EFI_SUCCESS);
    Names.push_back(InfoName(Buffer));
  }
  // Directory order, not sorted: the two dot entries, then the files in the order mcopy was given
  // them.
  EXPECT_EQ(Names, (std::vector<std::u16string>{u".", u"..", u"Long File Name.bin", u"abc.txt"}));
  ASSERT_EQ(Boot->Open(Boot, &File, const_cast<CHAR16 *>(u"ABC.TXT"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Text[16] = {};
  Size = sizeof(Text);
  ASSERT_EQ(File->Read(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "short");
  File->Close(File);
  EXPECT_EQ(Root->Open(Root, &File, const_cast<CHAR16 *>(u"\\.."), EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ(Boot->Open(Boot, &File, const_cast<CHAR16 *>(u"new.txt"),
                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_WRITE_PROTECTED);
  Boot->Close(Boot);
  Root->Close(Root);

  // The file system goes with the device.
  ASSERT_EQ(Bs->UninstallMultipleProtocolInterfaces(Handle, &gEfiBlockIoProtocolGuid, &Disk.Io,
                                                    &gEfiDevicePathProtocolGuid, Path, nullptr),
            EFI_SUCCESS);
  Bs->FreePool(Path);
  fs::remove_all(Dir);
}

// The cluster count decides a FAT's width, so the sizes have to fit it: 16384 KiB in 2 KiB
// clusters is at most 8192, within FAT16's range, and 40960 KiB in 512-byte clusters is about
// 81920, above the 65525 that FAT32 needs.
INSTANTIATE_TEST_SUITE_P(Widths, FatDriverTest,
                         testing::Values(Picture{12, "-F 12 2048"}, Picture{16, "-F 16 -s 4 16384"},
                                         Picture{32, "-F 32 -s 1 40960"}),
                         [](const testing::TestParamInfo<Picture> &Info) { return "Fat" + std::to_string(Info.param.Bits); });

}  // namespace
