// A foundation's record for fuzz targets and benchmarks with what the volume and dispatch code
// use: the volume slots of the services table, the 6 volume records with their slices, the
// deferred records, the dispatch order, the scratch arrays, and the services slot below an IDT
// of its own.
#pragma once

#include <Library/PeiServicesTablePointerLib.h>
#include <Testbed/Devices.h>

#include "FuzzRecord.h"

EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);

struct VolumeRecord : FuzzRecord {
  explicit VolumeRecord(size_t HeapBytes) : FuzzRecord(HeapBytes) {
    EFI_PEI_SERVICES &T = Private->ServicesTable;
    T.AllocatePages = PeiAllocatePages;
    T.AllocatePool = PeiAllocatePool;
    T.FfsFindNextVolume = PeiFfsFindNextVolume;
    T.FfsFindNextFile = PeiFfsFindNextFile;
    T.FfsFindSectionData = PeiFfsFindSectionData;
    T.FfsFindFileByName = PeiFfsFindFileByName;
    T.FfsGetFileInfo = PeiFfsGetFileInfo;
    T.FfsGetVolumeInfo = PeiFfsGetVolumeInfo;
    T.FindSectionData3 = PeiFfsFindSectionData3;
    T.FfsGetFileInfo2 = PeiFfsGetFileInfo2;
    T.RegisterForShadow = PeiRegisterForShadow;
    Private->Fv = Records.data();
    for (size_t Index = 0; Index < PEI_MAX_FV; Index++) {
      Records[Index].PeimState = &States[Index * PEI_MAX_PEIM_PER_FV];
      Records[Index].FvFileHandles = &Handles[Index * PEI_MAX_PEIM_PER_FV];
    }
    Private->UnknownFvInfo = Deferred.data();
    Private->CurrentFvFileHandles = Current.data();
    Private->FileHandles = Scratch.data();
    Private->FileGuid = Guids.data();
    testbed::devices::SetIdtr({34 * 16 - 1, reinterpret_cast<uint64_t>(&Idt[1])});
    SetPeiServicesPointer(Services());
  }

  std::vector<PEI_FV_RECORD> Records = std::vector<PEI_FV_RECORD>(PEI_MAX_FV);
  std::vector<uint8_t> States = std::vector<uint8_t>(PEI_MAX_FV * PEI_MAX_PEIM_PER_FV);
  std::vector<EFI_PEI_FILE_HANDLE> Handles = std::vector<EFI_PEI_FILE_HANDLE>(PEI_MAX_FV * PEI_MAX_PEIM_PER_FV);
  std::vector<PEI_DEFERRED_FV_RECORD> Deferred = std::vector<PEI_DEFERRED_FV_RECORD>(PEI_MAX_FV);
  std::vector<EFI_PEI_FILE_HANDLE> Current = std::vector<EFI_PEI_FILE_HANDLE>(PEI_MAX_PEIM_PER_FV);
  std::vector<EFI_PEI_FILE_HANDLE> Scratch = std::vector<EFI_PEI_FILE_HANDLE>(PEI_MAX_PEIM_PER_FV + 1);
  std::vector<EFI_GUID> Guids = std::vector<EFI_GUID>(PEI_MAX_PEIM_PER_FV);
  std::vector<uint64_t> Idt = std::vector<uint64_t>(34 * 2 + 1);
};
