// Device paths of every node kind the names use, to their consistent names, each named against a
// table that holds its own hardware-only path; the hardware-only path and its nodes; USB media
// kinds from the interface descriptor; paths that get no name.
#include "ConsistTestSupport.h"

#include <Protocol/UsbIo.h>

namespace consisttest {
namespace {

class ConsistNamesTest : public ConsistTest {
 protected:
  // The name of Path against a table of its own hardware-only path; the path is freed.
  static std::string NameAlone(EFI_DEVICE_PATH_PROTOCOL *Path) {
    if (Path == nullptr) return "<no path>";
    EFI_DEVICE_PATH_PROTOCOL *Table[2] = {ConsistHardwarePath(Path), nullptr};
    std::string Name = TakeText(ShellCommandConsistMapName(Path, Table));
    FreePoolBuffer(Table[0]);
    FreePoolBuffer(Path);
    return Name;
  }
};

constexpr const char *kIde = "PciRoot(0x0)/Pci(0x1,0x1)";
constexpr const char *kHd = "HD(1,MBR,0x51AE0001,0x800,0x1FF800)";
constexpr const char *kGuid = "12345678-9ABC-DEF0-1122-334455667788";
// That GUID's text recoded: in letters, and in digits.
constexpr const char *kGuidLetters = "bcdefghi" "jklm" "nopa" "bbcc" "ddeeffgghhii";
constexpr const char *kGuidDigits = "162345678" "9101112" "1314150" "161622" "334455667788";

std::string Cat(std::initializer_list<std::string> Parts) {
  std::string Out;
  for (const auto &Part : Parts) Out += Part;
  return Out;
}

TEST_F(ConsistNamesTest, PathsFromTextToNames) {
  struct Case {
    std::string Path;
    std::string Name;
  } const Cases[] = {
      {Cat({kIde, "/Ata(Primary,Master,0x0)/", kHd}), "HD0a1:"},
      {Cat({kIde, "/Ata(Secondary,Slave,0x0)/", kHd}), "HD0d1:"},
      {Cat({kIde, "/Ata(Primary,Master,0x0)"}), "F0a:"},                      // a whole disk
      {Cat({kIde, "/Ata(Primary,Master,0x0)/HD(2,MBR,0x51AE0001,0x800,0x10)"}), "HD0a2:"},
      {Cat({"PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x2,0x3)/", kHd}), "HD0c3b:"},
      {Cat({"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)/HD(2,MBR,0x1,0x800,0x10)"}), "HD0d2:"},
      {Cat({kIde, "/Ata(Primary,Slave,0x0)/CDROM(0x1,0x0,0x100)"}), "CD0b1:"},
      // A CD-ROM node sets its kind after a partition; a partition does not override it.
      {Cat({kIde, "/Ata(Primary,Master,0x0)/", kHd, "/CDROM(0x0,0x0,0x100)"}), "CD0a1a:"},
      {Cat({kIde, "/Ata(Primary,Master,0x0)/CDROM(0x2,0x0,0x100)/", kHd}), "CD0a2b:"},
      {"PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0604,0x1)", "FP0b:"},
      {Cat({kIde, "/Fibre(0x1234,0x5)"}), "F0hlk5:"},
      {Cat({kIde, "/USB(0x2,0x1)"}), "F0c1:"},                               // no USB I/O to ask
      {Cat({kIde, "/I2O(0x1A)"}), "F0bb:"},
      {Cat({kIde, "/MAC(525400123456,0x1)"}), "F0fcfeaabcdefg:"},
      {Cat({kIde, "/MAC(525400123456,0x0)"}), "F0fcfeaabcdefg:"},
      {Cat({kIde, "/MAC(525400123456,0x6)"}), "F0fcfeaabcdefg" + std::string(52, 'a') + ":"},  // all 32 bytes
      {Cat({kIde, "/Unit(0x3)"}), "F0d:"},
      {Cat({kIde, "/VenMsg(", kGuid, ")"}), Cat({"F0", kGuidLetters, ":"})},
      {Cat({kIde, "/VenMsg(", kGuid, ",0102)"}), Cat({"F0", kGuidLetters, ":"})},  // no data bytes used
      {Cat({kIde, "/Ata(Primary,Master,0x0)/VenMedia(", kGuid, ")"}), Cat({"F0a", kGuidDigits, ":"})},
      // Serial-attached SCSI: reserved, address 5, LUN 2, topology 1, target port 3.
      {Cat({kIde, "/VenMsg(d487ddb4-008b-11d9-afdc-001083ffca4d,",
            "00000000" "0500000000000000" "0200000000000000" "0100" "0300)"}),
       "F0neihnnleaailbbnjkpnmaabaidppmken5c1d:"},
      // Nodes that add nothing: PCI, other ACPI, file paths.
      {Cat({kIde, "/Ata(Primary,Master,0x0)/", kHd, "/\\EFI\\BOOT"}), "HD0a1:"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(NameAlone(FromText(C.Path)), C.Name) << C.Path;
  }
}

// Nodes built from their bytes, for kinds without a text form here.
TEST_F(ConsistNamesTest, BuiltNodesToNames) {
  std::vector<UINT8> Ipv4Local = {10, 0, 0, 2}, Ipv4Remote = {192, 168, 0, 1};
  std::vector<UINT8> Ipv6Local(16, 0), Ipv6Remote(16, 0);
  Ipv6Local[15] = 1;
  Ipv6Remote[0] = 0xFE;
  Ipv6Remote[1] = 0x80;
  Ipv6Remote[15] = 2;
  std::vector<UINT8> PortGid(16, 0);
  PortGid[0] = 0xAB;
  struct Case {
    const char *What;
    UINT8 SubType;
    std::vector<UINT8> Body;
    std::string Name;
  } const Cases[] = {
      {"1394", MSG_1394_DP, Join({Le<UINT32>(0), Le<UINT64>(0x1A2B)}), "F0bkcl:"},
      {"IPv4", MSG_IPv4_DP,
       Join({Ipv4Local, Ipv4Remote, Le<UINT16>(80), Le<UINT16>(8080), Le<UINT16>(6), {0}, std::vector<UINT8>(8, 0)}),
       "F0akaaaaac80makiaaab8080:"},
      {"IPv6", MSG_IPv6_DP,
       Join({Ipv6Local, Ipv6Remote, Le<UINT16>(0), Le<UINT16>(443), Le<UINT16>(6), {0, 64}, std::vector<UINT8>(16, 0)}),
       "F0" + std::string(31, 'a') + "b0poia" + std::string(26, 'a') + "ac443:"},
      {"UART", MSG_UART_DP, Join({Le<UINT32>(0), Le<UINT64>(115200), {8, 1, 1}}), "F0hjia8b1:"},
      {"InfiniBand", MSG_INFINIBAND_DP, Join({Le<UINT32>(0), PortGid, Le<UINT64>(7), Le<UINT64>(25), Le<UINT64>(1)}),
       "F0kl" + std::string(30, 'a') + "7ba1:"},
      {"SATA", MSG_SATA_DP, Join({Le<UINT16>(5), Le<UINT16>(0xFFFF), Le<UINT16>(0)}), "F0f:"},
      // iSCSI is not decoded in this build.
      {"iSCSI", MSG_ISCSI_DP, Join({Le<UINT16>(0), Le<UINT16>(0), Le<UINT64>(1), Le<UINT16>(1), {'i', 'q', 'n'}}), "F0:"},
      // Too short for its record: adds nothing rather than reading past the node.
      {"short SCSI", MSG_SCSI_DP, Le<UINT16>(7), "F0:"},
      {"short vendor", MSG_VENDOR_DP, std::vector<UINT8>(8, 0x11), "F0:"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(NameAlone(WithNode(kIde, MESSAGING_DEVICE_PATH, C.SubType, C.Body)), C.Name) << C.What;
  }
}

TEST_F(ConsistNamesTest, HardwareOnlyPaths) {
  struct Case {
    const char *Path;
    const char *Hardware;
  } const Cases[] = {
      {"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x1,0x800,0x10)", "PciRoot(0x0)/Pci(0x1,0x1)"},
      {"PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0604,0x1)", "PciRoot(0x0)/Pci(0x1,0x0)"},  // floppy controller
      {"PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0501,0x0)", "PciRoot(0x0)/Pci(0x1,0x0)"},  // serial port
      {"PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0401,0x0)", "PciRoot(0x0)/Pci(0x1,0x0)"},  // parallel port
      {"PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0301,0x0)", "PciRoot(0x0)/Pci(0x1,0x0)"},  // keyboard
      {"PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0303,0x0)", "PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0303,0x0)"},
      {"VenHw(12345678-9ABC-DEF0-1122-334455667788)/Ctrl(0x0)", "VenHw(12345678-9ABC-DEF0-1122-334455667788)/Ctrl(0x0)"},
      {"MAC(525400123456,0x1)", ""},  // no hardware node: the empty path
  };
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Path = FromText(C.Path);
    EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHardwarePath(Path);
    EXPECT_EQ(PathText(Hardware), C.Hardware) << C.Path;
    FreePoolBuffer(Hardware);
    FreePoolBuffer(Path);
  }

  // Hardware nodes after other nodes are preceded by one end-of-instance node per node skipped
  // so far (the count is not reset).
  EFI_DEVICE_PATH_PROTOCOL *Path = FromText("PciRoot(0x0)/Ata(Primary,Master,0x0)/Pci(0x1,0x0)/Unit(0x1)/Pci(0x2,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHardwarePath(Path);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Hardware);
  std::vector<std::pair<UINT8, UINT8>> Nodes;
  for (const UINT8 *Node = Bytes;; Node += Node[2] | (Node[3] << 8)) {
    Nodes.push_back({Node[0], Node[1]});
    if (Node[0] == 0x7F && Node[1] == 0xFF) break;
  }
  std::vector<std::pair<UINT8, UINT8>> Expected = {{2, 1}, {0x7F, 1}, {1, 1}, {0x7F, 1}, {0x7F, 1}, {1, 1}, {0x7F, 0xFF}};
  EXPECT_EQ(Nodes, Expected);
  FreePoolBuffer(Hardware);
  FreePoolBuffer(Path);
}

// A USB device answering its interface descriptor with a class and sub-class.
struct FakeUsb {
  EFI_USB_IO_PROTOCOL Protocol;  // first: the protocol pointer is the record's
  UINT8 Class, SubClass;
};
EFI_STATUS EFIAPI FakeInterface(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  auto *Usb = reinterpret_cast<FakeUsb *>(This);
  *Descriptor = {};
  Descriptor->Length = sizeof(*Descriptor);
  Descriptor->InterfaceClass = Usb->Class;
  Descriptor->InterfaceSubClass = Usb->SubClass;
  return EFI_SUCCESS;
}

TEST_F(ConsistNamesTest, UsbMediaFromTheInterfaceDescriptor) {
  struct Case {
    UINT8 Class, SubClass;
    bool Partition;
    const char *Name;
  } const Cases[] = {
      {8, 6, false, "HD0c1:"},  // SCSI disk
      {8, 6, true, "HD0c1b:"},
      {8, 2, true, "CD0c1b:"},  // the partition does not override the CD-ROM kind
      {8, 4, false, "FP0c1:"},
      {8, 5, false, "FP0c1:"},
      {8, 0x42, false, "F0c1:"},  // unknown sub-class, no partition
      {3, 6, false, "F0c1:"},     // not mass storage
  };
  UINT8 Slot = 0;
  for (const Case &C : Cases) {
    // Each device on its own controller, so that the lookup finds it alone.
    std::string Controller = "PciRoot(0x0)/Pci(0x1D," + std::to_string(Slot++) + ")/USB(0x2,0x1)";
    static FakeUsb Devices[8];
    FakeUsb &Usb = Devices[Slot];
    Usb = {};
    Usb.Protocol.UsbGetInterfaceDescriptor = FakeInterface;
    Usb.Class = C.Class;
    Usb.SubClass = C.SubClass;
    EFI_HANDLE Handle = InstallDevice(FromText(Controller), {});
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE, &Usb.Protocol),
              EFI_SUCCESS);
    std::string Path = C.Partition ? Controller + "/" + kHd : Controller;
    EXPECT_EQ(NameAlone(FromText(Path)), C.Name) << int(C.Class) << "/" << int(C.SubClass) << " " << Path;
  }
}

TEST_F(ConsistNamesTest, PathsWithoutAName) {
  EFI_DEVICE_PATH_PROTOCOL *Disk = FromText(Cat({kIde, "/Ata(Primary,Master,0x0)/", kHd}));
  EFI_DEVICE_PATH_PROTOCOL *Other = FromText("PciRoot(0x0)/Pci(0x2,0x0)/Ata(Primary,Master,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Table[2] = {ConsistHardwarePath(Other), nullptr};
  EFI_DEVICE_PATH_PROTOCOL *Empty[1] = {nullptr};
  EXPECT_EQ(ShellCommandConsistMapName(Disk, Table), nullptr);  // its controller is not in the table
  EXPECT_EQ(ShellCommandConsistMapName(Disk, Empty), nullptr);
  EXPECT_EQ(ShellCommandConsistMapName(Disk, nullptr), nullptr);
  EXPECT_EQ(ShellCommandConsistMapName(nullptr, Table), nullptr);
  // A node of length 2 would never end the walk.
  UINT8 Broken[] = {1, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(ShellCommandConsistMapName(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Broken), Table), nullptr);
  FreePoolBuffer(Table[0]);
  FreePoolBuffer(Disk);
  FreePoolBuffer(Other);
}

}  // namespace
}  // namespace consisttest
