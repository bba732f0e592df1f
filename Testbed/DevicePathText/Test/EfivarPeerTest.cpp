// A real peer reads what our text-to-path builds: libefivar (the library behind efibootmgr)
// decodes the bytes and must show the same values as our own path-to-text. Its spellings differ
// (lower case, decimal numbers, a few names of its own), so both texts are compared after
// lower-casing and writing every 0x number in decimal; where a name or a form differs the table
// gives the peer's text. IPv4 and IPv6 nodes are left out: libefivar 37 prints them in a form
// that drops fields.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "../DevicePathTextInternal.h"

std::string EfivarFormat(const std::vector<unsigned char> &Path);

namespace {

std::string Normalized(const std::string &Text) {
  std::string Out;
  for (size_t Index = 0; Index < Text.size();) {
    bool AtNumber = (Index == 0 || !std::isalnum(static_cast<unsigned char>(Text[Index - 1]))) &&
                    Text.compare(Index, 2, "0x") == 0 && Index + 2 < Text.size() &&
                    std::isxdigit(static_cast<unsigned char>(Text[Index + 2]));
    if (AtNumber) {
      size_t End = Index + 2;
      while (End < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[End]))) {
        End++;
      }
      if (End == Text.size() || !std::isalnum(static_cast<unsigned char>(Text[End]))) {
        Out += std::to_string(std::stoull(Text.substr(Index + 2, End - Index - 2), nullptr, 16));
        Index = End;
        continue;
      }
    }
    Out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(Text[Index]))));
    Index++;
  }
  return Out;
}

struct PeerCase {
  std::u16string Text;   // ours, both ways
  std::string Efivar;    // the peer's text when its form differs; empty: ours
};

TEST(DevicePathEfivarPeer, PeerDecodesOurPathsToTheSameValues) {
  const PeerCase Cases[] = {
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)",
       "PciRoot(0x0)/Pci(0x1,0x1)/Ata(0,0,0)/HD(1,MBR,0x51ae0001,0x800,0x1ff800)"},
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(2,GPT,93E34C7E-B50E-11DF-9223-2443DFD72085,0x800,0x100000)"},
      {u"PcieRoot(0x1)/Pci(0x0,0x0)"},
      {u"Floppy(0x0)"},
      {u"Acpi(0x12345678,0x1)"},
      {u"Acpi(PNP0303,0x2)", "Acpi(0x030341d0,0x2)"},
      {u"AcpiAdr(0x80010100,0x80010200)"},
      {u"AcpiEx(PNP0501,PNP0A03,0x2,HIDS,CIDS,UIDS)", "AcpiEx(HIDS,CIDS,UIDS)"},  // the peer shows the strings
      {u"AcpiExp(PNP0A08,0,7)", "PcieRoot(7)"},
      {u"PcCard(0x3)"},
      {u"MemoryMapped(0xB,0xFFC00000,0xFFFFFFFF)"},
      {u"VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085,00)"},
      {u"Ctrl(0x1)"},
      {u"BMC(0x1,0xCA2)"},
      {u"Ata(Secondary,Slave,0x0)", "Ata(1,1,0)"},
      {u"Scsi(0x2,0x3)", "SCSI(2,3)"},
      {u"Fibre(0x20000000C9A0B0C0,0x0)", "Fibre(20000000c9a0b0c0,0)"},
      {u"I1394(0001020304050607)", "I1394(0x1020304050607)"},
      {u"USB(0x1,0x0)"},
      {u"UsbWwid(0x781,0x5567,0x0,\"4C53\")", "UsbWwid(781,5567,0,4C53)"},
      {u"I2O(0x7)"},
      {u"UsbClass(0x46D,0xC52B,0x3,0x1,0x1)", "UsbHID(0x46d,0xc52b,1,1)"},
      {u"Unit(0x0)"},
      {u"MAC(525400123456,0x1)"},
      {u"Uart(115200,8,N,1)"},
      {u"VenVt100()"},
      {u"VenPcAnsi()"},
      {u"VenUtf8()"},
      {u"VenVt100Plus()"},
      {u"UartFlowCtrl(XonXoff)", "UartFlowControl(XonXoff)"},
      {u"VenMsg(93E34C7E-B50E-11DF-9223-2443DFD72085,ABCD)"},
      {u"iSCSI(iqn.2004-01.org.example:disk,0x1,0x0000000000000000,None,None,None,TCP)"},
      {u"Vlan(100)"},
      {u"Uri(http://192.168.0.1/boot.efi)"},
      {u"eMMC(0x0)"},
      {u"SD(0x1)"},
      {u"UFS(0x1,0x2)"},
      {u"CDROM(0x0,0x10,0x20)"},
      {u"VenMedia(93E34C7E-B50E-11DF-9223-2443DFD72085,0102)"},
      {u"\\EFI\\BOOT\\BOOTX64.EFI", "File(\\EFI\\BOOT\\BOOTX64.EFI)"},
      {u"Media(93E34C7E-B50E-11DF-9223-2443DFD72085)"},
      {u"Fv(93E34C7E-B50E-11DF-9223-2443DFD72085)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)",
       "FvVol(93e34c7e-b50e-11df-9223-2443dfd72085)/FvFile(7c04a583-9e3e-4f1c-ad65-e05268d0b4d1)"},
      {u"Offset(0x200,0x3FF)"},
      {u"VirtualDisk(0x1000,0x1FFF,0)"},
      {u"RamDisk(0x1000,0x1FFF,3,93E34C7E-B50E-11DF-9223-2443DFD72085)"},
      {u"BBS(HD,disk,0x0)"},
      {u"HardwarePath(9,01)"},
      {u"Path(9,1,ABCD)"},
      // The peer writes the EUI-64 bytes in memory order; we write them most significant first.
      {u"NVMe(0x1,01-02-03-04-05-06-07-08)", "NVMe(0x1,08-07-06-05-04-03-02-01)"},
  };
  for (const PeerCase &C : Cases) {
    std::string Ours(C.Text.begin(), C.Text.end());
    std::vector<UINT8> Path;
    ASSERT_TRUE(testbed::dptext::TextToPath(C.Text, Path)) << Ours;
    std::u16string Back;
    ASSERT_TRUE(testbed::dptext::PathToText(Back, Path.data(), false, false)) << Ours;
    EXPECT_EQ(std::string(Back.begin(), Back.end()), Ours);
    EXPECT_EQ(Normalized(EfivarFormat(Path)), Normalized(C.Efivar.empty() ? Ours : C.Efivar)) << Ours;
  }
}

}  // namespace
