// OpenProtocol, CloseProtocol and OpenProtocolInformation: the open-information entries that
// tie drivers to the controllers they manage and the children they made.
#include "BootInternal.h"

#include <algorithm>

namespace testbed::boot {
namespace {

// These two bits decide most conflicts between openings. The Opens list of an Interface is the
// state the workers here share: opening adds or counts an entry, closing erases entries, and the
// information call copies them out. ReleaseInterface reads the same list to decide whether an
// interface may go.
constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Checks the attribute value and the handles it requires.
EFI_STATUS CheckAttributes(EFI_HANDLE UserHandle, EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  // Matches whole values, not single bits. BY_DRIVER with EXCLUSIVE is the one accepted
  // combination; BY_DRIVER with BY_CHILD_CONTROLLER, for example, falls to the default.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // Here Controller is the child, and a handle cannot be its own child.
      if (FindHandle(Agent) == nullptr || FindHandle(Controller) == nullptr || UserHandle == Controller) {
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (FindHandle(Agent) == nullptr || FindHandle(Controller) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return FindHandle(Agent) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    // Agent and Controller go unchecked for these, which lets HandleProtocol pass an agent that is
    // not a handle.
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// Null for an unknown handle as well as for a missing protocol; each caller picks its own status.
Interface *Lookup(EFI_HANDLE UserHandle, const EFI_GUID &Protocol) {
  Handle *H = FindHandle(UserHandle);
  return H != nullptr ? FindInterface(H, Protocol) : nullptr;
}

// An exclusive opening asks every other driver that holds the interface BY_DRIVER to let go.
// EFI_ACCESS_DENIED when one of them does not.
EFI_STATUS TakeExclusive(EFI_HANDLE UserHandle, const EFI_GUID &Protocol, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> Asked;
  for (;;) {
    // Fetched again after each disconnect, since the driver's code may have removed the interface.
    Interface *I = Lookup(UserHandle, Protocol);
    if (I == nullptr) {
      return EFI_UNSUPPORTED;
    }
    auto Holder = std::find_if(I->Opens.begin(), I->Opens.end(), [&](const OpenEntry &O) {
      return (O.Attributes & kByDriver) != 0 && O.Agent != Agent;
    });
    if (Holder == I->Opens.end()) {
      return EFI_SUCCESS;
    }
    // Seeing an agent a second time means it was asked and still holds the interface. This also
    // ends the loop.
    if (std::find(Asked.begin(), Asked.end(), Holder->Agent) != Asked.end()) {
      return EFI_ACCESS_DENIED;
    }
    Asked.push_back(Holder->Agent);
    DisconnectControllerWorker(UserHandle, Holder->Agent, nullptr);
  }
}

}  // namespace

EFI_STATUS OpenProtocolWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol, VOID **Pointer, EFI_HANDLE Agent,
                              EFI_HANDLE Controller, UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A test neither needs nor touches Pointer. In the other modes it is cleared here, so a later
  // failure does not leave an old value behind.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Pointer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Pointer = nullptr;
  }
  if (FindHandle(UserHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckAttributes(UserHandle, Agent, Controller, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Interface *I = Lookup(UserHandle, *Protocol);
  if (I == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }

  bool DriverMode = (Attributes & (kByDriver | kExclusive | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) != 0;
  if (DriverMode) {
    // Runs through the whole list before the conflict checks, so the agent's own entry decides
    // even when another agent's entry comes earlier.
    for (const OpenEntry &O : I->Opens) {
      // The same driver asking again BY_DRIVER gets the interface it already holds.
      if ((Attributes & kByDriver) != 0 && (O.Attributes & kByDriver) != 0 && O.Agent == Agent) {
        *Pointer = I->Pointer;
        return EFI_ALREADY_STARTED;
      }
    }
    for (const OpenEntry &O : I->Opens) {
      // Checked before TakeExclusive, so an opening that another agent's exclusive entry rules out
      // does not disconnect any driver first.
      if ((O.Attributes & kExclusive) != 0 && (O.Agent != Agent || Attributes == kExclusive)) {
        return EFI_ACCESS_DENIED;
      }
      // Plain BY_DRIVER never displaces a holder. With EXCLUSIVE added, this test is passed over
      // and TakeExclusive asks the holder to leave.
      if (Attributes == kByDriver && (O.Attributes & kByDriver) != 0) {
        return EFI_ACCESS_DENIED;
      }
    }
    if ((Attributes & kExclusive) != 0) {
      Status = TakeExclusive(UserHandle, *Protocol, Agent);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      I = Lookup(UserHandle, *Protocol);
      if (I == nullptr) {
        return EFI_UNSUPPORTED;
      }
    }
  }

  // One entry per agent, controller and attribute value. Three equal GET_PROTOCOL openings give a
  // single entry with OpenCount 3; another controller gets an entry of its own.
  auto Same = std::find_if(I->Opens.begin(), I->Opens.end(), [&](const OpenEntry &O) {
    return O.Agent == Agent && O.Controller == Controller && O.Attributes == Attributes;
  });
  if (Same != I->Opens.end()) {
    ++Same->OpenCount;
  } else {
    I->Opens.push_back(OpenEntry{Agent, Controller, Attributes, 1});
  }
  *Pointer = I->Pointer;
  return EFI_SUCCESS;
}

// Agent must be a live handle; Controller may be null, and then matches only entries that were
// opened without one.
EFI_STATUS CloseProtocolWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                               EFI_HANDLE Controller) {
  if (FindHandle(UserHandle) == nullptr || FindHandle(Agent) == nullptr || Protocol == nullptr ||
      (Controller != nullptr && FindHandle(Controller) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = Lookup(UserHandle, *Protocol);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  // OpenCount and Attributes play no part: one close removes every entry of this agent and
  // controller, even one opened three times.
  size_t Removed = std::erase_if(I->Opens, [&](const OpenEntry &O) {
    return O.Agent == Agent && O.Controller == Controller;
  });
  return Removed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Returns a snapshot in a buffer the caller frees; later openings and closings do not show in it.
// An interface nobody has open gives EFI_SUCCESS with a count of 0.
EFI_STATUS OpenProtocolInformationWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol,
                                         EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = Lookup(UserHandle, *Protocol);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  // At least one entry's room, so that the caller always has a buffer to free.
  UINTN Count = I->Opens.size();
  VOID *Buffer = nullptr;
  EFI_STATUS Status =
      AllocateBuffer(std::max<UINTN>(Count, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Buffer);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const OpenEntry &O = I->Opens[Index];
    Entries[Index] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{O.Agent, O.Controller, O.Attributes, O.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

}  // namespace testbed::boot
