// Installing, uninstalling and reinstalling protocol interfaces, one at a time and in sets.
#include "BootInternal.h"

#include <algorithm>
#include <utility>

namespace testbed::boot {
namespace {

// An open entry with one of these bits blocks removal of its interface; BY_HANDLE and GET_PROTOCOL
// entries do not and are simply dropped. ReleaseInterface applies this rule, and both uninstalling
// and reinstalling go through it before they touch the interface. The two variadic workers are
// loops over the single-interface workers with a rollback.
constexpr UINT32 kHoldingAttributes =
    EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;

// The subtype matters: a node that ends one instance of a path has the same type, but another
// instance follows it.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

using ProtocolPairs = std::vector<std::pair<EFI_GUID *, VOID *>>;

// The (GUID, interface) pairs of a variadic list, up to the NULL GUID.
ProtocolPairs ReadPairs(VA_LIST Args) {
  ProtocolPairs Pairs;
  for (;;) {
    // The interface is fetched only after a non-null GUID, because the list ends in a lone NULL
    // with no partner to read. A null interface pointer is an ordinary value and does not end the
    // list.
    EFI_GUID *Guid = VA_ARG(Args, EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    VOID *Pointer = VA_ARG(Args, VOID *);
    Pairs.emplace_back(Guid, Pointer);
  }
  return Pairs;
}

}  // namespace

// Adds the interface to the given handle, or to a new one when *UserHandle is null. The handle's
// list owns the Interface and the protocol entry holds a plain pointer to it, so the two lists
// must change together. A handle carries a protocol at most once. *UserHandle is written only on
// success.
EFI_STATUS InstallInterfaceWorker(EFI_HANDLE *UserHandle, const EFI_GUID *Protocol, VOID *Pointer) {
  if (UserHandle == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = nullptr;
  if (*UserHandle != nullptr) {
    H = FindHandle(*UserHandle);
    if (H == nullptr || FindInterface(H, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Notify functions run when the TPL drops again, with the database consistent.
  EFI_TPL OldTpl = RaiseTplAtLeast(TPL_NOTIFY);
  if (H == nullptr) {
    H = CreateHandle();
  }
  ProtocolEntry *P = FindProtocol(*Protocol, true);
  H->Interfaces.push_back(std::make_unique<Interface>(Interface{H, P, Pointer, {}}));
  Interface *I = H->Interfaces.back().get();
  P->Interfaces.push_back(I);
  // Queued before the signal, since the notify function fetches the interface from Pending through
  // its registration key.
  for (auto &R : P->Registrations) {
    R->Pending.push_back(I);
    SignalOne(R->Notify);
  }
  *UserHandle = H;
  RestoreTplWorker(OldTpl);
  return EFI_SUCCESS;
}

// Asks each BY_DRIVER holder once to disconnect, then fails if a holding entry is still there. On
// success the interface stays installed with an empty open list. *Disconnected may be true on
// failure too, which tells the caller to reconnect drivers.
EFI_STATUS ReleaseInterface(EFI_HANDLE UserHandle, const EFI_GUID &Protocol, VOID *Pointer, Interface **Released,
                            bool *Disconnected) {
  std::vector<EFI_HANDLE> Asked;
  *Disconnected = false;
  for (;;) {
    // Looked up afresh on every pass: a disconnect runs driver code that may remove the interface
    // or the handle.
    Handle *H = FindHandle(UserHandle);
    Interface *I = H != nullptr ? FindInterface(H, Protocol) : nullptr;
    if (I == nullptr || I->Pointer != Pointer) {
      return EFI_NOT_FOUND;
    }
    // A driver that refuses is in Asked on the next pass and is skipped, so its entry leads to
    // EFI_ACCESS_DENIED below. Without the list the loop would ask it forever.
    auto Holder = std::find_if(I->Opens.begin(), I->Opens.end(), [&Asked](const OpenEntry &O) {
      return (O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
             std::find(Asked.begin(), Asked.end(), O.Agent) == Asked.end();
    });
    if (Holder == I->Opens.end()) {
      for (const OpenEntry &O : I->Opens) {
        if ((O.Attributes & kHoldingAttributes) != 0) {
          return EFI_ACCESS_DENIED;
        }
      }
      I->Opens.clear();
      *Released = I;
      return EFI_SUCCESS;
    }
    // Copied out first, because the disconnect may change the list that Holder points into.
    EFI_HANDLE Driver = Holder->Agent;
    Asked.push_back(Driver);
    *Disconnected = true;
    DisconnectControllerWorker(UserHandle, Driver, nullptr);
  }
}

EFI_STATUS UninstallInterfaceWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol, VOID *Pointer) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = FindHandle(UserHandle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = FindInterface(H, *Protocol);
  if (I == nullptr || I->Pointer != Pointer) {
    return EFI_NOT_FOUND;
  }
  bool Disconnected = false;
  EFI_STATUS Status = ReleaseInterface(UserHandle, *Protocol, Pointer, &I, &Disconnected);
  if (EFI_ERROR(Status)) {
    // Put back the drivers that were asked to let go.
    if (Disconnected && FindHandle(UserHandle) != nullptr) {
      ConnectControllerWorker(UserHandle, nullptr, nullptr, TRUE);
    }
    return Status;
  }
  RemoveInterface(FindHandle(UserHandle), I);
  return EFI_SUCCESS;
}

EFI_STATUS ReinstallInterfaceWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol, VOID *Old, VOID *New) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = FindHandle(UserHandle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = FindInterface(H, *Protocol);
  if (I == nullptr || I->Pointer != Old) {
    return EFI_NOT_FOUND;
  }
  bool Disconnected = false;
  EFI_STATUS Status = ReleaseInterface(UserHandle, *Protocol, Old, &I, &Disconnected);
  if (EFI_ERROR(Status)) {
    if (Disconnected && FindHandle(UserHandle) != nullptr) {
      ConnectControllerWorker(UserHandle, nullptr, nullptr, TRUE);
    }
    return Status;
  }
  EFI_TPL OldTpl = RaiseTplAtLeast(TPL_NOTIFY);
  I->Pointer = New;
  ProtocolEntry *P = I->Protocol;
  // The interface counts as newly installed and moves to the end. With A, B, C in the list,
  // reinstalling A gives B, C, A, and LocateProtocol without a key then returns B.
  std::erase(P->Interfaces, I);
  P->Interfaces.push_back(I);
  for (auto &R : P->Registrations) {
    // Erased first, so a registration that has not fetched the interface yet holds it once, not
    // twice.
    std::erase(R->Pending, I);
    R->Pending.push_back(I);
    SignalOne(R->Notify);
  }
  RestoreTplWorker(OldTpl);
  // Drivers get the chance to bind to the new interface.
  if (FindHandle(UserHandle) != nullptr) {
    ConnectControllerWorker(UserHandle, nullptr, nullptr, TRUE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallMultipleWorker(EFI_HANDLE *UserHandle, VA_LIST Args) {
  if (UserHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolPairs Pairs = ReadPairs(Args);
  // Held over the whole set, so notify functions at TPL_NOTIFY or below do not run between two
  // pairs.
  EFI_TPL OldTpl = RaiseTplAtLeast(TPL_NOTIFY);
  EFI_HANDLE Original = *UserHandle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (auto &[Guid, Pointer] : Pairs) {
    // A device path that a handle already carries in full names a device that already exists.
    if (SameGuid(*Guid, gEfiDevicePathProtocolGuid) && Pointer != nullptr) {
      auto *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Pointer);
      EFI_HANDLE Existing = nullptr;
      // Remaining is a local copy because the search advances it. If a handle already has path
      // X/Y, installing X/Y leaves only the end node and stops here, while X/Y/Z leaves Z and goes
      // on.
      if (LocateDevicePathWorker(&gEfiDevicePathProtocolGuid, &Remaining, &Existing) == EFI_SUCCESS &&
          IsEndNode(Remaining)) {
        Status = EFI_ALREADY_STARTED;
        break;
      }
    }
    Status = InstallInterfaceWorker(UserHandle, Guid, Pointer);
    if (EFI_ERROR(Status)) {
      break;
    }
    ++Installed;
  }
  if (EFI_ERROR(Status)) {
    // Undone newest first. A handle made by the first pair goes away with its last interface,
    // hence the return to the original value below.
    while (Installed > 0) {
      --Installed;
      UninstallInterfaceWorker(*UserHandle, Pairs[Installed].first, Pairs[Installed].second);
    }
    *UserHandle = Original;
  }
  RestoreTplWorker(OldTpl);
  return Status;
}

EFI_STATUS UninstallMultipleWorker(EFI_HANDLE UserHandle, VA_LIST Args) {
  ProtocolPairs Pairs = ReadPairs(Args);
  Handle *H = FindHandle(UserHandle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Pinned, the handle survives losing its last interface until every pair is done, so a
  // failure can put the removed ones back on the same handle.
  ++H->Pins;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Removed = 0;
  for (auto &[Guid, Pointer] : Pairs) {
    Status = UninstallInterfaceWorker(UserHandle, Guid, Pointer);
    if (EFI_ERROR(Status)) {
      break;
    }
    ++Removed;
  }
  if (EFI_ERROR(Status)) {
    // Put back in the original order. If the third pair fails, Removed is 2 and pairs 0 and 1 are
    // installed again on the pinned handle.
    for (size_t Index = 0; Index < Removed; ++Index) {
      EFI_HANDLE Same = UserHandle;
      InstallInterfaceWorker(&Same, Pairs[Index].first, Pairs[Index].second);
    }
    // Whatever stopped the loop, such as EFI_NOT_FOUND or EFI_ACCESS_DENIED, the caller sees this
    // one code.
    Status = EFI_INVALID_PARAMETER;
  }
  --H->Pins;
  // The pin kept an emptied handle alive, so it is destroyed here, once no other pin is left.
  if (H->Interfaces.empty() && H->Pins == 0) {
    DestroyHandle(H);
  }
  return Status;
}

}  // namespace testbed::boot
