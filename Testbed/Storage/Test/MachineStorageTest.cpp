// The storage, collation and device-path parts as a machine installs them: found through the
// boot services alone, as images find them.
#include "StorageTestSupport.h"

#include <Protocol/DevicePath.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/UnicodeCollation.h>
#include <Testbed/Machine.h>

namespace {

using namespace storagetest;

// Builds a whole machine from a configuration and then finds everything by protocol GUID, as a
// loaded image would. Each configured volume that is not bare yields two handles, a disk and its
// partition, and the partition's handle carries the file system as well; the tests tell them apart
// by device path text and block I/O. The position in the configuration decides the controller and
// port, and with them the path, the default disk signature and the kind of disk information.
// CreateMachine must succeed before boot services are asked for, and what those allocate is freed
// through them.
class MachineStorageTest : public VolumeTest {};

// Gives the handles in the order the boot services report them, which several tests below index
// into. A failed search, such as a protocol that no handle has, gives an empty list and not a test
// failure, so callers check the size before they index.
std::vector<EFI_HANDLE> HandlesWith(EFI_GUID &Protocol) {
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Bs->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles) != EFI_SUCCESS) {
    return {};
  }
  // Copied before the free, since the buffer comes from the machine's pool and the caller of
  // LocateHandleBuffer owns it.
  std::vector<EFI_HANDLE> Result(Handles, Handles + Count);
  Bs->FreePool(Handles);
  return Result;
}

TEST_F(MachineStorageTest, VolumesAndDisksOnTheirHandles) {
  fs::path Image = Top / "disk.img";
  // Eight blocks of 512 bytes, 4096 in all, give the image a whole number of blocks.
  WriteHost(Image, std::string(8 * 512, '\0'));
  WriteHost(Dir / "startup.nsh", "echo hi");
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.FileSystems.push_back({Dir.string(), false, "BOOT"});
  Config.Disks.push_back({Image.string(), false});
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText)),
            EFI_SUCCESS);
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Collation)),
            EFI_SUCCESS);
  EXPECT_STREQ(Collation->SupportedLanguages, "en");

  auto TextOf = [&](EFI_HANDLE Handle) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)), EFI_SUCCESS);
    CHAR16 *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
    // The text is copied out before its pool memory is freed; after that the pointer must not be
    // used.
    std::string Result = Narrow(Text);
    Bs->FreePool(Text);  // the caller frees to the machine's pool
    return Result;
  };
  std::vector<EFI_HANDLE> Volumes = HandlesWith(gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Volumes.size(), 1u);
  // HD gives the partition number, the kind of table, the disk signature, and the start and length
  // in blocks: 0x800 + 0x1FF800 = 0x200000, where the partition ends.
  EXPECT_EQ(TextOf(Volumes[0]), "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)");
  std::vector<EFI_HANDLE> Blocks = HandlesWith(gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Blocks.size(), 3u);  // the volume's disk and partition, the image
  EXPECT_EQ(TextOf(Blocks[0]), "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)");
  // The volume's drive has taken the master position, so the image configured after it becomes the
  // slave. Index 1 is the volume's partition, whose path was already checked through its file
  // system handle.
  EXPECT_EQ(TextOf(Blocks[2]), "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)");

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Volumes[0], &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Volume)),
            EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(Volume->OpenVolume(Volume, &Root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Script;
  ASSERT_EQ(Open(Root, u"STARTUP.NSH", kRead, &Script), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Script), "echo hi");
  Script->Close(Script);
  std::vector<UINT8> Label = GetInfo(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Label.data())), u"BOOT");
  Root->Close(Root);
}

// Volumes shaped by their settings: removable drives, the MBR entry and signature chosen, and
// disk information naming the drive, by the controller the position puts it on.
TEST_F(MachineStorageTest, VolumesOnRemovableDrivesChosenPartitionsAndNamedDrives) {
  struct Case {
    // Decides which controller the first drive is on: with 0x1237 the path runs through an Ata
    // node at Pci(0x1,0x1), with 0x29C0 through a Sata node at Pci(0x1F,0x2).
    UINT16 HostBridge;
    testbed::FileSystemConfig Volume;
    std::string PartitionText;
    const EFI_GUID *Interface;  // nullptr: no disk information
    std::string Named;          // the identify model and serial, or the inquiry vendor and product
  };
  const Case Cases[] = {
      {0x1237, {"", false, "", true, 2, 0x1234ABCD, "QEMU HARDDISK", "QM00005"},
       "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(2,MBR,0x1234ABCD,0x800,0x1FF800)",
       &gEfiDiskInfoIdeInterfaceGuid, "QEMU HARDDISK                           |QM00005             "},
      {0x29C0, {"", false, "", false, 4, 0, "Testbed SATA Disk", "TB-7"},
       "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0)/HD(4,MBR,0x51AE0001,0x800,0x1FF800)",
       &gEfiDiskInfoAhciInterfaceGuid, "Testbed SATA Disk                       |TB-7                "},
      {0x1237, {}, "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)", nullptr, ""},
  };
  for (const Case &C : Cases) {
    // The rows share the checks below, so the path text is added to each failure to show which row
    // it came from.
    SCOPED_TRACE(C.PartitionText);
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.HostBridgeDeviceId = C.HostBridge;
    Config.FileSystems.push_back(C.Volume);
    Config.FileSystems.back().HostDirectory = Dir.string();
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    EFI_BOOT_SERVICES *Bs = testbed::BootServices();
    EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
    ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText)),
              EFI_SUCCESS);
    std::vector<EFI_HANDLE> Volumes = HandlesWith(gEfiSimpleFileSystemProtocolGuid);
    // Each row creates a machine anew in the same process; a single volume here shows that nothing
    // of the previous row's machine is still found.
    ASSERT_EQ(Volumes.size(), 1u);
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Volumes[0], &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)),
              EFI_SUCCESS);
    CHAR16 *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
    EXPECT_EQ(Narrow(Text), C.PartitionText);
    Bs->FreePool(Text);

    // The disk: removable as asked, its MBR's entry in the slot of the partition's number.
    EFI_HANDLE Disk = nullptr;
    std::vector<EFI_HANDLE> Blocks = HandlesWith(gEfiBlockIoProtocolGuid);
    ASSERT_EQ(Blocks.size(), 2u);
    // The partition's handle has both block I/O and the file system, so of the two handles the one
    // that is not the volume's is the whole disk. This does not depend on the order in which they
    // are reported.
    Disk = Blocks[0] == Volumes[0] ? Blocks[1] : Blocks[0];
    EFI_BLOCK_IO_PROTOCOL *DiskIo = nullptr, *PartitionIo = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Disk, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&DiskIo)), EFI_SUCCESS);
    ASSERT_EQ(Bs->HandleProtocol(Volumes[0], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&PartitionIo)),
              EFI_SUCCESS);
    EXPECT_EQ(bool(DiskIo->Media->RemovableMedia), C.Volume.Removable);
    EXPECT_EQ(bool(PartitionIo->Media->RemovableMedia), C.Volume.Removable);
    std::vector<UINT8> Mbr(512);
    ASSERT_EQ(DiskIo->ReadBlocks(DiskIo, DiskIo->Media->MediaId, 0, Mbr.size(), Mbr.data()), EFI_SUCCESS);
    UINT32 Signature = 0;
    // An MBR keeps its disk signature at byte 440. It is copied out, as that place in a byte
    // buffer need not be aligned for a 32-bit read.
    std::memcpy(&Signature, &Mbr[440], 4);
    // A configured signature of 0 stands for the default, which for the first drive is 0x51AE0001.
    EXPECT_EQ(Signature, C.Volume.Signature != 0 ? C.Volume.Signature : 0x51AE0001u);
    for (UINT32 Slot = 0; Slot < 4; Slot++) {
      // The four entries are 16 bytes each from byte 446, with the type at offset 4. For partition
      // 2 the type is at 446 + 16 + 4 = 466, in slot 1, and the other three slots must read 0.
      EXPECT_EQ(Mbr[446 + 16 * Slot + 4], Slot + 1 == C.Volume.Partition ? 0x0C : 0x00) << "slot " << Slot;
    }

    EFI_DISK_INFO_PROTOCOL *Info = nullptr;
    EFI_STATUS Status = Bs->HandleProtocol(Disk, &gEfiDiskInfoProtocolGuid, reinterpret_cast<VOID **>(&Info));
    if (C.Interface == nullptr) {
      // A drive without a configured name has no disk information at all, so there is nothing more
      // to check in this row.
      EXPECT_EQ(Status, EFI_UNSUPPORTED);
      continue;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(&Info->Interface, C.Interface, sizeof(EFI_GUID)), 0);
    std::vector<UINT8> Identify(512);
    // Too small on purpose: the call must fail and write back 512. The next call passes that same
    // variable, so it depends on this one having corrected it.
    UINT32 Size = 100;
    EXPECT_EQ(Info->Identify(Info, Identify.data(), &Size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, 512u);
    ASSERT_EQ(Info->Identify(Info, Identify.data(), &Size), EFI_SUCCESS);
    auto AtaString = [&](size_t Word, size_t Characters) {
      std::string Out;
      // Identify strings hold two characters per 16-bit word with the first in the high byte, so
      // Index ^ 1 swaps each pair. For word 27, which starts at byte 54, character 0 is read from
      // byte 55 and character 1 from byte 54.
      for (size_t Index = 0; Index < Characters; Index++) Out += char(Identify[Word * 2 + (Index ^ 1)]);
      return Out;
    };
    // The model has 40 characters from word 27 and the serial 20 from word 10. Both are padded
    // with spaces, which is why the expected text is longer than the names configured.
    EXPECT_EQ(AtaString(27, 40) + "|" + AtaString(10, 20), C.Named);
    Size = 96;
    EXPECT_EQ(Info->Inquiry(Info, Identify.data(), &Size), EFI_NOT_FOUND);
    // Starts at 9 so that the zeros expected below can come only from the call and not from the
    // initial values.
    UINT32 Channel = 9, Device = 9;
    if (C.HostBridge == 0x1237) {
      ASSERT_EQ(Info->WhichIde(Info, &Channel, &Device), EFI_SUCCESS);
      EXPECT_EQ(Channel, 0u);
      EXPECT_EQ(Device, 0u);
    } else {
      // The channel and device pair belongs to the IDE controller; a drive on the Sata path has
      // disk information but no such pair.
      EXPECT_EQ(Info->WhichIde(Info, &Channel, &Device), EFI_UNSUPPORTED);
    }
  }
}

// A bare volume: the file system alone, on a VenHw handle after the disks' volumes; a new medium
// in a volume's drive, noticed by the first transfer of its disk and of its partition.
TEST_F(MachineStorageTest, BareVolumesAndChangedMedia) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.FileSystems = {{Dir.string()}, {Dir.string()}, {Dir.string()}};
  // The bare entry is first in the list, yet its handle is expected last. The two others take
  // master and slave and the signatures ending in 1 and 2, so a bare volume uses up neither a port
  // nor a signature.
  Config.FileSystems[0].Bare = true;
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText)),
            EFI_SUCCESS);
  std::vector<EFI_HANDLE> Volumes = HandlesWith(gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Volumes.size(), 3u);
  std::vector<std::string> Texts;
  for (EFI_HANDLE Volume : Volumes) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Volume, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)), EFI_SUCCESS);
    CHAR16 *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
    Texts.push_back(Narrow(Text));
    Bs->FreePool(Text);
  }
  EXPECT_EQ(Texts, (std::vector<std::string>{
                       "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)",
                       "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)/HD(1,MBR,0x51AE0002,0x800,0x1FF800)",
                       "VenHw(5A1B2C3D-7E4F-4A60-9B1C-2D3E4F5A6B7C,00)"}));
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(Volumes[2], &gEfiBlockIoProtocolGuid, &Interface), EFI_UNSUPPORTED);
  // Two drives with a disk and a partition each make four; the bare volume adds none.
  ASSERT_EQ(HandlesWith(gEfiBlockIoProtocolGuid).size(), 4u);

  EFI_BLOCK_IO_PROTOCOL *Partition = nullptr, *Disk = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Volumes[0], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&Partition)),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->HandleProtocol(HandlesWith(gEfiBlockIoProtocolGuid)[0], &gEfiBlockIoProtocolGuid,
                               reinterpret_cast<VOID **>(&Disk)),
            EFI_SUCCESS);
  // Makes sure that the first handle is a whole disk, since the index alone would not show it and
  // ChangeMedium is given this interface below.
  ASSERT_FALSE(Disk->Media->LogicalPartition);
  std::vector<UINT8> Block(512);
  for (EFI_BLOCK_IO_PROTOCOL *Io : {Disk, Partition}) {
    // Read again in each turn, because the turn before has moved the id on: from n to n + 1
    // through the disk, then to n + 2 through the partition.
    UINT32 Old = Io->Media->MediaId;
    ASSERT_EQ(testbed::ChangeMedium(Disk), EFI_SUCCESS);
    // The first transfer after the change reports it and brings the id up to date. Repeating the
    // old id fails again, so a caller has to take the new one from Media before a read succeeds.
    EXPECT_EQ(Io->ReadBlocks(Io, Old, 0, Block.size(), Block.data()), EFI_MEDIA_CHANGED);
    EXPECT_EQ(Io->Media->MediaId, Old + 1);
    EXPECT_EQ(Io->ReadBlocks(Io, Old, 0, Block.size(), Block.data()), EFI_MEDIA_CHANGED) << "the old medium's id";
    EXPECT_EQ(Io->ReadBlocks(Io, Io->Media->MediaId, 0, Block.size(), Block.data()), EFI_SUCCESS);
  }
  // A block I/O interface that the machine did not make is refused and not treated as a drive.
  EFI_BLOCK_IO_PROTOCOL Foreign = {};
  EXPECT_EQ(testbed::ChangeMedium(&Foreign), EFI_UNSUPPORTED);
}

// Past the chipset's ports the drive is a SCSI target: inquiry data, no identify.
TEST_F(MachineStorageTest, DrivesPastTheChipsetPortsAnswerInquiry) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  // Four drives fill the chipset's ports, so it takes a fifth to reach the SCSI case.
  for (int Index = 0; Index < 5; Index++) {
    Config.FileSystems.push_back({Dir.string(), true, ""});
  }
  // Naming just the last volume leaves one handle with disk information, so the search below finds
  // the SCSI drive without regard to handle order.
  Config.FileSystems.back().Model = "QEMU    QEMU CD-ROM";
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  std::vector<EFI_HANDLE> Named = HandlesWith(gEfiDiskInfoProtocolGuid);
  ASSERT_EQ(Named.size(), 1u);
  EFI_DISK_INFO_PROTOCOL *Info = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Named[0], &gEfiDiskInfoProtocolGuid, reinterpret_cast<VOID **>(&Info)), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Info->Interface, &gEfiDiskInfoScsiInterfaceGuid, sizeof(EFI_GUID)), 0);
  std::vector<UINT8> Inquiry(96);
  UINT32 Size = 96;
  ASSERT_EQ(Info->Inquiry(Info, Inquiry.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 96u);
  // Inquiry data has the vendor in bytes 8 to 15 and the product in bytes 16 to 31. The 19
  // characters configured already have the vendor padded to 8, and five spaces fill the product up
  // to 24 in all.
  EXPECT_EQ(std::string(Inquiry.begin() + 8, Inquiry.begin() + 32), "QEMU    QEMU CD-ROM     ");
  EXPECT_EQ(Info->Identify(Info, Inquiry.data(), &Size), EFI_NOT_FOUND);
  UINT32 Channel = 0, Device = 0;
  EXPECT_EQ(Info->WhichIde(Info, &Channel, &Device), EFI_UNSUPPORTED);
}

TEST_F(MachineStorageTest, MissingVolumeDirectoryFailsTheMachine) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.FileSystems.push_back({(Top / "missing").string(), false, ""});
  // One unusable volume fails the whole machine, and its status comes through to the caller. No
  // boot services are asked for after that.
  EXPECT_EQ(testbed::CreateMachine(Config), EFI_NOT_FOUND);
}

}  // namespace
