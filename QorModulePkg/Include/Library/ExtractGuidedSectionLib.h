// The table of GUID-defined-section handlers that the early phase's extraction PPI serves: a
// GUID HOB named by the owning module's file GUID (gEfiCallerIdGuid), found again at every use
// since early-phase modules keep no writable globals. Handler i owns entry i of the GUID, decode
// and get-info arrays; the table's pointers to its own arrays are set again after the HOB list
// has moved.
#pragma once

#include <PiPei.h>

typedef EFI_STATUS(EFIAPI *EXTRACT_GUIDED_SECTION_GET_INFO_HANDLER)(CONST VOID *InputSection, UINT32 *OutputBufferSize,
                                                                   UINT32 *ScratchBufferSize, UINT16 *SectionAttribute);
typedef EFI_STATUS(EFIAPI *EXTRACT_GUIDED_SECTION_DECODE_HANDLER)(CONST VOID *InputSection, VOID **OutputBuffer,
                                                                 VOID *ScratchBuffer, UINT32 *AuthenticationStatus);

#define GUIDED_SECTION_HANDLER_TABLE_SIGNATURE SIGNATURE_32('P', 'E', 'H', 'I')
#define GUIDED_SECTION_MAX_HANDLERS 16

typedef struct {
  UINT32 Signature;  // "PEHI"
  UINT32 NumberOfHandlers;
  EFI_GUID *GuidTable;
  EXTRACT_GUIDED_SECTION_DECODE_HANDLER *DecodeTable;
  EXTRACT_GUIDED_SECTION_GET_INFO_HANDLER *GetInfoTable;
  EFI_GUID Guids[GUIDED_SECTION_MAX_HANDLERS];
  EXTRACT_GUIDED_SECTION_DECODE_HANDLER DecodeHandlers[GUIDED_SECTION_MAX_HANDLERS];
  EXTRACT_GUIDED_SECTION_GET_INFO_HANDLER GetInfoHandlers[GUIDED_SECTION_MAX_HANDLERS];
} GUIDED_SECTION_HANDLER_TABLE;
static_assert(sizeof(GUIDED_SECTION_HANDLER_TABLE) == 0x220, "handler table HOB data");
static_assert(OFFSET_OF(GUIDED_SECTION_HANDLER_TABLE, Guids) == 0x20 &&
                  OFFSET_OF(GUIDED_SECTION_HANDLER_TABLE, DecodeHandlers) == 0x120 &&
                  OFFSET_OF(GUIDED_SECTION_HANDLER_TABLE, GetInfoHandlers) == 0x1A0,
              "handler table arrays");

// The table: found (its pointers set again when the HOB moved) or built with no handlers.
// EFI_OUT_OF_RESOURCES when no HOB can be built.
EFI_STATUS EFIAPI GetGuidedSectionHandlerTable(GUIDED_SECTION_HANDLER_TABLE **Table);

// The GUID table and the number of handlers; with no table, NULL and 0.
UINTN EFIAPI GuidedSectionHandlerGuidList(EFI_GUID **GuidList);

// Registers (or, for a GUID already there, replaces) a handler pair. EFI_INVALID_PARAMETER for
// a NULL argument, EFI_OUT_OF_RESOURCES when all 16 entries are taken or there is no table.
EFI_STATUS EFIAPI RegisterGuidedSectionHandler(CONST EFI_GUID *SectionGuid, EXTRACT_GUIDED_SECTION_GET_INFO_HANDLER GetInfo,
                                               EXTRACT_GUIDED_SECTION_DECODE_HANDLER Decode);

// The handler registered for the section's GUID, called with the same arguments; its status.
// EFI_UNSUPPORTED when no handler has the GUID, EFI_INVALID_PARAMETER for a NULL argument.
EFI_STATUS EFIAPI GuidedSectionGetInfo(CONST VOID *InputSection, UINT32 *OutputBufferSize, UINT32 *ScratchBufferSize,
                                       UINT16 *SectionAttribute);
EFI_STATUS EFIAPI GuidedSectionDecode(CONST VOID *InputSection, VOID **OutputBuffer, VOID *ScratchBuffer,
                                      UINT32 *AuthenticationStatus);
