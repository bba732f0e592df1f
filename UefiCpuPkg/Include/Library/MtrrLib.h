// The memory-type-range-register library: sets the cache type of physical address ranges
// through the processor's MTRRs, and moves all of them at once (get-all and set-all), with which
// every application processor copies the boot processor's settings.
#pragma once

#include <Base.h>

#define MTRR_NUMBER_OF_FIXED_MTRR 11
#define MTRR_NUMBER_OF_VARIABLE_MTRR 32

#define MSR_IA32_MTRRCAP 0xFE
#define MSR_IA32_MTRR_DEF_TYPE 0x2FF
#define MSR_IA32_MTRR_PHYSBASE0 0x200
#define MSR_IA32_MTRR_PHYSMASK0 0x201

typedef enum {
  CacheUncacheable = 0,
  CacheWriteCombining = 1,
  CacheWriteThrough = 4,
  CacheWriteProtected = 5,
  CacheWriteBack = 6,
  CacheInvalid = 7,  // not decided (inside the library only)
} MTRR_MEMORY_CACHE_TYPE;

typedef struct {
  UINT64 Mtrr[MTRR_NUMBER_OF_FIXED_MTRR];  // in the order of the fixed-range table
} MTRR_FIXED_SETTINGS;

typedef struct {
  UINT64 Base;
  UINT64 Mask;
} MTRR_VARIABLE_SETTING;

typedef struct {
  MTRR_VARIABLE_SETTING Mtrr[MTRR_NUMBER_OF_VARIABLE_MTRR];
} MTRR_VARIABLE_SETTINGS;

typedef struct {
  MTRR_FIXED_SETTINGS Fixed;
  MTRR_VARIABLE_SETTINGS Variables;
  UINT64 MtrrDefType;
} MTRR_SETTINGS;
static_assert(sizeof(MTRR_SETTINGS) == 8 * (11 + 64 + 1), "MTRR_SETTINGS: 11 fixed, 32 pairs, the default type");

// Sets the type of [BaseAddress, BaseAddress + Length). RETURN_INVALID_PARAMETER for length 0;
// RETURN_UNSUPPORTED without MTRRs, for an unaligned range or one beyond the address width, or a
// fixed range that cannot be expressed; RETURN_OUT_OF_RESOURCES when the variable MTRRs do not
// suffice (nothing written then); RETURN_ACCESS_DENIED (older release) for a conflicting overlap.
RETURN_STATUS EFIAPI MtrrSetMemoryAttribute(PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                            MTRR_MEMORY_CACHE_TYPE Attribute);
// The processor's fixed ranges, its VCNT variable pairs and MtrrDefType; nothing without MTRRs.
MTRR_SETTINGS *EFIAPI MtrrReadAll(MTRR_SETTINGS *Settings);
// Writes them back inside one change bracket; nothing without MTRRs.
MTRR_SETTINGS *EFIAPI MtrrWriteAll(MTRR_SETTINGS *Settings);
BOOLEAN EFIAPI MtrrIsSupported(VOID);
MTRR_MEMORY_CACHE_TYPE EFIAPI MtrrDefaultMemoryType(VOID);
// VCNT (0 without MTRRs), and what of it the firmware may use.
UINT32 EFIAPI MtrrVariableCount(VOID);
UINT32 EFIAPI MtrrFirmwareVariableCount(VOID);
// The debug dump of Settings (the processor's when NULL), at the cache debug level.
VOID EFIAPI MtrrPrintAllSettings(MTRR_SETTINGS *Settings);
