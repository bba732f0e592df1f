// The device manager's MAC texts: 6-byte and 32-byte addresses, the last VLAN node's id, a VLAN
// id of 0 left out, and a node too short for its fields.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceManagerInternal.h"

namespace {

using Bytes = std::vector<UINT8>;

// The node is a 4-byte header, 32 address bytes and the interface type at offset 36. The address
// bytes count up from First, so a wrong order or a wrong number of bytes shows in the text.
Bytes MacNode(UINT8 IfType, UINT8 First) {
  Bytes Node(37, 0);
  Node[0] = MESSAGING_DEVICE_PATH;
  Node[1] = MSG_MAC_ADDR_DP;
  Node[2] = 37;
  for (int I = 0; I < 32; I++) Node[4 + I] = UINT8(First + I);
  Node[36] = IfType;
  return Node;
}
// The id is stored low byte first: 100 becomes 0x64, 0x00 and prints as "\0064".
Bytes VlanNode(UINT16 Id) { return {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, UINT8(Id), UINT8(Id >> 8)}; }
Bytes Path(std::vector<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &N : Nodes) Out.insert(Out.end(), N.begin(), N.end());
  Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Out;
}

class MacString : public testbed::test::LibraryTest {
 protected:
  // The code under test allocates from pool, so the machine and the boot services table have to be
  // up before each test.
  void SetUp() override { ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor})); }
  std::u16string Text(Bytes P) {
    CHAR16 *Out = nullptr;
    if (!DeviceManagerMacString(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(P.data()), &Out)) return u"<none>";
    std::u16string Result(Out);
    FreePoolBuffer(Out);
    return Result;
  }
};

// Interface types 0 and 1 print 6 of the 32 address bytes, type 6 prints all of them.
TEST_F(MacString, AddressesAndVlans) {
  struct Case {
    Bytes P;
    std::u16string Text;
  } const Cases[] = {
      {Path({MacNode(1, 0x52)}), u"MAC:52:53:54:55:56:57"},
      {Path({MacNode(0, 0xA0)}), u"MAC:A0:A1:A2:A3:A4:A5"},
      {Path({MacNode(6, 0x00)}), u"MAC:00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:"
                                 u"1C:1D:1E:1F"},
      {Path({MacNode(1, 0x52), VlanNode(100)}), u"MAC:52:53:54:55:56:57\\0064"},
      {Path({MacNode(1, 0x52), VlanNode(100), VlanNode(0xABC)}), u"MAC:52:53:54:55:56:57\\0ABC"},  // the last
      {Path({MacNode(1, 0x52), VlanNode(0)}), u"MAC:52:53:54:55:56:57"},
  };
  for (const Case &C : Cases) EXPECT_EQ(Text(C.P), C.Text);
  Bytes Short = Path({MacNode(1, 0x52)});
  Short.erase(Short.begin() + 36);  // the interface type is not in the node
  // The length drops from 37 to 36 along with the erased byte, so the end node still follows
  // directly.
  Short[2] = 36;
  EXPECT_EQ(Text(Short), u"<none>");
}

}  // namespace
