// The MAC text of a network device: its MAC node's address and the VLAN id after it.
#include "DeviceManagerInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

// Builds the text in one pool buffer sized up front for the longest result, then walks the nodes
// after Node for a VLAN id to append. *MacText is cleared first and set only on success, so a
// FALSE return leaves it NULL; after TRUE the caller frees the buffer. The path must finish with
// an end node, since nothing else bounds the walk.
BOOLEAN EFIAPI DeviceManagerMacString(EFI_DEVICE_PATH_PROTOCOL *Node, CHAR16 **MacText) {
  *MacText = NULL;
  UINTN NodeLength = DevicePathNodeLength(Node);
  if (NodeLength < sizeof(MAC_ADDR_DEVICE_PATH)) {
    return FALSE;  // too short for its address and interface type
  }
  auto *Mac = (MAC_ADDR_DEVICE_PATH *)Node;
  UINTN AddressSize = (Mac->IfType == 0 || Mac->IfType == 1) ? 6 : sizeof(Mac->MacAddress);
  // "MAC:" takes 4, the pairs 3 * n - 1, the VLAN suffix 5 and the terminator 1: 27 characters for
  // 6 bytes.
  UINTN Characters = 3 * AddressSize + 9;
  auto *Text = (CHAR16 *)AllocateZeroedPool(Characters * sizeof(CHAR16));
  if (Text == NULL) {
    return FALSE;
  }
  StrCopyS(Text, Characters, u"MAC:");
  UINTN At = 4;
  for (UINTN Index = 0; Index < AddressSize; Index++) {
    At += PrintToUnicodeBuffer(Text + At, (Characters - At) * sizeof(CHAR16), Index == 0 ? u"%02X" : u":%02X",
                               (UINT32)Mac->MacAddress.Addr[Index]);
  }
  UINT16 Vlan = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Next = NextDevicePathNode(Node); !IsDevicePathEnd(Next);
       Next = NextDevicePathNode(Next)) {
    if (DevicePathType(Next) == MESSAGING_DEVICE_PATH && DevicePathSubType(Next) == MSG_VLAN_DP &&
        DevicePathNodeLength(Next) >= sizeof(VLAN_DEVICE_PATH)) {
      // A later VLAN node overwrites an earlier one, so a last id of 0 also drops the suffix.
      CopyMem(&Vlan, (UINT8 *)Next + OFFSET_OF(VLAN_DEVICE_PATH, VlanId), sizeof(Vlan));  // nodes are unaligned
    }
  }
  if (Vlan != 0) {
    PrintToUnicodeBuffer(Text + At, (Characters - At) * sizeof(CHAR16), u"\\%04X", (UINT32)Vlan);
  }
  *MacText = Text;
  return TRUE;
}
