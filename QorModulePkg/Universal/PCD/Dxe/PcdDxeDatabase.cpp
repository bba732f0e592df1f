// The two images under one numbering, and value lookups with backing variables read through the
// runtime variable services outside the database lock.
#include "PcdDxe.h"

#include <Guid/PcdDataBaseHobGuid.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Builds the one database that the service's functions share, and finds values in it.
// PcdDxeBuildDatabase has to run first: it checks both images and sets the counts, the SKU and the
// empty callback lists. After that DxePcdTokenView maps a token to an image and index, and
// DxePcdLocateValue resolves it for the current SKU to the address of its bytes. For a
// variable-backed token it also reads the variable and copies the contents over those bytes before
// answering.
PCD_DXE_DATABASE mPcdDatabase;

namespace {

UINT64 HeaderSku(CONST UINT8 *Image) {
#if QOR_RELEASE_OLDER
  return ((CONST PCD_DATABASE_INIT_OLDER *)Image)->SystemSkuId;
#else
  return ReadUnaligned64(&((CONST PCD_DATABASE_INIT *)Image)->SystemSkuId);
#endif
}

// Both sizes come from a header that PcdDatabaseCheck has not seen yet, so the caller must first
// make sure that kHeaderSize bytes are present.
UINT32 HeaderLength(CONST UINT8 *Image, UINT32 *Uninit) {
#if QOR_RELEASE_OLDER
  *Uninit = ReadUnaligned32(&((CONST PCD_DATABASE_INIT_OLDER *)Image)->UninitDataBaseSize);
  return ReadUnaligned32(&((CONST PCD_DATABASE_INIT_OLDER *)Image)->Length);
#else
  *Uninit = ReadUnaligned32(&((CONST PCD_DATABASE_INIT *)Image)->UninitDataBaseSize);
  return ReadUnaligned32(&((CONST PCD_DATABASE_INIT *)Image)->Length);
#endif
}

CONST UINTN kHeaderSize = QOR_RELEASE_OLDER ? sizeof(PCD_DATABASE_INIT_OLDER) : sizeof(PCD_DATABASE_INIT);

}  // namespace

// Both views get the SKU, so tokens of either image resolve under the same one. Whether the SKU is
// listed is for the caller to check.
VOID DxePcdSetSkuOf(UINT64 SkuId) {
#if QOR_RELEASE_OLDER
  ((PCD_DATABASE_INIT_OLDER *)mPcdDatabase.Dxe.Image)->SystemSkuId = (UINT8)SkuId;
#else
  WriteUnaligned64(&((PCD_DATABASE_INIT *)mPcdDatabase.Dxe.Image)->SystemSkuId, SkuId);
#endif
  mPcdDatabase.Dxe.SystemSkuId = SkuId;
  mPcdDatabase.Pei.SystemSkuId = SkuId;
}

UINT64 DxePcdSku(VOID) { return mPcdDatabase.Dxe.SystemSkuId; }

EFI_STATUS PcdDxeBuildDatabase(CONST VOID *Section, UINTN Size) {
  // The cleared early view has zero counts, which is how later code knows to skip it when there is
  // no HOB.
  ZeroMem(&mPcdDatabase, sizeof(mPcdDatabase));
  InitLock(&mPcdDatabase.Lock, TPL_NOTIFY);
  // The early image in its HOB, checked again: it travelled through the early phase's memory.
  VOID *Hob = FindFirstGuidHob(&gPcdDataBaseHobGuid);
  if (Hob != NULL) {
    if (RETURN_ERROR(PcdDatabaseCheck(GET_GUID_HOB_DATA(Hob), GET_GUID_HOB_DATA_SIZE(Hob), 1, &mPcdDatabase.Pei))) {
      DEBUG((DEBUG_ERROR, "knobvault - the early database in the HOB list is refused\n"));
      ASSERT(FALSE);
      return EFI_VOLUME_CORRUPTED;
    }
    mPcdDatabase.PeiCount = mPcdDatabase.Pei.LocalTokenCount;
  }
  ASSERT(Section != NULL);
  UINT32 Uninit = 0;
  // A section too short for a header leaves Length at 0, which the next test refuses.
  UINT32 Length = (Section != NULL && Size >= kHeaderSize) ? HeaderLength((CONST UINT8 *)Section, &Uninit) : 0;
  if (Length < kHeaderSize || Length > Size) {
    ASSERT(FALSE);
    return EFI_VOLUME_CORRUPTED;
  }
  // Only Length bytes are copied in; the Uninit bytes behind them stay zero and belong to the
  // image that is checked. With Length 0x200 and Uninit 0x40, 0x240 bytes are allocated and 0x200
  // copied.
  UINT8 *DxeDb = (UINT8 *)AllocateZeroedPool((UINTN)Length + Uninit);
  ASSERT(DxeDb != ((void *) 0));
  if (DxeDb == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(DxeDb, Section, Length);
  // The DXE tokens are numbered on from the early ones, so PeiCount must be known by now.
  if (RETURN_ERROR(PcdDatabaseCheck(DxeDb, (UINTN)Length + Uninit, (UINT16)(mPcdDatabase.PeiCount + 1),
                                    &mPcdDatabase.Dxe))) {
    DEBUG((DEBUG_ERROR, "knobvault - the DXE database image is refused\n"));
    ASSERT(FALSE);
    FreePoolBuffer(DxeDb);
    return EFI_VOLUME_CORRUPTED;
  }
  mPcdDatabase.DxeCount = mPcdDatabase.Dxe.LocalTokenCount;
  // The SKU chosen in the early phase carries over.
  DxePcdSetSkuOf(Hob != NULL ? HeaderSku(mPcdDatabase.Pei.Image) : HeaderSku(DxeDb));
  UINTN Total = mPcdDatabase.PeiCount + mPcdDatabase.DxeCount;
  // Without any token one unused head is still allocated, so the request is never for zero bytes.
  mPcdDatabase.Callbacks = (LIST_ENTRY *)AllocatePoolBuffer((Total == 0 ? 1 : Total) * sizeof(LIST_ENTRY));
  ASSERT(mPcdDatabase.Callbacks != NULL);
  if (mPcdDatabase.Callbacks == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < Total; I++) {
    InitListHead(&mPcdDatabase.Callbacks[I]);
  }
  return EFI_SUCCESS;
}

// With P = 5, token 5 is index 4 of the early image and token 6 is index 0 of the DXE image. On
// FALSE neither output is written.
BOOLEAN DxePcdTokenView(UINTN TokenNumber, PCD_DATABASE_VIEW **View, UINTN *Index) {
  if (TokenNumber == 0 || TokenNumber > mPcdDatabase.PeiCount + mPcdDatabase.DxeCount) {
    return FALSE;
  }
  if (TokenNumber <= mPcdDatabase.PeiCount) {
    *View = &mPcdDatabase.Pei;
    *Index = TokenNumber - 1;
  } else {
    *View = &mPcdDatabase.Dxe;
    *Index = TokenNumber - 1 - mPcdDatabase.PeiCount;
  }
  return TRUE;
}

// A pair present in both images gives the early token. 0 means neither has it, and DxePcdTokenView
// refuses 0 in turn.
UINTN DxePcdExTokenToToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  if (mPcdDatabase.PeiCount != 0) {
    UINTN Token = PcdDatabaseExTokenToToken(&mPcdDatabase.Pei, Guid, ExTokenNumber);
    if (Token != 0) {
      return Token;
    }
  }
  return PcdDatabaseExTokenToToken(&mPcdDatabase.Dxe, Guid, ExTokenNumber);
}

// The variable's bytes in pool the caller frees. EFI_NOT_FOUND when it is missing; a failed
// second read gives its status and no buffer.
static EFI_STATUS ReadBackingVariable(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  UINTN VariableSize = 0;
  // Asking with size 0 makes an existing variable answer EFI_BUFFER_TOO_SMALL and report its size.
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, NULL, &VariableSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    ASSERT(Status == ((RETURN_STATUS)(0x8000000000000000ULL | (14))));
    return Status;
  }
  UINT8 *Buffer = (UINT8 *)AllocatePoolBuffer(VariableSize);
  ASSERT(Buffer != NULL);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, NULL, &VariableSize, Buffer);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = VariableSize;
  return EFI_SUCCESS;
}

// GetSize is the getter's width in bytes, or 0 to skip the width check. The answer points into the
// database itself, so it is not the caller's to free.
VOID *DxePcdLocateValue(UINTN TokenNumber, UINTN GetSize) {
  PCD_DATABASE_VIEW *View;
  UINTN Index;
  ASSERT(TokenNumber > 0);
  if (!DxePcdTokenView(TokenNumber, &View, &Index)) {
    return NULL;
  }
  UINT32 Raw = PcdDatabaseRawToken(View, Index);
  if (GetSize != 0 && GetSize != ((Raw & PCD_DATUM_TYPE_ALL_SET) >> PCD_DATUM_TYPE_SHIFT)) {
    ASSERT((GetSize == DxePcdGetSize(TokenNumber)) || (GetSize == 0));
    return NULL;  // a getter of another width would read past the token's storage
  }
  AcquireLock(&mPcdDatabase.Lock);
  UINT32 Resolved = PcdDatabaseResolveToken(View, Index, DxePcdSku());
  UINT8 *Value = (UINT8 *)PcdDatabaseValueAddress(View, Resolved);
  if ((Resolved & PCD_TYPE_HII) == 0 || Value == NULL) {
    ReleaseLock(&mPcdDatabase.Lock);
    return Value;
  }
  PCD_HII_VARIABLE_HEAD *Head = PcdDatabaseVariableHead(View, Resolved);
  UINT16 Offset = ReadUnaligned16(&Head->Offset);
  CONST EFI_GUID *Guid = PcdDatabaseGuid(View, ReadUnaligned16(&Head->GuidTableIndex));
  CONST CHAR16 *Name = PcdDatabaseVariableName(View, Head);
  // Holding the lock means running at TPL_NOTIFY, while UEFI allows variable services only up to
  // TPL_CALLBACK. What the read needs is therefore gathered first.
  ReleaseLock(&mPcdDatabase.Lock);

  UINT8 *Data = NULL;
  UINTN Size = 0;
  if (!EFI_ERROR(ReadBackingVariable(Guid, Name, &Data, &Size))) {
    // A missing or too short variable leaves the database bytes as they are. With Offset 4 and
    // GetSize 2, a variable of 5 bytes is ignored because 6 are needed.
    if (Size >= (UINTN)Offset + GetSize) {
      AcquireLock(&mPcdDatabase.Lock);
      UINTN CopySize = GetSize;
      if (CopySize == 0) {
        UINTN MaxSize;
        CopySize = PcdDatabaseReadPointerSize(View, Index, DxePcdSku(), &MaxSize);
        // Without a width the token's current size is copied, cut to what the variable holds: size
        // 16 at Offset 4 of a 10-byte variable copies 6. The test above ensures Size - Offset
        // cannot wrap.
        if (CopySize > Size - Offset) {
          CopySize = Size - Offset;
        }
      }
      CopyMem(Value, Data + Offset, CopySize);
      ReleaseLock(&mPcdDatabase.Lock);
    }
    FreePoolBuffer(Data);
  }
  return Value;
}
