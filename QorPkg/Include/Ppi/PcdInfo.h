// The configuration database's information PPIs: a token's type, size and name, and the SKU in
// force. GET_PCD_INFO_PPI takes plain and GUID-keyed tokens; EFI_GET_PCD_INFO_PPI (PI
// specification, volume 3, "PCD") only GUID-keyed ones.
#pragma once

#include <PiPei.h>
#include <Pi/PiPcd.h>

#define GET_PCD_INFO_PPI_GUID \
  { 0x4d8b155b, 0xc059, 0x4c8f, { 0x89, 0x26, 0x06, 0xfd, 0x43, 0x31, 0xdb, 0x8a } }
#define EFI_GET_PCD_INFO_PPI_GUID \
  { 0xa60c6b59, 0xe459, 0x425d, { 0x9c, 0x69, 0x0b, 0xcc, 0x9c, 0xb2, 0x7d, 0x81 } }

typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PPI_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PPI_GET_INFO_EX)(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *GET_PCD_INFO_PPI_GET_SKU)(VOID);

typedef struct {
  GET_PCD_INFO_PPI_GET_INFO GetInfo;
  GET_PCD_INFO_PPI_GET_INFO_EX GetInfoEx;
  GET_PCD_INFO_PPI_GET_SKU GetSku;
} GET_PCD_INFO_PPI;
static_assert(sizeof(GET_PCD_INFO_PPI) == 3 * 8, "information PPI: 3 slots");

typedef struct {
  GET_PCD_INFO_PPI_GET_INFO_EX GetInfo;
  GET_PCD_INFO_PPI_GET_SKU GetSku;
} EFI_GET_PCD_INFO_PPI;
static_assert(sizeof(EFI_GET_PCD_INFO_PPI) == 2 * 8, "GUID-keyed information PPI: 2 slots");

inline EFI_GUID gGetPcdInfoPpiGuid = GET_PCD_INFO_PPI_GUID;
inline EFI_GUID gEfiGetPcdInfoPpiGuid = EFI_GET_PCD_INFO_PPI_GUID;
