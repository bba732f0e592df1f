// The configuration database's DXE information protocols: a token's type, size and name, and
// the SKU in force. GET_PCD_INFO_PROTOCOL takes plain and GUID-keyed tokens;
// EFI_GET_PCD_INFO_PROTOCOL (PI specification, volume 3, "PCD") only GUID-keyed ones.
#pragma once

#include <Pi/PiPcd.h>

#define GET_PCD_INFO_PROTOCOL_GUID \
  { 0x5be40f57, 0xfa68, 0x4610, { 0xbb, 0xbf, 0xe9, 0xc5, 0xfc, 0xda, 0xd3, 0x65 } }
#define EFI_GET_PCD_INFO_PROTOCOL_GUID \
  { 0xfd0f4478, 0x0efd, 0x461d, { 0xba, 0x2d, 0xe5, 0x8c, 0x45, 0xfd, 0x5f, 0x5e } }

typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO_EX)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                              EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_SKU)(VOID);

typedef struct {
  GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX GetInfoEx;
  GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
} GET_PCD_INFO_PROTOCOL;
static_assert(sizeof(GET_PCD_INFO_PROTOCOL) == 3 * 8, "information protocol: 3 slots");

typedef struct {
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
} EFI_GET_PCD_INFO_PROTOCOL;
static_assert(sizeof(EFI_GET_PCD_INFO_PROTOCOL) == 2 * 8, "GUID-keyed information protocol: 2 slots");

inline EFI_GUID gGetPcdInfoProtocolGuid = GET_PCD_INFO_PROTOCOL_GUID;
inline EFI_GUID gEfiGetPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;
