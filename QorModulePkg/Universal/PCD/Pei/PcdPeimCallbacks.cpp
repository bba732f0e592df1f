// The callback table: a GUID HOB named by the module's file GUID with PcdCallbacksPerToken
// function slots per token (slot k of token t at (t - 1) x callbacks + k); a zero slot is free.
#include "PcdPeim.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>

// The slots of token TokenNumber (1..P); NULL without a table.
static PCD_PPI_CALLBACK *TokenSlots(UINTN TokenNumber) {
  VOID *GuidHob = FindFirstGuidHob(&gPcdPeimFileGuid);
  ASSERT(GuidHob != ((void *) 0));
  if (GuidHob == NULL) {
    return NULL;
  }
  return (PCD_PPI_CALLBACK *)GET_GUID_HOB_DATA(GuidHob) + (TokenNumber - 1) * FixedPcdGet32(PcdCallbacksPerToken);
}

VOID PeiPcdRunSetCallbacks(UINTN ExTokenNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size) {
  PCD_PPI_CALLBACK *Slots = TokenSlots(TokenNumber);
  if (Slots == NULL) {
    return;
  }
  for (UINTN K = 0; K < FixedPcdGet32(PcdCallbacksPerToken); K++) {
    if (Slots[K] != NULL) {
      Slots[K](Guid, Guid == NULL ? TokenNumber : ExTokenNumber, Data, Size);
    }
  }
}

// Registers (Register TRUE) or cancels Function for the plain token ExTokenNumber (Guid NULL) or
// the pair (Guid, ExTokenNumber).
static EFI_STATUS RegisterCallback(UINTN ExTokenNumber, CONST EFI_GUID *Guid, PCD_PPI_CALLBACK Function,
                                   BOOLEAN Register) {
  if (!FixedPcdGetBool(PcdFullDatabase)) {
    return EFI_UNSUPPORTED;
  }
  PCD_DATABASE_VIEW View;
  if (!PeiPcdDatabase(&View)) {
    return EFI_NOT_FOUND;
  }
  // TokenNumber is the local index (token 0 becomes all ones and is refused).
  UINTN TokenNumber;
  if (Guid == NULL) {
    TokenNumber = ExTokenNumber - 1;
    UINTN PeiNexTokenNumber = PeiPcdPlainCount(&View);
    ASSERT(TokenNumber + 1 < (PeiNexTokenNumber + 1));
    if (TokenNumber >= PeiNexTokenNumber) {
      return EFI_NOT_FOUND;
    }
  } else {
    TokenNumber = PcdDatabaseExTokenToToken(&View, Guid, ExTokenNumber);
    if (TokenNumber == 0) {
      return EFI_NOT_FOUND;
    }
    TokenNumber--;
    UINTN LocalTokenCount = View.LocalTokenCount;
    ASSERT((TokenNumber + 1) < (LocalTokenCount + 1));
  }
  UINT32 LocalTokenNumber = PcdDatabaseRawToken(&View, TokenNumber);
  ASSERT((LocalTokenNumber & (0x8U << 28)) == 0);
  ASSERT((LocalTokenNumber & (0x4U << 28)) == 0);
  PCD_PPI_CALLBACK *Slots = TokenSlots(TokenNumber + 1);
  if (Slots == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINTN K = 0; K < FixedPcdGet32(PcdCallbacksPerToken); K++) {
    if (Register && Slots[K] == NULL) {
      Slots[K] = Function;
      return EFI_SUCCESS;
    }
    if (!Register && Slots[K] == Function) {
      Slots[K] = NULL;
      return EFI_SUCCESS;
    }
  }
  return Register ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PeiPcdCallbackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK CallBackFunction) {
  if (CallBackFunction == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return RegisterCallback(TokenNumber, Guid, CallBackFunction, TRUE);
}

EFI_STATUS EFIAPI PeiPcdCancelCallback(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK CallBackFunction) {
  if (CallBackFunction == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return RegisterCallback(TokenNumber, Guid, CallBackFunction, FALSE);
}
