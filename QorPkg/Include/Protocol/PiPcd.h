// The configuration database's GUID-keyed DXE interface (PI specification, volume 3, "PCD"): 18
// operations, each the same function as the matching slot of PCD_PROTOCOL.
#pragma once

#include <Protocol/Pcd.h>

// Lays out a table of 18 function pointers whose getters and setters reuse the _EX_ function types
// of Protocol/Pcd.h, so the two tables can share implementations while differing in slot order and
// count.
#define EFI_PCD_PROTOCOL_GUID \
  { 0x13a3f0f6, 0x264a, 0x3ef0, { 0xf2, 0xe0, 0xde, 0xc5, 0x12, 0x34, 0x2f, 0x34 } }

typedef struct {
  PCD_PROTOCOL_SET_SKU SetSku;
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
} EFI_PCD_PROTOCOL;
// 18 pointers of 8 bytes are 144 bytes. This catches an added or dropped slot, but not two that
// were swapped.
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * 8, "GUID-keyed configuration database protocol: 18 slots");

inline EFI_GUID gEfiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;
