// A foundation's private record for fuzz targets and benchmarks (no GoogleTest): the services
// table, the PPI database and a hand-off HOB at the start of a heap.
#pragma once

#include <cstring>
#include <vector>

#include "../PeiMain.h"

struct FuzzRecord {
  explicit FuzzRecord(size_t HeapBytes) : Storage(sizeof(PEI_PRIVATE_DATA) / 8 + 1), Heap(HeapBytes / 8), Slots(PEI_MAX_PPI) {
    Private = reinterpret_cast<PEI_PRIVATE_DATA *>(Storage.data());
    Private->Signature = PEI_CORE_SIGNATURE;
    CopyServicesTemplate(Private);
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
