// The memory log: a ring of {CodeType, Value, Instance} records in a GUID HOB, found again for
// every record (the HOB list moves with the foundation).
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>

#include "StatusCodeHandlerPei.h"

EFI_STATUS MemoryStatusCodeInitializeWorker(VOID) {
  UINT32 LogBytes = (UINT32) FixedPcdGet16(PcdStatusCodeMemorySize) * 1024;
  MEMORY_STATUSCODE_PACKET_HEADER *PacketHeader = (MEMORY_STATUSCODE_PACKET_HEADER *) AddGuidHob(
      &gMemoryStatusCodeRecordGuid, LogBytes + sizeof(MEMORY_STATUSCODE_PACKET_HEADER));
  ASSERT (PacketHeader != NULL);
  if (PacketHeader == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PacketHeader->PacketIndex = 0;
  PacketHeader->RecordIndex = 0;
  PacketHeader->MaxRecordsNumber = LogBytes / sizeof(MEMORY_STATUSCODE_RECORD);
  return EFI_SUCCESS;
}

VOID WriteMemoryStatusCodeRecord(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *) FindFirstGuidHob(&gMemoryStatusCodeRecordGuid);
  ASSERT (Hob.Raw != NULL);
  if (Hob.Raw == NULL) {
    return;
  }
  MEMORY_STATUSCODE_PACKET_HEADER *PacketHeader = (MEMORY_STATUSCODE_PACKET_HEADER *) GET_GUID_HOB_DATA(Hob.Guid);
  MEMORY_STATUSCODE_RECORD *Records = (MEMORY_STATUSCODE_RECORD *) (PacketHeader + 1);
  if (PacketHeader->MaxRecordsNumber == 0) {
    return;
  }
  if (PacketHeader->RecordIndex >= PacketHeader->MaxRecordsNumber) {
    PacketHeader->RecordIndex = 0;
  }
  MEMORY_STATUSCODE_RECORD *Record = &Records[PacketHeader->RecordIndex++];
  Record->CodeType = CodeType;
  Record->Value = Value;
  Record->Instance = Instance;
  // The ring is full: start again at slot 0 and count the wrap for the log's reader.
  if (PacketHeader->RecordIndex == PacketHeader->MaxRecordsNumber) {
    PacketHeader->PacketIndex++;
    PacketHeader->RecordIndex = 0;
  }
}

EFI_STATUS EFIAPI MemoryStatusCodeReportWorker(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                               CONST EFI_STATUS_CODE_DATA *Data) {
  WriteMemoryStatusCodeRecord(CodeType, Value, Instance);
  return EFI_SUCCESS;
}
