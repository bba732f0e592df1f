// The getters and setters of both PPIs. A token outside the database, a pair that is not in it
// or a getter of another width answers 0 (NULL for pointers); setters answer EFI_NOT_FOUND.
#include "PcdPeim.h"

#include <Library/BaseMemoryLib.h>

namespace {

template <typename T>
T ReadValue(CONST VOID *At) {
  T Value = 0;
  if (At != NULL) {
    CopyMem(&Value, At, sizeof(T));
  }
  return Value;
}

template <typename T>
T GetValue(UINTN TokenNumber) {
  return ReadValue<T>(PeiPcdLocateValue(TokenNumber, sizeof(T)));
}

// The Ex getters never look up token 0: a pair that is not in the database reads as 0.
template <typename T>
T GetExValue(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  UINTN TokenNumber = PeiPcdExTokenToToken(Guid, ExTokenNumber);
  return TokenNumber == 0 ? (T)0 : GetValue<T>(TokenNumber);
}

template <typename T>
EFI_STATUS SetValue(UINTN TokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return PeiPcdStoreValue(TokenNumber, &Value, &Size, FALSE);
}

template <typename T>
EFI_STATUS SetExValue(CONST EFI_GUID *Guid, UINTN ExTokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return PeiPcdStoreExValue(ExTokenNumber, Guid, &Value, &Size, FALSE);
}

}  // namespace

UINT8 EFIAPI PeiPcdGet8(UINTN TokenNumber) { return GetValue<UINT8>(TokenNumber); }
UINT16 EFIAPI PeiPcdGet16(UINTN TokenNumber) { return GetValue<UINT16>(TokenNumber); }
UINT32 EFIAPI PeiPcdGet32(UINTN TokenNumber) { return GetValue<UINT32>(TokenNumber); }
UINT64 EFIAPI PeiPcdGet64(UINTN TokenNumber) { return GetValue<UINT64>(TokenNumber); }
VOID *EFIAPI PeiPcdGetPtr(UINTN TokenNumber) { return PeiPcdLocateValue(TokenNumber, 0); }
BOOLEAN EFIAPI PeiPcdGetBool(UINTN TokenNumber) { return GetValue<UINT8>(TokenNumber) != 0; }

UINTN EFIAPI PeiPcdGetSize(UINTN TokenNumber) {
  PCD_DATABASE_VIEW View;
  if (!PeiPcdDatabase(&View) || TokenNumber == 0 || TokenNumber > View.LocalTokenCount) {
    return 0;
  }
  return PcdDatabaseTokenSize(&View, TokenNumber - 1, View.SystemSkuId);
}

UINT8 EFIAPI PeiPcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return GetExValue<UINT8>(Guid, ExTokenNumber); }
UINT16 EFIAPI PeiPcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExValue<UINT16>(Guid, ExTokenNumber);
}
UINT32 EFIAPI PeiPcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExValue<UINT32>(Guid, ExTokenNumber);
}
UINT64 EFIAPI PeiPcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExValue<UINT64>(Guid, ExTokenNumber);
}
VOID *EFIAPI PeiPcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  UINTN TokenNumber = PeiPcdExTokenToToken(Guid, ExTokenNumber);
  return TokenNumber == 0 ? NULL : PeiPcdLocateValue(TokenNumber, 0);
}
BOOLEAN EFIAPI PeiPcdGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExValue<UINT8>(Guid, ExTokenNumber) != 0;
}
UINTN EFIAPI PeiPcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  UINTN TokenNumber = PeiPcdExTokenToToken(Guid, ExTokenNumber);
  return TokenNumber == 0 ? 0 : PeiPcdGetSize(TokenNumber);
}

EFI_STATUS EFIAPI PeiPcdSet8(UINTN TokenNumber, UINT8 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI PeiPcdSet16(UINTN TokenNumber, UINT16 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI PeiPcdSet32(UINTN TokenNumber, UINT32 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI PeiPcdSet64(UINTN TokenNumber, UINT64 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI PeiPcdSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return PeiPcdStoreValue(TokenNumber, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI PeiPcdSetBool(UINTN TokenNumber, BOOLEAN Value) { return SetValue(TokenNumber, (UINT8)Value); }

EFI_STATUS EFIAPI PeiPcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value) {
  return SetExValue(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiPcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value) {
  return SetExValue(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiPcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value) {
  return SetExValue(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiPcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value) {
  return SetExValue(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiPcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return PeiPcdStoreExValue(ExTokenNumber, Guid, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI PeiPcdSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) {
  return SetExValue(Guid, ExTokenNumber, (UINT8)Value);
}
