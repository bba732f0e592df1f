// A foundation's private record for fuzz targets and benchmarks (no GoogleTest): the services
// table's PPI and HOB slots, the PPI database and a hand-off HOB at the start of a heap.
#pragma once

#include <cstring>
#include <vector>

#include "../PeiMain.h"

EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
EFI_STATUS EFIAPI PeiCreateHob(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob);
VOID SetUpMemoryServices(PEI_PRIVATE_DATA *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                         PEI_PRIVATE_DATA *OldCoreData);

struct FuzzRecord {
  explicit FuzzRecord(size_t HeapBytes) : Storage(sizeof(PEI_PRIVATE_DATA) / 8 + 1), Heap(HeapBytes / 8), Slots(PEI_MAX_PPI) {
    Private = reinterpret_cast<PEI_PRIVATE_DATA *>(Storage.data());
    Private->Signature = PEI_CORE_SIGNATURE;
    Private->ServicesTable.InstallPpi = PeiInstallPpi;
    Private->ServicesTable.ReInstallPpi = PeiReInstallPpi;
    Private->ServicesTable.LocatePpi = PeiLocatePpi;
    Private->ServicesTable.NotifyPpi = PeiNotifyPpi;
    Private->ServicesTable.GetHobList = PeiGetHobList;
    Private->ServicesTable.CreateHob = PeiCreateHob;
    Private->PpiData.PpiListPtrs = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR **>(Slots.data());
    Sec.DataSize = sizeof(Sec);
    Sec.PeiTemporaryRamBase = Heap.data();
    Sec.PeiTemporaryRamSize = HeapBytes;
    SetUpMemoryServices(Private, &Sec, nullptr);
    SetUpPpiDatabase(Private, nullptr);
  }
  CONST EFI_PEI_SERVICES **Services() { return &Private->Services; }

  std::vector<uint64_t> Storage, Heap;
  std::vector<void *> Slots;
  EFI_SEC_PEI_HAND_OFF Sec = {};
  PEI_PRIVATE_DATA *Private = nullptr;
};
