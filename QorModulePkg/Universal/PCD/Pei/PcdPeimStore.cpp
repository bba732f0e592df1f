// Stores into the early-phase database: size checks, the token's callbacks, then the value into
// the database HOB. Variable-backed and VPD tokens are read-only in this phase.
#include "PcdPeim.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

EFI_STATUS PeiPcdStoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  if (!FixedPcdGetBool(PcdFullDatabase)) {
    return EFI_UNSUPPORTED;
  }
  PCD_DATABASE_VIEW View;
  if (!PeiPcdDatabase(&View)) {
    return EFI_NOT_FOUND;
  }
  UINTN LocalTokenNumber = TokenNumber - 1;  // token 0 becomes all ones and is refused below
  UINTN LocalTokenCount = View.LocalTokenCount;
  ASSERT(LocalTokenNumber + 1 < (LocalTokenCount + 1));
  if (LocalTokenNumber >= LocalTokenCount) {
    return EFI_NOT_FOUND;
  }
  UINT32 Raw = PcdDatabaseRawToken(&View, LocalTokenNumber);
  BOOLEAN PointerToken = (Raw & PCD_DATUM_TYPE_ALL_SET) == PCD_DATUM_TYPE_POINTER;
  if (IsPointer != PointerToken) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsPointer) {
    UINTN MaxSize;
    PcdDatabaseReadPointerSize(&View, LocalTokenNumber, View.SystemSkuId, &MaxSize);
    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != PcdDatabaseTokenSize(&View, LocalTokenNumber, View.SystemSkuId)) {
    return EFI_INVALID_PARAMETER;
  }
  if (TokenNumber <= PeiPcdPlainCount(&View)) {
    PeiPcdRunSetCallbacks(0, NULL, TokenNumber, Data, *Size);
    // A callback may have stored into the database; read its view again.
    if (!PeiPcdDatabase(&View)) {
      return EFI_NOT_FOUND;
    }
  }
  UINT32 Resolved = PcdDatabaseResolveToken(&View, LocalTokenNumber, View.SystemSkuId);
  UINT8 *Value = (UINT8 *)PcdDatabaseValueAddress(&View, Resolved);
  switch (Resolved & PCD_TYPE_ALL_SET) {
    case PCD_TYPE_STRING:
      if (!PcdDatabaseWritePointerSize(&View, LocalTokenNumber, View.SystemSkuId, Size)) {
        return EFI_INVALID_PARAMETER;
      }
      CopyMem(Value, Data, *Size);
      return EFI_SUCCESS;
    case PCD_TYPE_DATA:
      // The datum kind comes from the raw local token number: a SKU copy's resolved offset has
      // no datum bits.
      if (PointerToken) {
        PcdDatabaseWritePointerSize(&View, LocalTokenNumber, View.SystemSkuId, Size);
        CopyMem(Value, Data, *Size);
        return EFI_SUCCESS;
      }
      switch (*Size) {
        case 1:
        case 2:
        case 4:
        case 8:
          CopyMem(Value, Data, *Size);
          return EFI_SUCCESS;
        default:
          ASSERT(FALSE);
          return EFI_NOT_FOUND;
      }
    default:
      // VPD and variable-backed tokens cannot be written in the early phase.
      ASSERT(FALSE);
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS PeiPcdStoreExValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  if (!FixedPcdGetBool(PcdFullDatabase)) {
    return EFI_UNSUPPORTED;
  }
  UINTN TokenNumber = PeiPcdExTokenToToken(Guid, ExTokenNumber);
  if (TokenNumber == 0) {
    return EFI_NOT_FOUND;
  }
  PeiPcdRunSetCallbacks(ExTokenNumber, Guid, TokenNumber, Data, *Size);
  return PeiPcdStoreValue(TokenNumber, Data, Size, IsPointer);
}
