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

// The handle is still in the database.
BOOLEAN HandleExists(EFI_HANDLE Handle) {
  EFI_GUID **Protocols = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &Count))) {
    return FALSE;
  }
  if (Protocols != nullptr) {
    FreePoolBuffer(Protocols);
  }
  return TRUE;
}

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

// Numbers every handle of the database from 1, once.
BOOLEAN HandleIndexBuild() {
  if (mNextHandleIndex != 0) {
    return TRUE;
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return FALSE;
  }
  InitListHead(&mHandleRecords);
  mNextHandleIndex = 1;
  for (UINTN At = 0; At < Count; At++) {
    if (!AppendRecord(Handles[At])) {
      break;
    }
  }
  FreePoolBuffer(Handles);
  return TRUE;
}

}  // namespace

UINTN EFIAPI HandleToIndex(EFI_HANDLE TheHandle) {
  if (TheHandle == nullptr || !HandleIndexBuild()) {
    return 0;
  }
  for (LIST_ENTRY *Link = GetFirstNode(&mHandleRecords); !IsHeadNode(&mHandleRecords, Link);
       Link = GetNextNode(&mHandleRecords, Link)) {
    HANDLE_RECORD *Record = RecordOf(Link);
    if (Record->Handle != TheHandle) {
      continue;
    }
    if (!HandleExists(TheHandle)) {
      // The number stays used: mNextHandleIndex never moves back.
      RemoveListEntry(&Record->Link);
      FreePoolBuffer(Record);
      return 0;
    }
    return Record->Index;
  }
  if (!HandleExists(TheHandle)) {
    return 0;
  }
  UINTN Index = mNextHandleIndex;
  return AppendRecord(TheHandle) ? Index : 0;
}

EFI_HANDLE EFIAPI IndexToHandle(UINTN TheIndex) {
  if (TheIndex == 0 || !HandleIndexBuild() || TheIndex >= mNextHandleIndex) {
    return nullptr;
  }
  for (LIST_ENTRY *Link = GetFirstNode(&mHandleRecords); !IsHeadNode(&mHandleRecords, Link);
       Link = GetNextNode(&mHandleRecords, Link)) {
    HANDLE_RECORD *Record = RecordOf(Link);
    if (Record->Index != TheIndex) {
      continue;
    }
    if (Record->Handle != nullptr && !HandleExists(Record->Handle)) {
      Record->Handle = nullptr;
    }
    return Record->Handle;
  }
  return nullptr;
}

VOID HandleIndexFree() {
  if (mNextHandleIndex == 0) {
    return;
  }
  while (!IsListEmpty(&mHandleRecords)) {
    HANDLE_RECORD *Record = RecordOf(GetFirstNode(&mHandleRecords));
    RemoveListEntry(&Record->Link);
    FreePoolBuffer(Record);
  }
  mNextHandleIndex = 0;
}
