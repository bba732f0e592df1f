// The protocol database's records: handles in creation order, one entry per protocol GUID, the
// notify registrations, and the queries the other files share.
#include "BootInternal.h"

#include <algorithm>

namespace testbed::boot {
namespace {

// HandleProtocol's agent until Core names the firmware's own image.
constinit char mFirmwareToken = 0;

// Keeps the handles, protocol entries and registrations in one static instance that the functions
// below share. The vectors keep order, while the live sets tell whether a pointer value is known
// without following it. A handle owns its interfaces and a protocol entry owns its registrations;
// the other links are plain pointers, so whatever removes a record must also clear it from the
// lists and sets that point to it.
struct Database {
  std::vector<Handle *> Handles;  // creation order
  std::unordered_set<const void *> LiveHandles;
  std::vector<std::unique_ptr<ProtocolEntry>> Protocols;
  std::unordered_set<const void *> LiveRegistrations;
  EFI_HANDLE Agent = &mFirmwareToken;
  EFI_BOOT_SERVICES *PoolTable = nullptr;
};

Database &Db() {
  static Database D;
  return D;
}

void AddUnique(std::vector<EFI_HANDLE> &List, EFI_HANDLE Value) {
  if (std::find(List.begin(), List.end(), Value) == List.end()) {
    List.push_back(Value);
  }
}

}  // namespace

Handle *FindHandle(EFI_HANDLE Value) {
  if (Value == nullptr || Db().LiveHandles.count(Value) == 0) {
    return nullptr;
  }
  return static_cast<Handle *>(Value);
}

Interface *FindInterface(Handle *H, const EFI_GUID &Protocol) {
  for (auto &I : H->Interfaces) {
    if (SameGuid(I->Protocol->Guid, Protocol)) {
      return I.get();
    }
  }
  return nullptr;
}

// Entries are held by unique_ptr, so their addresses survive growth of the vector and interfaces
// can keep pointing to them.
ProtocolEntry *FindProtocol(const EFI_GUID &Protocol, bool Create) {
  for (auto &P : Db().Protocols) {
    if (SameGuid(P->Guid, Protocol)) {
      return P.get();
    }
  }
  if (!Create) {
    return nullptr;
  }
  Db().Protocols.push_back(std::make_unique<ProtocolEntry>());
  Db().Protocols.back()->Guid = Protocol;
  return Db().Protocols.back().get();
}

Registration *FindRegistration(VOID *Value) {
  if (Value == nullptr || Db().LiveRegistrations.count(Value) == 0) {
    return nullptr;
  }
  return static_cast<Registration *>(Value);
}

Handle *CreateHandle() {
  auto *H = new Handle;
  Db().Handles.push_back(H);
  Db().LiveHandles.insert(H);
  return H;
}

// The plain pointers in the protocol entry and the pending queues go first, because erasing the
// handle's unique_ptr frees I. H may be gone too on return, so callers must look it up again.
void RemoveInterface(Handle *H, Interface *I) {
  ProtocolEntry *P = I->Protocol;
  std::erase(P->Interfaces, I);
  for (auto &R : P->Registrations) {
    std::erase(R->Pending, I);
  }
  std::erase_if(H->Interfaces, [I](const std::unique_ptr<Interface> &Each) { return Each.get() == I; });
  if (H->Interfaces.empty() && H->Pins == 0) {
    DestroyHandle(H);
  }
}

// Does not unlink interfaces from their protocol entries, so the handle must have none left.
void DestroyHandle(Handle *H) {
  std::erase(Db().Handles, H);
  Db().LiveHandles.erase(H);
  delete H;
}

// The record's address is the value FindRegistration later accepts.
Registration *AddRegistration(ProtocolEntry *P, Event *Notify) {
  P->Registrations.push_back(std::make_unique<Registration>());
  Registration *R = P->Registrations.back().get();
  R->Protocol = P;
  R->Notify = Notify;
  Db().LiveRegistrations.insert(R);
  return R;
}

void DropRegistrationsOf(Event *E) {
  for (auto &P : Db().Protocols) {
    // The live set is updated inside the predicate, while the record still exists; erase_if frees
    // it afterwards.
    std::erase_if(P->Registrations, [E](const std::unique_ptr<Registration> &R) {
      if (R->Notify != E) {
        return false;
      }
      Db().LiveRegistrations.erase(R.get());
      return true;
    });
  }
}

void RememberPoolTable(EFI_BOOT_SERVICES *Bs) { Db().PoolTable = Bs; }

// Allocates through the remembered table. Every failure, including a missing table, gives a null
// buffer and EFI_OUT_OF_RESOURCES.
EFI_STATUS AllocateBuffer(UINTN Size, VOID **Buffer) {
  *Buffer = nullptr;
  EFI_BOOT_SERVICES *Bs = Db().PoolTable;
  if (Bs == nullptr || Bs->AllocatePool == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Bs->AllocatePool(EfiBootServicesData, Size, Buffer);
  if (EFI_ERROR(Status) || *Buffer == nullptr) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

const std::vector<Handle *> &HandleList() { return Db().Handles; }

// A driver that opened two interfaces BY_DRIVER is listed once, so DisconnectControllerWorker
// handles it once.
std::vector<EFI_HANDLE> DriversOf(Handle *Controller) {
  std::vector<EFI_HANDLE> Drivers;
  for (auto &I : Controller->Interfaces) {
    for (const OpenEntry &O : I->Opens) {
      if ((O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        AddUnique(Drivers, O.Agent);
      }
    }
  }
  return Drivers;
}

// Returns a copy, so openings may change while the caller walks it, but a listed child may vanish
// meanwhile; Connect checks each one again.
std::vector<EFI_HANDLE> ChildrenOf(Handle *Controller, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> Children;
  for (auto &I : Controller->Interfaces) {
    for (const OpenEntry &O : I->Opens) {
      if ((O.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && (Agent == nullptr || O.Agent == Agent)) {
        AddUnique(Children, O.Controller);
      }
    }
  }
  return Children;
}

// Deleting the handles frees their interfaces, which leaves the protocol entries with stale
// pointers until they are cleared below. PoolTable is kept.
void ResetProtocolDatabase() {
  for (Handle *H : Db().Handles) {
    delete H;
  }
  Db().Handles.clear();
  Db().LiveHandles.clear();
  Db().Protocols.clear();
  Db().LiveRegistrations.clear();
  Db().Agent = &mFirmwareToken;
}

// A copy, unlike HandleList's reference, so handles may come and go during a walk.
std::vector<EFI_HANDLE> HandlesInCreationOrder() { return {Db().Handles.begin(), Db().Handles.end()}; }

bool IsHandle(EFI_HANDLE Value) { return FindHandle(Value) != nullptr; }

void SetFirmwareAgent(EFI_HANDLE Agent) { Db().Agent = Agent != nullptr ? Agent : &mFirmwareToken; }

EFI_HANDLE FirmwareAgent() { return Db().Agent; }

// Drops the agent's records whatever their attributes or count; no driver is asked to stop.
void CloseProtocolsOpenedBy(EFI_HANDLE Agent) {
  for (Handle *H : Db().Handles) {
    for (auto &I : H->Interfaces) {
      std::erase_if(I->Opens, [Agent](const OpenEntry &O) { return O.Agent == Agent; });
    }
  }
}

}  // namespace testbed::boot
