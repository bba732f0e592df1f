// Generic memory test protocol: tests the memory the platform has not tested yet, at a chosen
// coverage level, and adds what passes to the memory map.
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares a table of four function pointers that a consumer finds through the GUID and drives in
// steps. MemoryTestInit fixes the coverage level, PerformMemoryTest then advances the run and
// reports progress through its outputs, and Finished closes it. CompatibleRangeTest stands apart,
// since it takes its own start address and length.
#define EFI_GENERIC_MEMORY_TEST_PROTOCOL_GUID \
  { 0x309de7f1, 0x7f5e, 0x4ace, { 0xb4, 0x9c, 0x53, 0x1b, 0xe5, 0xaa, 0x95, 0xef } }

typedef struct _EFI_GENERIC_MEMORY_TEST_PROTOCOL EFI_GENERIC_MEMORY_TEST_PROTOCOL;

// The levels count up from IGNORE (0) to EXTENSIVE (3). MAXLEVEL (4) is the bound for range
// checks, so a new level has to go before it.
typedef enum {
  IGNORE,
  QUICK,
  SPARSE,
  EXTENSIVE,
  MAXLEVEL
} EXTENDMEM_COVERAGE_LEVEL;

typedef EFI_STATUS(EFIAPI *EFI_MEMORY_TEST_INIT)(EFI_GENERIC_MEMORY_TEST_PROTOCOL *This,
                                                 EXTENDMEM_COVERAGE_LEVEL Level, BOOLEAN *RequireSoftECCInit);
// Both sizes are outputs, so a caller can show progress after a step: 1 GiB tested out of 4 GiB is
// 25 percent.
typedef EFI_STATUS(EFIAPI *EFI_PERFORM_MEMORY_TEST)(EFI_GENERIC_MEMORY_TEST_PROTOCOL *This,
                                                    UINT64 *TestedMemorySize, UINT64 *TotalMemorySize,
                                                    BOOLEAN *ErrorOut, BOOLEAN IfTestAbort);
typedef EFI_STATUS(EFIAPI *EFI_MEMORY_TEST_FINISHED)(EFI_GENERIC_MEMORY_TEST_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_MEMORY_TEST_COMPATIBLE_RANGE)(EFI_GENERIC_MEMORY_TEST_PROTOCOL *This,
                                                             EFI_PHYSICAL_ADDRESS StartAddress, UINT64 Length);

struct _EFI_GENERIC_MEMORY_TEST_PROTOCOL {
  EFI_MEMORY_TEST_INIT MemoryTestInit;
  EFI_PERFORM_MEMORY_TEST PerformMemoryTest;
  EFI_MEMORY_TEST_FINISHED Finished;
  EFI_MEMORY_TEST_COMPATIBLE_RANGE CompatibleRangeTest;
};
static_assert(sizeof(EFI_GENERIC_MEMORY_TEST_PROTOCOL) == 32, "generic memory test layout");

inline EFI_GUID gEfiGenericMemTestProtocolGuid = EFI_GENERIC_MEMORY_TEST_PROTOCOL_GUID;
