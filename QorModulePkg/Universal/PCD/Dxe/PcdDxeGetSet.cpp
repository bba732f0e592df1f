// The getters and setters of both protocols. A token outside the database, a pair that is not in it
// or a getter of another width answers 0 (NULL for pointers); setters answer EFI_NOT_FOUND.
#include "PcdDxe.h"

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
  return ReadValue<T>(DxePcdLocateValue(TokenNumber, sizeof(T)));
}

// The Ex getters never look up token 0: a pair that is not in the database reads as 0.
template <typename T>
T GetExValue(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  UINTN TokenNumber = DxePcdExTokenToToken(Guid, ExTokenNumber);
  return TokenNumber == 0 ? (T)0 : GetValue<T>(TokenNumber);
}

template <typename T>
EFI_STATUS SetValue(UINTN TokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return DxePcdStoreValue(TokenNumber, &Value, &Size, FALSE);
}

template <typename T>
EFI_STATUS SetExValue(CONST EFI_GUID *Guid, UINTN ExTokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return DxePcdStoreExValue(ExTokenNumber, Guid, &Value, &Size, FALSE);
}

}  // namespace

UINT8 EFIAPI DxePcdGet8(UINTN TokenNumber) { return GetValue<UINT8>(TokenNumber); }
UINT16 EFIAPI DxePcdGet16(UINTN TokenNumber) { return GetValue<UINT16>(TokenNumber); }
UINT32 EFIAPI DxePcdGet32(UINTN TokenNumber) { return GetValue<UINT32>(TokenNumber); }
UINT64 EFIAPI DxePcdGet64(UINTN TokenNumber) { return GetValue<UINT64>(TokenNumber); }
VOID *EFIAPI DxePcdGetPtr(UINTN TokenNumber) { return DxePcdLocateValue(TokenNumber, 0); }
BOOLEAN EFIAPI DxePcdGetBool(UINTN TokenNumber) { return GetValue<UINT8>(TokenNumber) != 0; }

UINTN EFIAPI DxePcdGetSize(UINTN TokenNumber) {
  PCD_DATABASE_VIEW *View;
  UINTN Index;
  if (!DxePcdTokenView(TokenNumber, &View, &Index)) {
    return 0;
  }
  return PcdDatabaseTokenSize(View, Index, DxePcdSku());
}

UINT8 EFIAPI DxePcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return GetExValue<UINT8>(Guid, ExTokenNumber); }
UINT16 EFIAPI DxePcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExValue<UINT16>(Guid, ExTokenNumber);
}
UINT32 EFIAPI DxePcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExValue<UINT32>(Guid, ExTokenNumber);
}
UINT64 EFIAPI DxePcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExValue<UINT64>(Guid, ExTokenNumber);
}
VOID *EFIAPI DxePcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  UINTN TokenNumber = DxePcdExTokenToToken(Guid, ExTokenNumber);
  return TokenNumber == 0 ? NULL : DxePcdLocateValue(TokenNumber, 0);
}
BOOLEAN EFIAPI DxePcdGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExValue<UINT8>(Guid, ExTokenNumber) != 0;
}
UINTN EFIAPI DxePcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  UINTN TokenNumber = DxePcdExTokenToToken(Guid, ExTokenNumber);
  return TokenNumber == 0 ? 0 : DxePcdGetSize(TokenNumber);
}

EFI_STATUS EFIAPI DxePcdSet8(UINTN TokenNumber, UINT8 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet16(UINTN TokenNumber, UINT16 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet32(UINTN TokenNumber, UINT32 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet64(UINTN TokenNumber, UINT64 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return DxePcdStoreValue(TokenNumber, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI DxePcdSetBool(UINTN TokenNumber, BOOLEAN Value) { return SetValue(TokenNumber, (UINT8)Value); }

EFI_STATUS EFIAPI DxePcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value) {
  return SetExValue(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value) {
  return SetExValue(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value) {
  return SetExValue(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value) {
  return SetExValue(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return DxePcdStoreExValue(ExTokenNumber, Guid, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI DxePcdSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) {
  return SetExValue(Guid, ExTokenNumber, (UINT8)Value);
}
