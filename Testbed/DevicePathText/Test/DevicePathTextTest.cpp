// Device-path text both ways over a table of node bytes and their texts, and the refusals of
// malformed text.
#include <gtest/gtest.h>

#include <string>

#include "../DevicePathTextInternal.h"
#include "DevicePathTestSupport.h"
#include "TestbedDevicePathText.h"

namespace {

using namespace dptest;

// Checks both text directions through the public protocol tables. Cases() pairs path bytes with
// their expected text, and the ToText and FromText helpers call a converter, copy its result into
// a standard container and free the buffer. The first test compares text and, where the text keeps
// all the information, the bytes it converts back to. The others cover looser spellings that print
// in one standard form, texts that must be refused, and single nodes and null input. Nothing here
// installs a pool, so the results come from the C heap.
const std::string kVt100 = "DFA66065-B419-11D3-9A2D-0090273FC14D";
// The text VenPcAnsi() carries no GUID, so the way back must recover these 16 bytes from the name
// alone.
const std::string kPcAnsi = "E0C14753-F9BE-11D2-9A0C-0090273FC14D";
const std::string kUtf8 = "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88";
// A RAM disk node with this GUID prints as VirtualDisk(0x1000,0x1FFF,0) and leaves the GUID out;
// with kSample it prints as RamDisk and the GUID is the last parameter.
const std::string kVirtualDisk = "77AB535A-45FC-624B-5560-F7B281D1F96E";
// Matches none of the shortcut GUIDs, so vendor nodes with it must print in the general form, such
// as VenMsg(GUID,ABCD).
const std::string kSample = "93E34C7E-B50E-11DF-9223-2443DFD72085";

// The rows fill this by position, so a new field belongs at the end with a default. A trailing
// "false, true" therefore turns on Shortcuts, and "true, false, false" is display-only text
// without the way back.
struct TextCase {
  // A complete path with its end node, since the comparison after the round trip covers that node
  // too.
  Bytes Path;
  std::u16string Text;
  // Display-only text may drop parameters. The Ata node with bytes 1, 0 and value 3 prints just
  // Ata(0x3), so such a row also turns RoundTrip off.
  bool DisplayOnly = false;
  // Lets the printer choose a more specific name: the same class 3 USB node is
  // UsbClass(0x46D,0xC52B,0x3,0x1,0x1) without it and UsbHID(0x46D,0xC52B,0x1,0x1) with it.
  // PciRoot is printed even without it.
  bool Shortcuts = false;
  bool RoundTrip = true;  // the text converts back to exactly these bytes
};

// Gives gtest plain strings to compare and print. Each unit is cut to its low byte, so this suits
// the ASCII texts used here; text beyond that would have to be compared as UCS-2.
std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

std::u16string ToText(const Bytes &Path, bool DisplayOnly, bool Shortcuts) {
  CHAR16 *Text = testbed::gDevicePathToText.ConvertDevicePathToText(
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), DisplayOnly, Shortcuts);
  if (Text == nullptr) {
    // A marker that no case expects, so an unexpected refusal shows up as a text mismatch instead
    // of building a string from a null pointer.
    return u"<null>";
  }
  // Copies up to the terminator and must come before the free.
  std::u16string Result(Text);
  testbed::DevicePathTextFree(Text);
  return Result;
}

// Returns false when the converter refuses the text and then leaves Path as it was.
bool FromText(const std::u16string &Text, Bytes &Path) {
  EFI_DEVICE_PATH_PROTOCOL *Result = testbed::gDevicePathFromText.ConvertTextToDevicePath(Text.c_str());
  if (Result == nullptr) {
    return false;
  }
  // The converter returns only a pointer, so the length has to come from walking the result. It
  // includes the end node, and a malformed result would give 0 and an empty Path, which fails the
  // byte comparison.
  UINTN Size = testbed::gDevicePathUtilities.GetDevicePathSize(Result);
  auto *Raw = reinterpret_cast<const uint8_t *>(Result);
  Path.assign(Raw, Raw + Size);
  testbed::DevicePathTextFree(Result);
  return true;
}

// The upper half of the first number holds the digits 0A03 and the lower half, 41D0, is the packed
// form of the letters PNP. That is why Acpi(PNP0A03,0) below leads to the same node. Header and
// two numbers make 12 bytes.
const Bytes kPciRoot = Node(2, 1, {U32(0x0A0341D0), U32(0)});
// The bytes hold the function first and the device second, while the text gives the device first.
// With 1 and 1 the order does not show; the row with bytes 2 and 0x1F, printed as Pci(0x1F,0x2),
// is the one that pins it down.
const Bytes kIde = Node(1, 1, {U8(1), U8(1)});

std::vector<TextCase> Cases() {
  // Fixed-size fields are padded by hand so that the node has its full length: the MAC address has
  // 6 bytes and 26 zeros, the MBR signature 4 bytes and 12 zeros. A node below the length of its
  // kind prints by number, as the row with a single payload byte for type 1, subtype 1 shows.
  // Unknown types and subtypes take the same route.
  return {
      {Path({kPciRoot}), u"PciRoot(0x0)"},
      {Path({Node(2, 1, {U32(0x0A0841D0), U32(1)})}), u"PcieRoot(0x1)"},
      {Path({Node(2, 1, {U32(0x060441D0), U32(0)})}), u"Floppy(0x0)"},
      {Path({Node(2, 1, {U32(0x030341D0), U32(2)})}), u"Acpi(PNP0303,0x2)"},
      {Path({Node(2, 1, {U32(0x12345678), U32(1)})}), u"Acpi(0x12345678,0x1)"},
      {Path({Node(2, 3, {U32(0x80010100), U32(0x80010200)})}), u"AcpiAdr(0x80010100,0x80010200)"},
      {Path({Node(2, 2, {U32(0x0A0841D0), U32(0), U32(0x0A0341D0), Ascii("", true), Ascii("PCI1", true), Ascii("", true)})}),
       u"AcpiExp(PNP0A08,PNP0A03,PCI1)"},
      {Path({Node(2, 2, {U32(0x0A0841D0), U32(0), U32(0), Ascii("", true), Ascii("7", true), Ascii("", true)})}),
       u"AcpiExp(PNP0A08,0,7)"},
      {Path({Node(2, 2, {U32(0x050141D0), U32(2), U32(0x0A0341D0), Ascii("HIDS", true), Ascii("UIDS", true),
                         Ascii("CIDS", true)})}),
       u"AcpiEx(PNP0501,PNP0A03,0x2,HIDS,CIDS,UIDS)"},
      {Path({Node(2, 2, {U32(0x050141D0), U32(2), U32(0), Raw({'H', 0, 'U'})})}), u"AcpiPath(2,D04101050200000000000000480055)",
       false, false, false},  // strings not ended inside the node
      {Path({kPciRoot, kIde}), u"PciRoot(0x0)/Pci(0x1,0x1)"},
      {Path({kPciRoot, Node(1, 1, {U8(2), U8(0x1F)})}), u"PciRoot(0x0)/Pci(0x1F,0x2)"},
      {Path({Node(1, 2, {U8(3)})}), u"PcCard(0x3)"},
      {Path({Node(1, 3, {U32(0xB), U64(0xFFC00000), U64(0xFFFFFFFF)})}), u"MemoryMapped(0xB,0xFFC00000,0xFFFFFFFF)"},
      {Path({Node(1, 4, {Guid(kSample), U8(0)})}), u"VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085,00)"},
      {Path({Node(1, 5, {U32(1)})}), u"Ctrl(0x1)"},
      {Path({kPciRoot, kIde, Node(3, 1, {U8(0), U8(0), U16(0)})}), u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)"},
      {Path({Node(3, 1, {U8(1), U8(1), U16(0)})}), u"Ata(Secondary,Slave,0x0)"},
      {Path({Node(3, 1, {U8(1), U8(0), U16(3)})}), u"Ata(0x3)", true, false, false},
      {Path({Node(3, 2, {U16(2), U16(3)})}), u"Scsi(0x2,0x3)"},
      {Path({Node(3, 3, {U32(0), U64(0x20000000C9A0B0C0), U64(0)})}), u"Fibre(0x20000000C9A0B0C0,0x0)"},
      {Path({Node(3, 4, {U32(0), U64(0x0001020304050607)})}), u"I1394(0001020304050607)"},
      {Path({Node(3, 5, {U8(1), U8(0)})}), u"USB(0x1,0x0)"},
      {Path({Node(3, 6, {U32(7)})}), u"I2O(0x7)"},
      {Path({Node(3, 15, {U16(0x46D), U16(0xC52B), U8(3), U8(1), U8(1)})}), u"UsbClass(0x46D,0xC52B,0x3,0x1,0x1)"},
      {Path({Node(3, 15, {U16(0x46D), U16(0xC52B), U8(3), U8(1), U8(1)})}), u"UsbHID(0x46D,0xC52B,0x1,0x1)", false, true},
      {Path({Node(3, 15, {U16(1), U16(2), U8(0xFE), U8(1), U8(0)})}), u"UsbDeviceFirmwareUpdate(0x1,0x2,0x0)", false, true},
      {Path({Node(3, 15, {U16(1), U16(2), U8(0x42), U8(1), U8(0)})}), u"UsbClass(0x1,0x2,0x42,0x1,0x0)", false, true},
      {Path({Node(3, 16, {U16(0), U16(0x781), U16(0x5567), Ucs2(u"4C53")})}), u"UsbWwid(0x781,0x5567,0x0,\"4C53\")"},
      {Path({Node(3, 17, {U8(0)})}), u"Unit(0x0)"},
      {Path({kPciRoot, Node(1, 1, {U8(2), U8(0x1F)}), Node(3, 18, {U16(0), U16(0xFFFF), U16(0)})}),
       u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"},
      {Path({Node(3, 11, {Raw({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}), Zeros(26), U8(1)})}), u"MAC(525400123456,0x1)"},
      {Path({Node(3, 12, {Raw({192, 168, 0, 2}), Raw({192, 168, 0, 1}), U16(0), U16(0), U16(6), U8(1),
                          Raw({192, 168, 0, 254}), Raw({255, 255, 255, 0})})}),
       u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)"},
      {Path({Node(3, 12, {Raw({0, 0, 0, 0}), Raw({10, 0, 2, 15}), U16(0), U16(0), U16(17), U8(0), Zeros(8)})}),
       u"IPv4(10.0.2.15)", true, false, false},
      {Path({Node(3, 13, {Raw({0xFE, 0x80}), Zeros(13), U8(2), Raw({0xFE, 0x80}), Zeros(13), U8(1), U16(0), U16(0),
                          U16(17), U8(0), U8(64), Zeros(16)})}),
       u"IPv6(FE80:0000:0000:0000:0000:0000:0000:0001,UDP,Static,FE80:0000:0000:0000:0000:0000:0000:0002,0x40,"
       u"0000:0000:0000:0000:0000:0000:0000:0000)"},
      {Path({Node(3, 14, {U32(0), U64(115200), U8(8), U8(1), U8(1)})}), u"Uart(115200,8,N,1)"},
      {Path({Node(3, 14, {U32(0), U64(0), U8(0), U8(0), U8(2)})}), u"Uart(DEFAULT,DEFAULT,D,1.5)"},
      {Path({Node(3, 10, {Guid(kVt100)})}), u"VenVt100()"},
      {Path({Node(3, 10, {Guid(kPcAnsi)})}), u"VenPcAnsi()"},
      {Path({Node(3, 10, {Guid(kUtf8)})}), u"VenUtf8()"},
      {Path({Node(3, 10, {Guid("37499A9D-542F-4C89-A026-35DA142094E4"), U32(2)})}), u"UartFlowCtrl(XonXoff)"},
      {Path({Node(3, 10, {Guid(kSample), Raw({0xAB, 0xCD})})}), u"VenMsg(93E34C7E-B50E-11DF-9223-2443DFD72085,ABCD)"},
      {Path({Node(3, 19, {U16(0), U16(0x800), Zeros(8), U16(1), Ascii("iqn.2004-01.org.example:disk", true)})}),
       u"iSCSI(iqn.2004-01.org.example:disk,0x1,0x0000000000000000,None,None,None,TCP)"},
      {Path({Node(3, 19, {U16(0), U16(0x100A), Raw({0, 1, 0, 0, 0, 0, 0, 0}), U16(0), Ascii("t", true)})}),
       u"iSCSI(t,0x0,0x0001000000000000,CRC32C,CRC32C,CHAP_UNI,TCP)"},
      {Path({Node(3, 20, {U16(100)})}), u"Vlan(100)"},
      {Path({Node(3, 23, {U32(1), Raw({8, 7, 6, 5, 4, 3, 2, 1})})}), u"NVMe(0x1,01-02-03-04-05-06-07-08)"},
      {Path({Node(3, 24, {Ascii("http://192.168.0.1/boot.efi", false)})}), u"Uri(http://192.168.0.1/boot.efi)"},
      {Path({Node(3, 29, {U8(0)})}), u"eMMC(0x0)"},
      {Path({Node(4, 1, {U32(1), U64(0x800), U64(0x1000), U32(0x12345678), Zeros(12), U8(1), U8(1)})}),
       u"HD(1,MBR,0x12345678,0x800,0x1000)"},
      {Path({Node(4, 1, {U32(2), U64(0x800), U64(0x100000), Guid(kSample), U8(2), U8(2)})}),
       u"HD(2,GPT,93E34C7E-B50E-11DF-9223-2443DFD72085,0x800,0x100000)"},
      {Path({Node(4, 2, {U32(0), U64(0x10), U64(0x20)})}), u"CDROM(0x0,0x10,0x20)"},
      {Path({Node(4, 2, {U32(1), U64(0x10), U64(0x20)})}), u"CDROM(0x1)", true, false, false},
      {Path({Node(4, 3, {Guid(kSample), Raw({1, 2})})}), u"VenMedia(93E34C7E-B50E-11DF-9223-2443DFD72085,0102)"},
      {Path({Node(4, 4, {Ucs2(u"\\EFI\\BOOT\\BOOTX64.EFI")})}), u"\\EFI\\BOOT\\BOOTX64.EFI"},
      {Path({Node(4, 5, {Guid(kSample)})}), u"Media(93E34C7E-B50E-11DF-9223-2443DFD72085)"},
      {Path({Node(4, 7, {Guid(kSample)}), Node(4, 6, {Guid("7C04A583-9E3E-4F1C-AD65-E05268D0B4D1")})}),
       u"Fv(93E34C7E-B50E-11DF-9223-2443DFD72085)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)"},
      {Path({Node(4, 8, {U32(0), U64(0x200), U64(0x3FF)})}), u"Offset(0x200,0x3FF)"},
      {Path({Node(4, 9, {U64(0x1000), U64(0x1FFF), Guid(kVirtualDisk), U16(0)})}), u"VirtualDisk(0x1000,0x1FFF,0)"},
      {Path({Node(4, 9, {U64(0x1000), U64(0x1FFF), Guid(kSample), U16(3)})}),
       u"RamDisk(0x1000,0x1FFF,3,93E34C7E-B50E-11DF-9223-2443DFD72085)"},
      {Path({Node(5, 1, {U16(2), U16(0), Ascii("disk", true)})}), u"BBS(HD,disk,0x0)"},
      {Path({Node(1, 9, {U8(1)})}), u"HardwarePath(9,01)"},
      {Path({Node(3, 200, {})}), u"Msg(200)"},
      {Path({Node(9, 1, {Raw({0xAB, 0xCD})})}), u"Path(9,1,ABCD)"},
      // A known kind too short for its fields is shown by number.
      {Path({Node(1, 1, {U8(1)})}), u"HardwarePath(1,01)"},
      {Path({kPciRoot, kIde, EndInstance(), kPciRoot}), u"PciRoot(0x0)/Pci(0x1,0x1),PciRoot(0x0)"},
      {Path({}), u""},
  };
}

TEST(DevicePathText, NodesBothWays) {
  for (const TextCase &C : Cases()) {
    // EXPECT lets the loop go on, so one run reports every row whose text is wrong.
    EXPECT_EQ(Narrow(ToText(C.Path, C.DisplayOnly, C.Shortcuts)), Narrow(C.Text));
    if (C.RoundTrip) {
      Bytes Back;
      // Stops the test on a refusal, because Back would then hold nothing to compare.
      ASSERT_TRUE(FromText(C.Text, Back)) << Narrow(C.Text);
      // Comparing bytes rather than printing again also catches wrong padding, header lengths and
      // reserved fields that the text does not show.
      EXPECT_EQ(Back, C.Path) << Narrow(C.Text);
    }
  }
}

// Covers input that is accepted but not printed that way: decimal for hexadecimal, numbers for
// names, so that Ata(0,1,0) gives Primary and Slave, and parameters left out, which become zero.
// Extra slashes between nodes are skipped, while slashes and commas inside Uri(...) belong to its
// text.
TEST(DevicePathText, OtherSpellingsAccepted) {
  struct Spelling {
    std::u16string Text, Canonical;
  } const Spellings[] = {
      {u"PciRoot(0)/Pci(1,1)/Ata(Primary,Master,0)", u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)"},
      {u"Ata(0,1,0)", u"Ata(Primary,Slave,0x0)"},
      {u"Ata(0x0)", u"Ata(Primary,Master,0x0)"},
      {u"Acpi(PNP0A03,0)", u"PciRoot(0x0)"},
      {u"IPv6(::1)", u"IPv6(0000:0000:0000:0000:0000:0000:0000:0001,0x0,Static,0000:0000:0000:0000:0000:0000:0000:0000,"
                     u"0x0,0000:0000:0000:0000:0000:0000:0000:0000)"},
      {u"IPv4(10.0.0.1)", u"IPv4(10.0.0.1,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {u"Uri(http://h/a,b)", u"Uri(http://h/a,b)"},
      {u"/PciRoot(0x0)//Pci(0x1,0x1)/", u"PciRoot(0x0)/Pci(0x1,0x1)"},
      {u"Path(1,1,0101)", u"Pci(0x1,0x1)"},
      {u"UsbHID(0x1,0x2,0x1,0x1)", u"UsbClass(0x1,0x2,0x3,0x1,0x1)"},
      {u"Unknown(1)", u"Unknown(1)"},  // not a node name: a file path
  };
  for (const Spelling &S : Spellings) {
    Bytes Path;
    ASSERT_TRUE(FromText(S.Text, Path)) << Narrow(S.Text);
    // Shortcuts are off here, which is why UsbHID(0x1,0x2,0x1,0x1) comes back as UsbClass with the
    // class 0x3 written out.
    EXPECT_EQ(Narrow(ToText(Path, false, false)), Narrow(S.Canonical));
  }
}

// Each text uses a known node name, because an unknown one such as Unknown(1) is taken as a file
// path and would not be refused. One row puts a good PciRoot before a bad Pci node: a single bad
// node must refuse the whole path, not shorten it.
TEST(DevicePathText, MalformedTextGivesNoPath) {
  const std::u16string Bad[] = {
      u"Pci(0x100,0x0)",           // beyond the field
      u"Pci(1,2,3)",               // too many parameters
      u"Pci(zz,0)",                // not a number
      u"Pci(0x,0)",                // no digits
      u"VenHw(1234)",              // not a GUID
      u"VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085,ABC)",  // odd hex data
      u"IPv4(1.2.3)",              // short address
      u"IPv4(1.2.3.256)",
      u"IPv6(1::2::3)",
      u"HD(1,MBR)",
      u"HD(1,XYZ,0,0,0)",
      u"Uart(9600,8,Q,1)",
      u"NVMe(0x1,01-02)",
      u"PciRoot(0x0)/Pci(0x1,0x99999)",
      u"Path(1)",
      u"Ata(Tertiary,Master,0)",
  };
  for (const std::u16string &Text : Bad) {
    Bytes Path;
    EXPECT_FALSE(FromText(Text, Path)) << Narrow(Text);
  }
}

TEST(DevicePathText, NodeConversions) {
  // The two single bytes select Primary (0) and Slave (1), and the 16-bit value is the last
  // parameter.
  Bytes Ata = Node(3, 1, {U8(0), U8(1), U16(0)});
  CHAR16 *Text =
      testbed::gDevicePathToText.ConvertDeviceNodeToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Ata.data()), FALSE, FALSE);
  // Must stop the test on null, since the next line reads the text.
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(Narrow(Text), "Ata(Primary,Slave,0x0)");
  testbed::DevicePathTextFree(Text);

  EFI_DEVICE_PATH_PROTOCOL *Back = testbed::gDevicePathFromText.ConvertTextToDeviceNode(u"Sata(0x1,0x0,0x0)");
  ASSERT_NE(Back, nullptr);
  // A lone node need not be followed by an end node, so GetDevicePathSize cannot measure it. The
  // 10 bytes are the 4-byte header and three 16-bit fields.
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(Back), reinterpret_cast<uint8_t *>(Back) + 10),
            Node(3, 18, {U16(1), U16(0), U16(0)}));
  testbed::DevicePathTextFree(Back);

  // Null input must give null from both directions, so there is nothing to free here.
  EXPECT_EQ(testbed::gDevicePathToText.ConvertDevicePathToText(nullptr, FALSE, FALSE), nullptr);
  EXPECT_EQ(testbed::gDevicePathFromText.ConvertTextToDevicePath(nullptr), nullptr);
  Bytes Broken = {1, 1, 2, 0};  // a length below 4 ends the walk: no text
  // The vector holds just this header and no end node, so the refusal has to come from the length
  // 2 before the walk takes a step.
  EXPECT_EQ(testbed::gDevicePathToText.ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Broken.data()),
                                                                FALSE, FALSE),
            nullptr);
}

}  // namespace
