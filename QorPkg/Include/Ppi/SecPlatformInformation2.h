// SEC platform information 2 PPI (PI specification, volume 1): the self-test results of every
// processor, each with its location (APIC id).
#pragma once

#include <PiPei.h>
#include <Ppi/SecPlatformInformation.h>

// Extends the single-processor record to a counted array. PlatformInformation2 fills one buffer
// with NumberOfCpus followed by the entries, each pairing a processor's location with the record
// type of the first PPI.
#define EFI_SEC_PLATFORM_INFORMATION2_GUID \
  { 0x9e9f374b, 0x8f16, 0x4230, { 0x98, 0x24, 0x58, 0x46, 0xee, 0x76, 0x6a, 0x97 } }

typedef struct _EFI_SEC_PLATFORM_INFORMATION2_PPI EFI_SEC_PLATFORM_INFORMATION2_PPI;

typedef struct {
  UINT32 CpuLocation;
  // Starts at offset 8, not 4, because the Itanium member's UINT64 fields force 8-byte alignment;
  // 8 + 56 gives 64.
  EFI_SEC_PLATFORM_INFORMATION_RECORD InfoRecord;
} EFI_SEC_PLATFORM_INFORMATION_CPU;
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) == 64, "per-processor entry layout");
static_assert(OFFSET_OF(EFI_SEC_PLATFORM_INFORMATION_CPU, InfoRecord) == 8, "health flags at offset 8");

typedef struct {
  UINT32 NumberOfCpus;
  // Declared with one element but used as a variable-length array. The entries start at offset 8,
  // so four processors need 8 + 4 * 64 = 264 bytes.
  EFI_SEC_PLATFORM_INFORMATION_CPU CpuInstance[1];
} EFI_SEC_PLATFORM_INFORMATION_RECORD2;
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2) == 72, "record 2 layout");

typedef EFI_STATUS(EFIAPI *SEC_PLATFORM_INFORMATION2)(
    CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
    EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2);

struct _EFI_SEC_PLATFORM_INFORMATION2_PPI {
  SEC_PLATFORM_INFORMATION2 PlatformInformation2;
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION2_PPI) == 8, "SEC platform information 2 PPI layout");

inline EFI_GUID gEfiSecPlatformInformation2PpiGuid = EFI_SEC_PLATFORM_INFORMATION2_GUID;
