// Enumeration of tokens and token spaces across both images, token information, the SKU in
// force, and the lock requests for read-only backing variables.
#include "PcdDxe.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdServiceAccessors.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/VariableLock.h>

namespace {

// Answers questions about the tokens of both images and changes the SKU they resolve under. Each
// image holds its plain tokens first and its GUID-keyed ones last, so the count computed here is
// also the last plain position, and the range checks below rest on that. Lookups by GUID ask the
// early image before the DXE one. The list of token spaces is built at the first request and kept
// in mPcdDatabase for later calls.
UINTN PlainCount(CONST PCD_DATABASE_VIEW *View) { return (UINTN)View->LocalTokenCount - View->ExTokenCount; }

VOID TokenInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  PCD_DATABASE_VIEW *View;
  UINTN Index;
  // The result is not tested: callers pass only tokens that are in range.
  DxePcdTokenView(TokenNumber, &View, &Index);
  PcdInfo->PcdSize = PcdDatabaseTokenSize(View, Index, DxePcdSku());
  PcdInfo->PcdType = PcdDatabaseTypeOf(PcdDatabaseRawToken(View, Index));
  PcdInfo->PcdName = PcdComposeTokenName(View, FALSE, Index);
}

// GUID-keyed information in one image.
EFI_STATUS ImageTokenInfo(CONST PCD_DATABASE_VIEW *View, CONST EFI_GUID *Guid, UINTN TokenNumber,
                          EFI_PCD_INFO *PcdInfo) {
  UINT16 GuidIndex;
  // The GUID is turned into this image's own table index once, so the loop compares indices
  // instead of whole GUIDs.
  if (!PcdFindGuid(View, Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  for (UINTN I = 0; I < View->ExTokenCount; I++) {
    if (PcdExGuidIndex(View, I) != GuidIndex) {
      continue;
    }
    UINTN Token = ReadUnaligned16(&PcdExMap(View)[I].TokenNumber);
    // Number 0 asks about the token space itself; the first entry that belongs to it supplies the
    // name.
    if (TokenNumber == 0) {
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      // The map holds tokens of the joint numbering. With FirstToken 6, token 9 is local index 3.
      PcdInfo->PcdName = PcdComposeTokenName(View, TRUE, Token - View->FirstToken);
      return EFI_SUCCESS;
    }
    if (ReadUnaligned32(&PcdExMap(View)[I].ExTokenNumber) == TokenNumber) {
      TokenInfo(Token, PcdInfo);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS TokenInfoGet(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  ASSERT(PcdInfo != ((void *) 0));
  if (PcdInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST PCD_DATABASE_VIEW *Pei = &mPcdDatabase.Pei, *Dxe = &mPcdDatabase.Dxe;
  UINTN P = mPcdDatabase.PeiCount;
  if (Guid == NULL) {
    // Without a GUID only plain tokens are answered. With P = 5, 3 of them plain, and 4 plain DXE
    // tokens, 1 to 3 and 6 to 9 pass, while 4, 5 and anything above 9 are refused.
    if ((TokenNumber > PlainCount(Pei) && TokenNumber <= P) || TokenNumber > P + PlainCount(Dxe)) {
      return EFI_NOT_FOUND;
    }
    if (TokenNumber == 0) {
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      PcdInfo->PcdName = NULL;
      return EFI_SUCCESS;
    }
    TokenInfo(TokenNumber, PcdInfo);
    return EFI_SUCCESS;
  }
  if (Pei->ExTokenCount == 0 && Dxe->ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Pei->ExTokenCount != 0) {
    Status = ImageTokenInfo(Pei, Guid, TokenNumber, PcdInfo);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Dxe->ExTokenCount != 0) {
    Status = ImageTokenInfo(Dxe, Guid, TokenNumber, PcdInfo);
  }
  return Status;
}

// The distinct token spaces: the early ExMap's in order of first appearance, then the DXE
// ExMap's whose GUID no earlier entry has.
BOOLEAN BuildTokenSpaces() {
  // One slot per GUID-keyed entry is enough even if no two share a GUID. The caller has made sure
  // there is at least one entry, so slot 0 is always filled.
  UINTN Room = (UINTN)mPcdDatabase.Pei.ExTokenCount + mPcdDatabase.Dxe.ExTokenCount;
  mPcdDatabase.TokenSpaces = (CONST EFI_GUID **)AllocateZeroedPool(Room * sizeof(EFI_GUID *));
  ASSERT(mPcdDatabase.TokenSpaces != NULL);
  if (mPcdDatabase.TokenSpaces == NULL) {
    return FALSE;
  }
  UINTN Count = 0;
  CONST PCD_DATABASE_VIEW *Views[] = {&mPcdDatabase.Pei, &mPcdDatabase.Dxe};
  for (CONST PCD_DATABASE_VIEW *View : Views) {
    for (UINTN I = 0; I < View->ExTokenCount; I++) {
      CONST EFI_GUID *Space = PcdDatabaseGuid(View, PcdExGuidIndex(View, I));
      BOOLEAN Seen = FALSE;
      for (UINTN J = 0; J < Count && !Seen; J++) {
        // GUIDs are compared by value because the two images have separate GUID tables. Early
        // entries A, A, B and DXE entries B, C give A, B, C.
        Seen = CompareGuid(mPcdDatabase.TokenSpaces[J], Space);
      }
      if (!Seen) {
        mPcdDatabase.TokenSpaces[Count++] = Space;
      }
    }
  }
  mPcdDatabase.TokenSpaceCount = Count;
  // Set last, so a failed allocation leaves it FALSE and the next call tries again.
  mPcdDatabase.TokenSpacesBuilt = TRUE;
  return TRUE;
}

}  // namespace

EFI_STATUS EFIAPI DxePcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST PCD_DATABASE_VIEW *Pei = &mPcdDatabase.Pei, *Dxe = &mPcdDatabase.Dxe;
  UINTN P = mPcdDatabase.PeiCount, E1 = PlainCount(Pei), DxePlain = PlainCount(Dxe);
  if (Guid == NULL) {
    // The early plain tokens, then the DXE plain ones; the GUID-keyed ones are skipped.
    UINTN N = *TokenNumber + 1;
    // Tested before *TokenNumber changes, so a GUID-keyed or too large starting token is refused
    // with the caller's value intact.
    if ((N > E1 + 1 && N <= P + 1) || N > P + DxePlain + 1) {
      return EFI_NOT_FOUND;
    }
    *TokenNumber = N;
    // Stepping past the last plain early token jumps over the GUID-keyed ones. With P = 5, 3 of
    // them plain, and 4 plain DXE tokens, 3 is followed by 6, and 9 ends the walk with 0 and
    // EFI_NOT_FOUND.
    if (N + 1 > E1 + 1 && N + 1 <= P + 1) {
      if (DxePlain == 0) {
        *TokenNumber = 0;
        return EFI_NOT_FOUND;
      }
      *TokenNumber = P + 1;
    } else if (N + 1 > P + DxePlain + 1) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
  }
  if (Pei->ExTokenCount == 0 && Dxe->ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Pei->ExTokenCount != 0) {
    Status = PcdDatabaseNextExToken(Pei, Guid, TokenNumber);
    // Any error from the early image, not only an unknown GUID, passes the question on to the DXE
    // image.
    if (!EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Dxe->ExTokenCount != 0) {
    return PcdDatabaseNextExToken(Dxe, Guid, TokenNumber);
  }
  return Status;
}

// Start with *Guid NULL and pass each answer back in. After the last space *Guid is NULL again, so
// one more call would start over; an unknown GUID is left unchanged.
EFI_STATUS EFIAPI DxePcdGetNextTokenSpace(CONST EFI_GUID **Guid) {
  ASSERT(Guid != ((void *) 0));
  if (Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mPcdDatabase.Pei.ExTokenCount == 0 && mPcdDatabase.Dxe.ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }
  if (!mPcdDatabase.TokenSpacesBuilt && !BuildTokenSpaces()) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Guid == NULL) {
    *Guid = mPcdDatabase.TokenSpaces[0];
    return EFI_SUCCESS;
  }
  for (UINTN I = 0; I < mPcdDatabase.TokenSpaceCount; I++) {
    if (CompareGuid(*Guid, mPcdDatabase.TokenSpaces[I])) {
      if (I + 1 == mPcdDatabase.TokenSpaceCount) {
        *Guid = NULL;
        return EFI_NOT_FOUND;
      }
      *Guid = mPcdDatabase.TokenSpaces[I + 1];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DxePcdGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) { return TokenInfoGet(NULL, TokenNumber, PcdInfo); }

EFI_STATUS EFIAPI DxePcdGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  return TokenInfoGet(Guid, TokenNumber, PcdInfo);
}

UINTN EFIAPI DxePcdGetSku(VOID) { return (UINTN)DxePcdSku(); }

// PcdDxe.h does not declare this function, so this line has to follow its definition in
// PcdDxeDatabase.cpp.
VOID DxePcdSetSkuOf(UINT64 SkuId);

VOID EFIAPI DxePcdSetSku(UINTN SkuId) {
  CONST PCD_DATABASE_VIEW *Dxe = &mPcdDatabase.Dxe;
  CONST UINT8 *List = Dxe->Image + Dxe->SkuIdTableOffset;
  BOOLEAN Listed = FALSE;
#if QOR_RELEASE_OLDER
  // Here the table is a count byte followed by one byte per SKU. A SKU that is not listed selects
  // 0, and later calls may change the choice again.
  for (UINTN I = 0; I < List[0] && !Listed; I++) {
    Listed = List[1 + I] == SkuId;
  }
  DxePcdSetSkuOf(Listed ? SkuId : 0);
#else
  UINT64 Current = DxePcdSku();
  if (SkuId == Current) {
    return;
  }
  // Once a SKU other than 0 is in force it stays. If 0, 2 and 5 are listed, 2 is accepted first;
  // after that 5 and even 0 are refused, and 2 again returns quietly above.
  if (Current != 0) {
    DEBUG((DEBUG_ERROR, "knobvault - The SKU Id could be changed only once."));
    DEBUG((DEBUG_ERROR, "knobvault - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
           Current, (UINT64)SkuId));
    ASSERT(FALSE);
    return;
  }
  // The table is a 64-bit count followed by 64-bit SKUs, read unaligned because its offset in the
  // image need not be a multiple of 8.
  UINT64 Count = ReadUnaligned64((CONST UINT64 *)List);
  for (UINT64 I = 0; I < Count && !Listed; I++) {
    Listed = ReadUnaligned64((CONST UINT64 *)(List + 8 + 8 * I)) == SkuId;
  }
  if (Listed) {
    DEBUG((DEBUG_INFO, "knobvault - Set current SKU Id to 0x%lx.\n", (UINT64)SkuId));
    DxePcdSetSkuOf(SkuId);
  } else {
    DEBUG((DEBUG_INFO, "knobvault - Invalid input SkuId, the default SKU Id will be still used.\n"));
  }
#endif
}

VOID EFIAPI DxePcdLockBackingVariables(EFI_EVENT Event, VOID *Context) {
  VARIABLE_LOCK_PROTOCOL *Lock = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gVariableLockProtocolGuid, NULL, (VOID **)&Lock))) {
    return;
  }
  for (UINTN T = 1; T <= mPcdDatabase.PeiCount + mPcdDatabase.DxeCount; T++) {
    PCD_DATABASE_VIEW *View;
    UINTN Index;
    DxePcdTokenView(T, &View, &Index);
    // Tokens resolve under the SKU in force when the notification arrives, so only the variables
    // of that SKU are considered.
    PCD_HII_VARIABLE_HEAD *Head = PcdDatabaseVariableHead(View, PcdDatabaseResolveToken(View, Index, DxePcdSku()));
    if (Head != NULL && (ReadUnaligned16(&Head->VariableFlags) & PCD_HII_VARIABLE_LOCKED) != 0) {
      // Tokens that share a variable each send a request for it; nothing here filters out repeats.
      EFI_STATUS Status = Lock->RequestToLock(Lock, PcdDatabaseVariableName(View, Head),
                                              PcdDatabaseGuid(View, ReadUnaligned16(&Head->GuidTableIndex)));
      ASSERT_EFI_ERROR(Status);
    }
  }
}
