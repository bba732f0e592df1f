// The children of a driver (over every controller it manages) and of a controller (over every
// driver that manages it).
#include "HandleParsingInternal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Collects child handles from two sides by calling HandleRelationsMatch twice over: once for the
// partners of the given handle, then once per partner for the children. DriverChildHandles walks
// the controllers of a driver and joins their lists as they come, while ControllerChildHandles
// walks the drivers of a controller and keeps each child once. Both clear their outputs first,
// accept a NULL buffer pointer when only the count is wanted, and hand out a NULL-ended list that
// the caller frees.
EFI_STATUS EFIAPI DriverChildHandles(EFI_HANDLE DriverHandle, UINTN *MatchingHandleCount,
                                     EFI_HANDLE **MatchingHandleBuffer) {
  if (MatchingHandleCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  UINTN ControllerCount = 0;
  EFI_HANDLE *Controllers = nullptr;
  EFI_STATUS Status = HandleRelationsMatch(DriverHandle, nullptr, HandleTypeController | HandleTypeDevice,
                                           &ControllerCount, &Controllers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Gathered = nullptr;
  UINTN GatheredSize = 0;
  UINTN Total = 0;
  // The walk ends at the first controller whose children cannot be matched (one without children
  // included); what was gathered until then is handed out with that status.
  for (UINTN At = 0; At < ControllerCount; At++) {
    UINTN ChildCount = 0;
    EFI_HANDLE *Children = nullptr;
    Status = HandleRelationsMatch(DriverHandle, Controllers[At], HandleTypeChild | HandleTypeDevice, &ChildCount,
                                  MatchingHandleBuffer != nullptr ? &Children : nullptr);
    if (EFI_ERROR(Status)) {
      break;
    }
    // Counts are simply added up, so a child matched under two controllers is counted and listed
    // twice.
    Total += ChildCount;
    if (Children != nullptr) {
      Status = HandleBufferAppend(&Gathered, &GatheredSize, Children, ChildCount * sizeof(EFI_HANDLE));
      // Freed before the status is tested, so a failed append does not leak this list.
      FreePoolBuffer(Children);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
  }
  FreePoolBuffer(Controllers);
  // Only a lack of memory throws the gathered handles away.
  if (Status == EFI_OUT_OF_RESOURCES) {
    if (Gathered != nullptr) {
      FreePoolBuffer(Gathered);
    }
    return Status;
  }
  *MatchingHandleCount = Total;
  if (MatchingHandleBuffer != nullptr && Gathered != nullptr) {
    // NULL-ended like the other handle lists of this library.
    EFI_HANDLE End = nullptr;
    // The end mark is not counted: 3 children give 4 entries and a count of 3.
    if (EFI_ERROR(HandleBufferAppend(&Gathered, &GatheredSize, &End, sizeof(End)))) {
      FreePoolBuffer(Gathered);
      *MatchingHandleCount = 0;
      return EFI_OUT_OF_RESOURCES;
    }
    *MatchingHandleBuffer = static_cast<EFI_HANDLE *>(Gathered);
  }
  // This is the status of the last step, so it can be an error although children were handed out;
  // the count tells whether there are any.
  return Status;
}

EFI_STATUS EFIAPI ControllerChildHandles(EFI_HANDLE ControllerHandle, UINTN *MatchingHandleCount,
                                         EFI_HANDLE **MatchingHandleBuffer) {
  if (MatchingHandleCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  EFI_STATUS Status = HandleRelationsMatch(nullptr, ControllerHandle, HandleTypeDeviceDriver | HandleTypeDriverBinding,
                                           &DriverCount, &Drivers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN DatabaseCount = 0;
  EFI_HANDLE *Database = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &DatabaseCount, &Database))) {
    FreePoolBuffer(Drivers);
    return EFI_NOT_FOUND;
  }
  // Only the number of handles is needed.
  FreePoolBuffer(Database);
  // Every child is a handle of the database, so the database's size bounds the result.
  EFI_HANDLE *Result = static_cast<EFI_HANDLE *>(AllocateZeroedPool((DatabaseCount + 1) * sizeof(EFI_HANDLE)));
  if (Result == nullptr) {
    FreePoolBuffer(Drivers);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Found = 0;
  for (UINTN D = 0; D < DriverCount; D++) {
    UINTN ChildCount = 0;
    EFI_HANDLE *Children = nullptr;
    if (EFI_ERROR(HandleRelationsMatch(Drivers[D], ControllerHandle, HandleTypeChild | HandleTypeDevice,
                                       &ChildCount, &Children))) {
      // A driver whose children cannot be matched is passed over and the rest are still asked,
      // unlike the walk in DriverChildHandles.
      continue;
    }
    for (UINTN C = 0; C < ChildCount; C++) {
      BOOLEAN Present = FALSE;
      for (UINTN R = 0; R < Found && !Present; R++) {
        Present = Result[R] == Children[C];
      }
      // The bound keeps the extra last slot zero, so the list stays NULL-ended even if handles
      // were added after the database was counted.
      if (!Present && Found < DatabaseCount) {
        Result[Found++] = Children[C];
      }
    }
    FreePoolBuffer(Children);
  }
  FreePoolBuffer(Drivers);
  *MatchingHandleCount = Found;
  // Result is built even for a caller that wants only the count, because the duplicate test needs
  // it. Finding no children is still a success, with a count of 0 and a NULL list.
  if (Found == 0 || MatchingHandleBuffer == nullptr) {
    FreePoolBuffer(Result);
  } else {
    *MatchingHandleBuffer = Result;
  }
  return EFI_SUCCESS;
}
