// The getters and setters of both protocols: the shared per-width accessors over this service's
// locate and store functions. A token outside the database, a pair that is not in it or a getter
// of another width answers 0 (NULL for pointers); setters answer EFI_NOT_FOUND.
#include "PcdDxe.h"

#include <Library/PcdServiceAccessors.h>

namespace {

// Binds the shared accessor template to this service and exports one function per width for the
// protocol tables. DxeService is the adapter: the template reaches the database only through its
// static members, which forward to the DxePcd functions of the same purpose. The exported
// functions add no checks of their own, so range and width rules live behind the adapter.
// DxePcdGetSize is the exception, as it asks the database directly and in turn serves the adapter.
struct DxeService {
  // Each getter names its width as a template argument, and GetSize brings it here in bytes;
  // DxePcdLocateValue answers NULL if the token has another width.
  static VOID *LocateValue(UINTN TokenNumber, UINTN GetSize) { return DxePcdLocateValue(TokenNumber, GetSize); }
  static UINTN ExTokenToToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
    return DxePcdExTokenToToken(Guid, ExTokenNumber);
  }
  static UINTN GetSize(UINTN TokenNumber) { return DxePcdGetSize(TokenNumber); }
  static EFI_STATUS StoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
    return DxePcdStoreValue(TokenNumber, Data, Size, IsPointer);
  }
  // The number comes before the GUID here, the reverse of ExTokenToToken.
  static EFI_STATUS StoreExValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
    return DxePcdStoreExValue(ExTokenNumber, Guid, Data, Size, IsPointer);
  }
};
using Accessors = PcdAccessors<DxeService>;

}  // namespace

UINT8 EFIAPI DxePcdGet8(UINTN TokenNumber) { return Accessors::Get<UINT8>(TokenNumber); }
UINT16 EFIAPI DxePcdGet16(UINTN TokenNumber) { return Accessors::Get<UINT16>(TokenNumber); }
UINT32 EFIAPI DxePcdGet32(UINTN TokenNumber) { return Accessors::Get<UINT32>(TokenNumber); }
UINT64 EFIAPI DxePcdGet64(UINTN TokenNumber) { return Accessors::Get<UINT64>(TokenNumber); }
VOID *EFIAPI DxePcdGetPtr(UINTN TokenNumber) { return Accessors::GetPtr(TokenNumber); }
// BOOLEAN and UINT8 are both unsigned char in the EDK II base types, so a template argument could
// not tell them apart; hence the separate accessor, here and for the setters.
BOOLEAN EFIAPI DxePcdGetBool(UINTN TokenNumber) { return Accessors::GetBool(TokenNumber); }

// A token outside both images has size 0. Otherwise the size is looked up under the SKU in force,
// so it should not be kept across a change of SKU.
UINTN EFIAPI DxePcdGetSize(UINTN TokenNumber) {
  PCD_DATABASE_VIEW *View;
  UINTN Index;
  if (!DxePcdTokenView(TokenNumber, &View, &Index)) {
    return 0;
  }
  return PcdDatabaseTokenSize(View, Index, DxePcdSku());
}

UINT8 EFIAPI DxePcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return Accessors::GetEx<UINT8>(Guid, ExTokenNumber); }
UINT16 EFIAPI DxePcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetEx<UINT16>(Guid, ExTokenNumber);
}
UINT32 EFIAPI DxePcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetEx<UINT32>(Guid, ExTokenNumber);
}
UINT64 EFIAPI DxePcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetEx<UINT64>(Guid, ExTokenNumber);
}
VOID *EFIAPI DxePcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return Accessors::GetPtrEx(Guid, ExTokenNumber); }
BOOLEAN EFIAPI DxePcdGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetBoolEx(Guid, ExTokenNumber);
}
UINTN EFIAPI DxePcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetSizeEx(Guid, ExTokenNumber);
}

// The setters name no width: it follows from the static type of Value, so a cast or a wider
// parameter would select a different one.
EFI_STATUS EFIAPI DxePcdSet8(UINTN TokenNumber, UINT8 Value) { return Accessors::Set(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet16(UINTN TokenNumber, UINT16 Value) { return Accessors::Set(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet32(UINTN TokenNumber, UINT32 Value) { return Accessors::Set(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet64(UINTN TokenNumber, UINT64 Value) { return Accessors::Set(TokenNumber, Value); }
// The size travels as a pointer down to DxePcdStoreValue, so the store is able to hand a size back
// to the caller.
EFI_STATUS EFIAPI DxePcdSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return Accessors::SetPtr(TokenNumber, SizeOfBuffer, Buffer);
}
EFI_STATUS EFIAPI DxePcdSetBool(UINTN TokenNumber, BOOLEAN Value) { return Accessors::SetBool(TokenNumber, Value); }

EFI_STATUS EFIAPI DxePcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value) {
  return Accessors::SetEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value) {
  return Accessors::SetEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value) {
  return Accessors::SetEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value) {
  return Accessors::SetEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return Accessors::SetPtrEx(Guid, ExTokenNumber, SizeOfBuffer, Buffer);
}
EFI_STATUS EFIAPI DxePcdSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) {
  return Accessors::SetBoolEx(Guid, ExTokenNumber, Value);
}
