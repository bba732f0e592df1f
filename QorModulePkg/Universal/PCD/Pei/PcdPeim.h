// knobseed, the early-phase configuration service: the database in its GUID HOB, the callback
// table in a second one, the members of the four PPIs. Nothing is kept in the module's own data
// (it runs in place, read-only): every member finds the database again through the HOB list.
#pragma once

#include <PiPei.h>
#include <Library/PcdDatabaseLib.h>
#include <Ppi/Pcd.h>
#include <Ppi/PiPcd.h>
#include <Ppi/PcdInfo.h>

// The module's file GUID, which also names the callback table HOB.
#define PCD_PEIM_FILE_GUID \
  { 0x9b3ada4f, 0xae56, 0x4c24, { 0x8d, 0xea, 0xf0, 0x3b, 0x75, 0x58, 0xae, 0x50 } }
inline EFI_GUID gPcdPeimFileGuid = PCD_PEIM_FILE_GUID;

// The view of the database that the checker computed at entry, kept in a HOB of its own so that
// no member runs the checker again; its Image pointer is refreshed from the database HOB at each
// use (the HOB list moves when permanent memory is installed).
#define PCD_PEIM_VIEW_HOB_GUID \
  { 0x5e7c2b91, 0x4a3d, 0x4f60, { 0xb8, 0x2e, 0x91, 0x0c, 0x6d, 0x3a, 0x57, 0xe4 } }
inline EFI_GUID gPcdPeimViewHobGuid = PCD_PEIM_VIEW_HOB_GUID;

// Buffers of backing-variable reads: one HOB, replaced by a larger one only when a variable
// does not fit (early-phase pool is never freed).
#define PCD_PEIM_SCRATCH_HOB_GUID \
  { 0x2d914f6a, 0x83c5, 0x4e1b, { 0x9f, 0x47, 0x3a, 0xe2, 0x60, 0xb5, 0x1d, 0x8c } }
inline EFI_GUID gPcdPeimScratchHobGuid = PCD_PEIM_SCRATCH_HOB_GUID;

// Entry and start-up.
EFI_STATUS EFIAPI PcdPeimInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
// Reads the module's raw section, checks it and copies it into the database HOB; builds the
// callback table and the view. NULL when the section is missing or the image is refused.
VOID *BuildPcdDatabase(EFI_PEI_FILE_HANDLE FileHandle);

// The database as the HOB list holds it now. FALSE (with an assertion) before BuildPcdDatabase.
BOOLEAN PeiPcdDatabase(PCD_DATABASE_VIEW *View);
UINT64 PeiPcdSkuOf(CONST PCD_DATABASE_VIEW *View);
VOID PeiPcdSetSkuOf(PCD_DATABASE_VIEW *View, UINT64 SkuId);
UINTN PeiPcdPlainCount(CONST PCD_DATABASE_VIEW *View);

// The value of token TokenNumber (1..P) of GetSize bytes (0: a pointer token); NULL for a token
// outside the image or a size that is not the token's.
VOID *PeiPcdLocateValue(UINTN TokenNumber, UINTN GetSize);
EFI_STATUS PeiPcdStoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
EFI_STATUS PeiPcdStoreExValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
UINTN PeiPcdExTokenToToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
VOID PeiPcdRunSetCallbacks(UINTN ExTokenNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size);

// The members.
VOID EFIAPI PeiPcdSetSku(UINTN SkuId);
UINT8 EFIAPI PeiPcdGet8(UINTN TokenNumber);
UINT16 EFIAPI PeiPcdGet16(UINTN TokenNumber);
UINT32 EFIAPI PeiPcdGet32(UINTN TokenNumber);
UINT64 EFIAPI PeiPcdGet64(UINTN TokenNumber);
VOID *EFIAPI PeiPcdGetPtr(UINTN TokenNumber);
BOOLEAN EFIAPI PeiPcdGetBool(UINTN TokenNumber);
UINTN EFIAPI PeiPcdGetSize(UINTN TokenNumber);
UINT8 EFIAPI PeiPcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT16 EFIAPI PeiPcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT32 EFIAPI PeiPcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT64 EFIAPI PeiPcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
VOID *EFIAPI PeiPcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
BOOLEAN EFIAPI PeiPcdGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINTN EFIAPI PeiPcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
EFI_STATUS EFIAPI PeiPcdSet8(UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI PeiPcdSet16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI PeiPcdSet32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI PeiPcdSet64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI PeiPcdSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI PeiPcdSetBool(UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI PeiPcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
EFI_STATUS EFIAPI PeiPcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
EFI_STATUS EFIAPI PeiPcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
EFI_STATUS EFIAPI PeiPcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
EFI_STATUS EFIAPI PeiPcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI PeiPcdSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI PeiPcdCallbackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI PeiPcdCancelCallback(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI PeiPcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS EFIAPI PeiPcdGetNextTokenSpace(CONST EFI_GUID **Guid);
EFI_STATUS EFIAPI PeiPcdGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
EFI_STATUS EFIAPI PeiPcdGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
UINTN EFIAPI PeiPcdGetSku(VOID);
