// The early phase's memory log of status codes: a GUID HOB whose data is a header and a ring of
// 12-byte records, filled by the status-code handler and taken over by a DXE-phase status-code
// driver.
#pragma once

#include <PiPei.h>

#define MEMORY_STATUS_CODE_RECORD_GUID \
  { 0x060cc026, 0x4c0d, 0x4dda, { 0x8f, 0x41, 0x59, 0x5f, 0xef, 0x00, 0xa5, 0x02 } }
inline EFI_GUID gMemoryStatusCodeRecordGuid = MEMORY_STATUS_CODE_RECORD_GUID;

typedef struct {
  UINT16 PacketIndex;       // times the ring wrapped
  UINT16 RecordIndex;       // next record to write
  UINT32 MaxRecordsNumber;  // log size in bytes / 12
} MEMORY_STATUSCODE_PACKET_HEADER;
static_assert(sizeof(MEMORY_STATUSCODE_PACKET_HEADER) == 8, "memory log header");

typedef struct {
  EFI_STATUS_CODE_TYPE CodeType;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
} MEMORY_STATUSCODE_RECORD;
static_assert(sizeof(MEMORY_STATUSCODE_RECORD) == 12, "memory log record");
