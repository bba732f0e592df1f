// knobvault, the DXE configuration service: the early image left in its HOB (tokens 1..P) and
// the driver's own image (P + 1..P + D) under one numbering, per-token callback lists, backing
// variables read and written through the runtime variable services (outside the database lock),
// and lock requests for read-only variables.
#pragma once

#include <Uefi.h>
#include <Library/PcdDatabaseLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PiPcd.h>

typedef struct {
  PCD_DATABASE_VIEW Pei;        // LocalTokenCount 0 without the early HOB
  PCD_DATABASE_VIEW Dxe;
  UINTN PeiCount, DxeCount;     // P, D
  LIST_ENTRY *Callbacks;        // P + D list heads, token t at t - 1
  CONST EFI_GUID **TokenSpaces; // filled at the first GetNextTokenSpace
  UINTN TokenSpaceCount;
  BOOLEAN TokenSpacesBuilt;
  TPL_LOCK Lock;                // TPL_NOTIFY; database accesses only, never around variable services
} PCD_DXE_DATABASE;

extern PCD_DXE_DATABASE mPcdDatabase;

// Entry: the driver's own raw section, the database, the protocols, the lock requests.
EFI_STATUS EFIAPI PcdDxeInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Checks and copies the DXE image (Size bytes at Section) and takes over the early HOB's image
// and SKU. EFI_VOLUME_CORRUPTED when an image is refused.
EFI_STATUS PcdDxeBuildDatabase(CONST VOID *Section, UINTN Size);
// Installs the four protocols on one new handle and registers the lock requests.
EFI_STATUS PcdDxeInstallProtocols(EFI_HANDLE *Handle);

// Token t (1..P + D) in its image: the view and the local index. FALSE outside.
BOOLEAN DxePcdTokenView(UINTN TokenNumber, PCD_DATABASE_VIEW **View, UINTN *Index);
UINT64 DxePcdSku(VOID);
UINTN DxePcdExTokenToToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
VOID *DxePcdLocateValue(UINTN TokenNumber, UINTN GetSize);
EFI_STATUS DxePcdStoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
EFI_STATUS DxePcdStoreExValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
VOID DxePcdRunSetCallbacks(UINTN ExTokenNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size);
// The composed defaults of variable (Guid, Name): every variable-backed token's default at its
// offset. *Size: the bytes they need; Buffer (or NULL) receives them.
VOID DxePcdComposeVariableDefaults(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN *Size, UINT8 *Buffer);
VOID EFIAPI DxePcdLockBackingVariables(EFI_EVENT Event, VOID *Context);

VOID EFIAPI DxePcdSetSku(UINTN SkuId);
UINT8 EFIAPI DxePcdGet8(UINTN TokenNumber);
UINT16 EFIAPI DxePcdGet16(UINTN TokenNumber);
UINT32 EFIAPI DxePcdGet32(UINTN TokenNumber);
UINT64 EFIAPI DxePcdGet64(UINTN TokenNumber);
VOID *EFIAPI DxePcdGetPtr(UINTN TokenNumber);
BOOLEAN EFIAPI DxePcdGetBool(UINTN TokenNumber);
UINTN EFIAPI DxePcdGetSize(UINTN TokenNumber);
UINT8 EFIAPI DxePcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT16 EFIAPI DxePcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT32 EFIAPI DxePcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT64 EFIAPI DxePcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
VOID *EFIAPI DxePcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
BOOLEAN EFIAPI DxePcdGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINTN EFIAPI DxePcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
EFI_STATUS EFIAPI DxePcdSet8(UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI DxePcdSet16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI DxePcdSet32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI DxePcdSet64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI DxePcdSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI DxePcdSetBool(UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI DxePcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
EFI_STATUS EFIAPI DxePcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
EFI_STATUS EFIAPI DxePcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
EFI_STATUS EFIAPI DxePcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
EFI_STATUS EFIAPI DxePcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI DxePcdSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI DxePcdCallbackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI DxePcdCancelCallback(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI DxePcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS EFIAPI DxePcdGetNextTokenSpace(CONST EFI_GUID **Guid);
EFI_STATUS EFIAPI DxePcdGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
EFI_STATUS EFIAPI DxePcdGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
UINTN EFIAPI DxePcdGetSku(VOID);
