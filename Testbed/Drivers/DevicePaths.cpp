// Device-path bytes for the fixture: copies of whole paths, parent-and-child tests, and copies
// that stay valid while the machine lives.
#include <cstring>
#include <memory>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// PathOf reads no node header beyond this many bytes, so data without an end node gives an empty
// result rather than an endless walk.
constexpr size_t kMaximumPathSize = 64 * 1024;

// Each path has its own heap block, so pointers from KeepPath stay valid when the vector grows.
std::vector<std::unique_ptr<UINT8[]>> &KeptPaths() {
  static std::vector<std::unique_ptr<UINT8[]>> Kept;
  return Kept;
}

}  // namespace

PathBytes PathOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return {};
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  size_t Size = 0;
  while (Size + END_DEVICE_PATH_LENGTH <= kMaximumPathSize) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Size);
    size_t Length = Node->Length[0] | (Node->Length[1] << 8);
    // A node's length includes its four-byte header; a length of zero would never advance the
    // walk.
    if (Length < END_DEVICE_PATH_LENGTH) {
      return {};
    }
    Size += Length;
    // Size already covers the end node here. End-of-instance nodes do not match, so a
    // multi-instance path is copied whole.
    if (IsEnd(Node)) {
      return PathBytes(Bytes, Bytes + Size);
    }
  }
  return {};
}

PathBytes EndPath() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0}; }

EFI_DEVICE_PATH_PROTOCOL *KeepPath(const PathBytes &Path) {
  KeptPaths().emplace_back(new UINT8[Path.size()]);
  std::memcpy(KeptPaths().back().get(), Path.data(), Path.size());
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(KeptPaths().back().get());
}

bool IsChildPath(const PathBytes &Parent, const PathBytes &Path) {
  if (Parent.size() < END_DEVICE_PATH_LENGTH || Path.size() <= Parent.size()) {
    return false;
  }
  size_t Prefix = Parent.size() - END_DEVICE_PATH_LENGTH;
  if (std::memcmp(Parent.data(), Path.data(), Prefix) != 0) {
    return false;
  }
  // With a 16-byte parent and a 24-byte path, Prefix is 12; a node of length 8 fits, as 12 + 8 + 4
  // = 24.
  size_t Length = Path[Prefix + 2] | (Path[Prefix + 3] << 8);
  return Prefix + Length + END_DEVICE_PATH_LENGTH == Path.size();
}

void ResetKeptPaths() { KeptPaths().clear(); }

}  // namespace testbed::drivers
