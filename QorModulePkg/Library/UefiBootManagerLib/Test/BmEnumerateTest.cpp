// Descriptions of boot devices (USB strings collapsed, swapped ATA words, SCSI inquiry, SD and
// eMMC, PXE and HTTP with VLAN, NVMe, the texts by kind, identify and inquiry data too short:
// devices of the test's own, for data the testbed's drives never give; the testbed's drives and
// network boot providers), unique descriptions, and on the testbed's volumes the enumeration's
// groups and order and the refresh: idempotent, stale auto-created options deleted, options made
// by others kept, a stale option whose delete fails logged and the new options still added.
#include "BmDevices.h"
#include "BmMachine.h"

#include <Testbed/Devices.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace bmmachine;
namespace fs = std::filesystem;

// Checks how boot devices get their descriptions and how these become boot options. Tests on this
// plain fixture attach fake protocols to device paths of their own and read the text back through
// Describe. The two derived fixtures configure testbed drives and network providers instead, and
// the last tests add or remove block I/O on those disks between refreshes and compare the stored
// options through BootOptions. Disks are picked by their position in the configuration, so its
// order matters to the expected lists.
class BmEnumerateTest : public BmMachineTest {};

std::u16string Describe(EFI_HANDLE Handle) { return testbed::test::TakeText(BmGetBootDescription(Handle)); }

TEST_F(BmEnumerateTest, DescriptionsComeFromTheFirstHandlerThatKnowsTheDevice) {
  // The fakes are declared before the devices that carry pointers to them, so they are destroyed
  // after those devices.
  FakeUsb Stick;
  // USB string numbers start at 1, as 0 means the device has no such string; 1 to 3 here pick the
  // entries of Strings in order.
  Stick.Device.StrManufacturer = 1;
  Stick.Device.StrProduct = 2;
  Stick.Device.StrSerialNumber = 3;
  // The uneven blanks exercise the collapse: "  Acme " and "Stick   Pro" come out as "UEFI Acme
  // Stick Pro ", with a single blank left at the end.
  Stick.Strings = {u"  Acme ", u"Stick   Pro", u""};
  FakeUsb Nameless;  // no strings at all: the kind decides
  // Sd and Emmc report the same interface GUID, so the SD or eMMC node of the path has to tell
  // them apart.
  FakeDiskInfo Sd(gEfiDiskInfoSdMmcInterfaceGuid), Emmc(gEfiDiskInfoSdMmcInterfaceGuid), ShortAta(gEfiDiskInfoIdeInterfaceGuid),
      ShortScsi(gEfiDiskInfoScsiInterfaceGuid), Usb(gEfiDiskInfoUsbInterfaceGuid);
  Bytes FullIdentify = AtaIdentify("QEMU HARDDISK", "QM00005");
  // One byte short of a full 512-byte identify sector. The model and serial number are still
  // inside, so "UEFI Hard Drive" in the table shows that they were not used.
  ShortAta.Identify = Bytes(FullIdentify.begin(), FullIdentify.begin() + 511);
  // Any name taken from this data would appear as a run of A's, so "UEFI SCSI Device" shows that
  // none was.
  ShortScsi.Inquiry = Bytes(95, 'A');
  FakeNvme Nvme("Vendor NVMe Model", "SERIAL42");
  FakeBlockIo Removable(true), Fixed(false);
  FakeFileSystem Fs;
  // Net serves three network cases with the same protocol, which leaves the path to decide between
  // PXE and HTTP, the IP version and the VLAN.
  FakeLoadFile Net, Loader;

  struct Case {
    std::u16string Path;
    // Raw pointers to the fakes above; a case owns nothing.
    std::vector<std::pair<const EFI_GUID *, VOID *>> Protocols;
    std::u16string Expected;
  };
  // The NVMe case below installs no protocol on its own path, so its model and serial number must
  // come from this parent controller. It therefore has to exist before the loop and stay alive
  // through it.
  auto NvmeController = AddDevice(P(u"PciRoot(0x0)/Pci(0x4,0x0)"), {{&gEfiNvmExpressPassThruProtocolGuid, &Nvme}});
  // Similar rows differ in the one thing under test. A removable disk is "Removable Disk" under a
  // controller node but "DVD/CDROM" under ATA, and a fixed SATA disk becomes "Misc Device" once
  // its path ends in a partition node. The 1 closing the NVMe text matches the namespace number in
  // its path.
  std::vector<Case> Cases = {
      {u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)", {{&gEfiUsbIoProtocolGuid, &Stick.Io}}, u"UEFI Acme Stick Pro "},
      {u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x2,0x0)", {{&gEfiUsbIoProtocolGuid, &Nameless.Io}}, u"UEFI USB Device"},
      {u"PciRoot(0x0)/Pci(0x6,0x0)/SD(0x0)", {{&gEfiDiskInfoProtocolGuid, &Sd.Info}}, u"UEFI SD Device"},
      {u"PciRoot(0x0)/Pci(0x6,0x1)/eMMC(0x0)", {{&gEfiDiskInfoProtocolGuid, &Emmc.Info}}, u"UEFI eMMC Device"},
      // Identify or inquiry data shorter than the fields read: the kind decides.
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)",
       {{&gEfiDiskInfoProtocolGuid, &ShortAta.Info}, {&gEfiBlockIoProtocolGuid, &Fixed.Io}}, u"UEFI Hard Drive"},
      {u"PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x1,0x0)", {{&gEfiDiskInfoProtocolGuid, &ShortScsi.Info}},
       u"UEFI SCSI Device"},
      {u"PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x2,0x0)", {{&gEfiDiskInfoProtocolGuid, &Usb.Info}}, u"UEFI SCSI Device"},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)", {{&gEfiLoadFileProtocolGuid, &Net.LoadFile}},
       u"UEFI PXEv4 (MAC:525400123456)"},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/Vlan(20)/IPv6(::)/Uri()",
       {{&gEfiLoadFileProtocolGuid, &Net.LoadFile}}, u"UEFI HTTPv6 (MAC:525400123456 VLAN20)"},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)",
       {{&gEfiLoadFileProtocolGuid, &Net.LoadFile}}, u"UEFI PXEv4 (MAC:525400123456)"},
      {u"VenHw(11111111-2222-3333-4444-555555555555)/\\boot\\loader.efi",
       {{&gEfiLoadFileProtocolGuid, &Loader.LoadFile}}, u"UEFI \\boot\\loader.efi"},
      {u"PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)", {}, u"UEFI Vendor NVMe Model SERIAL42 1"},
      {u"PciRoot(0x0)/Floppy(0x0)", {}, u"UEFI Floppy"},
      {u"PciRoot(0x0)/Pci(0x7,0x0)/Ctrl(0x0)", {}, u"UEFI Misc Device"},
      {u"PciRoot(0x0)/Pci(0x7,0x0)/Ctrl(0x1)", {{&gEfiBlockIoProtocolGuid, &Removable.Io}}, u"UEFI Removable Disk"},
      {u"PciRoot(0x0)/Pci(0x7,0x0)/Ctrl(0x2)", {{&gEfiBlockIoProtocolGuid, &Fixed.Io}}, u"UEFI Hard Drive"},
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)", {{&gEfiBlockIoProtocolGuid, &Removable.Io}},
       u"UEFI DVD/CDROM"},
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/Unit(0x0)", {{&gEfiBlockIoProtocolGuid, &Fixed.Io}},
       u"UEFI Hard Drive"},
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)/HD(1,MBR,0x1234,0x800,0x1000)",
       {{&gEfiBlockIoProtocolGuid, &Fixed.Io}}, u"UEFI Misc Device"},
      {u"VenHw(22222222-2222-3333-4444-555555555555)", {{&gEfiSimpleFileSystemProtocolGuid, &Fs.Fs}},
       u"UEFI Non-Block Boot Device"},
  };
  // Keeps the devices of earlier rows installed while later ones are described, so the paths in
  // the table must differ.
  std::vector<std::unique_ptr<Device>> Devices;
  for (const Case &C : Cases) {
    Devices.push_back(AddDevice(P(C.Path), C.Protocols));
    EXPECT_EQ(Narrow(Describe(Devices.back()->Handle)), Narrow(C.Expected)) << Narrow(C.Path);
  }
  // UEFI counts this timeout in units of 100 ns, so 50000000 is 5 seconds.
  EXPECT_EQ(Nvme.Timeout, 50000000u);
  // Model and serial number belong to the controller, so the identify command names no namespace.
  EXPECT_EQ(Nvme.Last.Nsid, 0u);
}

// The testbed's drives on the Q35-like machine: AHCI ports that name their drives through ATA
// identify data, a removable drive and a fixed one without names, and a SCSI target past the
// ports answering inquiry.
class BmDriveDescriptionTest : public BmMachineTest {
 protected:
  void Configure(testbed::MachineConfig &Config) override {
    Config.HostBridgeDeviceId = 0x29C0;
    // The process ID keeps test processes running at the same time out of each other's folder.
    Volume = fs::path(testing::TempDir()) / ("bm-drives-" + std::to_string(getpid()));
    fs::create_directories(Volume);
    // The order of these calls decides where a drive lands: the first three appear on SATA ports
    // 0, 1 and 2 in the test below.
    auto Add = [&](bool Removable, const std::string &Model, const std::string &Serial) {
      testbed::FileSystemConfig Fs;
      Fs.HostDirectory = Volume.string();
      Fs.Removable = Removable;
      Fs.Model = Model;
      Fs.Serial = Serial;
      Config.FileSystems.push_back(Fs);
    };
    Add(false, "QEMU HARDDISK", "QM00005");
    Add(true, "", "");
    Add(false, "", "");
    // Fills ports 3 to 5. With six drives on the ports, the seventh, added next, becomes the SCSI
    // target.
    for (int Port = 3; Port < 6; Port++) Add(false, "", "");
    // An inquiry vendor field has eight characters, so "QEMU" is padded with four blanks before
    // the product name. The description collapses them to "QEMU QEMU CD-ROM ".
    Add(true, "QEMU    QEMU CD-ROM", "");
  }
  void TearDown() override {
    // The machine goes first, since its drives are backed by the folder removed next.
    BmMachineTest::TearDown();
    fs::remove_all(Volume);
  }
  fs::path Volume;
};

TEST_F(BmDriveDescriptionTest, DrivesAreDescribedByTheirDiskInformationElseByTheirKind) {
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0)", u"UEFI QEMU HARDDISK QM00005 "},
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0x0,0x0)", u"UEFI DVD/CDROM"},
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0x0,0x0)", u"UEFI Hard Drive"},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x0,0x0)", u"UEFI QEMU QEMU CD-ROM "},
  };
  for (const auto &[Path, Expected] : Cases) {
    Bytes Wanted = P(Path);
    // Points into Wanted, which must outlive it; LocateDevicePath moves it on to the part of the
    // path it could not match.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Dp(Wanted);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Handle), EFI_SUCCESS) << Narrow(Path);
    // LocateDevicePath also succeeds on a parent of the wanted device. Only an end node here
    // proves that the handle is the drive itself.
    ASSERT_TRUE(IsDevicePathEnd(Remaining)) << Narrow(Path);
    EXPECT_EQ(Narrow(Describe(Handle)), Narrow(Expected)) << Narrow(Path);
  }
}

CHAR16 *EFIAPI RenameFixed(EFI_HANDLE Handle, CONST CHAR16 *Default) {
  // 12 bytes are the five characters of "Drive" and the terminator, two bytes each. Null leaves
  // the default description in place, as the removable disk shows.
  return StrCompare(Default, u"UEFI Hard Drive") == 0 ? static_cast<CHAR16 *>(AllocateCopyPool(12, u"Drive")) : nullptr;
}

TEST_F(BmEnumerateTest, PlatformHandlersMayReplaceTheDescription) {
  FakeBlockIo Fixed(false), Removable(true);
  auto A = AddDevice(P(u"PciRoot(0x0)/Pci(0x7,0x0)/Ctrl(0x2)"), {{&gEfiBlockIoProtocolGuid, &Fixed.Io}});
  auto B = AddDevice(P(u"PciRoot(0x0)/Pci(0x7,0x0)/Ctrl(0x3)"), {{&gEfiBlockIoProtocolGuid, &Removable.Io}});
  ASSERT_EQ(EfiBootManagerRegisterBootDescriptionHandler(RenameFixed), EFI_SUCCESS);
  // The same function cannot be registered twice, so the list holds one entry for it.
  EXPECT_EQ(EfiBootManagerRegisterBootDescriptionHandler(RenameFixed), EFI_ALREADY_STARTED);
  EXPECT_EQ(Narrow(Describe(A->Handle)), "Drive");
  EXPECT_EQ(Narrow(Describe(B->Handle)), "UEFI Removable Disk");
  // The handler list is global to the library, so an entry left behind would go on renaming fixed
  // disks in later tests.
  while (!IsListEmpty(&mBmBootDescriptionHandlers)) {
    LIST_ENTRY *Link = GetFirstNode(&mBmBootDescriptionHandlers);
    // Unlinked before it is freed, because removal reads the entry's own links to join its
    // neighbours.
    RemoveListEntry(Link);
    // The list holds the Link member, so the start of the enclosing entry is worked out first;
    // that is the address to free.
    FreePoolBuffer(BASE_CR(Link, BM_BOOT_DESCRIPTION_ENTRY, Link));
  }
}

TEST_F(BmEnumerateTest, EqualDescriptionsGetACounter) {
  // The first of each name stays as it is and later ones count from 2: the x at index 2 becomes "x
  // 2", the one at index 3 "x 3", and the y at index 4 "y 2".
  std::vector<std::u16string> In = {u"x", u"y", u"x", u"x", u"y", u"z"};
  std::vector<BOOT_MANAGER_LOAD_OPTION> Options(In.size());
  // All options share one path, so their descriptions alone decide which get a counter.
  Bytes Path = P(u"PciRoot(0x0)");
  for (size_t I = 0; I < In.size(); I++) {
    ASSERT_EQ(EfiBootManagerInitLoadOption(&Options[I], LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1,
                                           In[I].c_str(), Dp(Path), nullptr, 0),
              EFI_SUCCESS);
  }
  BmMakeDescriptionsUnique(Options.size(), Options.data());
  std::vector<std::string> Out;
  for (auto &O : Options) Out.push_back(Narrow(O.Description));
  EXPECT_EQ(Out, (std::vector<std::string>{"x", "y", "x 2", "x 3", "y 2", "z"}));
  for (auto &O : Options) EfiBootManagerFreeLoadOption(&O);
}

TEST_F(BmEnumerateTest, BlanksCollapse) {
  // A leading run vanishes while any later run shrinks to one blank, so three blanks alone give an
  // empty text but "a  " keeps one.
  for (auto [In, Out] : std::vector<std::pair<std::u16string, std::u16string>>{
           {u"  a  b ", u"a b "}, {u"", u""}, {u"   ", u""}, {u"ab", u"ab"}, {u"a  ", u"a "}}) {
    // The collapse edits the text in place, so it works on a copy with a writable buffer.
    std::u16string S = In;
    BmCollapseSpaces(S.data());
    // S keeps its old length after the edit; building from c_str() stops at the new terminator.
    EXPECT_EQ(Narrow(std::u16string(S.c_str())), Narrow(Out));
  }
}

// A firmware volume handle whose file node names the boot-manager menu.
struct MenuVolume {
  std::unique_ptr<Device> Volume;
  std::unique_ptr<Device> Menu;
  // Just its address is used, as the interface pointer that makes the handle a firmware volume;
  // nothing may call through it.
  int Fv2 = 0;
  FakeLoadFile Load;
  MenuVolume() {
    Volume = AddDevice(P(u"Fv(11111111-1111-1111-1111-111111111111)"), {{&gEfiFirmwareVolume2ProtocolGuid, &Fv2}});
    // The path is the volume's own plus a file node, and it is that node which marks the handle as
    // the menu.
    Menu = AddDevice(P(u"Fv(11111111-1111-1111-1111-111111111111)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)"),
                     {{&gEfiLoadFileProtocolGuid, &Load.LoadFile}});
  }
};

// The testbed's volumes on the i440FX-like machine: a fixed disk, a removable one, a second fixed
// one, a file system without a disk, and a network boot provider.
class BmEnumerateVolumesTest : public BmMachineTest {
 protected:
  void Configure(testbed::MachineConfig &Config) override {
    std::string Dir = VolumeFolder("enumerate");
    // The positions are the indexes Disk() takes: 0 is fixed, 1 removable, 2 fixed. Entry 3 has no
    // disk, so Disk() is not for it.
    Config.FileSystems = {Volume(Dir), Volume(Dir, true), Volume(Dir), Volume(Dir, false, true)};
    // The first comes out as "PXEv4", the second as "HTTPv6" with VLAN 20.
    Config.NetworkBoots = {NetworkBoot("525400123456", 0, false), NetworkBoot("525400123457", 6, true, "", 20)};
  }
  // The whole disk of the Index-th volume.
  EFI_HANDLE Disk(size_t Index) { return DiskOf(FileSystems()[Index]); }
};

TEST_F(BmEnumerateVolumesTest, TheEnumerationListsWholeDisksThenFileSystemsThenLoadFiles) {
  // Adds a load file handle that the enumeration must leave out of its list.
  MenuVolume Menu;
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = BmEnumerateBootOptions(&Count);
  std::vector<std::string> Seen;
  for (UINTN I = 0; I < Count; I++) {
    // Enumerated options have no number yet; they get one when a refresh stores them.
    EXPECT_EQ(Options[I].OptionNumber, UINTN(LOAD_OPTION_NUMBER_UNASSIGNED));
    EXPECT_EQ(Options[I].Attributes, UINT32(LOAD_OPTION_ACTIVE));
    EXPECT_EQ(Options[I].OptionalDataSize, 0u);
    Seen.push_back(Narrow(Options[I].Description) + " = " + Narrow(Text(BytesOf(Options[I].FilePath))));
  }
  EfiBootManagerFreeLoadOptions(Options, Count);
  // The removable disk leads although it is volume 1, followed by the fixed volumes 0 and 2, the
  // file system without a disk and the network providers. The second fixed disk has the same text
  // as the first, so it gets a counter.
  EXPECT_EQ(Seen, (std::vector<std::string>{
                      "UEFI DVD/CDROM = PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)",
                      "UEFI Hard Drive = PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)",
                      "UEFI Hard Drive 2 = PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)",
                      "UEFI Non-Block Boot Device = VenHw(5A1B2C3D-7E4F-4A60-9B1C-2D3E4F5A6B7C,00)",
                      "UEFI PXEv4 (MAC:525400123456) = PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400123456,0x1)",
                      "UEFI HTTPv6 (MAC:525400123457 VLAN20) = "
                      "PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400123457,0x1)/Vlan(20)/IPv6(0000:0000:0000:0000:0000:0000:"
                      "0000:0000,0x0,Static,0000:0000:0000:0000:0000:0000:0000:0000,0x0,0000:0000:0000:0000:0000:0000:"
                      "0000:0000)/Uri()",
                  }))
      << "partitions and the boot-manager menu are left out";
  Bytes MenuPath = Menu.Menu->Path;
  EXPECT_TRUE(BmIsBootManagerMenuPath(Dp(MenuPath)));
  // Differs from the menu's file name in the last digit alone, so a comparison of part of the GUID
  // would fail here.
  Bytes Elsewhere = P(u"Fv(11111111-1111-1111-1111-111111111111)/FvFile(462CAA21-7614-4503-836E-8AB6F4662332)");
  EXPECT_FALSE(BmIsBootManagerMenuPath(Dp(Elsewhere)));
}

std::vector<std::string> BootOptions() {
  std::vector<std::string> Out;
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeBoot);
  for (UINTN I = 0; I < Count; I++) {
    char Number[8];
    snprintf(Number, sizeof(Number), "%04X", unsigned(Options[I].OptionNumber));
    // The mark tells options the refresh may delete from those it has to keep, so the expected
    // lists check both.
    Out.push_back(std::string(Number) + " " + Narrow(Options[I].Description) +
                  (BmIsAutoCreatedOption(&Options[I]) ? " (auto)" : ""));
  }
  EfiBootManagerFreeLoadOptions(Options, Count);
  return Out;
}

TEST_F(BmEnumerateVolumesTest, RefreshKeepsBootOrderInStepWithTheDevices) {
  // Only the first two disks are there at first.
  EFI_HANDLE Stick = Disk(1), Third = Disk(2);
  // The interface pointers are kept because removing the protocol needs them, and so does putting
  // the same one back later.
  auto *StickIo = Get<EFI_BLOCK_IO_PROTOCOL>(Stick, gEfiBlockIoProtocolGuid);
  auto *ThirdIo = Get<EFI_BLOCK_IO_PROTOCOL>(Third, gEfiBlockIoProtocolGuid);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Third, &gEfiBlockIoProtocolGuid, ThirdIo), EFI_SUCCESS);
  // An option someone made for a device that is gone, at number 0.
  BOOT_MANAGER_LOAD_OPTION Manual;
  Bytes Gone = P(u"PciRoot(0x0)/Pci(0x9,0x0)/Sata(0x0,0xFFFF,0x0)");
  ASSERT_EQ(EfiBootManagerInitLoadOption(&Manual, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1, u"Mine",
                                         Dp(Gone), nullptr, 0),
            EFI_SUCCESS);
  // A position of MAX_UINTN lies past any list and so appends to "BootOrder".
  ASSERT_EQ(EfiBootManagerAddLoadOptionVariable(&Manual, MAX_UINTN), EFI_SUCCESS);
  EfiBootManagerFreeLoadOption(&Manual);

  EfiBootManagerRefreshAllBootOptions();
  // "Mine" stays although its device is absent, since it was not auto-created. The third disk has
  // no block I/O yet, so one hard drive is listed and carries no counter.
  std::vector<std::string> First = {"0000 Mine", "0001 UEFI DVD/CDROM (auto)", "0002 UEFI Hard Drive (auto)",
                                    "0003 UEFI Non-Block Boot Device (auto)",
                                    "0004 UEFI PXEv4 (MAC:525400123456) (auto)",
                                    "0005 UEFI HTTPv6 (MAC:525400123457 VLAN20) (auto)"};
  EXPECT_EQ(BootOptions(), First);
  // Raw bytes are compared as well as the list, which would also catch a change in data that
  // BootOptions does not print.
  Bytes Order = Variable(u"BootOrder"), Boot1 = Variable(u"Boot0001");
  EfiBootManagerRefreshAllBootOptions();
  EXPECT_EQ(BootOptions(), First) << "idempotent";
  EXPECT_EQ(Variable(u"BootOrder"), Order);
  EXPECT_EQ(Variable(u"Boot0001"), Boot1);

  // The stick goes, the third disk comes: its option takes the free number 1, at the end.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Stick, &gEfiBlockIoProtocolGuid, StickIo), EFI_SUCCESS);
  // Third already holds a handle, so the protocol goes back onto it and no new handle is made.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Third, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, ThirdIo), EFI_SUCCESS);
  EfiBootManagerRefreshAllBootOptions();
  // The stick's option 0001 was deleted, which freed the number for the third disk. The disk that
  // stayed keeps 0002 and its place, so the new one is called "UEFI Hard Drive 2" and comes last.
  EXPECT_EQ(BootOptions(), (std::vector<std::string>{"0000 Mine", "0002 UEFI Hard Drive (auto)",
                                                    "0003 UEFI Non-Block Boot Device (auto)",
                                                    "0004 UEFI PXEv4 (MAC:525400123456) (auto)",
                                                    "0005 UEFI HTTPv6 (MAC:525400123457 VLAN20) (auto)",
                                                    "0001 UEFI Hard Drive 2 (auto)"}));
  // Restores the disk's block I/O, so teardown meets the protocols the testbed set up.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Stick, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, StickIo), EFI_SUCCESS);
}

// SetVariable that refuses to delete one variable (a write-protected store, say).
std::u16string gUndeletable;
EFI_SET_VARIABLE gRealSetVariable;
EFI_STATUS EFIAPI RefuseOneDelete(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  // A size of 0 is how SetVariable is asked to delete. Writes with data to the same name still go
  // through, as do deletes of other variables.
  if (Size == 0 && gUndeletable == Name) return EFI_WRITE_PROTECTED;
  return gRealSetVariable(Name, Guid, Attributes, Size, Data);
}

TEST_F(BmEnumerateVolumesTest, AStaleOptionThatCannotBeDeletedIsLoggedAndTheRefreshGoesOn) {
  EFI_HANDLE Stick = Disk(1), Third = Disk(2);
  auto *StickIo = Get<EFI_BLOCK_IO_PROTOCOL>(Stick, gEfiBlockIoProtocolGuid);
  auto *ThirdIo = Get<EFI_BLOCK_IO_PROTOCOL>(Third, gEfiBlockIoProtocolGuid);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Third, &gEfiBlockIoProtocolGuid, ThirdIo), EFI_SUCCESS);
  EfiBootManagerRefreshAllBootOptions();
  // The rest of the test relies on the stick holding number 0, so this stops it early if the
  // numbering differs. No option was added by hand here, which is why the stick gets 0000 and not
  // 0001.
  ASSERT_EQ(BootOptions().front(), "0000 UEFI DVD/CDROM (auto)");

  // The stick goes and the third disk comes, but the stick's Boot0000 cannot be deleted.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Stick, &gEfiBlockIoProtocolGuid, StickIo), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Third, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, ThirdIo), EFI_SUCCESS);
  gUndeletable = u"Boot0000";
  // Saved before the replacement, since RefuseOneDelete forwards to it and would otherwise call
  // itself.
  gRealSetVariable = gRT->SetVariable;
  gRT->SetVariable = RefuseOneDelete;
  // Cleared so that the searches below see just what the coming refresh writes.
  testbed::devices::ClearDebugPortText();
  EfiBootManagerRefreshAllBootOptions();
  // Put back before the checks, so that a failing one cannot leave the refusal in place.
  gRT->SetVariable = gRealSetVariable;
  const std::string &Log = testbed::devices::DebugPortText();
  EXPECT_NE(Log.find("[Bds] Failed to delete stale Boot0000 - Write Protected"), std::string::npos) << Log;
  // A refused delete is an expected outcome and must not end in an assertion.
  EXPECT_EQ(Log.find("ASSERT"), std::string::npos) << Log;
  // It has left "BootOrder"; the new disk's option is added after the others, under a number of
  // its own (the undeleted variable's is not free).
  EXPECT_EQ(BootOptions(), (std::vector<std::string>{"0001 UEFI Hard Drive (auto)",
                                                    "0002 UEFI Non-Block Boot Device (auto)",
                                                    "0003 UEFI PXEv4 (MAC:525400123456) (auto)",
                                                    "0004 UEFI HTTPv6 (MAC:525400123457 VLAN20) (auto)",
                                                    "0005 UEFI Hard Drive 2 (auto)"}));
  Bytes Left;
  // The variable outlives its entry in "BootOrder", so number 0 stays taken. With 1 to 4 in use as
  // well, the new disk gets 0005, where the test before this one could reuse the freed 0001.
  EXPECT_TRUE(GetVariable(u"Boot0000", Left));
  ASSERT_EQ(gBS->InstallProtocolInterface(&Stick, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, StickIo), EFI_SUCCESS);
}

}  // namespace
