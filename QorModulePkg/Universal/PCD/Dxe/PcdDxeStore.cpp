// Stores: size checks and callbacks before the lock; values into the images under it; backing
// variables written through the runtime variable services after it is released.
#include "PcdDxe.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Carries a configuration store to where the token's value lives, the database image or a UEFI
// variable. DxePcdStoreExValue turns a GUID and extended number into a local token and goes on
// into DxePcdStoreValue, which checks datum kind and size and then branches on the storage type.
// Variable-backed tokens end in WriteBackingVariable, which merges the new bytes into the whole
// variable. That function has to be entered without the database lock, because composing defaults
// takes it.
static CONST UINT32 kDefaultAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                         EFI_VARIABLE_RUNTIME_ACCESS;

// WriteBackingVariable calls this twice: with a null Buffer for the length, then with a zeroed
// Buffer at least that long, since gaps between tokens are not written. Tokens of 2 bytes at
// offset 0 and 4 bytes at offset 4 give *Size 8 and leave bytes 2 and 3 alone. Without a matching
// token *Size stays 0.
VOID DxePcdComposeVariableDefaults(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN *Size, UINT8 *Buffer) {
  *Size = 0;
  UINTN NameSize = StrSize(Name);
  AcquireLock(&mPcdDatabase.Lock);
  for (UINTN T = 1; T <= mPcdDatabase.PeiCount + mPcdDatabase.DxeCount; T++) {
    PCD_DATABASE_VIEW *View;
    UINTN Index;
    DxePcdTokenView(T, &View, &Index);
    UINT32 Resolved = PcdDatabaseResolveToken(View, Index, DxePcdSku());
    PCD_HII_VARIABLE_HEAD *Head = PcdDatabaseVariableHead(View, Resolved);
    if (Head == NULL) {
      continue;
    }
    CONST CHAR16 *VariableName = PcdDatabaseVariableName(View, Head);
    // StrSize counts the terminator, so equal sizes bound the CompareMem and a match covers the
    // whole name.
    if (!CompareGuid(PcdDatabaseGuid(View, ReadUnaligned16(&Head->GuidTableIndex)), Guid) ||
        StrSize(VariableName) != NameSize || CompareMem(VariableName, Name, NameSize) != 0) {
      continue;
    }
    UINTN TokenSize = PcdDatabaseTokenSize(View, Index, DxePcdSku());
    UINTN End = (UINTN)ReadUnaligned16(&Head->Offset) + TokenSize;
    if (Buffer != NULL) {
      CopyMem(Buffer + ReadUnaligned16(&Head->Offset), PcdDatabaseValueAddress(View, Resolved), TokenSize);
    }
    if (End > *Size) {
      *Size = End;
    }
  }
  ReleaseLock(&mPcdDatabase.Lock);
}

// Writes Data at Offset of the variable, keeping the rest of it; a new variable starts from the
// composed defaults (older release: zeros).
static EFI_STATUS WriteBackingVariable(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINT32 Attributes, CONST VOID *Data,
                                       UINTN DataSize, UINTN Offset) {
  // The probe with length 0 fails with EFI_BUFFER_TOO_SMALL when the variable exists, and leaves
  // its length in Size.
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, NULL, &Size, NULL);
  UINT8 *Buffer;
  UINTN SetSize;
  UINT32 Existing = 0;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The larger length keeps a long variable's tail and lets a short one grow: 5 bytes with 4
    // written at offset 4 become 8, while 8 bytes with 2 written at offset 0 stay 8.
    SetSize = Size > Offset + DataSize ? Size : Offset + DataSize;
    Buffer = (UINT8 *)AllocateZeroedPool(SetSize);
    ASSERT(Buffer != NULL);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, &Existing, &Size, Buffer);
    if (EFI_ERROR(Status)) {
      // Nothing is written from a buffer the variable did not fill.
      FreePoolBuffer(Buffer);
      return Status;
    }
  } else if (Status == EFI_NOT_FOUND) {
#if QOR_RELEASE_OLDER
    SetSize = Offset + DataSize;
    Buffer = (UINT8 *)AllocateZeroedPool(SetSize);
#else
    DxePcdComposeVariableDefaults(Guid, Name, &SetSize, NULL);
    if (SetSize < Offset + DataSize) {
      SetSize = Offset + DataSize;
    }
    Buffer = (UINT8 *)AllocateZeroedPool(SetSize);
    if (Buffer != NULL) {
      // Composed takes the second result so that SetSize keeps a raise to Offset + DataSize.
      UINTN Composed;
      DxePcdComposeVariableDefaults(Guid, Name, &Composed, Buffer);
    }
#endif
    ASSERT(Buffer != NULL);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Existing = kDefaultAttributes;
  } else {
    return Status;
  }
  CopyMem(Buffer + Offset, Data, DataSize);
  // Nonzero attributes from the token's head win; zero keeps those of the existing variable, or
  // kDefaultAttributes (1 | 2 | 4 = 7) for a new one.
  Status = gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes != 0 ? Attributes : Existing, SetSize, Buffer);
  FreePoolBuffer(Buffer);
  return Status;
}

EFI_STATUS DxePcdStoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  PCD_DATABASE_VIEW *View;
  UINTN Index;
  // Token numbers start at 1. With 10 tokens, 11 trips the assertion (12 < 12 fails), while 0
  // passes it and is turned away by DxePcdTokenView.
  ASSERT(TokenNumber + 1 < mPcdDatabase.PeiCount + mPcdDatabase.DxeCount + 2);
  if (!DxePcdTokenView(TokenNumber, &View, &Index)) {
    return EFI_NOT_FOUND;
  }
  UINT32 Raw = PcdDatabaseRawToken(View, Index);
  BOOLEAN PointerToken = (Raw & PCD_DATUM_TYPE_ALL_SET) == PCD_DATUM_TYPE_POINTER;
  if (IsPointer != PointerToken) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsPointer) {
    UINTN MaxSize;
    PcdDatabaseReadPointerSize(View, Index, DxePcdSku(), &MaxSize);
    // The caller gets the limit back in *Size: 20 bytes offered against a maximum of 12 return
    // with 12 there and nothing stored.
    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != PcdDatabaseTokenSize(View, Index, DxePcdSku())) {
    return EFI_INVALID_PARAMETER;
  }
  // Extended tokens sit at the end of the local table; DxePcdStoreExValue runs their callbacks
  // with the GUID and extended number. The lock is not yet taken, so a callback that stores a
  // value does not find it held.
  if (Index < (UINTN)View->LocalTokenCount - View->ExTokenCount) {
    DxePcdRunSetCallbacks(0, NULL, TokenNumber, Data, *Size);
  }
  AcquireLock(&mPcdDatabase.Lock);
  UINT32 Resolved = PcdDatabaseResolveToken(View, Index, DxePcdSku());
  UINT8 *Value = (UINT8 *)PcdDatabaseValueAddress(View, Resolved);
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Resolved & PCD_TYPE_ALL_SET) {
    case PCD_TYPE_STRING:
      if (!PcdDatabaseWritePointerSize(View, Index, DxePcdSku(), Size)) {
        Status = EFI_INVALID_PARAMETER;
      } else {
        CopyMem(Value, Data, *Size);
      }
      break;
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING: {
      UINTN OldSize = 0;
      if (PointerToken) {
        UINTN MaxSize;
        // The new size is recorded before the variable is written, so the old one is kept for
        // undoing that.
        OldSize = PcdDatabaseReadPointerSize(View, Index, DxePcdSku(), &MaxSize);
        if (!PcdDatabaseWritePointerSize(View, Index, DxePcdSku(), Size)) {
          Status = EFI_INVALID_PARAMETER;
          break;
        }
      }
      PCD_HII_VARIABLE_HEAD *Head = PcdDatabaseVariableHead(View, Resolved);
      CONST EFI_GUID *Guid = PcdDatabaseGuid(View, ReadUnaligned16(&Head->GuidTableIndex));
      CONST CHAR16 *Name = PcdDatabaseVariableName(View, Head);
      UINT32 Attributes = ReadUnaligned32(&Head->Attributes);
      UINTN Offset = ReadUnaligned16(&Head->Offset);
      // The head's fields are read before this release. This case then returns directly, because
      // the common exit would release the lock a second time.
      ReleaseLock(&mPcdDatabase.Lock);
      Status = WriteBackingVariable(Guid, Name, Attributes, Data, *Size, Offset);
      if (EFI_ERROR(Status) && PointerToken) {
        // A failed write keeps the size the value had.
        AcquireLock(&mPcdDatabase.Lock);
        PcdDatabaseWritePointerSize(View, Index, DxePcdSku(), &OldSize);
        ReleaseLock(&mPcdDatabase.Lock);
      }
      return Status;
    }
    case PCD_TYPE_DATA:
      // The datum kind comes from the raw local token number: a SKU copy's resolved offset has
      // no datum bits.
      if (PointerToken) {
        PcdDatabaseWritePointerSize(View, Index, DxePcdSku(), Size);
        CopyMem(Value, Data, *Size);
      } else if (*Size == 1 || *Size == 2 || *Size == 4 || *Size == 8) {
        CopyMem(Value, Data, *Size);
      } else {
        ASSERT(FALSE);
        Status = EFI_NOT_FOUND;
      }
      break;
    default:
      ASSERT(FALSE);
      Status = EFI_INVALID_PARAMETER;
      break;
  }
  ReleaseLock(&mPcdDatabase.Lock);
  return Status;
}

EFI_STATUS DxePcdStoreExValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  UINTN TokenNumber = DxePcdExTokenToToken(Guid, ExTokenNumber);
  if (TokenNumber == 0) {
    return EFI_NOT_FOUND;
  }
  DxePcdRunSetCallbacks(ExTokenNumber, Guid, TokenNumber, Data, *Size);
  return DxePcdStoreValue(TokenNumber, Data, Size, IsPointer);
}
