// Device path to text (UEFI specification, "Device Path to Text Protocol"): each node by its
// kind, or by number when the kind is unknown or the node too short for it; '/' between nodes,
// ',' between instances.
#include "DevicePathTextInternal.h"
#include "TestbedDevicePathText.h"

namespace testbed {

namespace dptext {

bool NodeToText(std::u16string &Out, const UINT8 *Node, bool DisplayOnly, bool AllowShortcuts) {
  UINT16 Length = NodeLength(Node);
  if (Length < 4) {
    return false;
  }
  if (IsEndNode(Node)) {
    if (Node[1] == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      Out.push_back(u',');
    }
    return true;
  }
  const NodeKind *Kind = FindKindByNode(Node[0], Node[1]);
  if (Kind == nullptr || Length < Kind->Length) {
    PrintGenericNode(Out, Node, Length);
  } else if (Kind->ToText != nullptr) {
    Kind->ToText(Out, *Kind, Node, Length, DisplayOnly, AllowShortcuts);
  } else {
    PrintFields(Out, *Kind, Node);
  }
  return true;
}

// A node whose length is below 4 makes the path unreadable: no text at all.
bool PathToText(std::u16string &Out, const UINT8 *Path, bool DisplayOnly, bool AllowShortcuts) {
  bool AfterSeparator = true;
  while (!IsEndEntire(Path)) {
    UINT16 Length = NodeLength(Path);
    if (Length < 4) {
      return false;
    }
    bool Instance = IsEndNode(Path) && Path[1] == END_INSTANCE_DEVICE_PATH_SUBTYPE;
    if (!AfterSeparator && !Instance) {
      Out.push_back(u'/');
    }
    NodeToText(Out, Path, DisplayOnly, AllowShortcuts);
    AfterSeparator = Instance;
    Path += Length;
  }
  return true;
}

}  // namespace dptext

namespace {

CHAR16 *EFIAPI ConvertDeviceNodeToText(CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  std::u16string Text;
  if (DeviceNode == nullptr ||
      !dptext::NodeToText(Text, reinterpret_cast<const UINT8 *>(DeviceNode), DisplayOnly != FALSE,
                          AllowShortcuts != FALSE)) {
    return nullptr;
  }
  return dptext::PoolString(Text);
}

CHAR16 *EFIAPI ConvertDevicePathToText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  std::u16string Text;
  if (DevicePath == nullptr ||
      !dptext::PathToText(Text, reinterpret_cast<const UINT8 *>(DevicePath), DisplayOnly != FALSE,
                          AllowShortcuts != FALSE)) {
    return nullptr;
  }
  return dptext::PoolString(Text);
}

}  // namespace

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gDevicePathToText = {
    .ConvertDeviceNodeToText = ConvertDeviceNodeToText,
    .ConvertDevicePathToText = ConvertDevicePathToText,
};

void DevicePathTextFree(void *Buffer) { dptext::PoolFree(Buffer); }

}  // namespace testbed
