// memvolume natively on a testbed machine whose firmware volume holds the built driver's file (so
// the SSDT comes from its raw sections), with the ACPI stand-ins: the refusals of Register and
// Unregister, block I/O at the disk's edges, the NFIT and SSDT through ready-to-boot, removals and
// the unload, a foreign NFIT, a machine without the SDT protocol, and `iasl -d` on what was
// published; the form's creations (a raw disk zeroed over reused pool, files whose information
// or contents cannot be had, a memory type of no kind), each failure's pop-up answered by Enter
// and its pool given back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <Guid/CallerId.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/FirmwareVolume2.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <TestSupport/HostCommand.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolGuard.h>
#include <TestSupport/ScratchFiles.h>
#include <TestbedConsole.h>

#include "../RamDiskImpl.h"

// SetUp calls these four library constructors by hand, since nothing else in a native test binary
// links them to an image handle. The fixture can use gBS only after the boot-services one has run.
EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using Bytes = std::vector<UINT8>;

// The signature is four characters with no terminator, so the length is given explicitly. The
// table must hold at least four bytes.
std::string Signature(const testbed::AcpiTableRecord &Table) {
  return std::string(reinterpret_cast<const char *>(Table.Bytes.data()), 4);
}

// An ACPI header keeps its length as 32 bits at offset 4. It is copied out rather than read
// through a cast, so the byte vector's alignment doesn't matter.
UINT32 LengthOf(const Bytes &Table) {
  UINT32 Length;
  std::memcpy(&Length, Table.data() + 4, 4);
  return Length;
}

// The sum is kept to eight bits, because an ACPI table is valid when all its bytes, the checksum
// at offset 9 included, add up to 0 modulo 256. If the others add up to 0x1F0, the checksum must
// be 0x10.
UINT8 Sum(const Bytes &Table) {
  UINT8 Total = 0;
  for (UINT8 Byte : Table) Total = UINT8(Total + Byte);
  return Total;
}

// Each test gets a new machine with the driver started on it as an image. The helpers then reach
// the disks through the published protocols, and the ACPI tables through the testbed's records.
class Memvolume : public ::testing::Test {
 protected:
  // Runs after SetUp has chosen its defaults and before the machine exists, so an override can
  // switch a default off as well as add to it.
  virtual void Configure(testbed::MachineConfig &Config) {}

  void SetUp() override {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.DriverModel = true;
    Config.ImageList = std::string(QOR_IMAGES_CURRENT_DIR) + "/images.txt";
    Config.AcpiTableProtocol = true;
    Config.AcpiSdtProtocol = true;
    Configure(Config);
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    // The driver runs as an image on its own file of the volume, so it reads its own sections.
    gEfiCallerIdGuid = gRamDiskDriverFileGuid;
    // The vector owns the path's bytes, and both path pointers below point into it, so it must
    // outlive the image's creation.
    std::vector<uint8_t> FullPath = testbed::FirmwareFilePath("memvolume");
    ASSERT_FALSE(FullPath.empty()) << "memvolume is not in the image list";
    auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FullPath.data());
    EFI_HANDLE Volume = nullptr;
    EFI_BOOT_SERVICES *Bs = testbed::BootServices();
    // LocateDevicePath moves Remaining past the nodes that belong to the volume. Afterwards it
    // names just the driver's file in that volume, while FullPath.data() still starts at the whole
    // path.
    ASSERT_EQ(Bs->LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Volume), EFI_SUCCESS);
    ASSERT_EQ(testbed::CreateBuiltInImage(Volume, Remaining, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FullPath.data()),
                                          &Image),
              EFI_SUCCESS);
    // Boot services come first, as they set the gBS that later library code relies on. All of them
    // must be done before the driver's entry point.
    for (auto Constructor : {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                             UefiDevicePathLibConstructor, UefiHiiServicesLibConstructor}) {
      ASSERT_EQ(Constructor(Image, testbed::SystemTable()), EFI_SUCCESS);
    }
    // Cleared just before the driver starts, so a message found later was printed by this driver
    // on this machine.
    testbed::devices::ClearDebugPortText();
    ASSERT_EQ(RamDiskDxeEntryPoint(Image, testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, reinterpret_cast<VOID **>(&RamDisk)), EFI_SUCCESS);
  }

  // Pages of Type holding Size bytes; freed with the machine.
  UINT64 Memory(UINTN Size, EFI_MEMORY_TYPE Type) {
    // Sizes round up to whole 4096-byte pages, so the address is page-aligned. A failed allocation
    // is reported, but the test goes on with address 0.
    EFI_PHYSICAL_ADDRESS Address = 0;
    EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, Type, EFI_SIZE_TO_PAGES(Size), &Address), EFI_SUCCESS);
    return Address;
  }
  // Registers a virtual disk with no parent path and checks the status. The returned path is the
  // caller's to free with FreePoolBuffer, and it stays null if Register stores nothing.
  EFI_DEVICE_PATH_PROTOCOL *Register(UINT64 Base, UINT64 Size, EFI_STATUS Expected = EFI_SUCCESS) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EXPECT_EQ(RamDisk->Register(Base, Size, &gEfiVirtualDiskGuid, nullptr, &Path), Expected);
    return Path;
  }
  // Finds the disk's handle by its device path. Walk is a separate copy because the search
  // advances it. A null result means no handle along the path carries block I/O, which is how a
  // test sees that a disk is gone.
  EFI_BLOCK_IO_PROTOCOL *BlockIoOf(EFI_DEVICE_PATH_PROTOCOL *Path) {
    EFI_HANDLE Handle = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Walk, &Handle) != EFI_SUCCESS ||
        gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo)) != EFI_SUCCESS) {
      return nullptr;
    }
    return BlockIo;
  }
  // Names come in the order of the testbed's records, so comparisons with a list check the order
  // of installation as well as the set.
  std::vector<std::string> TableNames() {
    std::vector<std::string> Names;
    for (const testbed::AcpiTableRecord &Table : testbed::AcpiTables()) Names.push_back(Signature(Table));
    return Names;
  }
  // Returns the first table of that name, or null. The pointer leads into the testbed's own
  // record, so fetch it again after anything that installs or removes a table.
  const Bytes *Table(const std::string &Name) {
    for (const testbed::AcpiTableRecord &Table : testbed::AcpiTables()) {
      if (Signature(Table) == Name) return &Table.Bytes;
    }
    return nullptr;
  }

  EFI_HANDLE Image = nullptr;
  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
};

TEST_F(Memvolume, RegisterAndUnregisterRefuseWhatTheyCannotTake) {
  UINT64 Base = Memory(4096, EfiBootServicesData);
  EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(1);
  // The three refusals each spoil one argument, zero size, null type and null result pointer, and
  // keep the others valid, so the status can be traced to that argument.
  EXPECT_EQ(RamDisk->Register(Base, 0, &gEfiVirtualDiskGuid, nullptr, &Path), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RamDisk->Register(Base, 4096, nullptr, nullptr, &Path), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RamDisk->Register(Base, 4096, &gEfiVirtualDiskGuid, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Ends at 0xFFFFFFFFFFFFFE00 at most, and never wraps.
  EXPECT_EQ(RamDisk->Register(0xFFFFFFFFFFFFFC00ull, 0x201, &gEfiVirtualDiskGuid, nullptr, &Path), EFI_INVALID_PARAMETER);
  // Here the sum wraps: 0xFFFFFFFFFFFFF000 + 0x2000 comes out as 0x1000, which would pass a check
  // on the end address alone. The call above doesn't wrap but ends at 0xFFFFFFFFFFFFFE01, one byte
  // over the limit.
  EXPECT_EQ(RamDisk->Register(0xFFFFFFFFFFFFF000ull, 0x2000, &gEfiVirtualDiskGuid, nullptr, &Path), EFI_INVALID_PARAMETER);

  EFI_DEVICE_PATH_PROTOCOL *Parent = TextToDevicePath(u"VenHw(6F5A8F2C-1D3B-4E8A-9C21-5B7D3E9F0A14)");
  // Second starts as a non-null marker, so the null found after the refused duplicate proves that
  // Register cleared it.
  EFI_DEVICE_PATH_PROTOCOL *First = nullptr, *Second = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(1);
  ASSERT_EQ(RamDisk->Register(Base, 4096, &gEfiVirtualDiskGuid, Parent, &First), EFI_SUCCESS);
  EXPECT_EQ(RamDisk->Register(Base, 4096, &gEfiVirtualDiskGuid, Parent, &Second), EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, nullptr);
  // The caller's path is its own copy: freeing it leaves the disk's.
  EXPECT_EQ(GetDevicePathSize(First), GetDevicePathSize(Parent) + sizeof(MEDIA_RAM_DISK_DEVICE_PATH));
  // The path is saved as plain bytes before it is freed. Unregister is later given this copy,
  // which works because a disk is matched by the path's contents and not by its address.
  Bytes Kept(reinterpret_cast<UINT8 *>(First), reinterpret_cast<UINT8 *>(First) + GetDevicePathSize(First));
  FreePoolBuffer(First);

  EXPECT_EQ(RamDisk->Unregister(nullptr), EFI_INVALID_PARAMETER);
  // A well-formed path with no RAM-disk node is unsupported, not merely unknown.
  EXPECT_EQ(RamDisk->Unregister(Parent), EFI_UNSUPPORTED);
  // The node claims a length of 2, less than its own 4-byte header, so a walk that trusted it
  // would step into the middle of the node.
  UINT8 Malformed[] = {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 2, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(RamDisk->Unregister(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Malformed)), EFI_UNSUPPORTED);
  Bytes Other = Kept;
  // The parent's size less its 4-byte end node is where the RAM-disk node begins, and 4 more skips
  // that node's header. With a 20-byte vendor node this is 24 - 4 + 4 = 24, the low byte of the
  // starting address.
  Other[GetDevicePathSize(Parent) - 4 + 4] ^= 0x10;  // another starting address
  EXPECT_EQ(RamDisk->Unregister(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Other.data())), EFI_NOT_FOUND);
  EXPECT_EQ(RamDisk->Unregister(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Kept.data())), EFI_SUCCESS);
  EXPECT_EQ(RamDisk->Unregister(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Kept.data())), EFI_NOT_FOUND);
  FreePoolBuffer(Parent);
}

TEST_F(Memvolume, BlockIoStaysInsideTheDisk) {
  // Two pages with one fill: the first carries a whole disk, and the second a disk that ends short
  // of its page, so the bytes behind its end can be checked against 0xA5.
  UINT64 Base = Memory(8192, EfiBootServicesData);
  std::memset(reinterpret_cast<void *>(Base), 0xA5, 8192);
  EFI_DEVICE_PATH_PROTOCOL *Path = Register(Base, 4096);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = BlockIoOf(Path);
  ASSERT_NE(BlockIo, nullptr);
  // 4096 / 512 is 8 blocks, numbered 0 to 7.
  EXPECT_EQ(BlockIo->Media->LastBlock, 7u);
  EXPECT_EQ(BlockIo->Media->BlockSize, 512u);
  EXPECT_EQ(BlockIo->Revision, 0x00010000u);
  UINT8 Block[1024];
  // Reads and writes must give the same status for each row. Block 7 with 1024 bytes starts inside
  // the disk but ends one block past it, and 100 bytes is no whole number of blocks. A zero-length
  // request succeeds even with the wrong media number 5, while 512 bytes with that number report
  // changed media.
  const struct {
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    EFI_STATUS Read;
  } Cases[] = {
      {0, 7, 512, EFI_SUCCESS},        {0, 8, 512, EFI_INVALID_PARAMETER}, {0, 7, 1024, EFI_INVALID_PARAMETER},
      {0, 0, 100, EFI_BAD_BUFFER_SIZE}, {5, 0, 0, EFI_SUCCESS},              {5, 0, 512, EFI_MEDIA_CHANGED},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "LBA " << Case.Lba << ", " << Case.Size << " bytes, media " << Case.MediaId);
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, Case.MediaId, Case.Lba, Case.Size, Block), Case.Read);
    EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, Case.MediaId, Case.Lba, Case.Size, Block), Case.Read);
  }
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, 512, nullptr), EFI_INVALID_PARAMETER);
  // The test sets the flag in the driver's own media record. Block I/O 2 reports write protection
  // below as well, so both interfaces see the change, and this disk stays read-only for the rest
  // of the test.
  BlockIo->Media->ReadOnly = TRUE;
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 0, 512, Block), EFI_WRITE_PROTECTED);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, 512, Block), EFI_SUCCESS);

  // Block I/O 2: a token is completed on success and left alone on failure.
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
  ASSERT_EQ(gBS->LocateDevicePath(&gEfiBlockIo2ProtocolGuid, &Walk, &Handle), EFI_SUCCESS);
  EFI_BLOCK_IO2_PROTOCOL *BlockIo2 = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Handle, &gEfiBlockIo2ProtocolGuid, reinterpret_cast<VOID **>(&BlockIo2)), EFI_SUCCESS);
  // The status starts as EFI_NOT_READY so that a completed token can be told from one that was
  // left alone.
  EFI_BLOCK_IO2_TOKEN Token = {nullptr, EFI_NOT_READY};
  // An event of type 0 has no notification and can simply be polled: CheckEvent gives
  // EFI_NOT_READY until the event is signalled.
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Token.Event), EFI_SUCCESS);
  EXPECT_EQ(BlockIo2->FlushBlocksEx(BlockIo2, &Token), EFI_WRITE_PROTECTED);
  EXPECT_EQ(BlockIo2->WriteBlocksEx(BlockIo2, 0, 0, &Token, 512, Block), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Token.TransactionStatus, EFI_NOT_READY);
  EXPECT_EQ(gBS->CheckEvent(Token.Event), EFI_NOT_READY);
  EXPECT_EQ(BlockIo2->ReadBlocksEx(BlockIo2, 0, 7, &Token, 512, Block), EFI_SUCCESS);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Token.Event), EFI_SUCCESS);
  // Without a token the extended read works as a plain blocking one.
  EXPECT_EQ(BlockIo2->ReadBlocksEx(BlockIo2, 0, 0, nullptr, 512, Block), EFI_SUCCESS);
  gBS->CloseEvent(Token.Event);
  FreePoolBuffer(Path);

  // 4000 bytes: the last block reaches past the disk; reads give zeros there and writes stop at
  // its end.
  UINT64 Clipped = Base + 4096;
  // 4000 bytes round up to 8 blocks. The last one starts at 7 * 512 = 3584, so its first 416 bytes
  // are on the disk and the other 96 are past its end.
  EFI_DEVICE_PATH_PROTOCOL *ClippedPath = Register(Clipped, 4000);
  EFI_BLOCK_IO_PROTOCOL *Edge = BlockIoOf(ClippedPath);
  ASSERT_NE(Edge, nullptr);
  EXPECT_EQ(Edge->Media->LastBlock, 7u);
  // Filled with a value found neither on the disk nor in the padding, so a zero in the result was
  // really written by the read.
  std::memset(Block, 0x11, sizeof(Block));
  ASSERT_EQ(Edge->ReadBlocks(Edge, 0, 7, 512, Block), EFI_SUCCESS);
  EXPECT_EQ(Block[4000 - 3584 - 1], 0xA5);
  EXPECT_EQ(Block[4000 - 3584], 0x00);
  EXPECT_EQ(Block[511], 0x00);
  std::memset(Block, 0x3C, sizeof(Block));
  ASSERT_EQ(Edge->WriteBlocks(Edge, 0, 7, 512, Block), EFI_SUCCESS);
  // This local hides the fixture's Memory method for the rest of the test.
  auto *Memory = reinterpret_cast<UINT8 *>(Clipped);
  EXPECT_EQ(Memory[3999], 0x3C);
  EXPECT_EQ(Memory[4000], 0xA5) << "nothing written past the disk";
  FreePoolBuffer(ClippedPath);
}

TEST_F(Memvolume, ReservedDisksReachTheNfitAtReadyToBootWithTheSsdt) {
  // Two reserved disks of different sizes can be told apart in the table. The boot-services disk
  // beside them must leave no trace there.
  UINT64 One = Memory(4096, EfiReservedMemoryType), Two = Memory(8192, EfiReservedMemoryType);
  UINT64 Plain = Memory(4096, EfiBootServicesData);
  EFI_DEVICE_PATH_PROTOCOL *PathOne = Register(One, 4096), *PathTwo = Register(Two, 8192),
                           *PathPlain = Register(Plain, 4096);
  EXPECT_TRUE(TableNames().empty()) << "nothing before ready-to-boot";
  SignalReadyToBoot();
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"SSDT", "NFIT"}));
  const Bytes *Nfit = Table("NFIT");
  ASSERT_NE(Nfit, nullptr);
  // A 40-byte NFIT header, 36 common bytes and 4 reserved ones, plus two range structures of 56
  // bytes: 40 + 2 * 56 = 152.
  EXPECT_EQ(Nfit->size(), 152u);
  EXPECT_EQ(LengthOf(*Nfit), 152u);
  EXPECT_EQ(Sum(*Nfit), 0);
  // Offset 10 holds the six-byte OEM ID and right after it the eight-byte OEM table ID, both
  // padded with blanks, hence 14 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Nfit->data()) + 10, 14), "ORVAN MAV2    ");
  UINT64 Range[2];
  // The first range structure starts at 40. Its base address lies 32 bytes in and its length 8
  // bytes later, so one 16-byte copy takes both. The second structure starts at 40 + 56 = 96.
  std::memcpy(Range, Nfit->data() + 40 + 32, 16);
  EXPECT_EQ(Range[0], One);
  EXPECT_EQ(Range[1], 4096u);
  std::memcpy(Range, Nfit->data() + 96 + 32, 16);
  EXPECT_EQ(Range[0], Two);
  const Bytes *Ssdt = Table("SSDT");
  ASSERT_NE(Ssdt, nullptr);
  // Offset 16 is the OEM table ID alone, past the six-byte OEM ID at offset 10.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Ssdt->data()) + 16, 8), "RamDisk ");
  EXPECT_EQ(Sum(*Ssdt), 0);
  EXPECT_NE(testbed::devices::DebugPortText().find(
                "RamDiskPublishNfit: No NFIT is in the ACPI Table, will create one."),
            std::string::npos);

  // The real checks: iasl disassembles both, checks their checksums and reads the fields.
  std::string Base = testing::TempDir() + "memvolume-" + std::to_string(getpid());
  for (const char *Name : {"NFIT", "SSDT"}) {
    // The stream is a temporary that closes at the end of this statement, so the whole table is on
    // the disk before iasl opens it.
    std::ofstream(Base + "-" + Name + ".aml", std::ios::binary)
        .write(reinterpret_cast<const char *>(Table(Name)->data()), std::streamsize(Table(Name)->size()));
    // Error output is merged in so that the searches below see it. The listing is printed only if
    // iasl succeeds, so a failed run also misses the expected fields.
    std::string Out = testbed::test::HostCommandOutput("iasl -d " + Base + "-" + Name + ".aml 2>&1 && cat " + Base + "-" +
                                                   Name + ".dsl");
    SCOPED_TRACE(Out);
    EXPECT_EQ(Out.find("Incorrect checksum"), std::string::npos);
    EXPECT_EQ(Out.find("Error"), std::string::npos) << Name;
    if (std::string(Name) == "NFIT") {
      // 0x98 is the 152 bytes counted above.
      EXPECT_NE(Out.find("Table Length : 00000098"), std::string::npos);
      EXPECT_NE(Out.find("Region Type GUID : 77AB535A-45FC-624B-5560-F7B281D1F96E"), std::string::npos);
      EXPECT_NE(Out.find("Oem Table ID : \"MAV2    \""), std::string::npos);
    } else {
      EXPECT_NE(Out.find("\"RamDisk \""), std::string::npos);
      // ACPI0012 is the hardware ID of the NVDIMM root device, which the SSDT has to declare
      // beside the NFIT.
      EXPECT_NE(Out.find("ACPI0012"), std::string::npos);
    }
    std::remove((Base + "-" + Name + ".aml").c_str());
    std::remove((Base + "-" + Name + ".dsl").c_str());
  }

  // Boot-services memory never reaches the NFIT; a late reserved disk does at once.
  RAM_DISK_PRIVATE_DATA *PlainDisk = RAM_DISK_PRIVATE_FROM_THIS(RegisteredRamDisks.BackLink);
  // The plain disk was registered last and so is at the tail of the list, where the line above
  // took it from. Registering the late disk before that line would pick the wrong one.
  EXPECT_EQ(RamDiskPublishNfit(PlainDisk), EFI_NOT_FOUND);
  UINT64 Late = Memory(4096, EfiReservedMemoryType);
  EFI_DEVICE_PATH_PROTOCOL *PathLate = Register(Late, 4096);
  // Three ranges now: 40 + 3 * 56 = 208.
  EXPECT_EQ(Table("NFIT")->size(), 208u);

  ASSERT_EQ(RamDisk->Unregister(PathLate), EFI_SUCCESS);
  ASSERT_EQ(RamDisk->Unregister(PathOne), EFI_SUCCESS);
  ASSERT_NE(Table("NFIT"), nullptr);
  // One range is left, 40 + 56 = 96 bytes. The structure of the second disk has moved up from
  // offset 96 to 40, as the base read below shows.
  EXPECT_EQ(Table("NFIT")->size(), 96u);
  EXPECT_EQ(Sum(*Table("NFIT")), 0);
  std::memcpy(Range, Table("NFIT")->data() + 40 + 32, 16);
  EXPECT_EQ(Range[0], Two);
  // With its last range gone the NFIT is withdrawn rather than left as a bare header, even though
  // the plain disk is still registered.
  ASSERT_EQ(RamDisk->Unregister(PathTwo), EFI_SUCCESS);
  EXPECT_TRUE(TableNames().empty()) << "the NFIT and the SSDT went with the last disk";
  ASSERT_EQ(RamDisk->Unregister(PathPlain), EFI_SUCCESS);
  for (auto *Path : {PathOne, PathTwo, PathPlain, PathLate}) FreePoolBuffer(Path);
}

// Publishing into a table the driver didn't make must only append to it, and unloading must bring
// back the exact bytes. Ready-to-boot is signalled before the disk is registered, so Register
// itself does the publishing.
TEST_F(Memvolume, AForeignNfitKeepsItsStructuresAndTheUnloadWithdrawsTheDisks) {
  // A foreign NFIT with one 80-byte control-region structure, checksum right.
  Bytes Foreign(40 + 80, 0);
  std::memcpy(Foreign.data(), "NFIT", 4);
  UINT32 Length = UINT32(Foreign.size());
  std::memcpy(Foreign.data() + 4, &Length, 4);
  Foreign[8] = 1;
  std::memcpy(Foreign.data() + 10, "OTHER OTHERTBL", 14);
  Foreign[40] = 4;   // type: control region
  Foreign[42] = 80;  // length
  // The checksum byte is still 0 when the sum is taken, so storing the complement makes the whole
  // table add up to 0. Any later change to Foreign would need this done again.
  Foreign[9] = UINT8(0x100 - Sum(Foreign));
  UINTN Key = 0;
  ASSERT_EQ(testbed::AddAcpiTable(Foreign, &Key), EFI_SUCCESS);
  SignalReadyToBoot();
  UINT64 Disk = Memory(4096, EfiReservedMemoryType);
  EFI_DEVICE_PATH_PROTOCOL *Path = Register(Disk, 4096);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"NFIT"})) << "no SSDT beside a foreign NFIT";
  const Bytes &Grown = *Table("NFIT");
  // The foreign 120 bytes plus one 56-byte range.
  ASSERT_EQ(Grown.size(), 176u);
  EXPECT_EQ(Sum(Grown), 0);
  // Comparison starts at offset 10 because the length at 4 and the checksum at 9 have to change as
  // the table grows.
  EXPECT_TRUE(std::equal(Foreign.begin() + 10, Foreign.end(), Grown.begin() + 10)) << "header and structure kept";
  // Type 0 marks a system physical address range, and the length two bytes further on is 56.
  EXPECT_EQ(Grown[120], 0);  // the range structure follows
  EXPECT_EQ(Grown[122], 56);
  // The unload takes the disk out of the NFIT before it goes.
  ASSERT_EQ(RamDiskUnload(Image), EFI_SUCCESS);
  ASSERT_NE(Table("NFIT"), nullptr);
  // Equality covers the length and checksum too, so both must be back at their first values.
  EXPECT_EQ(*Table("NFIT"), Foreign);
  VOID *Protocol = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, &Protocol), EFI_NOT_FOUND);
  // The path from Register is the caller's own copy, so it is still there to free after the
  // unload.
  FreePoolBuffer(Path);
}

// A published disk whose range structure has gone from the NFIT (another disk's range in its
// place, its range with another type, no range at all): its withdrawal succeeds and leaves the
// table's bytes as they were.
TEST_F(Memvolume, AWithdrawalThatFindsNoStructureLeavesTheNfit) {
  Bytes Foreign(40 + 80, 0);  // a foreign NFIT of one control-region structure
  std::memcpy(Foreign.data(), "NFIT", 4);
  UINT32 Length = UINT32(Foreign.size());
  std::memcpy(Foreign.data() + 4, &Length, 4);
  Foreign[8] = 1;
  std::memcpy(Foreign.data() + 10, "OTHER OTHERTBL", 14);
  Foreign[40] = 4;
  Foreign[42] = 80;
  Foreign[9] = UINT8(0x100 - Sum(Foreign));
  UINTN Key = 0;
  ASSERT_EQ(testbed::AddAcpiTable(Foreign, &Key), EFI_SUCCESS);
  SignalReadyToBoot();
  EFI_ACPI_TABLE_PROTOCOL *Acpi = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Acpi)), EFI_SUCCESS);
  // Swaps the NFIT without the driver's knowledge. The loop must stop right after the removal, as
  // that changes the list being walked. A failed assertion inside returns only from this lambda,
  // not from the test.
  auto ReplaceNfit = [&](const Bytes &With) {
    for (const testbed::AcpiTableRecord &Table : testbed::AcpiTables()) {
      if (Signature(Table) == "NFIT") {
        ASSERT_EQ(Acpi->UninstallAcpiTable(Acpi, Table.Key), EFI_SUCCESS);
        break;
      }
    }
    UINTN NewKey = 0;
    ASSERT_EQ(testbed::AddAcpiTable(With, &NewKey), EFI_SUCCESS);
  };
  // The foreign table's 40-byte header and 80-byte structure come first: 40 + 80 = 120.
  constexpr size_t kRange = 120;  // the disk's range structure in the grown table
  // Offset 33 of the range is the second byte of its base, so flipping 0x10 there moves the base
  // by 0x1000, one page. Offset 16 is the first byte of the type GUID. The third change puts back
  // the table without the range.
  const struct {
    const char *What;
    void (*Change)(Bytes &Table, const Bytes &Foreign);
  } Cases[] = {
      {"another disk's range", [](Bytes &Table, const Bytes &) { Table[kRange + 33] ^= 0x10; }},
      {"its range of another type", [](Bytes &Table, const Bytes &) { Table[kRange + 16] ^= 0x01; }},
      {"no range at all", [](Bytes &Table, const Bytes &Foreign) { Table = Foreign; }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    UINT64 Disk = Memory(4096, EfiReservedMemoryType);
    EFI_DEVICE_PATH_PROTOCOL *Path = Register(Disk, 4096);
    ASSERT_NE(Table("NFIT"), nullptr);
    Bytes Changed = *Table("NFIT");
    ASSERT_EQ(Changed.size(), Foreign.size() + 56);
    Case.Change(Changed, Foreign);
    // The old checksum must be zeroed before summing, or it would be counted in the new one.
    Changed[9] = 0;
    Changed[9] = UINT8(0x100 - Sum(Changed));
    ReplaceNfit(Changed);
    EXPECT_EQ(RamDisk->Unregister(Path), EFI_SUCCESS);
    // The path's copy still names the disk, but no block I/O answers to it any more.
    EXPECT_EQ(BlockIoOf(Path), nullptr) << "the disk is gone";
    ASSERT_NE(Table("NFIT"), nullptr);
    EXPECT_EQ(*Table("NFIT"), Changed);
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"NFIT"}));
    FreePoolBuffer(Path);
    // Puts the plain foreign table back, so that the next disk is published into 120 bytes and
    // kRange is right again.
    ReplaceNfit(Foreign);
  }
}

// The ACPI table protocol stays on and only the SDT protocol is missing, so tables could be
// installed but not looked up.
class MemvolumeWithoutSdt : public Memvolume {
 protected:
  void Configure(testbed::MachineConfig &Config) override { Config.AcpiSdtProtocol = false; }
};

TEST_F(MemvolumeWithoutSdt, DisksStayOutOfTheTablesAndTheCheckSaysWhy) {
  UINT64 Disk = Memory(4096, EfiReservedMemoryType);
  EFI_DEVICE_PATH_PROTOCOL *Path = Register(Disk, 4096);
  SignalReadyToBoot();
  EXPECT_TRUE(TableNames().empty());
  EXPECT_NE(testbed::devices::DebugPortText().find("RamDiskAcpiCheck: Cannot locate the EFI ACPI Sdt Protocol, "
                                                   "unable to publish RAM disks to NFIT."),
            std::string::npos);
  // A disk that was never published still unregisters normally.
  EXPECT_EQ(RamDisk->Unregister(Path), EFI_SUCCESS);
  FreePoolBuffer(Path);
}

// The form's creations on a grid console, whose pop-ups the test answers with keys.
class MemvolumeFormCreation : public Memvolume {
 protected:
  void Configure(testbed::MachineConfig &Config) override { Config.Console = testbed::ConsoleKind::Grid; }

  // A file of Size bytes whose GetInfo fails (Info false) or whose Read gives Delivered bytes.
  struct FakeFile {
    EFI_FILE_PROTOCOL File = {};
    UINT64 Size = 0;
    UINTN Delivered = 0;
    bool Info = true;
  };
  // The file callbacks are plain functions with no state of their own, so they find the fake
  // through this one pointer and ignore This. Only one fake can be in use at a time.
  static FakeFile *&Current() {
    static FakeFile *File = nullptr;
    return File;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
    if (!Current()->Info) return EFI_DEVICE_ERROR;
    // Follows the usual two-call pattern: too small a buffer gets the size needed, and the caller
    // comes back with a larger one.
    if (*Size < sizeof(EFI_FILE_INFO)) {
      *Size = sizeof(EFI_FILE_INFO);
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
    // Clears the name and the attributes as well, so the file has an empty name and isn't marked
    // as a directory.
    std::memset(Info, 0, sizeof(EFI_FILE_INFO));
    Info->Size = sizeof(EFI_FILE_INFO);
    Info->FileSize = Current()->Size;
    return EFI_SUCCESS;
  }
  // A short read is reported as UEFI files do it, with success and a smaller size, so the caller
  // has to compare sizes to notice. There is no position: each call can deliver up to Delivered
  // bytes again.
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    *Size = std::min<UINTN>(*Size, Current()->Delivered);
    std::memset(Buffer, 0x5A, *Size);
    return EFI_SUCCESS;
  }
  // Only these two functions are set and the other pointers stay null, so creating a disk must get
  // by with them. Fake has to outlive the use of the handle, and each call replaces the current
  // file.
  EFI_FILE_HANDLE File(FakeFile &Fake) {
    Fake.File.Revision = EFI_FILE_PROTOCOL_REVISION;
    Fake.File.GetInfo = GetInfo;
    Fake.File.Read = Read;
    Current() = &Fake;
    return &Fake.File;
  }
  // The list is circular with its head outside any disk, so the walk ends on coming back to the
  // head, and an empty list gives 0.
  size_t Disks() {
    size_t Count = 0;
    for (LIST_ENTRY *Entry = RegisteredRamDisks.ForwardLink; Entry != &RegisteredRamDisks; Entry = Entry->ForwardLink)
      Count++;
    return Count;
  }
};

TEST_F(MemvolumeFormCreation, RawDisksAreZeroedAndFailuresGiveTheirPoolBack) {
  // Pool that held a pattern, given back: the raw disk of that size reads zeros all the same.
  void *Dirty = AllocatePoolBuffer(4096);
  std::memset(Dirty, 0xA5, 4096);
  FreePoolBuffer(Dirty);
  // With no file the size argument decides: a raw disk of 4096 bytes.
  ASSERT_EQ(HiiCreateRamDisk(4096, nullptr, RAM_DISK_BOOT_SERVICE_DATA_MEMORY), EFI_SUCCESS);
  ASSERT_EQ(Disks(), 1u);
  auto *Newest = RAM_DISK_PRIVATE_FROM_THIS(RegisteredRamDisks.BackLink);
  EXPECT_EQ(Newest->CreatedFromForm, 1u);
  // Starts as 0xFF so that the zeros compared below can only come from the disk.
  Bytes Read(4096, 0xFF);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = &Newest->BlockIo;
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, Read.size(), Read.data()), EFI_SUCCESS);
  EXPECT_EQ(Read, Bytes(4096, 0));

  // Each failure shows its pop-up until Enter (a key before it is passed over), registers
  // nothing and keeps no pool.
  FakeFile NoInfo, Short, Empty;
  // Empty keeps its zero size, which Register refuses with EFI_INVALID_PARAMETER. Short promises
  // 8192 bytes and delivers 4096.
  NoInfo.Info = false;
  Short.Size = 8192;
  Short.Delivered = 4096;
  // For a file the size column is 0, as the size comes from the file's information. Failing to get
  // that information shows as EFI_OUT_OF_RESOURCES, not as the device error GetInfo gave.
  const struct {
    const char *Name;
    FakeFile *File;
    UINT64 Size;
    UINT8 MemoryType;
    EFI_STATUS Status;
    const char *Message;
  } Failures[] = {
      {"no information", &NoInfo, 0, RAM_DISK_BOOT_SERVICE_DATA_MEMORY, EFI_OUT_OF_RESOURCES,
       "Not enough memory to get the file information!"},
      {"short read", &Short, 0, RAM_DISK_RESERVED_MEMORY, EFI_DEVICE_ERROR, "File content read error!"},
      {"no such memory type", nullptr, 4096, 2, EFI_OUT_OF_RESOURCES, "Not enough memory to create the RAM disk!"},
      {"empty file", &Empty, 0, RAM_DISK_BOOT_SERVICE_DATA_MEMORY, EFI_INVALID_PARAMETER,
       "Fail to register the newly created RAM disk!"},
  };
  // Installed after the raw disk was made, so the pool that disk rightly keeps isn't taken for a
  // leak. One check after the loop covers all the failures.
  testbed::test::PoolGuard::Install(testbed::BootServices());
  for (const auto &Failure : Failures) {
    SCOPED_TRACE(Failure.Name);
    ASSERT_EQ(testbed::LoadKeyScript("x{ENTER}", nullptr), EFI_SUCCESS);
    EXPECT_EQ(HiiCreateRamDisk(Failure.Size, Failure.File != nullptr ? File(*Failure.File) : nullptr,
                               Failure.MemoryType),
              Failure.Status);
    // Both keys must be used up: the x was read and passed over, and Enter closed the pop-up.
    EXPECT_FALSE(testbed::KeysPending());
    std::string Screen = testbed::ScreenText();
    EXPECT_NE(Screen.find(Failure.Message), std::string::npos) << Screen;
    EXPECT_NE(Screen.find("Press ENTER to continue ..."), std::string::npos) << Screen;
  }
  EXPECT_TRUE(testbed::test::PoolGuard::NothingLeaked());
  testbed::test::PoolGuard::Uninstall(testbed::BootServices());
  // Only the raw disk from the start is left on the list.
  EXPECT_EQ(Disks(), 1u);
  // A whole file becomes a disk holding its bytes.
  FakeFile Whole;
  Whole.Size = Whole.Delivered = 1024;
  ASSERT_EQ(HiiCreateRamDisk(0, File(Whole), RAM_DISK_BOOT_SERVICE_DATA_MEMORY), EFI_SUCCESS);
  Newest = RAM_DISK_PRIVATE_FROM_THIS(RegisteredRamDisks.BackLink);
  BlockIo = &Newest->BlockIo;
  Bytes Contents(1024);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, Contents.size(), Contents.data()), EFI_SUCCESS);
  // 1024 bytes are two blocks, read in one call into a buffer of zeros, so the 0x5A pattern must
  // have come through the file's Read.
  EXPECT_EQ(Contents, Bytes(1024, 0x5A));
  EXPECT_EQ(Disks(), 2u);
}

// The open walk a form's file choice takes, over a host folder: a file-path node whose name is an
// odd number of bytes (half a character at its end, no terminator) is refused as malformed; the
// same name in whole characters opens the folder.
class MemvolumeOverAFolder : public Memvolume {
 protected:
  // The process number keeps parallel runs apart. The folder is made here because the machine is
  // built from this configuration right after.
  void Configure(testbed::MachineConfig &Config) override {
    Folder = testbed::test::RemoveAtExit(testing::TempDir() + "memvolume-walk-" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder + "/dir");
    Config.FileSystems.push_back({Folder, true, "WALK"});
  }
  std::string Folder;
};

TEST_F(MemvolumeOverAFolder, AFileNameOfHalfACharacterIsRefused) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  // The configured folder must be the only file system, or the first handle might be another one.
  ASSERT_EQ(Count, 1u);
  EFI_DEVICE_PATH_PROTOCOL *Volume = DevicePathFromHandle(Handles[0]);
  // Only the array of handles is freed. The volume's path belongs to its handle and stays valid.
  FreePoolBuffer(Handles);
  // Leaves off the end node so that Walk can append a file node and its own end.
  Bytes VolumePath(reinterpret_cast<UINT8 *>(Volume),
                   reinterpret_cast<UINT8 *>(Volume) + GetDevicePathSize(Volume) - END_DEVICE_PATH_LENGTH);
  // The node length is the 4-byte header plus the name, low byte first. The eight bytes of "dir"
  // with its terminator give 12. Path is complete before its address is taken, since growing the
  // vector could move it.
  auto Walk = [&](const Bytes &Name) {
    Bytes Path = VolumePath;
    UINT16 Length = UINT16(4 + Name.size());
    Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(Length), UINT8(Length >> 8)});
    Path.insert(Path.end(), Name.begin(), Name.end());
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
    EFI_DEVICE_PATH_PROTOCOL *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    EFI_FILE_HANDLE Handle = nullptr;
    EFI_STATUS Status = OpenFileByDevicePath(&Remaining, &Handle, EFI_FILE_MODE_READ, 0);
    // A handle exists to close only if the open succeeded.
    if (!EFI_ERROR(Status)) Handle->Close(Handle);
    return Status;
  };
  EXPECT_EQ(Walk({'d', 0, 'i', 0, 'r', 0, 0, 0}), EFI_SUCCESS);
  // Five bytes end halfway through the third character, and the seven below halfway through the
  // terminator. Both are odd, so neither is a whole number of two-byte characters.
  EXPECT_EQ(Walk({'d', 0, 'i', 0, 'r'}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walk({'d', 0, 'i', 0, 'r', 0, 0}), EFI_INVALID_PARAMETER);
}

}  // namespace
