// A real peer reads the paths the library builds: libefivar (the library behind efibootmgr)
// decodes the bytes of file paths on a device, appended nodes and multi-instance paths, and must
// show what the testbed's device-path-to-text shows. libefivar writes lower case and decimal
// numbers and spells a file-path node "File(name)", so both texts are compared after writing the
// file nodes as bare names, lower-casing and writing every 0x number in decimal. The decoder
// stops at the end of the first instance: a multi-instance path is given to it one instance at a
// time, cut where the bytes hold an end-of-instance node, and its texts are joined with ','.
#include "DevicePathLibTestSupport.h"

#include <cctype>
#include <regex>

std::string EfivarDecode(const std::vector<unsigned char> &Path);

namespace devicepathlib::test {
namespace {

std::string Normalized(const std::u16string &Wide) {
  static const std::regex kFileNode(R"((^|[/,])File\(([^)]*)\))");
  std::string Text = std::regex_replace(std::string(Wide.begin(), Wide.end()), kFileNode, "$1$2");
  std::string Out;
  for (size_t Index = 0; Index < Text.size();) {
    bool AtNumber = (Index == 0 || !std::isalnum(static_cast<unsigned char>(Text[Index - 1]))) &&
                    Text.compare(Index, 2, "0x") == 0 && Index + 2 < Text.size() &&
                    std::isxdigit(static_cast<unsigned char>(Text[Index + 2]));
    if (AtNumber) {
      size_t End = Index + 2;
      while (End < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[End]))) End++;
      Out += std::to_string(std::stoull(Text.substr(Index + 2, End - Index - 2), nullptr, 16));
      Index = End;
      continue;
    }
    Out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(Text[Index]))));
    Index++;
  }
  return Out;
}

// The peer's text of every instance of the path bytes, joined with ','.
std::string PeerText(const Bytes &Raw) {
  std::string Text;
  size_t Start = 0;
  for (size_t Offset = 0; Offset + 4 <= Raw.size();) {
    size_t Length = Raw[Offset + 2] | (Raw[Offset + 3] << 8);
    bool InstanceEnd = Raw[Offset] == 0x7F && Raw[Offset + 1] == 0x01;
    bool End = Raw[Offset] == 0x7F && Raw[Offset + 1] == 0xFF;
    if (InstanceEnd || End) {
      Bytes Instance(Raw.begin() + Start, Raw.begin() + Offset);
      Instance.insert(Instance.end(), {0x7F, 0xFF, 0x04, 0x00});
      Text += (Start == 0 ? "" : ",") + EfivarDecode(Instance);
      Start = Offset + 4;
    }
    if (End || Length < 4) break;
    Offset += Length;
  }
  return Text;
}

class EfivarPeer : public DevicePathLibTest {
 protected:
  // Both decoders agree on the path; the library's copy is freed.
  void ExpectSameText(EFI_DEVICE_PATH_PROTOCOL *Path) {
    ASSERT_NE(Path, nullptr);
    ASSERT_TRUE(IsDevicePathValid(Path, GetDevicePathSize(Path)));
    std::u16string Ours = Text(Path);
    Bytes Raw = Take(Path);
    std::string Peer = PeerText(Raw);
    EXPECT_EQ(Normalized(Ours), Normalized(std::u16string(Peer.begin(), Peer.end())))
        << "ours: " << std::string(Ours.begin(), Ours.end()) << "\npeer: " << Peer;
  }
};

TEST_F(EfivarPeer, FilePathsOnDevicesDecodeTheSame) {
  const char16_t *Devices[] = {
      u"PciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)",
      u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(2,GPT,93E34C7E-B50E-11DF-9223-2443DFD72085,0x800,0x100000)",
      u"PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)",
  };
  for (const char16_t *Device : Devices) {
    EFI_HANDLE Handle = HandleWithPath(Device);
    ExpectSameText(BuildFileDevicePath(Handle, u"\\EFI\\BOOT\\BOOTX64.EFI"));
  }
  ExpectSameText(BuildFileDevicePath(nullptr, u"\\startup.nsh"));
}

TEST_F(EfivarPeer, AppendedNodesDecodeTheSame) {
  EFI_DEVICE_PATH_PROTOCOL *Path = FromText(u"PciRoot(0x0)/Pci(0x2,0x0)");
  for (const char16_t *NodeText : {u"Pci(0x0,0x1)", u"Ctrl(0x2)", u"MAC(525400123456,0x1)"}) {
    EFI_DEVICE_PATH_PROTOCOL *Node = FromText(NodeText);
    EFI_DEVICE_PATH_PROTOCOL *Longer = AppendDevicePathNode(Path, Node);
    FreePoolBuffer(Node);
    FreePoolBuffer(Path);
    Path = Longer;
    ExpectSameText(DuplicateDevicePath(Path));
  }
  FreePoolBuffer(Path);
}

TEST_F(EfivarPeer, MultiInstancePathsDecodeTheSame) {
  EFI_DEVICE_PATH_PROTOCOL *Multi = nullptr;
  for (const char16_t *Instance : {u"PciRoot(0x0)/Pci(0x1,0x0)", u"PciRoot(0x0)/Pci(0x1F,0x0)/Ctrl(0x1)",
                                   u"PciRoot(0x1)/Pci(0x0,0x0)"}) {
    EFI_DEVICE_PATH_PROTOCOL *Path = FromText(Instance);
    EFI_DEVICE_PATH_PROTOCOL *Grown = AppendDevicePathInstance(Multi, Path);
    FreePoolBuffer(Path);
    if (Multi != nullptr) FreePoolBuffer(Multi);
    Multi = Grown;
    ExpectSameText(DuplicateDevicePath(Multi));
  }
  FreePoolBuffer(Multi);
}

}  // namespace
}  // namespace devicepathlib::test
