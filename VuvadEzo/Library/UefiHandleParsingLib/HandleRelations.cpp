// Relations between handles, read from the open-protocol information of every protocol of every
// handle: which handles are drivers, controllers, parents and children relative to a given
// driver and/or controller, and the handles that match a set of those bits.
#include "HandleParsingInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/LoadedImage.h>

namespace {

// Builds one word of bits per handle, in an array parallel to the handle array.
// HandleRelationsClassify takes the snapshot and runs ClassifyHandle on each handle, which adds
// the bits of the protocols it carries and passes each opening to ClassifyOpening. One opening can
// mark the opened handle, its agent and a child, so the bits are complete only after the last
// handle. HandleRelationsMatch then filters them by a mask.
constexpr UINTN kAllRelationBits = 0xFFE;

// The bits a protocol gives the handle that carries it.
struct PROTOCOL_BITS {
  EFI_GUID *Guid;
  UINTN Bits;
};

// Old and new revisions of a protocol share a bit, so a handle with just one of them gets it.
// These bits depend on what the handle carries, not on the driver or controller asked about.
const PROTOCOL_BITS mProtocolBits[] = {
    {&gEfiLoadedImageProtocolGuid, HandleTypeImage},
    {&gEfiDriverBindingProtocolGuid, HandleTypeDriverBinding},
    {&gEfiDriverConfiguration2ProtocolGuid, HandleTypeDriverConfig},
    {&gEfiDriverConfigurationProtocolGuid, HandleTypeDriverConfig},
    {&gEfiDriverDiagnostics2ProtocolGuid, HandleTypeDriverDiag},
    {&gEfiDriverDiagnosticsProtocolGuid, HandleTypeDriverDiag},
    {&gEfiComponentName2ProtocolGuid, HandleTypeComponentName},
    {&gEfiComponentNameProtocolGuid, HandleTypeComponentName},
    {&gEfiDevicePathProtocolGuid, HandleTypeDevice},
};

// The handles of the database and their bits. Marks go only to handles of the database: an
// opening may name an agent or a child that is not (or no longer) a handle, which is passed over.
struct CLASSIFICATION {
  EFI_HANDLE *Handles;
  UINTN Count;
  UINTN *Types;

  // Bits are added, not assigned, because several openings can mark one handle. The search stops
  // at the first hit since the database lists a handle once.
  void Mark(EFI_HANDLE Handle, UINTN Bits) {
    for (UINTN At = 0; At < Count; At++) {
      if (Handles[At] == Handle) {
        Types[At] |= Bits;
        return;
      }
    }
  }
};

// Db.Handles[At] is the handle whose protocol was opened, AgentHandle the opener, and
// ControllerHandle the one it was opened for; in an opening by child controller, that last one is
// the child. Driver or Controller may be null, but not both, which HandleRelationsClassify checks.
void ClassifyOpening(CLASSIFICATION &Db, UINTN At, EFI_HANDLE Driver, EFI_HANDLE Controller,
                     CONST EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  BOOLEAN ByDriver = (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  BOOLEAN ByChild = (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  EFI_HANDLE This = Db.Handles[At];
  if (Controller == nullptr) {
    // The driver's controllers and the children it made.
    if (Entry.AgentHandle != Driver) {
      return;
    }
    if (ByDriver) {
      Db.Types[At] |= HandleTypeController | HandleTypeDevice;
      Db.Mark(Driver, HandleTypeDeviceDriver);
    }
    // An opening by child makes the agent a bus driver as well as a device driver, so this one
    // entry marks three handles: the opened one, the driver and the child.
    if (ByChild) {
      Db.Types[At] |= HandleTypeController | HandleTypeDevice;
      Db.Mark(Driver, HandleTypeDeviceDriver | HandleTypeBusDriver);
      Db.Mark(Entry.ControllerHandle, HandleTypeChild | HandleTypeDevice);
    }
    return;
  }
  // Other handles matter here only as parents. If a driver opened a protocol of handle P by child
  // for Controller, P is marked; openings of P for its other children are ignored.
  if (This != Controller) {
    // A handle whose protocol the controller opened as a child is one of its parents.
    if (ByChild && Entry.ControllerHandle == Controller) {
      Db.Types[At] |= HandleTypeParent | HandleTypeDevice;
    }
    return;
  }
  Db.Types[At] |= HandleTypeController | HandleTypeDevice;
  if (Driver == nullptr) {
    if (ByDriver) {
      Db.Mark(Entry.AgentHandle, HandleTypeDeviceDriver);
    }
    if (ByChild) {
      Db.Mark(Entry.AgentHandle, HandleTypeDeviceDriver | HandleTypeBusDriver);
      Db.Mark(Entry.ControllerHandle, HandleTypeChild | HandleTypeDevice);
    }
    return;
  }
  if (Entry.AgentHandle == Driver && ByDriver) {
    Db.Mark(Driver, HandleTypeDeviceDriver);
  }
  if (Entry.AgentHandle == Driver && ByChild) {
    Db.Mark(Entry.ControllerHandle, HandleTypeChild | HandleTypeDevice);
  }
  // Not limited to Driver: any agent that opened this controller by child is marked as a bus
  // driver, while the test above marks only the children of Driver.
  if (ByChild) {
    Db.Mark(Entry.AgentHandle, HandleTypeDeviceDriver | HandleTypeBusDriver);
  }
}

EFI_STATUS ClassifyHandle(CLASSIFICATION &Db, UINTN At, EFI_HANDLE Driver, EFI_HANDLE Controller) {
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Db.Handles[At], &Protocols, &ProtocolCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN P = 0; P < ProtocolCount; P++) {
    for (const PROTOCOL_BITS &Row : mProtocolBits) {
      if (CompareGuid(Protocols[P], Row.Guid)) {
        Db.Types[At] |= Row.Bits;
      }
    }
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN EntryCount = 0;
    // A protocol whose openings cannot be read is skipped, but the bits for carrying it are
    // already set.
    if (EFI_ERROR(gBS->OpenProtocolInformation(Db.Handles[At], Protocols[P], &Entries, &EntryCount))) {
      continue;
    }
    for (UINTN E = 0; E < EntryCount; E++) {
      ClassifyOpening(Db, At, Driver, Controller, Entries[E]);
    }
    if (Entries != nullptr) {
      FreePoolBuffer(Entries);
    }
  }
  if (Protocols != nullptr) {
    FreePoolBuffer(Protocols);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI HandleRelationsClassify(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                                          UINTN *HandleCount, EFI_HANDLE **HandleBuffer, UINTN **HandleType) {
  if ((DriverBindingHandle == nullptr && ControllerHandle == nullptr) || HandleCount == nullptr ||
      HandleBuffer == nullptr || HandleType == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HandleCount = 0;
  *HandleBuffer = nullptr;
  *HandleType = nullptr;
  CLASSIFICATION Db = {};
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Db.Count, &Db.Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Zeroed because bits are only ORed in, and allocated in full before the loop because Mark may
  // reach a handle the loop has not come to yet.
  Db.Types = static_cast<UINTN *>(AllocateZeroedPool(Db.Count * sizeof(UINTN)));
  if (Db.Types == nullptr) {
    FreePoolBuffer(Db.Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN At = 0; At < Db.Count; At++) {
    Status = ClassifyHandle(Db, At, DriverBindingHandle, ControllerHandle);
    // One handle that cannot be read fails the whole call, and the outputs keep the zero and nulls
    // set above.
    if (EFI_ERROR(Status)) {
      FreePoolBuffer(Db.Types);
      FreePoolBuffer(Db.Handles);
      return Status;
    }
  }
  *HandleCount = Db.Count;
  *HandleBuffer = Db.Handles;
  *HandleType = Db.Types;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleRelationsMatch(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                                       UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer) {
  // Bits outside 0xFFE, bit 0 among them, are refused. Asking for children needs a driver; for the
  // other bits HandleRelationsClassify checks that at least one of the two handles is given.
  if (MatchingHandleCount == nullptr || (Mask & ~kAllRelationBits) != 0 ||
      ((Mask & HandleTypeChild) != 0 && DriverBindingHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN *Types = nullptr;
  EFI_STATUS Status = HandleRelationsClassify(DriverBindingHandle, ControllerHandle, &Count, &Handles, &Types);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Matches = 0;
  for (UINTN At = 0; At < Count; At++) {
    // Every bit of Mask must be present, so HandleTypeParent | HandleTypeDevice passes over a
    // handle that is only a device, and a Mask of 0 matches every handle.
    if ((Types[At] & Mask) == Mask) {
      Matches++;
    }
  }
  if (Matches == 0) {
    Status = EFI_NOT_FOUND;
  } else if (MatchingHandleBuffer != nullptr) {
    // The extra zeroed slot ends the array with NULL; the caller frees it.
    EFI_HANDLE *Buffer = static_cast<EFI_HANDLE *>(AllocateZeroedPool((Matches + 1) * sizeof(EFI_HANDLE)));
    if (Buffer == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      UINTN Out = 0;
      for (UINTN At = 0; At < Count; At++) {
        if ((Types[At] & Mask) == Mask) {
          Buffer[Out++] = Handles[At];
        }
      }
      *MatchingHandleBuffer = Buffer;
    }
  }
  if (!EFI_ERROR(Status)) {
    *MatchingHandleCount = Matches;
  }
  FreePoolBuffer(Types);
  FreePoolBuffer(Handles);
  return Status;
}
