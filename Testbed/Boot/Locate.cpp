// Searches of the protocol database: LocateHandle, LocateHandleBuffer, LocateProtocol,
// ProtocolsPerHandle, and the RegisterProtocolNotify registrations they hand out handles for.
#include "BootInternal.h"

namespace testbed::boot {
namespace {

// The handles a search finds. ByRegisterNotify finds one handle at a time: the oldest one the
// registration has not handed out yet (*Taken is set so the caller can pop it once it returns
// the handle).
EFI_STATUS Search(UINT32 SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                  std::vector<EFI_HANDLE> &Found, Registration **Taken) {
  *Taken = nullptr;
  switch (SearchType) {
    case AllHandles:
      for (Handle *H : HandleList()) {
        Found.push_back(H);
      }
      return EFI_SUCCESS;
    case ByProtocol: {
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      if (ProtocolEntry *P = FindProtocol(*Protocol, false)) {
        // A handle carries a protocol at most once, so no handle appears twice. An unknown GUID is
        // no error here: Found stays empty and the callers turn that into EFI_NOT_FOUND.
        for (Interface *I : P->Interfaces) {
          Found.push_back(I->Owner);
        }
      }
      return EFI_SUCCESS;
    }
    case ByRegisterNotify: {
      Registration *R = FindRegistration(SearchKey);
      if (R == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      if (!R->Pending.empty()) {
        Found.push_back(R->Pending.front()->Owner);
        *Taken = R;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace

// Serves the usual pair of calls: the first, with *BufferSize 0, learns the size, and the second
// gets the handles. With three handles and 8-byte pointers, the first returns EFI_BUFFER_TOO_SMALL
// and sets *BufferSize to 24.
EFI_STATUS LocateHandleWorker(UINT32 SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                              UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  Registration *Taken = nullptr;
  EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, Found, &Taken);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested only after the size, so that a null Buffer with size 0 gets the needed size instead of
  // this error.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  __builtin_memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  // Popped only once the handle has been delivered. A call that ended in EFI_BUFFER_TOO_SMALL
  // leaves it pending, so the retry finds the same handle.
  if (Taken != nullptr) {
    Taken->Pending.pop_front();
  }
  return EFI_SUCCESS;
}

// Same search as LocateHandleWorker, but the result goes into a pool buffer that the caller must
// free. Both outputs are cleared first, so every later failure leaves a count of 0 and a null
// buffer.
EFI_STATUS LocateHandleBufferWorker(UINT32 SearchType, const EFI_GUID *Protocol,
                                    VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  Registration *Taken = nullptr;
  EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, Found, &Taken);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID *Copy = nullptr;
  Status = AllocateBuffer(Found.size() * sizeof(EFI_HANDLE), &Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  __builtin_memcpy(Copy, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE *>(Copy);
  *NoHandles = Found.size();
  // A failed allocation returns before this point, so the registration does not lose its handle.
  if (Taken != nullptr) {
    Taken->Pending.pop_front();
  }
  return EFI_SUCCESS;
}

// With a registration key, returns that registration's oldest pending interface and consumes it.
// Without one, returns the first interface in the protocol's list and changes nothing, so repeated
// calls give the same answer while the list stays as it is.
EFI_STATUS LocateProtocolWorker(const EFI_GUID *Protocol, VOID *RegistrationKey, VOID **Pointer) {
  if (Pointer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Pointer = nullptr;
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (RegistrationKey != nullptr) {
    Registration *R = FindRegistration(RegistrationKey);
    if (R == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A notify function can call in a loop until this result: one signal may stand for several
    // installed interfaces.
    if (R->Pending.empty()) {
      return EFI_NOT_FOUND;
    }
    *Pointer = R->Pending.front()->Pointer;
    R->Pending.pop_front();
    return EFI_SUCCESS;
  }
  ProtocolEntry *P = FindProtocol(*Protocol, false);
  if (P == nullptr || P->Interfaces.empty()) {
    return EFI_NOT_FOUND;
  }
  *Pointer = P->Interfaces.front()->Pointer;
  return EFI_SUCCESS;
}

// The caller owns the array but not what it points to: the GUIDs live in the database's protocol
// entries and must be neither freed nor written.
EFI_STATUS ProtocolsPerHandleWorker(EFI_HANDLE UserHandle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  Handle *H = FindHandle(UserHandle);
  if (H == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  EFI_STATUS Status = AllocateBuffer(H->Interfaces.size() * sizeof(EFI_GUID *), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto **Guids = static_cast<EFI_GUID **>(Buffer);
  for (size_t Index = 0; Index < H->Interfaces.size(); ++Index) {
    Guids[Index] = &H->Interfaces[Index]->Protocol->Guid;
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = H->Interfaces.size();
  return EFI_SUCCESS;
}

// Passing true gives the protocol an entry even if nobody has installed it yet.
// InstallInterfaceWorker later finds the registration on that same entry, so an image may register
// before the protocol exists.
EFI_STATUS RegisterProtocolNotifyWorker(const EFI_GUID *Protocol, EFI_EVENT NotifyEvent, VOID **RegistrationKey) {
  Event *E = FindEvent(NotifyEvent);
  if (Protocol == nullptr || E == nullptr || RegistrationKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *RegistrationKey = AddRegistration(FindProtocol(*Protocol, true), E);
  return EFI_SUCCESS;
}

}  // namespace testbed::boot
