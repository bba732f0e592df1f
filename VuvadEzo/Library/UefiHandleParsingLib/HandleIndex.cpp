// Handle numbers: every handle of the database gets a number from 1 in database order on first
// use, handles that appear later get the next free number, and a number is never given twice,
// not even after its handle has gone (the driver-model commands show and read these numbers in
// hexadecimal).
#include "HandleParsingInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

constexpr UINT32 kHandleRecordSignature = SIGNATURE_32('h', 'i', 'd', 'x');

struct HANDLE_RECORD {
  UINT32 Signature;
  LIST_ENTRY Link;
  EFI_HANDLE Handle;  // NULL once the handle has gone
  UINTN Index;
};

LIST_ENTRY mHandleRecords;
// The next number to give; 0 while the list is not built.
UINTN mNextHandleIndex;

HANDLE_RECORD *RecordOf(LIST_ENTRY *Link) { return CR(Link, HANDLE_RECORD, Link, kHandleRecordSignature); }

// The walks over the records below check the list once, as they start (GetFirstNode), and then
// follow the links: a check at every step would make each lookup cost the square of the
// machine's handles, and a command that numbers every handle their cube.

BOOLEAN AppendRecord(EFI_HANDLE Handle) {
  HANDLE_RECORD *Record = static_cast<HANDLE_RECORD *>(AllocateZeroedPool(sizeof(HANDLE_RECORD)));
  if (Record == nullptr) {
    return FALSE;
  }
  Record->Signature = kHandleRecordSignature;
  Record->Handle = Handle;
  Record->Index = mNextHandleIndex++;
  InsertAtListTail(&mHandleRecords, &Record->Link);
  return TRUE;
}

// The database as the last call saw it, in database order.
EFI_HANDLE *mKnownHandles;
UINTN mKnownCount;

// Where Handle stands in Handles (MAX_UINTN: nowhere), searched from From on first and then
// from the start: both looks keep the database's order, so a walk over one finds each handle of
// the other just after the last one found, and a refresh costs a pass, not a pass per handle.
UINTN PositionIn(EFI_HANDLE *Handles, UINTN Count, EFI_HANDLE Handle, UINTN From) {
  for (UINTN At = From; At < Count; At++) {
    if (Handles[At] == Handle) {
      return At;
    }
  }
  for (UINTN At = 0; At < From && At < Count; At++) {
    if (Handles[At] == Handle) {
      return At;
    }
  }
  return MAX_UINTN;
}

UINTN KnownPosition(EFI_HANDLE Handle, UINTN From = 0) { return PositionIn(mKnownHandles, mKnownCount, Handle, From); }

VOID ForgetRecordOf(EFI_HANDLE Handle) {
  for (LIST_ENTRY *Link = GetFirstNode(&mHandleRecords); Link != &mHandleRecords; Link = Link->ForwardLink) {
    HANDLE_RECORD *Record = RecordOf(Link);
    if (Record->Handle == Handle) {
      RemoveListEntry(&Record->Link);
      FreePoolBuffer(Record);
      return;
    }
  }
}

// Brings the records up to date with the database before a number is looked up. Handles that
// have gone lose their record (their numbers stay used). The database keeps its handles in the
// order they were made, so the handles that survive from the last look keep their order and
// come before every new one; a known address out of that order is a new handle made where a gone
// one was, and must not inherit the gone handle's number.
BOOLEAN HandleIndexRefresh() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return FALSE;
  }
  if (mNextHandleIndex == 0) {
    InitListHead(&mHandleRecords);
    mNextHandleIndex = 1;
    for (UINTN At = 0; At < Count && AppendRecord(Handles[At]); At++) {
    }
  } else {
    BOOLEAN SawNew = FALSE;
    UINTN LastPosition = 0;
    UINTN From = 0;
    for (UINTN At = 0; At < Count; At++) {
      UINTN Position = KnownPosition(Handles[At], From);
      if (Position != MAX_UINTN) {
        From = Position + 1;
      }
      if (Position == MAX_UINTN) {
        SawNew = TRUE;
      } else if (SawNew || Position < LastPosition) {
        ForgetRecordOf(Handles[At]);
      } else {
        LastPosition = Position;
      }
    }
    From = 0;
    for (UINTN At = 0; At < mKnownCount; At++) {
      UINTN Now = PositionIn(Handles, Count, mKnownHandles[At], From);
      if (Now == MAX_UINTN) {
        ForgetRecordOf(mKnownHandles[At]);
      } else {
        From = Now + 1;
      }
    }
  }
  if (mKnownHandles != nullptr) {
    FreePoolBuffer(mKnownHandles);
  }
  mKnownHandles = Handles;
  mKnownCount = Count;
  return TRUE;
}

}  // namespace

UINTN EFIAPI HandleToIndex(EFI_HANDLE TheHandle) {
  if (TheHandle == nullptr || !HandleIndexRefresh()) {
    return 0;
  }
  for (LIST_ENTRY *Link = GetFirstNode(&mHandleRecords); Link != &mHandleRecords; Link = Link->ForwardLink) {
    HANDLE_RECORD *Record = RecordOf(Link);
    if (Record->Handle != TheHandle) {
      continue;
    }
    return Record->Index;
  }
  if (KnownPosition(TheHandle) == MAX_UINTN) {
    return 0;  // not a handle of the database
  }
  UINTN Index = mNextHandleIndex;
  return AppendRecord(TheHandle) ? Index : 0;
}

EFI_HANDLE EFIAPI IndexToHandle(UINTN TheIndex) {
  if (TheIndex == 0 || !HandleIndexRefresh() || TheIndex >= mNextHandleIndex) {
    return nullptr;
  }
  for (LIST_ENTRY *Link = GetFirstNode(&mHandleRecords); Link != &mHandleRecords; Link = Link->ForwardLink) {
    HANDLE_RECORD *Record = RecordOf(Link);
    if (Record->Index != TheIndex) {
      continue;
    }
    return Record->Handle;
  }
  return nullptr;
}

VOID HandleIndexFree() {
  while (mNextHandleIndex != 0 && !IsListEmpty(&mHandleRecords)) {
    HANDLE_RECORD *Record = RecordOf(GetFirstNode(&mHandleRecords));
    RemoveListEntry(&Record->Link);
    FreePoolBuffer(Record);
  }
  mNextHandleIndex = 0;
  if (mKnownHandles != nullptr) {
    FreePoolBuffer(mKnownHandles);
  }
  mKnownHandles = nullptr;
  mKnownCount = 0;
}
