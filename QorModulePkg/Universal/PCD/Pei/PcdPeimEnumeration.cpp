// Enumeration of tokens and token spaces, token information and the SKU in force.
#include "PcdPeim.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdServiceAccessors.h>
#include <Library/PcdLib.h>

namespace {

// TokenNumber is a local number and must be at least 1, since 0 would wrap the index; the callers
// deal with 0 themselves. The size is that of the SKU in force.
VOID TokenInfo(CONST PCD_DATABASE_VIEW *View, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  UINTN Index = TokenNumber - 1;
  PcdInfo->PcdSize = PcdDatabaseTokenSize(View, Index, View->SystemSkuId);
  // The type comes from the raw local token number: a SKU copy's resolved offset has no datum bits.
  PcdInfo->PcdType = PcdDatabaseTypeOf(PcdDatabaseRawToken(View, Index));
  PcdInfo->PcdName = PcdComposeTokenName(View, FALSE, Index);
}

// Token 0 asks about the token space rather than a token, and is answered with size 0 and
// EFI_PCD_TYPE_8. Without a GUID only plain tokens can be asked for; with one, the ExMap is
// searched for the pair.
EFI_STATUS PeiPcdTokenInfoGet(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  ASSERT(PcdInfo != ((void *) 0));
  PCD_DATABASE_VIEW View;
  if (PcdInfo == NULL || !PeiPcdDatabase(&View)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid == NULL) {
    // Ex tokens have local numbers above the plain count, so they are refused here and can be
    // reached only through their GUID.
    if (TokenNumber > PeiPcdPlainCount(&View)) {
      return EFI_NOT_FOUND;
    }
    if (TokenNumber == 0) {
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      PcdInfo->PcdName = NULL;
      return EFI_SUCCESS;
    }
    TokenInfo(&View, TokenNumber, PcdInfo);
    return EFI_SUCCESS;
  }
  UINT16 GuidIndex;
  if (View.ExTokenCount == 0 || !PcdFindGuid(&View, Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  for (UINTN I = 0; I < View.ExTokenCount; I++) {
    if (PcdExGuidIndex(&View, I) != GuidIndex) {
      continue;
    }
    // The map holds the local number counted from 1, hence Token - 1 where an index is wanted.
    UINTN Token = ReadUnaligned16(&PcdExMap(&View)[I].TokenNumber);
    // The first map entry of the space is enough, since every entry that gets here belongs to the
    // same GUID.
    if (TokenNumber == 0) {
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      PcdInfo->PcdName = PcdComposeTokenName(&View, TRUE, Token - 1);
      return EFI_SUCCESS;
    }
    if (ReadUnaligned32(&PcdExMap(&View)[I].ExTokenNumber) == TokenNumber) {
      TokenInfo(&View, Token, PcdInfo);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

// Start with 0 and pass each result back in. With 7 plain tokens, 0 gives 1 and 6 gives 7; 7 gives
// EFI_NOT_FOUND and resets the number to 0, so that the next call starts over. A number above 7 is
// refused and left as it was.
EFI_STATUS EFIAPI PeiPcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber) {
  if (!FixedPcdGetBool(PcdFullDatabase)) {
    return EFI_UNSUPPORTED;
  }
  PCD_DATABASE_VIEW View;
  if (TokenNumber == NULL || !PeiPcdDatabase(&View)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid == NULL) {
    UINTN PlainCount = PeiPcdPlainCount(&View);
    if (*TokenNumber > PlainCount) {
      return EFI_NOT_FOUND;
    }
    (*TokenNumber)++;
    if (*TokenNumber > PlainCount) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
  }
  if (View.ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }
  return PcdDatabaseNextExToken(&View, Guid, TokenNumber);
}

// Walks the distinct GUIDs of the ExMap. A NULL *Guid asks for the first one, and after the last
// one *Guid is set back to NULL with EFI_NOT_FOUND.
EFI_STATUS EFIAPI PeiPcdGetNextTokenSpace(CONST EFI_GUID **Guid) {
  if (!FixedPcdGetBool(PcdFullDatabase)) {
    return EFI_UNSUPPORTED;
  }
  ASSERT(Guid != NULL);
  PCD_DATABASE_VIEW View;
  if (Guid == NULL || !PeiPcdDatabase(&View)) {
    return EFI_INVALID_PARAMETER;
  }
  if (View.ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }
  if (*Guid == NULL) {
    *Guid = PcdDatabaseGuid(&View, PcdExGuidIndex(&View, 0));
    return EFI_SUCCESS;
  }
  UINT16 Current;
  if (!PcdFindGuid(&View, *Guid, &Current)) {
    return EFI_NOT_FOUND;
  }
  UINTN First = 0;
  while (First < View.ExTokenCount && PcdExGuidIndex(&View, First) != Current) {
    First++;
  }
  // A GUID can be in the GUID table without any Ex token using it; it then has no place in this
  // order.
  if (First == View.ExTokenCount) {
    return EFI_NOT_FOUND;
  }
  // Token spaces come in the order of their first appearance in the ExMap.
  for (UINTN I = First + 1; I < View.ExTokenCount; I++) {
    UINT16 Candidate = PcdExGuidIndex(&View, I);
    // A space may appear in several map entries, so a candidate counts only if no earlier entry
    // has it. With GUID indexes 2, 2, 5, 2, 7 and 5 as the current one, the later 2 is skipped
    // because entry 0 has it, and 7 is returned.
    BOOLEAN Seen = Candidate == Current;
    for (UINTN J = 0; J < I && !Seen; J++) {
      Seen = PcdExGuidIndex(&View, J) == Candidate;
    }
    if (!Seen) {
      *Guid = PcdDatabaseGuid(&View, Candidate);
      return EFI_SUCCESS;
    }
  }
  *Guid = NULL;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiPcdGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  return PeiPcdTokenInfoGet(NULL, TokenNumber, PcdInfo);
}

EFI_STATUS EFIAPI PeiPcdGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  return PeiPcdTokenInfoGet(Guid, TokenNumber, PcdInfo);
}

// A result of 0 means either the default SKU or no database.
UINTN EFIAPI PeiPcdGetSku(VOID) {
  PCD_DATABASE_VIEW View;
  return PeiPcdDatabase(&View) ? (UINTN)View.SystemSkuId : 0;
}

// In the newer layout the SKU can move once, from 0 to a listed id. Asking again for the SKU in
// force returns silently; any other request after that move is reported and ignored.
VOID EFIAPI PeiPcdSetSku(UINTN SkuId) {
  PCD_DATABASE_VIEW View;
  if (!PeiPcdDatabase(&View)) {
    return;
  }
  CONST UINT8 *List = View.Image + View.SkuIdTableOffset;
  BOOLEAN Listed = FALSE;
#if QOR_RELEASE_OLDER
  // Any listed id, else the default SKU, any number of times and without messages.
  for (UINTN I = 0; I < List[0] && !Listed; I++) {
    // In this layout the table is a count byte followed by one byte for each id.
    Listed = List[1 + I] == SkuId;
  }
  PeiPcdSetSkuOf(&View, Listed ? SkuId : 0);
#else
  UINT64 Current = View.SystemSkuId;
  if (SkuId == Current) {
    return;
  }
  if (Current != 0) {
    DEBUG((DEBUG_ERROR, "knobseed - The SKU Id could be changed only once."));
    DEBUG((DEBUG_ERROR, "knobseed - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
           Current, (UINT64)SkuId));
    ASSERT(FALSE);
    return;
  }
  UINT64 Count = ReadUnaligned64((CONST UINT64 *)List);
  for (UINT64 I = 0; I < Count && !Listed; I++) {
    Listed = ReadUnaligned64((CONST UINT64 *)(List + 8 + 8 * I)) == SkuId;
  }
  if (Listed) {
    DEBUG((DEBUG_INFO, "knobseed - Set current SKU Id to 0x%lx.\n", (UINT64)SkuId));
    PeiPcdSetSkuOf(&View, SkuId);
  } else {
    DEBUG((DEBUG_INFO, "knobseed - Invalid input SkuId, the default SKU Id will be still used.\n"));
  }
#endif
}
