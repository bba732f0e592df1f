// A foundation's private record for native tests, set up as the first pass leaves it: the
// foundation's services table, the 64-slot PPI database, a hand-off HOB at
// the start of a temporary heap, and the services slot below an IDT (the IDTR model points at
// it) so that the HOB library's builders reach this record too.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <Library/BaseLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Testbed/Devices.h>

#include "../PeiMain.h"

class Foundation : public ::testing::Test {
 protected:
  static constexpr size_t kHeapBytes = 0x4000;

  void SetUp() override { Reset(kHeapBytes); }

  // A fresh record over a heap of HeapBytes (8-aligned, in memory of the fixture).
  void Reset(size_t HeapBytes) {
    Storage_.assign(sizeof(PEI_PRIVATE_DATA) / 8 + 1, 0);
    Heap_.assign((HeapBytes + 0x1000) / 8, 0);  // page-aligned within
    Aligned_ = (reinterpret_cast<uint64_t>(Heap_.data()) + 0xFFF) & ~0xFFFull;
    Slots_.assign(PEI_MAX_PPI, nullptr);
    Private = reinterpret_cast<PEI_PRIVATE_DATA *>(Storage_.data());
    Private->Signature = PEI_CORE_SIGNATURE;
    CopyServicesTemplate(Private);
    Private->PpiData.PpiListPtrs = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR **>(Slots_.data());
    SecCoreData = {};
    SecCoreData.DataSize = sizeof(SecCoreData);
    SecCoreData.PeiTemporaryRamBase = reinterpret_cast<VOID *>(Aligned_);
    SecCoreData.PeiTemporaryRamSize = HeapBytes;
    SetUpMemoryServices(Private, &SecCoreData, nullptr);
    SetUpPpiDatabase(Private, nullptr);
    // The services slot below an IDT of the fixture's own.
    Idt_.assign(1 + 32, 0);
    testbed::devices::SetIdtr({32 * 8 - 1, reinterpret_cast<uint64_t>(&Idt_[1])});
    SetPeiServicesPointer(Services());
  }

  CONST EFI_PEI_SERVICES **Services() { return &Private->Services; }
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff() { return Private->HobList; }
  uint64_t HeapBase() const { return Aligned_; }

  PEI_PRIVATE_DATA *Private = nullptr;
  EFI_SEC_PEI_HAND_OFF SecCoreData = {};

 private:
  std::vector<uint64_t> Storage_, Heap_, Idt_;
  std::vector<void *> Slots_;
  uint64_t Aligned_ = 0;
};
