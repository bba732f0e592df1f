// Device path utilities (UEFI specification, "Device Path Utilities Protocol"): size, copies,
// concatenation of paths, nodes and instances, instance walking and node creation. Results come
// from the pool; a path with a node shorter than 4 bytes has no size and is never copied.
#include "DevicePathTextInternal.h"
#include "TestbedDevicePathText.h"

namespace testbed {

namespace {

using dptext::IsEndEntire;
using dptext::IsEndNode;
using dptext::NodeLength;

// Implements the utilities protocol over raw node bytes, using the length in each header to step
// from node to node. The functions that copy whole paths first measure them with PathSize, whose 0
// means there is nothing valid to copy, and then mostly leave allocation and copying to
// Concatenate. Inputs are not modified; results are new pool buffers that the caller owns and
// frees. No buffer size is passed in, so a path must really contain its end node for a walk to
// stop inside it.
constexpr UINT8 kEndEntire[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

const UINT8 *Bytes(const EFI_DEVICE_PATH_PROTOCOL *Path) { return reinterpret_cast<const UINT8 *>(Path); }

// Size with the end node, or 0 for a NULL or malformed path.
UINTN PathSize(const UINT8 *Path) {
  if (Path == nullptr) {
    return 0;
  }
  const UINT8 *Node = Path;
  while (!IsEndEntire(Node)) {
    // A length below 4 cannot cover the header, and a length of 0 would keep the walk on the same
    // node forever.
    if (NodeLength(Node) < 4) {
      return 0;
    }
    Node += NodeLength(Node);
  }
  // The loop stops at the end node without looking at its length, so that is checked here.
  if (NodeLength(Node) < 4) {
    return 0;
  }
  // For PciRoot(0x0)/Pci(0x1,0x1) the nodes take 12 and 6 bytes, and the end node brings the size
  // to 22.
  return static_cast<UINTN>(Node - Path) + 4;
}

// Joins two byte ranges without interpreting them. Callers leave out an end node by passing a size
// 4 smaller, and must make sure that the result still ends in one.
EFI_DEVICE_PATH_PROTOCOL *Concatenate(const UINT8 *First, UINTN FirstSize, const UINT8 *Second, UINTN SecondSize) {
  auto *Result = static_cast<UINT8 *>(dptext::PoolAllocate(FirstSize + SecondSize));
  if (Result != nullptr) {
    std::memcpy(Result, First, FirstSize);
    std::memcpy(Result + FirstSize, Second, SecondSize);
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

UINTN EFIAPI GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) { return PathSize(Bytes(DevicePath)); }

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = PathSize(Bytes(DevicePath));
  if (Size == 0) {
    return nullptr;
  }
  return Concatenate(Bytes(DevicePath), Size, nullptr, 0);
}

// Either path may be NULL (both: a path of the end node alone).
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *Src2) {
  if (Src1 == nullptr && Src2 == nullptr) {
    return Concatenate(kEndEntire, 4, nullptr, 0);
  }
  if (Src1 == nullptr || Src2 == nullptr) {
    // The remaining path is still measured by DuplicateDevicePath, so a malformed one gives
    // nullptr.
    return DuplicateDevicePath(Src1 != nullptr ? Src1 : Src2);
  }
  UINTN Size1 = PathSize(Bytes(Src1));
  UINTN Size2 = PathSize(Bytes(Src2));
  if (Size1 == 0 || Size2 == 0) {
    return nullptr;
  }
  // Only the first path loses its end node; the second one's closes the result. Paths of 16 and 10
  // bytes give 12 + 10 = 22.
  return Concatenate(Bytes(Src1), Size1 - 4, Bytes(Src2), Size2);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDeviceNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode) {
  if (DeviceNode == nullptr) {
    // With no node to add, the result is a copy of the path, or the end node alone when there is
    // no path either.
    return DevicePath != nullptr ? DuplicateDevicePath(DevicePath) : Concatenate(kEndEntire, 4, nullptr, 0);
  }
  // The node is measured by its own header, so it needs no end node behind it.
  UINTN NodeSize = NodeLength(DeviceNode);
  if (NodeSize < 4) {
    return nullptr;
  }
  UINTN PathBytes = 0;
  if (DevicePath != nullptr) {
    PathBytes = PathSize(Bytes(DevicePath));
    // Must be tested before the subtraction: 0 here means malformed, while a path of just an end
    // node has size 4 and correctly leaves 0 bytes to copy.
    if (PathBytes == 0) {
      return nullptr;
    }
    PathBytes -= 4;
  }
  auto *Result = static_cast<UINT8 *>(dptext::PoolAllocate(PathBytes + NodeSize + 4));
  if (Result != nullptr) {
    // Covers a NULL DevicePath as well, which must not reach memcpy.
    if (PathBytes != 0) {
      std::memcpy(Result, DevicePath, PathBytes);
    }
    std::memcpy(Result + PathBytes, DeviceNode, NodeSize);
    // The old end node was left out above, so a new one has to close the path after the added
    // node.
    std::memcpy(Result + PathBytes + NodeSize, kEndEntire, 4);
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

// The path's final end node becomes an end-of-instance node followed by the instance.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                          CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  if (DevicePathInstance == nullptr) {
    return nullptr;
  }
  if (DevicePath == nullptr) {
    return DuplicateDevicePath(DevicePathInstance);
  }
  UINTN Size1 = PathSize(Bytes(DevicePath));
  UINTN Size2 = PathSize(Bytes(DevicePathInstance));
  if (Size1 == 0 || Size2 == 0) {
    return nullptr;
  }
  // Size1 is passed whole, unlike in AppendDevicePath, because the first end node stays as the
  // separator.
  auto *Result = reinterpret_cast<UINT8 *>(Concatenate(Bytes(DevicePath), Size1, Bytes(DevicePathInstance), Size2));
  if (Result != nullptr) {
    // The end node starts at Size1 - 4 and its subtype is the next byte. With a first path of 16
    // bytes, Result[13] changes; type and length stay as they are.
    Result[Size1 - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

// A copy of the first instance (ended by an end-of-path node) and its size; the caller's
// pointer moves to the next instance, or becomes NULL after the last.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance,
                                                           UINTN *DevicePathInstanceSize) {
  if (DevicePathInstanceSize == nullptr) {
    return nullptr;
  }
  *DevicePathInstanceSize = 0;
  if (DevicePathInstance == nullptr || *DevicePathInstance == nullptr) {
    return nullptr;
  }
  const UINT8 *Start = Bytes(*DevicePathInstance);
  const UINT8 *Node = Start;
  // Stops at an end node of either kind, so the last instance is handled like the others.
  while (!IsEndNode(Node)) {
    // A malformed instance leaves the size at 0 and the caller's pointer where it was.
    if (NodeLength(Node) < 4) {
      return nullptr;
    }
    Node += NodeLength(Node);
  }
  UINTN Size = static_cast<UINTN>(Node - Start) + 4;
  // The copy gets an end-of-path node of its own in place of the separator, which makes it a
  // complete path.
  EFI_DEVICE_PATH_PROTOCOL *Copy = Concatenate(Start, Size - 4, kEndEntire, 4);
  // The pointer has not moved yet, so after running out of memory the caller still holds the same
  // instance.
  if (Copy == nullptr) {
    return nullptr;
  }
  *DevicePathInstanceSize = Size;
  *DevicePathInstance = IsEndEntire(Node) ? nullptr
                                          : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Node) + 4);
  return Copy;
}

BOOLEAN EFIAPI IsDevicePathMultiInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return FALSE;
  }
  for (const UINT8 *Node = Bytes(DevicePath); !IsEndEntire(Node); Node += NodeLength(Node)) {
    // Runs before the loop's step uses the length. A separator found ahead of the malformed node
    // has already given TRUE.
    if (NodeLength(Node) < 4) {
      return FALSE;
    }
    if (IsEndNode(Node) && Node[1] == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      return TRUE;
    }
  }
  return FALSE;
}

// The parameter NodeLength hides the function of that name here. The payload stays zero, as
// PoolAllocate left it, for the caller to fill.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength) {
  if (NodeLength < 4) {
    return nullptr;
  }
  auto *Node = static_cast<UINT8 *>(dptext::PoolAllocate(NodeLength));
  if (Node != nullptr) {
    Node[0] = NodeType;
    Node[1] = NodeSubType;
    // The length is stored low byte first, as NodeLength reads it: 0x0123 becomes 23 01.
    Node[2] = static_cast<UINT8>(NodeLength);
    Node[3] = static_cast<UINT8>(NodeLength >> 8);
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
}

}  // namespace

// The functions above have internal linkage and are reached through this table, which
// InstallDevicePathServices registers by address.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL gDevicePathUtilities = {
    .GetDevicePathSize = GetDevicePathSize,
    .DuplicateDevicePath = DuplicateDevicePath,
    .AppendDevicePath = AppendDevicePath,
    .AppendDeviceNode = AppendDeviceNode,
    .AppendDevicePathInstance = AppendDevicePathInstance,
    .GetNextDevicePathInstance = GetNextDevicePathInstance,
    .IsDevicePathMultiInstance = IsDevicePathMultiInstance,
    .CreateDeviceNode = CreateDeviceNode,
};

}  // namespace testbed
