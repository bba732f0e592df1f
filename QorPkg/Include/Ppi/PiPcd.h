// The configuration database's GUID-keyed early-phase interface (PI specification, volume 3,
// "PCD"): 18 operations, each the same function as the matching slot of PCD_PPI.
#pragma once

#include <PiPei.h>
#include <Protocol/Pcd.h>

// Lays out a table of configuration database calls that name a token by GUID and number. It
// borrows the DXE protocol's function types, so one implementation can fill both tables.
#define EFI_PEI_PCD_PPI_GUID \
  { 0x01f34d25, 0x4de2, 0x23ad, { 0x3f, 0xf3, 0x36, 0x35, 0x3f, 0xf3, 0x23, 0xf1 } }

typedef struct {
  PCD_PROTOCOL_SET_SKU SetSku;
  // The field names lack the Ex suffix, but the types are the GUID-keyed ones.
  PCD_PROTOCOL_GET_EX_8 Get8;
  PCD_PROTOCOL_GET_EX_16 Get16;
  PCD_PROTOCOL_GET_EX_32 Get32;
  PCD_PROTOCOL_GET_EX_64 Get64;
  PCD_PROTOCOL_GET_EX_POINTER GetPtr;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_EX_SIZE GetSize;
  PCD_PROTOCOL_SET_EX_8 Set8;
  PCD_PROTOCOL_SET_EX_16 Set16;
  PCD_PROTOCOL_SET_EX_32 Set32;
  PCD_PROTOCOL_SET_EX_64 Set64;
  PCD_PROTOCOL_SET_EX_POINTER SetPtr;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBool;
  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
} EFI_PEI_PCD_PPI;
static_assert(sizeof(EFI_PEI_PCD_PPI) == 18 * 8, "GUID-keyed configuration database PPI: 18 slots");
// One SKU slot, seven getters and four setters come first, so SetPtr is slot 12 and SetBool slot
// 13.
static_assert(OFFSET_OF(EFI_PEI_PCD_PPI, SetPtr) == 12 * 8 && OFFSET_OF(EFI_PEI_PCD_PPI, SetBool) == 13 * 8,
              "GUID-keyed configuration database PPI slots");

inline EFI_GUID gEfiPeiPcdPpiGuid = EFI_PEI_PCD_PPI_GUID;
