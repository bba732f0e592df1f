// LocateDevicePath: the handle with the protocol whose device path is the longest prefix of the
// given path, and what remains of the path after it.
#include "BootInternal.h"

namespace testbed::boot {
namespace {

// A path longer than this, or a node shorter than its own header, is taken as malformed rather
// than walked further.
constexpr UINTN kMaxPathBytes = 1u << 20;

UINTN NodeLength(const UINT8 *Node) { return Node[2] | (static_cast<UINTN>(Node[3]) << 8); }

bool IsEndType(const UINT8 *Node) { return Node[0] == END_DEVICE_PATH_TYPE; }

// Bytes of the first instance of Path, before its first end node; false when malformed.
bool FirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size) {
  const auto *Start = reinterpret_cast<const UINT8 *>(Path);
  for (const UINT8 *Node = Start;;) {
    UINTN Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || static_cast<UINTN>(Node - Start) + Length > kMaxPathBytes) {
      return false;
    }
    if (IsEndType(Node)) {
      *Size = Node - Start;
      return true;
    }
    Node += Length;
  }
}

// Calls Visit(Start, Size) for each instance of a (possibly multi-instance) path, stopping at a
// malformed node.
template <typename Visitor>
void ForEachInstance(const EFI_DEVICE_PATH_PROTOCOL *Path, Visitor Visit) {
  const auto *Base = reinterpret_cast<const UINT8 *>(Path);
  const UINT8 *Start = Base;
  for (const UINT8 *Node = Base;;) {
    UINTN Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || static_cast<UINTN>(Node - Base) + Length > kMaxPathBytes) {
      return;
    }
    if (IsEndType(Node)) {
      Visit(Start, static_cast<UINTN>(Node - Start));
      if (Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        return;
      }
      Start = Node + Length;
    }
    Node += Length;
  }
}

}  // namespace

EFI_STATUS LocateDevicePathWorker(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                  EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Source = *DevicePath;
  UINTN SourceSize = 0;
  if (!FirstInstanceSize(Source, &SourceSize)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *P = FindProtocol(*Protocol, false);
  if (P == nullptr) {
    return EFI_NOT_FOUND;
  }
  bool Found = false;
  UINTN BestSize = 0;
  Handle *Best = nullptr;
  for (Interface *I : P->Interfaces) {
    Interface *Path = FindInterface(I->Owner, gEfiDevicePathProtocolGuid);
    if (Path == nullptr || Path->Pointer == nullptr) {
      continue;
    }
    // Each instance of the handle's path competes; on a tie the first handle found keeps it.
    ForEachInstance(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->Pointer),
                    [&](const UINT8 *Start, UINTN Size) {
                      if (Size <= SourceSize && (!Found || Size > BestSize) &&
                          __builtin_memcmp(Start, Source, Size) == 0) {
                        Found = true;
                        BestSize = Size;
                        Best = I->Owner;
                      }
                    });
  }
  if (!Found) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
      reinterpret_cast<UINT8 *>(*DevicePath) + BestSize);
  return EFI_SUCCESS;
}

}  // namespace testbed::boot
