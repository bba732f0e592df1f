// The boot performance table that the "PerfDataMemAddr" variable (under PERFORMANCE_PROTOCOL_GUID)
// points to: written by the boot managers before a boot option starts, extended with the resume
// times by the S3 resume module. The layout is fixed because both sides read it.
#pragma once

#include <Uefi/UefiBaseType.h>

#define PERFORMANCE_PROTOCOL_GUID \
  {0x76B6BDFA, 0x2ACD, 0x4462, {0x9E, 0x3F, 0xCB, 0x58, 0xC9, 0x69, 0xD9, 0x37}}
#define PERF_TOKEN_LENGTH 28
#define PERF_DATA_MAX_LENGTH 460  // records that fit the 16 KiB table after its header
#define PERFORMANCE_SIGNATURE SIGNATURE_32('P', 'e', 'r', 'f')
typedef struct {
  CHAR8 Token[PERF_TOKEN_LENGTH];  // NUL-terminated
  UINT32 Duration;                 // milliseconds
} PERF_ENTRY;
typedef struct {
  UINT64 BootToOs;
  UINT64 S3Resume;
  UINT32 S3EntryNum;
  PERF_ENTRY S3Entry[50];
  UINT64 CpuFreq;  // counter ticks per millisecond
  UINT64 BDSRaw;
  UINT32 Count;
  UINT32 Signature;
} BOOT_PERFORMANCE_TABLE;
static_assert(sizeof(PERF_ENTRY) == 32, "performance record layout");
static_assert(OFFSET_OF(BOOT_PERFORMANCE_TABLE, S3EntryNum) == 0x10 && OFFSET_OF(BOOT_PERFORMANCE_TABLE, S3Entry) == 0x14 &&
                  OFFSET_OF(BOOT_PERFORMANCE_TABLE, CpuFreq) == 0x658 && OFFSET_OF(BOOT_PERFORMANCE_TABLE, BDSRaw) == 0x660 &&
                  OFFSET_OF(BOOT_PERFORMANCE_TABLE, Count) == 0x668 &&
                  OFFSET_OF(BOOT_PERFORMANCE_TABLE, Signature) == 0x66C && sizeof(BOOT_PERFORMANCE_TABLE) == 0x670,
              "boot performance table layout");
static_assert(sizeof(BOOT_PERFORMANCE_TABLE) + PERF_DATA_MAX_LENGTH * sizeof(PERF_ENTRY) <= 4 * EFI_PAGE_SIZE,
              "the records fit the table's four pages");

inline EFI_GUID gPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;
