// The store's reads of the UEFI variables: one variable, its volatility, and the snapshot of all
// shell environment variables.
#include "ShellEnvStore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Both starting sizes are in bytes: 128 bytes hold a name of 63 characters and its NUL. The value
// capacity leaves out the terminator, so every allocation made from it adds one character.
constexpr UINTN kFirstNameBufferSize = 128;
constexpr UINTN kFirstValueCapacity = 1024;

// A zeroed copy of Size bytes with room for a NUL after them (Size rounded up to a character).
CHAR16 *TerminatedCopy(CONST VOID *Data, UINTN Size) {
  // Rounding up before the NUL is added keeps odd-sized data terminated: 5 bytes become 6, and 2
  // more give 8, so a whole zero character follows the data.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroedPool(ALIGN_VALUE(Size, sizeof(CHAR16)) + sizeof(CHAR16)));
  if (Copy != NULL && Size != 0) {
    CopyMem(Copy, Data, Size);
  }
  return Copy;
}

}  // namespace

// Asks for the size with no buffer first, then reads into one that fits. On success the caller
// owns *Value and must free it, even when *Size is 0; *Size leaves out the added terminator. Once
// the arguments pass, a failure leaves *Value NULL, *Size 0 and *Attributes untouched.
EFI_STATUS EFIAPI ShellEnvReadVariable(CONST CHAR16 *Name, CHAR16 **Value, UINTN *Size, UINT32 *Attributes) {
  if (Name == NULL || Value == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = NULL;
  *Size = 0;
  UINT32 Attr = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &gShellEnvVarGuid, &Attr, &DataSize, NULL);
  if (Status == EFI_SUCCESS) {
    DataSize = 0;  // a variable without data: nothing to read
  } else if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocateZeroedPool(ALIGN_VALUE(DataSize, sizeof(CHAR16)) + sizeof(CHAR16)));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (DataSize != 0) {
    // A value that grew since the size was taken fails here with EFI_BUFFER_TOO_SMALL, which goes
    // to the caller without another try.
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &gShellEnvVarGuid, &Attr, &DataSize, Buffer);
    if (EFI_ERROR(Status)) {
      FreePoolBuffer(Buffer);
      return Status;
    }
  }
  *Value = Buffer;
  *Size = DataSize;
  if (Attributes != NULL) {
    *Attributes = Attr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellEnvIsVolatile(CONST CHAR16 *Name, BOOLEAN *Volatile) {
  if (Name == NULL || Volatile == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Scratch = NULL;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ShellEnvReadVariable(Name, &Scratch, &Size, &Attributes);
  // A missing variable counts as volatile and is no error. This lets ShellEnvFileCreate make a
  // file for a name that has no variable yet, and the first write then creates it as volatile.
  if (Status == EFI_NOT_FOUND) {
    *Volatile = TRUE;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FreePoolBuffer(Scratch);
  *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return EFI_SUCCESS;
}

VOID EFIAPI ShellEnvFreeList(LIST_LINK *List) {
  // A NULL ForwardLink marks a zeroed head that was never initialised, which has no nodes to walk.
  if (List == NULL || List->ForwardLink == NULL) {
    return;
  }
  // One walk, the list checked as it starts; the head is left empty.
  LIST_LINK *Node = GetFirstNode(List);
  while (Node != List) {
    SHELL_ENV_ENTRY *Entry = BASE_CR(Node, SHELL_ENV_ENTRY, Link);
    // The link lies inside the entry, so the next node must be taken before the entry is freed.
    Node = Node->ForwardLink;
    if (Entry->Key != NULL) FreePoolBuffer(Entry->Key);
    if (Entry->Value != NULL) FreePoolBuffer(Entry->Value);
    FreePoolBuffer(Entry);
  }
  InitListHead(List);
}

namespace {

// Appends one variable to List; a variable that cannot be read is skipped (EFI_SUCCESS).
// *Value and *Capacity are the shared read buffer, grown as variables need.
EFI_STATUS AppendVariable(LIST_LINK *List, CONST CHAR16 *Name, UINT8 **Value, UINTN *Capacity) {
  UINT32 Attributes = 0;
  UINTN Size;
  EFI_STATUS Status;
  for (;;) {
    ZeroMem(*Value, *Capacity + sizeof(CHAR16));
    // GetVariable overwrites Size with the size it found, so each try has to state the full
    // capacity again.
    Size = *Capacity;
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &gShellEnvVarGuid, &Attributes, &Size, *Value);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      break;
    }
    // Size now holds what the value needs. From 1024, a 1500-byte value gives 2048 by doubling,
    // while a 3000-byte value gives exactly 3000.
    UINTN NewCapacity = MAX(*Capacity * 2, Size);
    UINT8 *Grown = static_cast<UINT8 *>(AllocateZeroedPool(NewCapacity + sizeof(CHAR16)));
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The old buffer goes only once the new one exists, so after a failed allocation *Value is
    // still valid for ShellEnvLoadAll to free.
    FreePoolBuffer(*Value);
    *Value = Grown;
    *Capacity = NewCapacity;
  }
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  SHELL_ENV_ENTRY *Entry = static_cast<SHELL_ENV_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_ENV_ENTRY)));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Key and value are separate allocations because ShellEnvFreeList frees each by itself. Both are
  // copies, since the caller reuses its name and value buffers for the next variable.
  Entry->Key = TerminatedCopy(Name, StrLen(Name) * sizeof(CHAR16));
  Entry->Value = TerminatedCopy(*Value, Size);
  Entry->Attributes = Attributes;
  if (Entry->Key == NULL || Entry->Value == NULL) {
    if (Entry->Key != NULL) FreePoolBuffer(Entry->Key);
    if (Entry->Value != NULL) FreePoolBuffer(Entry->Value);
    FreePoolBuffer(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  InsertAtListTail(List, &Entry->Link);
  return EFI_SUCCESS;
}

}  // namespace

// Walks the variables of all vendors and keeps those under the shell's GUID. Name is both input
// and output: it starts empty, and each call replaces the name found last with the next one.
// Finding nothing gives success and an empty list.
EFI_STATUS EFIAPI ShellEnvLoadAll(LIST_LINK *List) {
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  InitListHead(List);
  UINTN NameCapacity = kFirstNameBufferSize;
  UINTN ValueCapacity = kFirstValueCapacity;
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroedPool(NameCapacity));
  UINT8 *Value = static_cast<UINT8 *>(AllocateZeroedPool(ValueCapacity + sizeof(CHAR16)));
  EFI_STATUS Status = (Name == NULL || Value == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  while (!EFI_ERROR(Status)) {
    EFI_GUID Guid;
    UINTN NameSize = NameCapacity;
    Status = gRT->GetNextVariableName(&NameSize, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      UINTN NewCapacity = MAX(NameCapacity * 2, NameSize);
      // The contents must survive the growth, because the retry continues from the name still held
      // in this buffer.
      CHAR16 *Grown = static_cast<CHAR16 *>(ReallocatePoolBuffer(NameCapacity, NewCapacity, Name));
      if (Grown == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Name = Grown;
      NameCapacity = NewCapacity;
      // EFI_BUFFER_TOO_SMALL is an error code and would end the loop, so it is cleared before the
      // retry.
      Status = EFI_SUCCESS;
      continue;
    }
    // This status marks the normal end of the enumeration.
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
      break;
    }
    if (!EFI_ERROR(Status) && CompareGuid(&Guid, &gShellEnvVarGuid)) {
      Status = AppendVariable(List, Name, &Value, &ValueCapacity);
    }
  }
  if (Name != NULL) FreePoolBuffer(Name);
  if (Value != NULL) FreePoolBuffer(Value);
  if (EFI_ERROR(Status)) {
    // Callers get the whole snapshot or an empty list, not a part of one.
    ShellEnvFreeList(List);
  }
  return Status;
}

EFI_STATUS EFIAPI ShellEnvGetList(LIST_LINK *List) {
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The entries belong to the caller, who frees them with ShellEnvFreeList or passes the list to
  // ShellEnvSetList, which frees it.
  return ShellEnvLoadAll(List);
}
