// A small stand-in for the early-phase foundation's services table, for the native tests of the
// early-phase libraries: a PPI database, a HOB list in a buffer with pages taken from its top,
// pool as HOBs, boot mode, memory installation and status-code forwarding, with counters the
// tests read. The real foundation replaces it once it exists. Host code.
#pragma once

#include <PiPei.h>

#include <cstdint>
#include <string>
#include <vector>

namespace peitest {

struct InstalledMemory {
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Length;
};

// One machine at a time: Install() points the IDT model at a buffer of its own and stores the
// table's address in the slot just below it, as the foundation does.
class FakePeiServices {
 public:
  explicit FakePeiServices(UINTN ArenaPages = 256);
  ~FakePeiServices();
  FakePeiServices(const FakePeiServices &) = delete;
  FakePeiServices &operator=(const FakePeiServices &) = delete;

  static FakePeiServices &Current();

  CONST EFI_PEI_SERVICES **TablePointer() { return &Table_; }
  EFI_PEI_SERVICES &Table() { return Services_; }
  // The IDT the processor model points at (256 gates) and the slot below it.
  UINT8 *Idt() { return IdtBuffer_.data() + 8; }
  UINTN IdtLimit() const { return 256 * 16 - 1; }

  EFI_HOB_HANDOFF_INFO_TABLE *Handoff() { return (EFI_HOB_HANDOFF_INFO_TABLE *) ArenaBase_; }
  UINT8 *ArenaBase() { return ArenaBase_; }
  UINTN ArenaBytes() const { return ArenaBytes_; }
  // Pages of memory-allocation HOBs whose type is not conventional memory.
  UINT64 AllocatedPages() const;
  // Every memory-allocation HOB, in list order.
  std::vector<EFI_HOB_MEMORY_ALLOCATION *> AllocationHobs() const;

  // Counters and records.
  UINTN LocatePpiCalls = 0;
  std::vector<InstalledMemory> InstalledMemoryRanges;
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Ppis;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Notifies;

 private:
  static EFI_STATUS EFIAPI InstallPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
  static EFI_STATUS EFIAPI ReInstallPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                        CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
  static EFI_STATUS EFIAPI LocatePpi(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *Guid, UINTN Instance,
                                     EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
  static EFI_STATUS EFIAPI NotifyPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
  static EFI_STATUS EFIAPI GetBootMode(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE *BootMode);
  static EFI_STATUS EFIAPI SetBootMode(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE BootMode);
  static EFI_STATUS EFIAPI GetHobList(CONST EFI_PEI_SERVICES **, VOID **HobList);
  static EFI_STATUS EFIAPI CreateHob(CONST EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, VOID **Hob);
  static EFI_STATUS EFIAPI InstallPeiMemory(CONST EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS Begin, UINT64 Length);
  static EFI_STATUS EFIAPI AllocatePages(CONST EFI_PEI_SERVICES **, EFI_MEMORY_TYPE Type, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS *Memory);
  static EFI_STATUS EFIAPI FreePages(CONST EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  static EFI_STATUS EFIAPI AllocatePool(CONST EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI ReportStatusCode(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                                            EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                            CONST EFI_STATUS_CODE_DATA *Data);

  EFI_PEI_SERVICES Services_ = {};
  CONST EFI_PEI_SERVICES *Table_ = nullptr;
  std::vector<UINT8> IdtBuffer_;
  UINT8 *ArenaBase_ = nullptr;
  UINTN ArenaBytes_ = 0;
};

}  // namespace peitest
