// What knobseed and knobvault share above the database image: the per-width getters and setters
// over a service's own locate and store functions, and the composed token names. Header only,
// compiled into each service (it uses the service's pool through MemoryAllocationLib).
//
// Service is a record of the service's functions:
//   static VOID *LocateValue(UINTN TokenNumber, UINTN GetSize);  // NULL outside the database,
//                                                                 // or of another width
//   static UINTN ExTokenToToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber);  // 0: not in it
//   static UINTN GetSize(UINTN TokenNumber);
//   static EFI_STATUS StoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
//   static EFI_STATUS StoreExValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size,
//                                  BOOLEAN IsPointer);
#pragma once

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdDatabaseLib.h>

template <typename Service>
struct PcdAccessors {
  // A token outside the database or a getter of another width reads 0.
  template <typename T>
  static T Get(UINTN TokenNumber) {
    T Value = 0;
    CONST VOID *At = Service::LocateValue(TokenNumber, sizeof(T));
    if (At != NULL) {
      CopyMem(&Value, At, sizeof(T));
    }
    return Value;
  }
  static BOOLEAN GetBool(UINTN TokenNumber) { return Get<UINT8>(TokenNumber) != 0; }
  static VOID *GetPtr(UINTN TokenNumber) { return Service::LocateValue(TokenNumber, 0); }

  // The Ex getters never look up token 0: a pair that is not in the database reads as 0.
  template <typename T>
  static T GetEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
    UINTN TokenNumber = Service::ExTokenToToken(Guid, ExTokenNumber);
    return TokenNumber == 0 ? (T)0 : Get<T>(TokenNumber);
  }
  static BOOLEAN GetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
    return GetEx<UINT8>(Guid, ExTokenNumber) != 0;
  }
  static VOID *GetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
    UINTN TokenNumber = Service::ExTokenToToken(Guid, ExTokenNumber);
    return TokenNumber == 0 ? NULL : GetPtr(TokenNumber);
  }
  static UINTN GetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
    UINTN TokenNumber = Service::ExTokenToToken(Guid, ExTokenNumber);
    return TokenNumber == 0 ? 0 : Service::GetSize(TokenNumber);
  }

  template <typename T>
  static EFI_STATUS Set(UINTN TokenNumber, T Value) {
    UINTN Size = sizeof(T);
    return Service::StoreValue(TokenNumber, &Value, &Size, FALSE);
  }
  static EFI_STATUS SetBool(UINTN TokenNumber, BOOLEAN Value) { return Set(TokenNumber, (UINT8)Value); }
  static EFI_STATUS SetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
    return Service::StoreValue(TokenNumber, Buffer, SizeOfBuffer, TRUE);
  }
  template <typename T>
  static EFI_STATUS SetEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, T Value) {
    UINTN Size = sizeof(T);
    return Service::StoreExValue(ExTokenNumber, Guid, &Value, &Size, FALSE);
  }
  static EFI_STATUS SetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) {
    return SetEx(Guid, ExTokenNumber, (UINT8)Value);
  }
  static EFI_STATUS SetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
    return Service::StoreExValue(ExTokenNumber, Guid, Buffer, SizeOfBuffer, TRUE);
  }
};

// The ExMap's entries and the GUID table, as the enumerations walk them.
inline CONST PCD_EX_MAP_ENTRY *PcdExMap(CONST PCD_DATABASE_VIEW *View) {
  return (CONST PCD_EX_MAP_ENTRY *)(View->Image + View->ExMapTableOffset);
}
inline UINT16 PcdExGuidIndex(CONST PCD_DATABASE_VIEW *View, UINTN I) {
  return ReadUnaligned16(&PcdExMap(View)[I].ExGuidIndex);
}
// The index of Guid in the GUID table; FALSE when it is not there.
inline BOOLEAN PcdFindGuid(CONST PCD_DATABASE_VIEW *View, CONST EFI_GUID *Guid, UINT16 *Index) {
  for (UINT16 I = 0; I < View->GuidTableCount; I++) {
    if (CompareGuid(PcdDatabaseGuid(View, I), Guid)) {
      *Index = I;
      return TRUE;
    }
  }
  return FALSE;
}

// A pool copy of the token's token-space name, or of "<space>.<name>"; NULL without names.
inline CHAR8 *PcdComposeTokenName(CONST PCD_DATABASE_VIEW *View, BOOLEAN OnlyTokenSpaceName, UINTN Index) {
  CONST CHAR8 *SpaceName, *TokenName;
  if (!PcdDatabaseTokenNames(View, Index, &SpaceName, &TokenName)) {
    return NULL;
  }
  UINTN SpaceSize = AsciiStrSize(SpaceName);
  UINTN NameSize = OnlyTokenSpaceName ? 0 : AsciiStrSize(TokenName);
  CHAR8 *Name = (CHAR8 *)AllocateZeroedPool(SpaceSize + NameSize);
  if (Name == NULL) {
    return NULL;
  }
  CopyMem(Name, SpaceName, SpaceSize);
  if (!OnlyTokenSpaceName) {
    Name[SpaceSize - 1] = '.';
    CopyMem(Name + SpaceSize, TokenName, NameSize);
  }
  return Name;
}
