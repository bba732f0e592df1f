// The getters and setters of both PPIs: the shared per-width accessors over this service's
// locate and store functions. A token outside the database, a pair that is not in it or a getter
// of another width answers 0 (NULL for pointers); setters answer EFI_NOT_FOUND.
#include "PcdPeim.h"

#include <Library/PcdServiceAccessors.h>

namespace {

// Connects the shared accessor template to this service. The functions are all static and hold no
// state, so no object is needed; what a call needs is looked up again in the HOB list.
struct PeiService {
  static VOID *LocateValue(UINTN TokenNumber, UINTN GetSize) { return PeiPcdLocateValue(TokenNumber, GetSize); }
  // Gives the local number, or 0 for a pair that is not found. PeiPcdLocateValue and PeiPcdGetSize
  // both refuse 0, so a failed lookup cannot reach another token's storage.
  static UINTN ExTokenToToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
    return PeiPcdExTokenToToken(Guid, ExTokenNumber);
  }
  static UINTN GetSize(UINTN TokenNumber) { return PeiPcdGetSize(TokenNumber); }
  static EFI_STATUS StoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
    return PeiPcdStoreValue(TokenNumber, Data, Size, IsPointer);
  }
  // Takes the pair itself rather than a local number, because the set callbacks of an Ex token are
  // called with its GUID and Ex number.
  static EFI_STATUS StoreExValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
    return PeiPcdStoreExValue(ExTokenNumber, Guid, Data, Size, IsPointer);
  }
};
using Accessors = PcdAccessors<PeiService>;

}  // namespace

// The template argument fixes the width. It has to match the token's datum type, because
// PeiPcdLocateValue compares the two.
UINT8 EFIAPI PeiPcdGet8(UINTN TokenNumber) { return Accessors::Get<UINT8>(TokenNumber); }
UINT16 EFIAPI PeiPcdGet16(UINTN TokenNumber) { return Accessors::Get<UINT16>(TokenNumber); }
UINT32 EFIAPI PeiPcdGet32(UINTN TokenNumber) { return Accessors::Get<UINT32>(TokenNumber); }
UINT64 EFIAPI PeiPcdGet64(UINTN TokenNumber) { return Accessors::Get<UINT64>(TokenNumber); }
VOID *EFIAPI PeiPcdGetPtr(UINTN TokenNumber) { return Accessors::GetPtr(TokenNumber); }
// BOOLEAN and UINT8 are the same underlying type in EDK II, so a template could not tell them
// apart by type; booleans therefore go through an accessor with its own name.
BOOLEAN EFIAPI PeiPcdGetBool(UINTN TokenNumber) { return Accessors::GetBool(TokenNumber); }

// Accepts every local number, Ex tokens included, because PeiPcdLocateValue checks the widths of
// both kinds through it. The answer can change with the SKU in force.
UINTN EFIAPI PeiPcdGetSize(UINTN TokenNumber) {
  PCD_DATABASE_VIEW View;
  // The order of the tests matters: View is filled only when PeiPcdDatabase succeeds, so its token
  // count may be read only after that.
  if (!PeiPcdDatabase(&View) || TokenNumber == 0 || TokenNumber > View.LocalTokenCount) {
    return 0;
  }
  return PcdDatabaseTokenSize(&View, TokenNumber - 1, View.SystemSkuId);
}

UINT8 EFIAPI PeiPcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return Accessors::GetEx<UINT8>(Guid, ExTokenNumber); }
UINT16 EFIAPI PeiPcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetEx<UINT16>(Guid, ExTokenNumber);
}
UINT32 EFIAPI PeiPcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetEx<UINT32>(Guid, ExTokenNumber);
}
UINT64 EFIAPI PeiPcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetEx<UINT64>(Guid, ExTokenNumber);
}
VOID *EFIAPI PeiPcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) { return Accessors::GetPtrEx(Guid, ExTokenNumber); }
BOOLEAN EFIAPI PeiPcdGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetBoolEx(Guid, ExTokenNumber);
}
UINTN EFIAPI PeiPcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Accessors::GetSizeEx(Guid, ExTokenNumber);
}

// Here the width is taken from the type of Value, so changing a setter's parameter type would also
// change which tokens it fits.
EFI_STATUS EFIAPI PeiPcdSet8(UINTN TokenNumber, UINT8 Value) { return Accessors::Set(TokenNumber, Value); }
EFI_STATUS EFIAPI PeiPcdSet16(UINTN TokenNumber, UINT16 Value) { return Accessors::Set(TokenNumber, Value); }
EFI_STATUS EFIAPI PeiPcdSet32(UINTN TokenNumber, UINT32 Value) { return Accessors::Set(TokenNumber, Value); }
EFI_STATUS EFIAPI PeiPcdSet64(UINTN TokenNumber, UINT64 Value) { return Accessors::Set(TokenNumber, Value); }
// The size is passed by pointer, as PeiPcdStoreValue takes it, so it must point to a variable of
// the caller that holds the length of Buffer.
EFI_STATUS EFIAPI PeiPcdSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return Accessors::SetPtr(TokenNumber, SizeOfBuffer, Buffer);
}
EFI_STATUS EFIAPI PeiPcdSetBool(UINTN TokenNumber, BOOLEAN Value) { return Accessors::SetBool(TokenNumber, Value); }

EFI_STATUS EFIAPI PeiPcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value) {
  return Accessors::SetEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiPcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value) {
  return Accessors::SetEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiPcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value) {
  return Accessors::SetEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiPcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value) {
  return Accessors::SetEx(Guid, ExTokenNumber, Value);
}
// ExTokenNumber is meaningful only together with Guid: the same number may occur in several token
// spaces.
EFI_STATUS EFIAPI PeiPcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return Accessors::SetPtrEx(Guid, ExTokenNumber, SizeOfBuffer, Buffer);
}
EFI_STATUS EFIAPI PeiPcdSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) {
  return Accessors::SetBoolEx(Guid, ExTokenNumber, Value);
}
