// The expansion of load-option paths, branch by branch with each candidate's successor: a whole
// medium (a new medium noticed), hard-drive short forms and the "HDDP" cache (its order, its cap
// of twelve, a corrupt value deleted), file short forms in their three passes and URIs and
// network paths through load-file devices, on the testbed's volumes and network boot providers;
// USB class and WWID short forms, memory-mapped firmware-volume files; RAM disks found behind a
// download, removed with their pages, and pages freed when no RAM disk came (devices of the
// test's own).
#include "BmDevices.h"
#include "BmMachine.h"

#include <Protocol/FirmwareVolume2.h>
#include <Protocol/RamDisk.h>

#include <fstream>

namespace {

using namespace bmmachine;

class BmFullPathTest : public BmMachineTest {};

// Every expansion of Path in order (each one fed back to get the next).
std::vector<std::string> Expansions(const Bytes &Path) {
  std::vector<std::string> Out;
  EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
  for (int Guard = 0; Guard < 20; Guard++) {
    EFI_DEVICE_PATH_PROTOCOL *Next = BmExpandToFullPath(Dp(Path), Previous);
    if (Previous != nullptr) FreePoolBuffer(Previous);
    if (Next == nullptr) break;
    Out.push_back(Narrow(Text(BytesOf(Next))));
    Previous = Next;
  }
  return Out;
}

using Strings = std::vector<std::string>;
const EFI_GUID kHddpGuid = HARD_DRIVE_PATH_CACHE_GUID;

// The testbed's volumes: two fixed disks of one MBR signature, a removable one, a file system
// without a disk; two network boot providers giving a small file.
class BmVolumePathTest : public BmMachineTest {
 protected:
  void Configure(testbed::MachineConfig &Config) override {
    std::string Dir = VolumeFolder("paths");
    std::ofstream(Dir + "/boot.efi") << std::string(100, 'M');
    for (int I = 0; I < 2; I++) {
      Config.FileSystems.push_back(Volume(Dir));
      Config.FileSystems.back().Signature = 0xABCD;
    }
    Config.FileSystems.push_back(Volume(Dir, true));
    Config.FileSystems.push_back(Volume(Dir, false, true));
    Config.NetworkBoots = {NetworkBoot("525400123456", 4, true, Dir + "/boot.efi"),
                           NetworkBoot("525400654321", 4, true, Dir + "/boot.efi")};
  }
  void SetUp() override {
    BmMachineTest::SetUp();
    std::vector<EFI_HANDLE> Volumes = FileSystems();
    ASSERT_EQ(Volumes.size(), 4u);
    First = Volumes[0], Second = Volumes[1], Stick = Volumes[2], Bare = Volumes[3];
  }
  EFI_HANDLE First, Second, Stick, Bare;
  std::string Named(EFI_HANDLE Handle, const std::string &File = "") { return Narrow(Text(PathOf(Handle))) + File; }
};

TEST_F(BmVolumePathTest, AWholeMediumGivesTheDefaultBootFileOfTheFileSystemOnIt) {
  EFI_HANDLE Disk = DiskOf(Stick);
  ASSERT_NE(Disk, nullptr);
  auto *BlockIo = Get<EFI_BLOCK_IO_PROTOCOL>(Disk, gEfiBlockIoProtocolGuid);
  UINT32 MediaId = BlockIo->Media->MediaId;
  ASSERT_EQ(testbed::ChangeMedium(BlockIo), EFI_SUCCESS);
  const std::string Boot = "/\\EFI\\BOOT\\BOOTX64.EFI";
  EXPECT_EQ(Expansions(PathOf(Disk)), (Strings{Named(Stick, Boot)})) << "the other disks' file systems are not on it";
  EXPECT_EQ(BlockIo->Media->MediaId, MediaId + 1) << "block 0 read: the new medium noticed";
  EXPECT_EQ(Expansions(PathOf(Stick)), (Strings{Named(Stick, Boot)}));
  // A file on a known file system is itself.
  Bytes File = P(Text(PathOf(Stick)) + u"/\\x.efi");
  EXPECT_EQ(Expansions(File), (Strings{Narrow(Text(File))}));
  EXPECT_EQ(BmExpandToFullPath(nullptr, nullptr), nullptr);
}

TEST_F(BmVolumePathTest, HardDriveShortFormsGoThroughThePartitionCache) {
  // The first disk's file system is not there yet.
  auto *Fs = Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(First, gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(gBS->UninstallProtocolInterface(First, &gEfiSimpleFileSystemProtocolGuid, Fs), EFI_SUCCESS);
  auto GiveFs = [&](EFI_HANDLE Handle) {
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE, Fs),
              EFI_SUCCESS);
  };
  auto TakeFs = [&](EFI_HANDLE Handle) {
    ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &gEfiSimpleFileSystemProtocolGuid, Fs), EFI_SUCCESS);
  };
  auto *SecondFs = Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Second, gEfiSimpleFileSystemProtocolGuid);
  // Start and size are not compared: both partitions match; the second holds a file system.
  Bytes Short = P(u"HD(1,MBR,0xABCD,0x900,0x1000)/\\EFI\\os.efi");
  const std::string File = "/\\EFI\\os.efi";
  EXPECT_EQ(Expansions(Short), (Strings{Named(Second, File)}));
  UINT32 Attributes = 0;
  Bytes Cache;
  ASSERT_TRUE(GetVariable(u"HDDP", Cache, &kHddpGuid, &Attributes));
  EXPECT_EQ(Attributes, 3u);
  EXPECT_EQ(Cache, PathOf(Second));

  // The first partition gets a file system: the cached one still answers first.
  GiveFs(First);
  EXPECT_EQ(Expansions(Short), (Strings{Named(Second, File)}));
  // The cached one loses it: the scan finds the first, which goes to the front.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Second, &gEfiSimpleFileSystemProtocolGuid, SecondFs), EFI_SUCCESS);
  EXPECT_EQ(Expansions(Short), (Strings{Named(First, File)}));
  EXPECT_EQ(Variable(u"HDDP", &kHddpGuid), Multi({PathOf(First), PathOf(Second)}));
  // Both good again: a hit on the second instance moves it to the front.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Second, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE, SecondFs),
            EFI_SUCCESS);
  TakeFs(First);
  EXPECT_EQ(Expansions(Short), (Strings{Named(Second, File)}));
  EXPECT_EQ(Variable(u"HDDP", &kHddpGuid), Multi({PathOf(Second), PathOf(First)}));

  // A corrupt cache is deleted and rebuilt by the scan.
  SetGlobal(u"HDDP", Bytes{1, 2, 3, 4, 5}, 3, &kHddpGuid);
  EXPECT_EQ(Expansions(Short), (Strings{Named(Second, File)}));
  EXPECT_EQ(Variable(u"HDDP", &kHddpGuid), PathOf(Second));
  // No partition matches a different signature.
  Bytes Other = P(u"HD(1,MBR,0xABCE,0x800,0x1000)/\\EFI\\os.efi");
  EXPECT_TRUE(Expansions(Other).empty());
  GiveFs(First);
}

TEST_F(BmFullPathTest, ThePartitionCacheKeepsTheTwelveNewest) {
  std::vector<Bytes> Paths;
  for (int I = 0; I < 14; I++) Paths.push_back(P(u"PciRoot(0x0)/Pci(0x1,0x1)/Sata(" + std::u16string(1, u'0' + (I % 10)) +
                                                   u",0x0," + std::u16string(1, u'0' + I / 10) + u")"));
  Bytes Cache;
  for (int I = 0; I < 14; I++) {
    Bytes Next = Take(BmCachePartitionPath(Cache.empty() ? nullptr : Dp(Cache), Dp(Paths[I])));
    Cache = Next;
  }
  std::vector<Bytes> Newest(Paths.rbegin(), Paths.rbegin() + 12);
  EXPECT_EQ(Cache, Multi(Newest));
  // One already there moves to the front, once.
  Cache = Take(BmCachePartitionPath(Dp(Cache), Dp(Paths[5])));
  Newest.erase(Newest.begin() + 8);
  Newest.insert(Newest.begin(), Paths[5]);
  EXPECT_EQ(Cache, Multi(Newest));
}

TEST_F(BmVolumePathTest, FileShortFormsTryRemovableThenFixedThenBareFileSystems) {
  Bytes Short = P(u"\\EFI\\x.efi");
  const std::string File = "/\\EFI\\x.efi";
  EXPECT_EQ(Expansions(Short), (Strings{Named(Stick, File), Named(First, File), Named(Second, File), Named(Bare, File)}));
}

TEST_F(BmVolumePathTest, UrisAndNetworkPathsGoToLoadFileDevices) {
  EFI_HANDLE A = HandleAt(P(u"PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)/Uri()"));
  EFI_HANDLE B = HandleAt(P(u"PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400654321,0x1)/IPv4(0.0.0.0)/Uri()"));
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  Bytes Uri = P(u"Uri(http://192.168.1.1/boot.efi)");
  EXPECT_EQ(Expansions(Uri), (Strings{Named(A), Named(B)}));
  ASSERT_FALSE(testbed::NetworkBootRequests(0).empty());
  EXPECT_EQ(testbed::NetworkBootRequests(0).back(), Uri) << "the whole URI path handed over";

  // A network path whose IP and URI nodes differ still finds its device; anything else does not.
  Bytes Other = P(u"PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400654321,0x1)/IPv4(10.0.0.5)/Uri(http://x/y)");
  EXPECT_EQ(Expansions(Other), (Strings{Named(B)}));
  EXPECT_EQ(testbed::NetworkBootRequests(1).back(), Other);
  Bytes Mac = P(u"PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400654322,0x1)/IPv4(10.0.0.5)/Uri()");
  EXPECT_TRUE(Expansions(Mac).empty());
  // The device's own path: the load-file device gets the empty remaining path.
  EXPECT_EQ(Expansions(PathOf(A)), (Strings{Named(A)}));
  EXPECT_EQ(testbed::NetworkBootRequests(0).back(), (Bytes{0x7F, 0xFF, 4, 0}));
}

TEST_F(BmFullPathTest, UsbShortFormsMatchDevicesBelowTheirParent) {
  FakeUsb Stick, Keyboard, Serial;
  Stick.Device.IdVendor = 0x46F4;
  Stick.Device.IdProduct = 0x0001;
  Stick.Interface.InterfaceClass = 8;  // mass storage, told by the interface (device class 0)
  Stick.Interface.InterfaceSubClass = 6;
  Stick.Interface.InterfaceProtocol = 0x50;
  Keyboard.Device.DeviceClass = 3;
  Keyboard.Device.DeviceSubClass = 1;
  Keyboard.Device.DeviceProtocol = 1;
  Serial = Stick;
  Serial.Device.StrSerialNumber = 1;
  Serial.Strings = {u"XY-0001234"};
  Serial.Interface.InterfaceNumber = 0;
  FakeFileSystem Fs;
  auto S = AddDevice(P(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)"),
                     {{&gEfiUsbIoProtocolGuid, &Stick.Io}, {&gEfiSimpleFileSystemProtocolGuid, &Fs.Fs}});
  auto K = AddDevice(P(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x2,0x0)"), {{&gEfiUsbIoProtocolGuid, &Keyboard.Io}});
  auto W = AddDevice(P(u"PciRoot(0x0)/Pci(0x1E,0x0)/USB(0x1,0x0)"),
                     {{&gEfiUsbIoProtocolGuid, &Serial.Io}, {&gEfiSimpleFileSystemProtocolGuid, &Fs.Fs}});
  const std::string Boot = "/\\EFI\\BOOT\\BOOTX64.EFI";
  Bytes Any = P(u"UsbClass(0xFFFF,0xFFFF,0xFF,0xFF,0xFF)");
  EXPECT_EQ(Expansions(Any), (Strings{Narrow(Text(S->Path)) + Boot, Narrow(Text(W->Path)) + Boot}))
      << "the keyboard has no file system";
  Bytes Storage = P(u"UsbClass(0x46F4,0x0001,0x8,0x6,0x50)");
  EXPECT_EQ(Expansions(Storage), (Strings{Narrow(Text(S->Path)) + Boot, Narrow(Text(W->Path)) + Boot}));
  Bytes Below = P(u"PciRoot(0x0)/Pci(0x1E,0x0)/UsbClass(0xFFFF,0xFFFF,0xFF,0xFF,0xFF)");
  EXPECT_EQ(Expansions(Below), (Strings{Narrow(Text(W->Path)) + Boot}));
  Bytes Kbd = P(u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)");
  EXPECT_TRUE(Expansions(Kbd).empty());

  // WWID: vendor, product, interface and the serial number's end.
  Bytes Wwid = P(u"UsbWwid(0x46F4,0x1,0x0,\"0001234\")");
  EXPECT_EQ(Expansions(Wwid), (Strings{Narrow(Text(W->Path)) + Boot}));
  Bytes Longer = P(u"UsbWwid(0x46F4,0x1,0x0,\"ABXY-0001234\")");
  EXPECT_TRUE(Expansions(Longer).empty()) << "a serial longer than the device's";
  Bytes Wrong = P(u"UsbWwid(0x46F4,0x1,0x0,\"0001235\")");
  EXPECT_TRUE(Expansions(Wrong).empty());

  // Nodes too short for their fields match nothing.
  Bytes ShortClass = Any;
  ShortClass[2] = 10;
  ShortClass.erase(ShortClass.begin() + 10);
  EXPECT_FALSE(BmMatchUsbClass(&Stick.Io, Dp(ShortClass)));
  Bytes ShortWwid = P(u"UsbWwid(0x46F4,0x1,0x0,\"\")");
  EXPECT_TRUE(BmMatchUsbWwid(&Serial.Io, Dp(ShortWwid))) << "an empty serial is the end of any";
  ShortWwid[2] = 8;
  ShortWwid.erase(ShortWwid.begin() + 8, ShortWwid.begin() + 10);
  EXPECT_FALSE(BmMatchUsbWwid(&Serial.Io, Dp(ShortWwid)));
}

// A firmware volume that holds the files named.
struct FakeVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Fv = {};
  std::vector<EFI_GUID> Files;
  static EFI_STATUS EFIAPI ReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *Name, VOID **Buffer,
                                    UINTN *Size, EFI_FV_FILETYPE *Type, EFI_FV_FILE_ATTRIBUTES *Attributes,
                                    UINT32 *Authentication) {
    auto *Self = reinterpret_cast<const FakeVolume *>(This);
    for (const EFI_GUID &G : Self->Files)
      if (std::memcmp(&G, Name, sizeof(G)) == 0) {
        *Size = 10;
        return EFI_SUCCESS;
      }
    return EFI_NOT_FOUND;
  }
  FakeVolume() { Fv.ReadFile = ReadFile; }
};

TEST_F(BmFullPathTest, MemoryMappedVolumeFilesAreFoundOnTheVolumeThatHoldsThem) {
  const EFI_GUID Shell = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
  FakeVolume Empty, Holder;
  Holder.Files = {Shell};
  auto A = AddDevice(P(u"Fv(11111111-1111-1111-1111-111111111111)"), {{&gEfiFirmwareVolume2ProtocolGuid, &Empty.Fv}});
  auto B = AddDevice(P(u"Fv(22222222-1111-1111-1111-111111111111)"), {{&gEfiFirmwareVolume2ProtocolGuid, &Holder.Fv}});
  Bytes Stale = P(u"MemoryMapped(0xB,0xFF000000,0xFFFFFFFF)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)");
  EXPECT_EQ(Expansions(Stale), (Strings{"Fv(22222222-1111-1111-1111-111111111111)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)"}));
  Bytes OnA = P(u"Fv(11111111-1111-1111-1111-111111111111)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)");
  EXPECT_EQ(Expansions(OnA), (Strings{Narrow(Text(OnA))})) << "a path to a volume is itself";
  Holder.Files.clear();
  EXPECT_TRUE(Expansions(Stale).empty());
}

// A load-file device that downloads a disk image and, as a RAM-disk provider does, registers it:
// a block device at its path plus a RAM-disk node over the pages it was given, with a file
// system on it (unless NoDevice). The RAM disk protocol records what is unregistered.
struct Downloader {
  EFI_LOAD_FILE_PROTOCOL LoadFile = {};
  EFI_RAM_DISK_PROTOCOL RamDisk = {};
  Bytes Path;
  bool NoDevice = false, NoFileSystem = false;
  std::unique_ptr<Device> Disk;
  FakeBlockIo Block{false};
  FakeFileSystem Fs;
  std::vector<Bytes> Unregistered;
  static Downloader *gSelf;
  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                UINTN *BufferSize, VOID *Buffer) {
    Downloader *Self = gSelf;
    if (Buffer == nullptr) {
      *BufferSize = 3 * 4096 + 1;
      return EFI_WARN_FILE_SYSTEM;
    }
    Self->Drop();
    if (!Self->NoDevice) {
      MEDIA_RAM_DISK_DEVICE_PATH Node = {};
      Node.Header = {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, {sizeof(Node), 0}};
      UINT64 Start = reinterpret_cast<UINTN>(Buffer), End = Start + *BufferSize - 1;
      std::memcpy(Node.StartingAddr, &Start, 8);
      std::memcpy(Node.EndingAddr, &End, 8);
      Bytes DiskPath = Take(AppendDevicePathNode(Dp(Self->Path), &Node.Header));
      std::vector<std::pair<const EFI_GUID *, VOID *>> Protocols = {{&gEfiBlockIoProtocolGuid, &Self->Block.Io}};
      if (!Self->NoFileSystem) Protocols.push_back({&gEfiSimpleFileSystemProtocolGuid, &Self->Fs.Fs});
      Self->Disk = AddDevice(DiskPath, Protocols);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Unregister(EFI_DEVICE_PATH_PROTOCOL *Path) {
    gSelf->Unregistered.push_back(BytesOf(Path));
    return EFI_SUCCESS;
  }
  // The previous download's disk leaves the machine.
  void Drop() {
    if (Disk == nullptr) return;
    gBS->UninstallProtocolInterface(Disk->Handle, &gEfiBlockIoProtocolGuid, &Block.Io);
    gBS->UninstallProtocolInterface(Disk->Handle, &gEfiSimpleFileSystemProtocolGuid, &Fs.Fs);
    gBS->UninstallProtocolInterface(Disk->Handle, &gEfiDevicePathProtocolGuid, Disk->Path.data());
    Disk.reset();
  }
  ~Downloader() { Drop(); }
  Downloader() {
    gSelf = this;
    LoadFile.LoadFile = Load;
    RamDisk.Unregister = Unregister;
  }
};
Downloader *Downloader::gSelf;

UINT64 ReservedPages() {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  std::vector<UINT8> Map(Size + 4096);
  Size = Map.size();
  EXPECT_EQ(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                              &Version),
            EFI_SUCCESS);
  UINT64 Pages = 0;
  for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
    auto *D = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data() + At);
    if (D->Type == EfiReservedMemoryType) Pages += D->NumberOfPages;
  }
  return Pages;
}

TEST_F(BmFullPathTest, ADownloadedDiskImageBecomesARamDiskThatIsGivenBackWithItsPages) {
  Downloader Nic;
  Nic.Path = P(u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)/Uri()");
  auto Device = AddDevice(Nic.Path, {{&gEfiLoadFileProtocolGuid, &Nic.LoadFile}});
  EFI_HANDLE RamDiskHandle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&RamDiskHandle, &gEfiRamDiskProtocolGuid, EFI_NATIVE_INTERFACE, &Nic.RamDisk),
            EFI_SUCCESS);
  UINT64 Before = ReservedPages();
  Bytes Uri = P(u"Uri(http://192.168.1.1/disk.iso)");
  Bytes Full = Take(BmExpandToFullPath(Dp(Uri), nullptr));
  ASSERT_TRUE(Nic.Disk != nullptr);
  EXPECT_EQ(Narrow(Text(Full)), Narrow(Text(Nic.Disk->Path)) + "/\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(ReservedPages(), Before + 4) << "3 pages and one byte";
  Bytes Prefix = Take(BmRamDiskDevicePathPrefix(Dp(Full)));
  EXPECT_EQ(Prefix, Nic.Disk->Path);
  BmRemoveRamDisk(Dp(Prefix));
  EXPECT_EQ(Nic.Unregistered, std::vector<Bytes>{Nic.Disk->Path});
  EXPECT_EQ(ReservedPages(), Before);
  EXPECT_EQ(BmRamDiskDevicePathPrefix(Dp(Nic.Path)), nullptr) << "no RAM-disk node";

  // A RAM disk without a boot file is removed at once.
  Nic.NoFileSystem = true;
  Nic.Unregistered.clear();
  EXPECT_EQ(BmExpandToFullPath(Dp(Uri), nullptr), nullptr);
  EXPECT_EQ(Nic.Unregistered.size(), 1u);
  EXPECT_EQ(ReservedPages(), Before);

  // A download that yields no RAM disk device: its pages are freed all the same.
  Nic.NoDevice = true;
  Nic.Unregistered.clear();
  EXPECT_EQ(BmExpandToFullPath(Dp(Uri), nullptr), nullptr);
  EXPECT_TRUE(Nic.Unregistered.empty());
  EXPECT_EQ(ReservedPages(), Before);
}

TEST_F(BmFullPathTest, ARamDiskNodeTooShortOrEndingBeforeItStartsFreesNothing) {
  Downloader Nic;
  Nic.Path = P(u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)");
  auto Device = AddDevice(Nic.Path, {{&gEfiLoadFileProtocolGuid, &Nic.LoadFile}});
  EFI_HANDLE RamDiskHandle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&RamDiskHandle, &gEfiRamDiskProtocolGuid, EFI_NATIVE_INTERFACE, &Nic.RamDisk),
            EFI_SUCCESS);
  UINT64 Before = ReservedPages();
  Bytes Backwards = P(Text(Nic.Path) + u"/RamDisk(0x2000,0x1000,0,FFFFFFFF-0000-0000-0000-000000000000)");
  BmRemoveRamDisk(Dp(Backwards));
  Bytes Short = Nic.Path;
  Short.insert(Short.end() - 4, {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 12, 0, 0, 0x10, 0, 0, 0, 0, 0, 0});
  BmRemoveRamDisk(Dp(Short));
  EXPECT_EQ(Nic.Unregistered.size(), 2u) << "unregistered, but no pages freed";
  EXPECT_EQ(ReservedPages(), Before);
}

// A minimal PE32+ file of the subsystem.
Bytes PeFile(UINT16 Subsystem) {
  Bytes Raw(0x400, 0);
  Raw[0] = 'M';
  Raw[1] = 'Z';
  UINT32 PeOffset = 0x80;
  UINT16 Machine = 0x8664, Magic = 0x20B;
  std::memcpy(&Raw[0x3C], &PeOffset, 4);
  std::memcpy(&Raw[PeOffset], "PE\0\0", 4);
  std::memcpy(&Raw[PeOffset + 4], &Machine, 2);
  std::memcpy(&Raw[PeOffset + 24], &Magic, 2);
  std::memcpy(&Raw[PeOffset + 92], &Subsystem, 2);
  return Raw;
}

// The image search over the real expansion of a file short form: a removable volume without the
// file, a fixed one whose file is an application, a fixed one whose file is a driver.
class BmImageSearchTest : public BmMachineTest {
 protected:
  void Configure(testbed::MachineConfig &Config) override {
    std::string Empty = VolumeFolder("search-empty"), App = VolumeFolder("search-app"),
                Driver = VolumeFolder("search-driver");
    for (auto [Dir, Subsystem] : {std::pair{App, UINT16(10)}, std::pair{Driver, UINT16(11)}}) {
      Bytes File = PeFile(Subsystem);
      std::ofstream(Dir + "/driver.efi", std::ios::binary).write(reinterpret_cast<const char *>(File.data()), File.size());
    }
    Config.FileSystems = {Volume(Empty, true), Volume(App), Volume(Driver)};
  }
};

TEST_F(BmImageSearchTest, TheFirstSuitableImageWins) {
  std::vector<EFI_HANDLE> Volumes = FileSystems();
  ASSERT_EQ(Volumes.size(), 3u);
  Bytes Short = P(u"\\driver.efi");
  EFI_DEVICE_PATH_PROTOCOL *FullPath = nullptr;
  UINTN Size = 0;
  VOID *Image = BmGetLoadOptionBuffer(LoadOptionTypeDriver, Dp(Short), &FullPath, &Size);
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Size, 0x400u);
  EXPECT_EQ(Narrow(Text(Take(FullPath))), Narrow(Text(PathOf(Volumes[2]))) + "/\\driver.efi");
  FreePoolBuffer(Image);

  // For a boot option the application on the first fixed volume is the one.
  FullPath = nullptr;
  Image = BmGetLoadOptionBuffer(LoadOptionTypeBoot, Dp(Short), &FullPath, &Size);
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Narrow(Text(Take(FullPath))), Narrow(Text(PathOf(Volumes[1]))) + "/\\driver.efi");
  FreePoolBuffer(Image);

  // Nothing suits: no buffer, no path, size 0.
  Bytes Missing = P(u"\\missing.efi");
  FullPath = nullptr;
  Size = 5;
  EXPECT_EQ(BmGetLoadOptionBuffer(LoadOptionTypeDriver, Dp(Missing), &FullPath, &Size), nullptr);
  EXPECT_EQ(FullPath, nullptr);
  EXPECT_EQ(Size, 0u);
}

}  // namespace
