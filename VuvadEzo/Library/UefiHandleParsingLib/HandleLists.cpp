// NULL-ended handle arrays by protocol, and the growing buffer the relation functions append to.
#include "HandleParsingInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Appends bytes to pool buffers, and asks LocateHandle for the handles that carry one protocol,
// one of several protocols or, with a null GUID, every handle. The two lookups size first and
// fetch second, and allocate one zeroed handle more than that size, which ends the array. No
// handles gives a null pointer, not an empty array; a returned array is the caller's to free.
EFI_STATUS HandleBufferAppend(VOID **Buffer, UINTN *BufferSize, CONST VOID *Data, UINTN Size) {
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  // The result goes to a local first: on failure the old block is not freed, and storing null in
  // *Buffer would lose it.
  UINT8 *Grown = static_cast<UINT8 *>(ReallocatePoolBuffer(*BufferSize, *BufferSize + Size, *Buffer));
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Grown + *BufferSize, Data, Size);
  *Buffer = Grown;
  *BufferSize += Size;
  return EFI_SUCCESS;
}

EFI_HANDLE *EFIAPI HandlesByProtocol(CONST EFI_GUID *Guid) {
  EFI_LOCATE_SEARCH_TYPE Search = Guid != nullptr ? ByProtocol : AllHandles;
  EFI_GUID *Protocol = const_cast<EFI_GUID *>(Guid);
  UINTN Size = 0;
  if (gBS->LocateHandle(Search, Protocol, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  EFI_HANDLE *Handles = static_cast<EFI_HANDLE *>(AllocateZeroedPool(Size + sizeof(EFI_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(gBS->LocateHandle(Search, Protocol, nullptr, &Size, Handles))) {
    FreePoolBuffer(Handles);
    return nullptr;
  }
  return Handles;
}

EFI_HANDLE *EFIAPI HandlesByProtocolList(CONST EFI_GUID **Guids) {
  if (Guids == nullptr) {
    return nullptr;
  }
  UINTN Total = 0;
  for (CONST EFI_GUID **Guid = Guids; *Guid != nullptr; Guid++) {
    UINTN Size = 0;
    if (gBS->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(*Guid), nullptr, &Size, nullptr) ==
        EFI_BUFFER_TOO_SMALL) {
      Total += Size;
    }
  }
  if (Total == 0) {
    return nullptr;
  }
  EFI_HANDLE *Handles = static_cast<EFI_HANDLE *>(AllocateZeroedPool(Total + sizeof(EFI_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }
  UINTN Used = 0;
  for (CONST EFI_GUID **Guid = Guids; *Guid != nullptr; Guid++) {
    // Each protocol gets the room the earlier ones left, so if the database grew since sizing, the
    // call fails rather than writing past the array.
    UINTN Size = Total - Used;
    if (!EFI_ERROR(gBS->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(*Guid), nullptr, &Size,
                                     reinterpret_cast<EFI_HANDLE *>(reinterpret_cast<UINT8 *>(Handles) + Used)))) {
      Used += Size;
    }
  }
  // Keep the first of each handle, in order.
  UINTN Count = Used / sizeof(EFI_HANDLE);
  UINTN Kept = 0;
  for (UINTN At = 0; At < Count; At++) {
    BOOLEAN Repeat = FALSE;
    // With A, B from one protocol and B, C from the next, the array is A, B, B, C. The second B is
    // dropped and C moves to slot 2, so Kept is 3 and the old C in slot 3 must be cleared below.
    for (UINTN Before = 0; Before < Kept && !Repeat; Before++) {
      Repeat = Handles[Before] == Handles[At];
    }
    if (!Repeat) {
      Handles[Kept++] = Handles[At];
    }
  }
  for (UINTN At = Kept; At < Count; At++) {
    Handles[At] = nullptr;
  }
  if (Kept == 0) {
    FreePoolBuffer(Handles);
    return nullptr;
  }
  return Handles;
}
