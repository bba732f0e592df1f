// The device-path library over a testbed machine: the validity table, the node accessors on
// unaligned bytes, file paths built on handles, appended nodes and instances, and the text
// conversions. Built for both releases; the assertion cases only in the current one.
#include "DevicePathLibTestSupport.h"

#include <Protocol/DevicePathUtilities.h>
#include <Testbed/Devices.h>

#include <cstring>

namespace devicepathlib::test {
namespace {

// Checks device paths at two levels. The plain tests run the node accessors and the validity walk
// on bytes assembled by hand, which needs no firmware. The fixture tests first start a machine,
// because whole-path operations, handles and text conversion go through its protocols. Paths
// returned by the builders and append calls are pool buffers, so a test releases each one through
// Take or FreePoolBuffer.
Bytes Node(UINT8 Type, UINT8 SubType, UINT16 Length) {
  // A stated length below 4 still gets a full 4-byte header: Node(1, 1, 2) says 2 but occupies 4
  // bytes, so the walk can read the bad length.
  Bytes Out(Length < 4 ? 4 : Length, 0);
  Out[0] = Type;
  Out[1] = SubType;
  // The length is stored low byte first, so 0x0125 becomes 25 01.
  Out[2] = static_cast<UINT8>(Length);
  Out[3] = static_cast<UINT8>(Length >> 8);
  return Out;
}

// Joins the parts without padding, since the walk finds the next node purely by adding the length.
Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

const Bytes kEnd = Node(0x7F, 0xFF, 4);

TEST(DevicePathValidity, WalksWithinTheMaximum) {
  struct Case {
    const char *What;
    Bytes Path;
    UINTN MaxSize;
    bool Valid;
  };
  // A maximum of 0 means no limit. Otherwise the nodes before the end may fill at most MaxSize - 4
  // bytes: with 20 a 16-byte node just fits, with 19 only 15 bytes remain and the path is refused.
  // The instance case adds up to 6 + 4 + 6 + 4 = 20.
  const Case Cases[] = {
      {"lone end node, no limit", kEnd, 0, true},
      {"lone end node, maximum 4", kEnd, 4, true},
      {"maximum 3", kEnd, 3, false},
      {"maximum 1", kEnd, 1, false},
      {"16-byte node + end within 20", Concat({Node(4, 4, 16), kEnd}), 20, true},
      {"16-byte node + end, maximum 19", Concat({Node(4, 4, 16), kEnd}), 19, false},
      {"node of length 2", Concat({Node(1, 1, 2), kEnd}), 0, false},
      {"node of length 0", Concat({Node(1, 1, 0), kEnd}), 0, false},
      {"end node of length 5", Node(0x7F, 0xFF, 5), 0, false},
      {"instance end is walked over", Concat({Node(1, 1, 6), Node(0x7F, 0x01, 4), Node(1, 1, 6), kEnd}), 20, true},
      {"node reaching past the maximum", Concat({Node(1, 1, 200), kEnd}), 24, false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(C.Path.data()), C.MaxSize) != 0,
              C.Valid)
        << C.What;
  }
}

TEST(DevicePathNodes, AccessorsReadAndWriteUnalignedBytes) {
  alignas(8) UINT8 Storage[16] = {};
  UINT8 *Node = Storage + 1;  // odd address
  Node[0] = 0x03;
  Node[1] = 0x0B;
  SetDevicePathNodeLength(Node, 0x0125);
  EXPECT_EQ(Node[2], 0x25);
  EXPECT_EQ(Node[3], 0x01);
  EXPECT_EQ(DevicePathType(Node), 0x03);
  EXPECT_EQ(DevicePathSubType(Node), 0x0B);
  EXPECT_EQ(DevicePathNodeLength(Node), 0x125u);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(NextDevicePathNode(Node)), Node + 0x125);
  EXPECT_FALSE(IsDevicePathEndType(Node));

  SetDevicePathEndNode(Node);
  EXPECT_EQ(Bytes(Node, Node + 4), kEnd);
  EXPECT_TRUE(IsDevicePathEnd(Node));
  // Only the sub-type changes, so the node keeps the end type but no longer ends the entire path.
  Node[1] = 0x01;  // end of one instance
  EXPECT_TRUE(IsDevicePathEndType(Node));
  EXPECT_FALSE(IsDevicePathEnd(Node));
}

#if !QOR_RELEASE_OLDER
TEST(DevicePathNodes, LengthOutsideTheNodeRangeIsAnAssertion) {
  // 3 is one below the header size and 0x10000 is the first value that 16 bits cannot hold.
  for (UINTN Length : {UINTN(3), UINTN(0x10000)}) {
    // A new catcher for each length, so that the count of 1 applies to that length alone.
    testbed::devices::AssertionCatcher Catcher;
    UINT8 Node[4] = {};
    SetDevicePathNodeLength(Node, Length);
    EXPECT_EQ(Catcher.Count(), 1u) << Length;
  }
}
#endif

TEST_F(DevicePathLibTest, FileNameAloneMakesOneFileNodeAndTheEnd) {
  Bytes Path = Take(BuildFileDevicePath(nullptr, u"a.efi"));
  // Header 4, name 12 (five characters and the terminator at two bytes each), end node 4. The
  // node's own length below is 16, as it leaves out the end node.
  ASSERT_EQ(Path.size(), 4u + 12u + 4u);
  EXPECT_EQ(Path[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Path[1], MEDIA_FILEPATH_DP);
  EXPECT_EQ(DevicePathNodeLength(Path.data()), 16u);
  EXPECT_EQ(std::memcmp(Path.data() + 4, u"a.efi", 12), 0);
  EXPECT_EQ(Bytes(Path.end() - 4, Path.end()), kEnd);
  EXPECT_TRUE(IsDevicePathValid(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), Path.size()));
}

TEST_F(DevicePathLibTest, FileNameFollowsTheDevicePathOfTheHandle) {
  EFI_HANDLE Device = HandleWithPath(u"PciRoot(0x0)/Pci(0x1,0x1)");
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(Device, u"\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(Text(Path), u"PciRoot(0x0)/Pci(0x1,0x1)/\\EFI\\BOOT\\BOOTX64.EFI");
  FreePoolBuffer(Path);

  // A handle without a device path gives no file path; a name too long for one node neither.
  EFI_HANDLE Bare = nullptr;
  // A handle exists only while it carries a protocol, so an unrelated one is installed to get a
  // handle that has no device path.
  static EFI_GUID kOther = {0x1d1b3a8e, 0x0f54, 0x4d4a, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &kOther, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(DevicePathFromHandle(Bare), nullptr);
  EXPECT_EQ(BuildFileDevicePath(Bare, u"a.efi"), nullptr);
  // 0x8000 characters and the terminator take 65538 bytes, more than a 16-bit node length can
  // state.
  std::u16string Long(0x8000, u'x');
  EXPECT_EQ(BuildFileDevicePath(nullptr, Long.c_str()), nullptr);
}

TEST_F(DevicePathLibTest, AppendedNodesAndPathsKeepOneEndNode) {
  EFI_DEVICE_PATH_PROTOCOL *Root = FromText(u"PciRoot(0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Pci = FromText(u"Pci(0x2,0x0)");
  // Pci is a whole path with its own end node, but only its first node is appended.
  EFI_DEVICE_PATH_PROTOCOL *WithNode = AppendDevicePathNode(Root, Pci);
  EXPECT_EQ(Text(WithNode), u"PciRoot(0x0)/Pci(0x2,0x0)");
  // The PciRoot node takes 12 bytes, the Pci node 6 and the single end node 4.
  EXPECT_EQ(GetDevicePathSize(WithNode), 12u + 6u + 4u);
  EFI_DEVICE_PATH_PROTOCOL *Twice = AppendDevicePath(WithNode, Pci);
  EXPECT_EQ(Text(Twice), u"PciRoot(0x0)/Pci(0x2,0x0)/Pci(0x2,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(Twice);
  // Take frees both duplicates, which is why Copy is absent from the cleanup loop below.
  EXPECT_EQ(Take(Copy), Take(DuplicateDevicePath(Twice)));
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(DuplicateDevicePath(nullptr), nullptr);
  for (EFI_DEVICE_PATH_PROTOCOL *Path : {Root, Pci, WithNode, Twice}) FreePoolBuffer(Path);
}

TEST_F(DevicePathLibTest, InstancesAreAppendedAndWalkedInOrder) {
  const std::u16string Texts[] = {u"PciRoot(0x0)/Pci(0x1,0x0)", u"PciRoot(0x0)/Pci(0x3,0x0)/Ctrl(0x0)",
                                  u"PciRoot(0x1)"};
  EFI_DEVICE_PATH_PROTOCOL *Multi = nullptr;
  for (const std::u16string &Instance : Texts) {
    EFI_DEVICE_PATH_PROTOCOL *Path = FromText(Instance);
    // Multi is null on the first pass, and the result is then the instance alone. Each call
    // returns a new buffer, so both inputs are freed afterwards.
    EFI_DEVICE_PATH_PROTOCOL *Grown = AppendDevicePathInstance(Multi, Path);
    ASSERT_NE(Grown, nullptr);
    FreePoolBuffer(Path);
    if (Multi != nullptr) FreePoolBuffer(Multi);
    Multi = Grown;
  }
  EXPECT_TRUE(IsDevicePathValid(Multi, GetDevicePathSize(Multi)));
  // The walk moves Cursor, while Multi keeps the start of the buffer for the final free.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Multi;
  for (const std::u16string &Instance : Texts) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Next = GetNextDevicePathInstance(&Cursor, &Size);
    ASSERT_NE(Next, nullptr);
    EXPECT_EQ(Text(Next), Instance);
    // Each instance comes back as a copy with its own end node, and the reported size counts that
    // node.
    EXPECT_EQ(Size, GetDevicePathSize(Next));
    FreePoolBuffer(Next);
  }
  UINTN Size = 0;
  // After the last instance the cursor is exhausted, and a further call returns null instead of
  // starting over.
  EXPECT_EQ(GetNextDevicePathInstance(&Cursor, &Size), nullptr);
  FreePoolBuffer(Multi);
}

TEST_F(DevicePathLibTest, TextGoesBothWaysAndUnknownProtocolsAreNull) {
  EFI_DEVICE_PATH_PROTOCOL *Path = FromText(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  // Parsing and printing must give back the same text, including the hexadecimal form of the
  // numbers.
  EXPECT_EQ(Text(Path), u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  FreePoolBuffer(Path);
  EXPECT_NE(DevicePathLibLocateProtocol(&gEfiDevicePathUtilitiesProtocolGuid), nullptr);
  static EFI_GUID kMissing = {0x5e0bd1f4, 0x7c5b, 0x4a37, {9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(DevicePathLibLocateProtocol(&kMissing), nullptr);
}

}  // namespace
}  // namespace devicepathlib::test
