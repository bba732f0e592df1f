// The GUID-defined-section handler table in its GUID HOB, and the dispatch of a section to the
// handler of its GUID.
#include <Library/BaseMemoryLib.h>
#include <Library/ExtractGuidedSectionLib.h>
#include <Library/HobLib.h>
#include <Guid/CallerId.h>

namespace {

// The table's own arrays, as its pointers must name them wherever the HOB lies now.
VOID PointAtOwnArrays(GUIDED_SECTION_HANDLER_TABLE *Table) {
  // These are absolute addresses, so a byte copy of the HOB list leaves them naming the arrays of
  // the old copy. The arrays sit in the same structure and move with it.
  Table->GuidTable = Table->Guids;
  Table->DecodeTable = Table->DecodeHandlers;
  Table->GetInfoTable = Table->GetInfoHandlers;
}

// The GUID right after the section's common (or extended) header.
CONST EFI_GUID *SectionGuid(CONST VOID *InputSection) {
  // A section whose 24-bit size field is all ones carries a further 32-bit size, which pushes the
  // GUID from offset 4 to offset 8. Reading with the wrong layout would compare shifted bytes and
  // match no handler.
  if (IS_SECTION2(InputSection)) {
    return &((CONST EFI_GUID_DEFINED_SECTION2 *) InputSection)->SectionDefinitionGuid;
  }
  return &((CONST EFI_GUID_DEFINED_SECTION *) InputSection)->SectionDefinitionGuid;
}

// The index of the handler for InputSection's GUID, or GUIDED_SECTION_MAX_HANDLERS.
UINT32 HandlerFor(GUIDED_SECTION_HANDLER_TABLE *Table, CONST VOID *InputSection) {
  CONST EFI_GUID *Guid = SectionGuid(InputSection);
  // The second bound holds the search inside the array even if the count in the HOB is larger. The
  // result is therefore either a usable slot or the sentinel, which callers must test before
  // indexing.
  for (UINT32 Index = 0; Index < Table->NumberOfHandlers && Index < GUIDED_SECTION_MAX_HANDLERS; Index++) {
    if (CompareGuid(&Table->Guids[Index], Guid)) {
      return Index;
    }
  }
  return GUIDED_SECTION_MAX_HANDLERS;
}

}  // namespace

// Walks the HOBs under the caller ID GUID and takes the first one that is large enough and carries
// the signature; if there is none, it adds an empty table. The other functions call this each time
// instead of keeping the pointer, because the HOB list can move between calls.
EFI_STATUS EFIAPI GetGuidedSectionHandlerTable(GUIDED_SECTION_HANDLER_TABLE **Table) {
  for (EFI_HOB_GUID_TYPE *Hob = (EFI_HOB_GUID_TYPE *) FindFirstGuidHob(&gEfiCallerIdGuid); Hob != NULL;
       Hob = (EFI_HOB_GUID_TYPE *) FindNextGuidHob(&gEfiCallerIdGuid, GET_NEXT_HOB(Hob))) {
    // The size is tested before the signature is read, so a shorter HOB under the same GUID is
    // passed over and not read past its end.
    if (GET_GUID_HOB_DATA_SIZE(Hob) < sizeof(GUIDED_SECTION_HANDLER_TABLE)) {
      continue;
    }
    GUIDED_SECTION_HANDLER_TABLE *Found = (GUIDED_SECTION_HANDLER_TABLE *) GET_GUID_HOB_DATA(Hob);
    if (Found->Signature == GUIDED_SECTION_HANDLER_TABLE_SIGNATURE) {
      // One stale pointer is enough to have all three set again; a table that has not moved is not
      // written to.
      if (Found->GuidTable != Found->Guids || Found->DecodeTable != Found->DecodeHandlers ||
          Found->GetInfoTable != Found->GetInfoHandlers) {
        PointAtOwnArrays(Found);
      }
      *Table = Found;
      return EFI_SUCCESS;
    }
  }
  GUIDED_SECTION_HANDLER_TABLE *Built =
      (GUIDED_SECTION_HANDLER_TABLE *) AddGuidHob(&gEfiCallerIdGuid, sizeof(GUIDED_SECTION_HANDLER_TABLE));
  if (Built == NULL) {
    *Table = NULL;
    return EFI_OUT_OF_RESOURCES;
  }
  // Clearing sets the handler count to 0, so a new table matches no section until something
  // registers.
  ZeroMem(Built, sizeof(*Built));
  Built->Signature = GUIDED_SECTION_HANDLER_TABLE_SIGNATURE;
  PointAtOwnArrays(Built);
  *Table = Built;
  return EFI_SUCCESS;
}

// The list handed out is the array inside the HOB, not a copy. A caller that holds it across a
// move of the HOB list must ask again.
UINTN EFIAPI GuidedSectionHandlerGuidList(EFI_GUID **GuidList) {
  GUIDED_SECTION_HANDLER_TABLE *Table = NULL;
  if (EFI_ERROR(GetGuidedSectionHandlerTable(&Table))) {
    if (GuidList != NULL) {
      *GuidList = NULL;
    }
    return 0;
  }
  // GuidList may be NULL when only the count is wanted.
  if (GuidList != NULL) {
    *GuidList = Table->GuidTable;
  }
  return Table->NumberOfHandlers;
}

EFI_STATUS EFIAPI RegisterGuidedSectionHandler(CONST EFI_GUID *SectionGuid, EXTRACT_GUIDED_SECTION_GET_INFO_HANDLER GetInfo,
                                               EXTRACT_GUIDED_SECTION_DECODE_HANDLER Decode) {
  if (SectionGuid == NULL || GetInfo == NULL || Decode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  GUIDED_SECTION_HANDLER_TABLE *Table = NULL;
  if (EFI_ERROR(GetGuidedSectionHandlerTable(&Table))) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Index = 0;
  // Stops at the GUID's existing slot or, when it is new, at the first free one.
  while (Index < Table->NumberOfHandlers && !CompareGuid(&Table->Guids[Index], SectionGuid)) {
    Index++;
  }
  if (Index == Table->NumberOfHandlers) {
    // Capacity matters only for a new GUID, so a full table still accepts a replacement for a GUID
    // it already holds.
    if (Index >= GUIDED_SECTION_MAX_HANDLERS) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyGuid(&Table->Guids[Index], SectionGuid);
    Table->NumberOfHandlers++;
  }
  // Both cases end here: a new GUID fills its fresh slot, a known one has its two handlers
  // overwritten while the count stays the same.
  Table->DecodeHandlers[Index] = Decode;
  Table->GetInfoHandlers[Index] = GetInfo;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GuidedSectionGetInfo(CONST VOID *InputSection, UINT32 *OutputBufferSize, UINT32 *ScratchBufferSize,
                                       UINT16 *SectionAttribute) {
  if (InputSection == NULL || OutputBufferSize == NULL || ScratchBufferSize == NULL || SectionAttribute == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  GUIDED_SECTION_HANDLER_TABLE *Table = NULL;
  if (EFI_ERROR(GetGuidedSectionHandlerTable(&Table))) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Index = HandlerFor(Table, InputSection);
  if (Index == GUIDED_SECTION_MAX_HANDLERS) {
    return EFI_UNSUPPORTED;
  }
  // The handler's own status is passed on unchanged, so an EFI_UNSUPPORTED can come from the
  // handler as well as from a failed lookup.
  return Table->GetInfoHandlers[Index](InputSection, OutputBufferSize, ScratchBufferSize, SectionAttribute);
}

EFI_STATUS EFIAPI GuidedSectionDecode(CONST VOID *InputSection, VOID **OutputBuffer, VOID *ScratchBuffer,
                                      UINT32 *AuthenticationStatus) {
  // ScratchBuffer is left out of the check because a handler that asks for no scratch space may be
  // given NULL.
  if (InputSection == NULL || OutputBuffer == NULL || AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  GUIDED_SECTION_HANDLER_TABLE *Table = NULL;
  if (EFI_ERROR(GetGuidedSectionHandlerTable(&Table))) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Index = HandlerFor(Table, InputSection);
  if (Index == GUIDED_SECTION_MAX_HANDLERS) {
    return EFI_UNSUPPORTED;
  }
  return Table->DecodeHandlers[Index](InputSection, OutputBuffer, ScratchBuffer, AuthenticationStatus);
}
