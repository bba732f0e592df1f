// What the files of the MTRR library share: register numbers, the fixed-range table, address
// masks and counts, the change bracket and the type rules.
#pragma once

#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MtrrLib.h>
#include <Library/PcdLib.h>

// The variable MTRRs kept back from firmware use (a build setting).
extern "C" const UINT32 _gPcd_FixedAtBuild_PcdCpuNumberOfReservedVariableMtrrs;

#define MTRR_DEF_TYPE_FE BIT10
#define MTRR_DEF_TYPE_E BIT11
#define MTRR_MASK_VALID BIT11
#define MTRR_FIXED_RANGE_END 0x100000ULL  // the fixed ranges cover [0, 1 MiB)

typedef struct {
  UINT32 Msr;
  UINT32 BaseAddress;
  UINT32 UnitLength;  // each register holds eight units
} FIXED_MTRR;

extern CONST FIXED_MTRR mMtrrLibFixedMtrrTable[MTRR_NUMBER_OF_FIXED_MTRR];
extern CONST CHAR8 *CONST mMtrrMemoryCacheTypeShortName[8];

// A variable MTRR as the algorithms see it.
typedef struct {
  UINT64 BaseAddress;
  UINT64 Length;
  UINT64 Type;
  UINT32 Msr;  // register index (0-based pair number)
  BOOLEAN Valid;
  BOOLEAN Used;
} VARIABLE_MTRR;

typedef struct {
  UINT64 BaseAddress;
  UINT64 Length;
  MTRR_MEMORY_CACHE_TYPE Type;
} MTRR_MEMORY_RANGE;

typedef struct {
  UINT64 ValidBitsMask;     // 2^width - 1
  UINT64 ValidAddressMask;  // ValidBitsMask without bits 0-11
  UINT8 Width;
} MTRR_ADDRESS_MASKS;

typedef struct {
  BOOLEAN InterruptState;
  UINTN Cr4;
} MTRR_CONTEXT;

VOID MtrrInitAddressMask(MTRR_ADDRESS_MASKS *Masks);
UINT32 MtrrVariableCountWorker(VOID);
UINT32 MtrrFirmwareVariableCountWorker(UINT32 VariableCount);
// The first Count variable MTRRs as the processor holds them.
VOID MtrrReadVariableMtrrs(UINT32 Count, MTRR_VARIABLE_SETTINGS *Settings);
// RETURN_INVALID_PARAMETER for an empty range; RETURN_UNSUPPORTED when a value does not fit the
// masks or the range's end lies past the address width (or wraps): no MTRR can describe it.
RETURN_STATUS MtrrCheckRange(UINT64 BaseAddress, UINT64 Length, CONST MTRR_ADDRESS_MASKS *Masks);

VOID MtrrBeginChange(MTRR_CONTEXT *Context);
VOID MtrrEndChange(MTRR_CONTEXT *Context);
VOID MtrrEndChangeEnable(MTRR_CONTEXT *Context);

BOOLEAN MtrrLibTypeLeftPrecedeRight(MTRR_MEMORY_CACHE_TYPE Left, MTRR_MEMORY_CACHE_TYPE Right);

// One step of a fixed-range change (see MtrrFixed.cpp); *LastIndex starts at -1.
RETURN_STATUS MtrrProgramFixedRange(MTRR_MEMORY_CACHE_TYPE Type, UINT64 *Base, UINT64 *Length, INT32 *LastIndex,
                                    UINT64 *ClearMask, UINT64 *OrMask);

// The valid variable MTRRs among the first Count pairs of Settings, as records.
UINT32 MtrrDecodeVariableMtrrs(CONST MTRR_VARIABLE_SETTINGS *Settings, UINT32 Count, CONST MTRR_ADDRESS_MASKS *Masks,
                               VARIABLE_MTRR *Mtrrs);

// The largest power of two dividing Address; Alignment0 for address 0.
UINT64 MtrrBiggestAlignment(UINT64 Address, UINT64 Alignment0);

// The type of Address under these settings (the release's overlap rules).
MTRR_MEMORY_CACHE_TYPE MtrrTypeOfAddressWorker(CONST MTRR_SETTINGS *Settings, UINT32 VariableCount,
                                               CONST MTRR_ADDRESS_MASKS *Masks, UINT64 Address);
VOID MtrrPrintAllSettingsWorker(CONST MTRR_SETTINGS *Settings);

// The release's worker behind MtrrSetMemoryAttribute (MTRRs known to be supported).
RETURN_STATUS MtrrSetMemoryAttributeWorker(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type);
