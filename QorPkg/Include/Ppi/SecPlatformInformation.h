// SEC platform information PPI (PI specification, volume 1): the processors' built-in self-test
// results as SEC saw them.
#pragma once

#include <PiPei.h>

// Declares a PPI that fills a caller's buffer with processor self-test results. The record is a
// union of an x86 form and an Itanium form with no tag, so a reader must know the architecture to
// choose the member.
#define EFI_SEC_PLATFORM_INFORMATION_GUID \
  { 0x6f8c2b35, 0xfef4, 0x448d, { 0x82, 0x56, 0xe1, 0x1b, 0x19, 0xd6, 0x10, 0x77 } }

// Health of one x86 processor.
typedef union {
  // The widths add up to 32, so Bits and Uint32 cover the same four bytes.
  // VirtualMemoryUnavailable follows 2 + 1 + 13 bits, which makes it bit 16, or 0x00010000 in
  // Uint32.
  struct {
    UINT32 Status : 2;
    UINT32 Tested : 1;
    UINT32 Reserved1 : 13;
    UINT32 VirtualMemoryUnavailable : 1;
    UINT32 Ia32ExecutionUnavailable : 1;
    UINT32 FloatingPointUnavailable : 1;
    UINT32 MiscFeaturesUnavailable : 1;
    UINT32 Reserved2 : 12;
  } Bits;
  UINT32 Uint32;
} EFI_HEALTH_FLAGS;
static_assert(sizeof(EFI_HEALTH_FLAGS) == 4, "health flags layout");

#define NORMAL_BOOT_CALL 0x0
#define RECOVERY_CHECK_CALL 0x3

typedef EFI_HEALTH_FLAGS X64_HANDOFF_STATUS;
typedef EFI_HEALTH_FLAGS IA32_HANDOFF_STATUS;

typedef struct {
  UINT8 BootPhase;
  UINT8 FWStatus;
  UINT16 Reserved1;
  UINT32 Reserved2;
  UINT16 ProcId;
  UINT16 Reserved3;
  UINT8 IdMask;
  UINT8 EidMask;
  UINT16 Reserved4;
  UINT64 PalCallAddress;
  UINT64 PalSpecialAddress;
  UINT64 SelfTestStatus;
  UINT64 SelfTestControl;
  UINT64 MemoryBufferRequired;
} ITANIUM_HANDOFF_STATUS;
static_assert(sizeof(ITANIUM_HANDOFF_STATUS) == 56, "Itanium hand-off status layout");

// Takes the size of its largest member, 56 bytes, even on x86, where only the first four carry
// health flags.
typedef union {
  IA32_HANDOFF_STATUS IA32HealthFlags;
  X64_HANDOFF_STATUS x64HealthFlags;
  ITANIUM_HANDOFF_STATUS ItaniumHealthFlags;
} EFI_SEC_PLATFORM_INFORMATION_RECORD;

// StructureSize is a pointer because it brings the buffer size in and takes the required size out.
typedef EFI_STATUS(EFIAPI *SEC_PLATFORM_INFORMATION)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     UINT64 *StructureSize,
                                                     EFI_SEC_PLATFORM_INFORMATION_RECORD *PlatformInformationRecord);

typedef struct {
  SEC_PLATFORM_INFORMATION PlatformInformation;
} EFI_SEC_PLATFORM_INFORMATION_PPI;
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_PPI) == 8, "SEC platform information PPI layout");

inline EFI_GUID gEfiSecPlatformInformationPpiGuid = EFI_SEC_PLATFORM_INFORMATION_GUID;
