// Splicing opcodes into a registered form between two labels: one forms package rebuilt at a
// time, then the whole package list handed back to the database.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "HiiLibInternal.h"

// The length of a buffer's first opcode (its label), or 0 when the buffer holds no whole one.
STATIC UINTN LabelLength(CONST HII_LIB_OPCODE_BUFFER *OpCodeBuffer) {
  // Position is the limit, so unused bytes of the allocation are not read as an opcode and an
  // empty buffer gives 0.
  return InternalHiiOpCodeLength(OpCodeBuffer->Buffer, OpCodeBuffer->Position, 0);
}

STATIC BOOLEAN IsLabel(CONST UINT8 *OpCode, UINTN Length, CONST HII_LIB_OPCODE_BUFFER *Label, UINTN LabelSize) {
  // The length is compared first, which keeps CompareMem inside both opcodes. The whole opcode
  // must match, header included, so a label with another number or scope bit is not taken for this
  // one.
  return (BOOLEAN) (Length == LabelSize && CompareMem(OpCode, Label->Buffer, LabelSize) == 0);
}

EFI_STATUS EFIAPI HiiUpdateFormPackageData(CONST EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                           CONST EFI_HII_PACKAGE_HEADER *Package,
                                           CONST HII_LIB_OPCODE_BUFFER *OpCodeBufferStart,
                                           CONST HII_LIB_OPCODE_BUFFER *OpCodeBufferEnd,
                                           EFI_HII_PACKAGE_HEADER *TempPackage) {
  ASSERT (Package != NULL && OpCodeBufferStart != NULL && TempPackage != NULL);
  UINTN StartLength = LabelLength(OpCodeBufferStart);
  UINTN EndLength = (OpCodeBufferEnd != NULL) ? LabelLength(OpCodeBufferEnd) : 0;
  if (StartLength == 0 || (OpCodeBufferEnd != NULL && EndLength == 0)) {
    return EFI_NOT_FOUND;  // a buffer without a whole first opcode names no label
  }
  CONST UINT8 *Source = (CONST UINT8 *) Package;
  UINTN PackageLength = Package->Length;
  UINT8 *Out = (UINT8 *) TempPackage;
  // The copied header still carries the old length, which is replaced only on success. TempPackage
  // needs room for the old package plus the start buffer's Position, the most that can be written
  // here.
  CopyMem(Out, Package, sizeof (EFI_HII_PACKAGE_HEADER));
  Out += sizeof (EFI_HII_PACKAGE_HEADER);

  // Without a form set GUID, a form with the right id matches in whichever form set it stands.
  BOOLEAN FormSetMatched = (BOOLEAN) (FormSetGuid == NULL);
  BOOLEAN FormMatched = FALSE;
  UINTN Offset = sizeof (EFI_HII_PACKAGE_HEADER);
  UINTN Length;
  // Each opcode is copied before it is examined, so the output is complete up to and including the
  // start label when that is found. A length of 0 ends the walk, at the package's end or at a
  // malformed opcode.
  while ((Length = InternalHiiOpCodeLength(Source, PackageLength, Offset)) != 0) {
    CONST UINT8 *OpCode = Source + Offset;
    CopyMem(Out, OpCode, Length);
    Out += Length;
    Offset += Length;
    UINT8 Op = ((CONST EFI_IFR_OP_HEADER *) OpCode)->OpCode;
    if (Op == EFI_IFR_FORM_SET_OP && FormSetGuid != NULL) {
      // The length is tested first so that the GUID is not read past a short opcode. Every form
      // set opcode decides the match anew.
      FormSetMatched = (BOOLEAN) (Length >= sizeof (EFI_IFR_OP_HEADER) + sizeof (EFI_GUID) &&
                                  CompareGuid((CONST EFI_GUID *) (OpCode + sizeof (EFI_IFR_OP_HEADER)), FormSetGuid));
    } else if (Op == EFI_IFR_FORM_OP || Op == EFI_IFR_FORM_MAP_OP) {
      // The form id follows the 2-byte header in a packed stream and may sit at an odd address,
      // hence the unaligned read. The match holds until the next form opcode.
      FormMatched = (BOOLEAN) (Length >= sizeof (EFI_IFR_OP_HEADER) + sizeof (EFI_FORM_ID) &&
                               ReadUnaligned16((CONST UINT16 *) (OpCode + sizeof (EFI_IFR_OP_HEADER))) == FormId);
    }
    if (!FormSetMatched || !FormMatched || !IsLabel(OpCode, Length, OpCodeBufferStart, StartLength)) {
      continue;
    }
    // The start label is copied already. With an end label, the opcodes up to it are dropped.
    CONST UINT8 *EndLabel = NULL;
    // Without an end label this is a pure insertion: Offset stays just behind the start label and
    // the old opcodes follow the new ones.
    if (OpCodeBufferEnd != NULL) {
      while ((Length = InternalHiiOpCodeLength(Source, PackageLength, Offset)) != 0) {
        if (IsLabel(Source + Offset, Length, OpCodeBufferEnd, EndLength)) {
          EndLabel = Source + Offset;
          break;
        }
        Offset += Length;
      }
      if (EndLabel == NULL) {
        // Part of TempPackage is already written here, so on an error the caller has to discard it
        // and keep the old package.
        return EFI_NOT_FOUND;
      }
    }
    // The start buffer's own label is left out, as the package's copy is already in the output. A
    // 60-byte buffer with a 21-byte label inserts 39 bytes.
    UINTN Inserted = OpCodeBufferStart->Position - StartLength;
    CopyMem(Out, OpCodeBufferStart->Buffer + StartLength, Inserted);
    Out += Inserted;
    if (EndLabel != NULL) {
      CopyMem(Out, EndLabel, EndLength);
      Out += EndLength;
      Offset += EndLength;
    }
    // The remainder is copied as raw bytes without walking its opcodes, so everything after the
    // splice is preserved unchanged.
    CopyMem(Out, Source + Offset, PackageLength - Offset);
    Out += PackageLength - Offset;
    UINTN NewLength = (UINTN) (Out - (UINT8 *) TempPackage);
    if (NewLength > 0xFFFFFF) {
      return EFI_OUT_OF_RESOURCES;  // more than a package's 24-bit length can tell
    }
    TempPackage->Length = (UINT32) NewLength;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Every forms package may take the start buffer's opcodes, so the new list has room for them
// once per forms package (and for an end package, should the old list lack one).
EFI_STATUS EFIAPI HiiUpdateForm(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                VOID *StartOpCodeHandle, VOID *EndOpCodeHandle) {
  ASSERT (HiiHandle != NULL);
  ASSERT (StartOpCodeHandle != NULL);
  if (HiiHandle == NULL || StartOpCodeHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST HII_LIB_OPCODE_BUFFER *Start = (CONST HII_LIB_OPCODE_BUFFER *) StartOpCodeHandle;
  CONST HII_LIB_OPCODE_BUFFER *End = (CONST HII_LIB_OPCODE_BUFFER *) EndOpCodeHandle;
  EFI_HII_PACKAGE_LIST_HEADER *List = NULL;
  UINTN ListLength = 0;
  EFI_STATUS Status = InternalHiiExportPackageList(HiiHandle, &List, &ListLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *) List;
  UINTN FormsPackages = 0;
  UINTN PackageLength;
  // The first pass only counts forms packages, so that the new list can be allocated once at its
  // largest possible size.
  for (UINTN Offset = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
       (PackageLength = InternalHiiPackageLength(Bytes, ListLength, Offset)) != 0; Offset += PackageLength) {
    if (((CONST EFI_HII_PACKAGE_HEADER *) (Bytes + Offset))->Type == EFI_HII_PACKAGE_FORMS) {
      FormsPackages++;
    }
  }
  // A list of 1000 bytes with two forms packages and a 60-byte start buffer gets 1000 + 2 * 60 + 4
  // = 1124 bytes. Replaced opcodes only make the result shorter.
  UINTN NewSize = ListLength + FormsPackages * Start->Position + sizeof (EFI_HII_PACKAGE_HEADER);
  UINT8 *NewList = (UINT8 *) AllocateZeroedPool(NewSize);
  if (NewList == NULL) {
    FreePoolBuffer(List);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(NewList, List, sizeof (EFI_HII_PACKAGE_LIST_HEADER));
  UINT8 *Out = NewList + sizeof (EFI_HII_PACKAGE_LIST_HEADER);
  BOOLEAN Updated = FALSE;
  BOOLEAN Ended = FALSE;
  Status = EFI_SUCCESS;
  for (UINTN Offset = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
       !Ended && (PackageLength = InternalHiiPackageLength(Bytes, ListLength, Offset)) != 0; Offset += PackageLength) {
    CONST EFI_HII_PACKAGE_HEADER *Package = (CONST EFI_HII_PACKAGE_HEADER *) (Bytes + Offset);
    // The end package is still copied in this round; the loop condition then stops the walk, so
    // nothing behind it reaches the new list.
    Ended = (BOOLEAN) (Package->Type == EFI_HII_PACKAGE_END);
    if (Package->Type == EFI_HII_PACKAGE_FORMS) {
      EFI_HII_PACKAGE_HEADER *Rebuilt = (EFI_HII_PACKAGE_HEADER *) AllocateZeroedPool(PackageLength + Start->Position);
      if (Rebuilt == NULL) {
        // Leaving the loop instead of returning lets the common exit free both lists; the error
        // status keeps the database from being updated.
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      EFI_STATUS Rebuild = HiiUpdateFormPackageData(FormSetGuid, FormId, Package, Start, End, Rebuilt);
      // A package that cannot be rebuilt, usually because it lacks the form or a label, is carried
      // over as it was. One success is enough for the update, and several forms packages may each
      // be changed.
      if (!EFI_ERROR (Rebuild)) {
        CopyMem(Out, Rebuilt, Rebuilt->Length);
        Out += Rebuilt->Length;
        Updated = TRUE;
      } else {
        CopyMem(Out, Package, PackageLength);
        Out += PackageLength;
      }
      FreePoolBuffer(Rebuilt);
      continue;
    }
    CopyMem(Out, Package, PackageLength);
    Out += PackageLength;
  }
  // If no package took the opcodes, the database is left alone and the caller learns that the form
  // or labels were not found.
  if (!EFI_ERROR (Status) && !Updated) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR (Status)) {
    // The walk can run out of packages without meeting an end package; one is then added in the
    // room reserved for it.
    if (!Ended) {
      EFI_HII_PACKAGE_HEADER EndPackage = {};
      EndPackage.Length = sizeof (EFI_HII_PACKAGE_HEADER);
      EndPackage.Type = EFI_HII_PACKAGE_END;
      CopyMem(Out, &EndPackage, sizeof (EndPackage));
      Out += sizeof (EndPackage);
    }
    UINTN NewLength = (UINTN) (Out - NewList);
    // The list header stores its length in 32 bits, so a longer list is refused rather than
    // recorded with a cut length.
    if (NewLength > MAX_UINT32) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      ((EFI_HII_PACKAGE_LIST_HEADER *) NewList)->PackageLength = (UINT32) NewLength;
      Status = gHiiDatabase->UpdatePackageList(gHiiDatabase, HiiHandle, (EFI_HII_PACKAGE_LIST_HEADER *) NewList);
    }
  }
  FreePoolBuffer(NewList);
  FreePoolBuffer(List);
  return Status;
}
