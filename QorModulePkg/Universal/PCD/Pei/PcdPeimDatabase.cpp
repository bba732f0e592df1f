// The database HOB and its view: built at entry from the module's raw section, found again
// through the HOB list by every member; value lookups, including backing variables read through
// the read-only variable PPI.
#include "PcdPeim.h"

#include <Guid/PcdDataBaseHobGuid.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReadOnlyVariable2.h>

// The largest data a GUID HOB can carry.
static CONST UINTN kMaxGuidHobData = 0xFFE0;

// Reads the SKU from the image itself, not from View->SystemSkuId: the image holds the value that
// PeiPcdSetSkuOf last wrote, while the view kept in its HOB still carries the one from entry.
UINT64 PeiPcdSkuOf(CONST PCD_DATABASE_VIEW *View) {
#if QOR_RELEASE_OLDER
  return ((CONST PCD_DATABASE_INIT_OLDER *)View->Image)->SystemSkuId;
#else
  return ReadUnaligned64(&((CONST PCD_DATABASE_INIT *)View->Image)->SystemSkuId);
#endif
}

VOID PeiPcdSetSkuOf(PCD_DATABASE_VIEW *View, UINT64 SkuId) {
#if QOR_RELEASE_OLDER
  ((PCD_DATABASE_INIT_OLDER *)View->Image)->SystemSkuId = (UINT8)SkuId;
#else
  // The field is written with an unaligned access because the packed image promises no 8-byte
  // alignment at this address.
  WriteUnaligned64(&((PCD_DATABASE_INIT *)View->Image)->SystemSkuId, SkuId);
#endif
  // Only the caller's view is brought up to date here. The view in the HOB keeps its old SKU,
  // which PeiPcdDatabase replaces from the image at each use.
  View->SystemSkuId = SkuId;
}

// Plain tokens take the first local numbers and Ex tokens the rest: with 10 local tokens, 3 of
// them Ex, the plain ones are 1 to 7.
UINTN PeiPcdPlainCount(CONST PCD_DATABASE_VIEW *View) { return (UINTN)View->LocalTokenCount - View->ExTokenCount; }

// Builds three HOBs in turn: database, callback table, view. The checker runs on the HOB copy, so
// a refused image leaves a database HOB without a view HOB; PeiPcdDatabase wants both and then
// answers FALSE.
VOID *BuildPcdDatabase(EFI_PEI_FILE_HANDLE FileHandle) {
  VOID *Binary = NULL;
  EFI_STATUS Status = PeiServicesFfsFindSectionData(EFI_SECTION_RAW, FileHandle, &Binary);
  ASSERT_EFI_ERROR(Status);
  ASSERT(Binary != NULL);
  if (EFI_ERROR(Status) || Binary == NULL) {
    return NULL;
  }
  // The section lies inside the module's file: bound the image by the file's end.
  UINTN Available = sizeof(PCD_DATABASE_INIT);
  EFI_FV_FILE_INFO FileInfo;
  // When the file information is missing or does not enclose the section, Available keeps the size
  // of the header structure, and a longer image fails the length test below.
  if (!EFI_ERROR(PeiServicesFfsGetFileInfo(FileHandle, &FileInfo)) && (UINT8 *)Binary >= (UINT8 *)FileInfo.Buffer &&
      (UINT8 *)Binary < (UINT8 *)FileInfo.Buffer + FileInfo.BufferSize) {
    Available = (UINTN)((UINT8 *)FileInfo.Buffer + FileInfo.BufferSize - (UINT8 *)Binary);
  }
#if QOR_RELEASE_OLDER
  CONST UINTN HeaderSize = sizeof(PCD_DATABASE_INIT_OLDER);
  UINT32 Length = ReadUnaligned32(&((CONST PCD_DATABASE_INIT_OLDER *)Binary)->Length);
  UINT32 Uninit = ReadUnaligned32(&((CONST PCD_DATABASE_INIT_OLDER *)Binary)->UninitDataBaseSize);
#else
  CONST UINTN HeaderSize = sizeof(PCD_DATABASE_INIT);
  ASSERT(CompareGuid((CONST EFI_GUID *)Binary, &gPcdDataBaseSignatureGuid));
  ASSERT(ReadUnaligned32(&((CONST PCD_DATABASE_INIT *)Binary)->BuildVersion) == PCD_DATABASE_BUILD_VERSION);
  UINT32 Length = ReadUnaligned32(&((CONST PCD_DATABASE_INIT *)Binary)->Length);
  UINT32 Uninit = ReadUnaligned32(&((CONST PCD_DATABASE_INIT *)Binary)->UninitDataBaseSize);
#endif
  // Length covers the bytes present in the section, Uninit the extra storage that exists only in
  // the HOB. Each can be acceptable alone and the sum still too large: 0xF000 + 0x1000 = 0x10000
  // exceeds 0xFFE0 and is refused.
  if (Available < HeaderSize || Length < HeaderSize || Length > Available || (UINTN)Length + Uninit > kMaxGuidHobData) {
    DEBUG((DEBUG_ERROR, "knobseed - the database image does not fit its section or a HOB\n"));
    ASSERT(FALSE);
    return NULL;
  }
  UINT8 *Database = (UINT8 *)AddGuidHob(&gPcdDataBaseHobGuid, (UINTN)Length + Uninit);
  ASSERT(Database != NULL);
  if (Database == NULL) {
    return NULL;
  }
  // The uninitialised tail has no bytes in the section, so it has to start as zeros; the copy then
  // overwrites the first Length bytes.
  ZeroMem(Database, (UINTN)Length + Uninit);
  CopyMem(Database, Binary, Length);

  PCD_DATABASE_VIEW View;
  RETURN_STATUS Checked = PcdDatabaseCheck(Database, (UINTN)Length + Uninit, 1, &View);
  if (RETURN_ERROR(Checked)) {
    DEBUG((DEBUG_ERROR, "knobseed - the database image is refused: %r\n", Checked));
    ASSERT(FALSE);
    return NULL;
  }
  // One group of slots for each local token, plain and Ex alike. With 100 tokens, 2 callbacks per
  // token and 8-byte pointers this is 1600 bytes.
  UINTN TableSize = (UINTN)View.LocalTokenCount * FixedPcdGet32(PcdCallbacksPerToken) * sizeof(PCD_PPI_CALLBACK);
  VOID *CallbackTable = AddGuidHob(&gPcdPeimFileGuid, TableSize);
  VOID *ViewCopy = AddGuidDataHob(&gPcdPeimViewHobGuid, &View, sizeof(View));
  ASSERT(CallbackTable != NULL && ViewCopy != NULL);
  if (CallbackTable == NULL || ViewCopy == NULL) {
    return NULL;
  }
  // PeiPcdRunSetCallbacks calls whatever non-zero pointer it finds in a slot, so leftover bytes
  // here would be run as code.
  ZeroMem(CallbackTable, TableSize);
  return Database;
}

BOOLEAN PeiPcdDatabase(PCD_DATABASE_VIEW *View) {
  VOID *DatabaseHob = FindFirstGuidHob(&gPcdDataBaseHobGuid);
  VOID *ViewHob = FindFirstGuidHob(&gPcdPeimViewHobGuid);
  ASSERT(DatabaseHob != NULL && ViewHob != NULL);
  if (DatabaseHob == NULL || ViewHob == NULL) {
    return FALSE;
  }
  CopyMem(View, GET_GUID_HOB_DATA(ViewHob), sizeof(*View));
  View->Image = (UINT8 *)GET_GUID_HOB_DATA(DatabaseHob);
  // The SKU may have changed since the view was stored. This has to come after Image is refreshed,
  // because the SKU is read through that pointer.
  View->SystemSkuId = PeiPcdSkuOf(View);
  return TRUE;
}

// A buffer of at least Size bytes for a variable read: the scratch HOB, or a larger one built
// now. NULL when no HOB can hold Size bytes.
static VOID *ScratchBuffer(UINTN Size) {
  VOID *Largest = NULL;
  for (VOID *Hob = FindFirstGuidHob(&gPcdPeimScratchHobGuid); Hob != NULL;
       Hob = FindNextGuidHob(&gPcdPeimScratchHobGuid, GET_NEXT_HOB(Hob))) {
    // Outgrown buffers stay in the HOB list, so the first one found need not be the largest. After
    // buffers of 16 and 64 bytes, a request for 40 gets the second, and a request for 100 adds a
    // third.
    if (Largest == NULL || GET_GUID_HOB_DATA_SIZE(Hob) > GET_GUID_HOB_DATA_SIZE(Largest)) {
      Largest = Hob;
    }
  }
  if (Largest != NULL && GET_GUID_HOB_DATA_SIZE(Largest) >= Size) {
    return GET_GUID_HOB_DATA(Largest);
  }
  if (Size > kMaxGuidHobData) {
    return NULL;
  }
  return AddGuidHob(&gPcdPeimScratchHobGuid, Size);
}

// The variable's bytes in the scratch buffer. EFI_NOT_FOUND for a missing variable, or one that
// cannot be read or held.
static EFI_STATUS ReadBackingVariable(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  // The returned bytes live in the shared scratch buffer, so the next variable read may overwrite
  // them; the caller has to copy what it needs first.
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = NULL;
  EFI_STATUS Status = PeiServicesLocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, 0, NULL, (VOID **)&Variables);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  UINTN VariableSize = 0;
  // A size query with no buffer: EFI_BUFFER_TOO_SMALL is the answer of a variable that exists and
  // has data, and it leaves the needed size in VariableSize. Any other status, success included,
  // counts as not found.
  Status = Variables->GetVariable(Variables, Name, Guid, NULL, &VariableSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  UINT8 *Buffer = (UINT8 *)ScratchBuffer(VariableSize);
  if (Buffer == NULL) {
    return EFI_NOT_FOUND;
  }
  Status = Variables->GetVariable(Variables, Name, Guid, NULL, &VariableSize, Buffer);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  *Data = Buffer;
  *Size = VariableSize;
  return EFI_SUCCESS;
}

// Returns an address inside the database HOB, not a copy. For a token backed by a variable, the
// variable's bytes are first copied over the token's storage there, so the caller reads both kinds
// the same way.
VOID *PeiPcdLocateValue(UINTN TokenNumber, UINTN GetSize) {
  PCD_DATABASE_VIEW View;
  if (!PeiPcdDatabase(&View)) {
    return NULL;
  }
  // From here TokenNumber is the local index; token 0 becomes all ones and is refused with the
  // numbers above the image.
  TokenNumber--;
  UINTN LocalTokenCount = View.LocalTokenCount;
  ASSERT(TokenNumber + 1 < (LocalTokenCount + 1));
  if (TokenNumber >= LocalTokenCount) {
    return NULL;
  }
  UINTN Index = TokenNumber;
  // PeiPcdGetSize counts tokens from 1, hence the + 1 on the local index.
  ASSERT((GetSize == PeiPcdGetSize(TokenNumber + 1)) || (GetSize == 0));
  UINT32 Raw = PcdDatabaseRawToken(&View, Index);
  // The datum field of the raw token gives the width in bytes, so it compares directly with
  // GetSize. A pointer request passes 0 and skips the test.
  if (GetSize != 0 && GetSize != ((Raw & PCD_DATUM_TYPE_ALL_SET) >> PCD_DATUM_TYPE_SHIFT)) {
    return NULL;  // a getter of another width would read past the token's storage
  }
  // The raw token was enough for the width; the storage depends on the SKU in force, so the
  // address has to come from the resolved token.
  UINT32 Resolved = PcdDatabaseResolveToken(&View, Index, View.SystemSkuId);
  UINT8 *Value = (UINT8 *)PcdDatabaseValueAddress(&View, Resolved);
  if ((Resolved & PCD_TYPE_HII) == 0 || Value == NULL) {
    ASSERT(Value != NULL);
    return Value;
  }
  PCD_HII_VARIABLE_HEAD *Head = PcdDatabaseVariableHead(&View, Resolved);
  UINT16 Offset = ReadUnaligned16(&Head->Offset);
  UINT8 *Data;
  UINTN Size;
  // If the variable is missing or too short, the bytes already in the database stand. At offset 4
  // a 2-byte token needs a variable of at least 6 bytes. For a pointer token GetSize is 0, so the
  // test only ensures that Size - Offset below cannot wrap.
  if (!EFI_ERROR(ReadBackingVariable(PcdDatabaseGuid(&View, ReadUnaligned16(&Head->GuidTableIndex)),
                                     PcdDatabaseVariableName(&View, Head), &Data, &Size)) &&
      Size >= (UINTN)Offset + GetSize) {
    UINTN CopySize = GetSize;
    if (CopySize == 0) {
      UINTN MaxSize;
      CopySize = PcdDatabaseReadPointerSize(&View, Index, View.SystemSkuId, &MaxSize);
      // Limits the copy to what the variable holds past the offset: with a current size of 8, a
      // variable of 10 bytes and offset 4, 6 bytes are copied.
      if (CopySize > Size - Offset) {
        CopySize = Size - Offset;
      }
    }
    CopyMem(Value, Data + Offset, CopySize);
  }
  return Value;
}

// Local token numbers start at 1, so 0 is free to mean that there is no database or no such pair.
UINTN PeiPcdExTokenToToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  PCD_DATABASE_VIEW View;
  if (!PeiPcdDatabase(&View)) {
    return 0;
  }
  return PcdDatabaseExTokenToToken(&View, Guid, ExTokenNumber);
}
