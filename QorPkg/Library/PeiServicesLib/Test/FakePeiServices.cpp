// The stand-in services table of FakePeiServices.h, behaving as the foundation's services are
// described: statuses, HOB layouts and rounding included.
#include "FakePeiServices.h"

#include <Ppi/StatusCode.h>
#include <Testbed/Devices.h>

#include <cstdlib>
#include <cstring>

namespace peitest {
namespace {

// The services are static functions without an object argument, so they reach their state through
// this pointer. The constructor sets it and the destructor clears it, so just one instance may be
// alive at a time.
FakePeiServices *gCurrent = nullptr;

bool SameGuid(const EFI_GUID *A, const EFI_GUID *B) { return std::memcmp(A, B, sizeof(EFI_GUID)) == 0; }

// The handoff table holds the address of the end marker itself, which is also where the next HOB
// will be written.
EFI_HOB_GENERIC_HEADER *EndOfList(EFI_HOB_HANDOFF_INFO_TABLE *Handoff) {
  return (EFI_HOB_GENERIC_HEADER *) (UINTN) Handoff->EfiEndOfHobList;
}

void WriteEnd(EFI_HOB_GENERIC_HEADER *Header) {
  Header->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  Header->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  Header->Reserved = 0;
}

// Memory types the allocate-pages service accepts: 0 to 6, 9 and 10.
bool PageTypeAccepted(EFI_MEMORY_TYPE Type) {
  // The comparison relies on the enum's order. EfiConventionalMemory is 7 and so is refused, which
  // lets that type mark given-back pages in the HOB list without meaning a live allocation.
  return Type <= EfiRuntimeServicesData || Type == EfiACPIReclaimMemory || Type == EfiACPIMemoryNVS;
}

// Returns null when the HOB list has no room left.
EFI_HOB_MEMORY_ALLOCATION *AddAllocation(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, EFI_MEMORY_TYPE Type) {
  VOID *Hob = nullptr;
  if (EFI_ERROR(gCurrent->Table().CreateHob(gCurrent->TablePointer(), EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                            sizeof(EFI_HOB_MEMORY_ALLOCATION), &Hob))) {
    return nullptr;
  }
  auto *Allocation = (EFI_HOB_MEMORY_ALLOCATION *) Hob;
  // CreateHob fills in just the generic header, so the descriptor, with its name GUID and reserved
  // bytes, is cleared before the fields are set.
  std::memset(&Allocation->AllocDescriptor, 0, sizeof(Allocation->AllocDescriptor));
  Allocation->AllocDescriptor.MemoryBaseAddress = Base;
  Allocation->AllocDescriptor.MemoryLength = Length;
  Allocation->AllocDescriptor.MemoryType = Type;
  return Allocation;
}

}  // namespace

// Builds the arena as one block: the handoff HOB at its base, the HOB list growing upwards behind
// it, and pages handed out downwards from the top. Both sides share the free space between them.
FakePeiServices::FakePeiServices(UINTN ArenaPages) {
  gCurrent = this;
  testbed::devices::ResetDevices();
  // Eight bytes for the table-pointer slot, then 256 gates of 16 bytes: 4104 bytes in all.
  IdtBuffer_.assign(8 + 256 * 16, 0);
  testbed::devices::SetIdtr({(uint16_t) IdtLimit(), (uint64_t) (UINTN) Idt()});

  ArenaBytes_ = ArenaPages * EFI_PAGE_SIZE;
  // The fixed 64 KB alignment makes page positions repeatable between runs. aligned_alloc expects
  // a size that is a multiple of the alignment, so ArenaPages should be a multiple of 16; 32 pages
  // give 0x20000 bytes.
  ArenaBase_ = (UINT8 *) std::aligned_alloc(SIZE_64KB, ArenaBytes_);
  std::memset(ArenaBase_, 0, ArenaBytes_);
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = this->Handoff();
  Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Handoff->EfiMemoryBottom = (UINTN) ArenaBase_;
  Handoff->EfiMemoryTop = (UINTN) ArenaBase_ + ArenaBytes_;
  Handoff->EfiFreeMemoryTop = Handoff->EfiMemoryTop;
  Handoff->EfiEndOfHobList = (UINTN) ArenaBase_ + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  WriteEnd(EndOfList(Handoff));
  // Free memory starts after the end marker, so the marker's own space is already accounted for
  // whenever room is checked.
  Handoff->EfiFreeMemoryBottom = Handoff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);

  Services_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Services_.Hdr.Revision = PEI_SERVICES_REVISION;
#if QOR_RELEASE_OLDER
  Services_.Hdr.HeaderSize = QOR_PEI_SERVICES_SIZE_WITHOUT_FREE_PAGES;
#else
  Services_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Services_.FreePages = FreePages;
#endif
  Services_.InstallPpi = InstallPpi;
  Services_.ReInstallPpi = ReInstallPpi;
  Services_.LocatePpi = LocatePpi;
  Services_.NotifyPpi = NotifyPpi;
  Services_.GetBootMode = GetBootMode;
  Services_.SetBootMode = SetBootMode;
  Services_.GetHobList = GetHobList;
  Services_.CreateHob = CreateHob;
  Services_.InstallPeiMemory = InstallPeiMemory;
  Services_.AllocatePages = AllocatePages;
  Services_.AllocatePool = AllocatePool;
  Services_.ReportStatusCode = ReportStatusCode;
  Table_ = &Services_;
  // The foundation's part: the pointer to the table pointer goes into the slot below the IDT.
  const EFI_PEI_SERVICES **Pointer = &Table_;
  // The slot receives the address of the Table_ member, so this object must stay at its address
  // while the services are in use.
  std::memcpy(IdtBuffer_.data(), &Pointer, sizeof(Pointer));
}

// HOBs, pool buffers and pages all lie in the arena, so pointers to them end with this object.
FakePeiServices::~FakePeiServices() {
  std::free(ArenaBase_);
  testbed::devices::SetIdtr({0, 0});
  gCurrent = nullptr;
}

FakePeiServices &FakePeiServices::Current() { return *gCurrent; }

// The result is a snapshot in list order. The pointers lead into the arena and stay valid as the
// list grows, because HOBs are never moved.
std::vector<EFI_HOB_MEMORY_ALLOCATION *> FakePeiServices::AllocationHobs() const {
  std::vector<EFI_HOB_MEMORY_ALLOCATION *> Found;
  EFI_PEI_HOB_POINTERS Hob;
  for (Hob.Raw = ArenaBase_; !END_OF_HOB_LIST(Hob); Hob.Raw = GET_NEXT_HOB(Hob)) {
    if (Hob.Header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      Found.push_back(Hob.MemoryAllocation);
    }
  }
  return Found;
}

UINT64 FakePeiServices::AllocatedPages() const {
  UINT64 Pages = 0;
  for (EFI_HOB_MEMORY_ALLOCATION *Hob : AllocationHobs()) {
    // Given-back pages keep a HOB of conventional memory and must not count. After 19 pages are
    // trimmed to 3 aligned ones, the HOBs still cover 19 pages but the sum is 3.
    if (Hob->AllocDescriptor.MemoryType != EfiConventionalMemory) {
      Pages += Hob->AllocDescriptor.MemoryLength / EFI_PAGE_SIZE;
    }
  }
  return Pages;
}

EFI_STATUS EFIAPI FakePeiServices::InstallPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  if (PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    gCurrent->Ppis.push_back(Descriptor);
    // Tested after the entry is stored, because the flag sits on the last real descriptor, not on
    // an extra one behind it.
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS EFIAPI FakePeiServices::ReInstallPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto &Entry : gCurrent->Ppis) {
    if (Entry == OldPpi) {
      // Replaced in place, so the new descriptor keeps the old one's instance position.
      Entry = NewPpi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakePeiServices::LocatePpi(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *Guid, UINTN Instance,
                                             EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  // Counted before the search, so lookups that find nothing count too.
  gCurrent->LocatePpiCalls++;
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor : gCurrent->Ppis) {
    // Instance drops just on a GUID match, thanks to the order of the two tests. With Instance 1
    // the first match compares 1 and leaves 0, and the second match is returned.
    if (SameGuid(Descriptor->Guid, Guid) && Instance-- == 0) {
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = (EFI_PEI_PPI_DESCRIPTOR *) Descriptor;
      }
      if (Ppi != nullptr) {
        *Ppi = Descriptor->Ppi;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Records the requests; neither this service nor InstallPpi calls the notify functions.
EFI_STATUS EFIAPI FakePeiServices::NotifyPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  if (NotifyList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = NotifyList;; Descriptor++) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    gCurrent->Notifies.push_back(Descriptor);
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS EFIAPI FakePeiServices::GetBootMode(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE *BootMode) {
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = gCurrent->Handoff()->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::SetBootMode(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE BootMode) {
  // The mode is kept in the handoff HOB, so GetBootMode and code that reads the HOB list see the
  // same value.
  gCurrent->Handoff()->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::GetHobList(CONST EFI_PEI_SERVICES **, VOID **HobList) {
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = gCurrent->ArenaBase_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::CreateHob(CONST EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, VOID **Hob) {
  // 0xFFF8 is the largest multiple of 8 that fits 16 bits; 0xFFF9 would round up to 0x10000 and be
  // cut to 0.
  if (Length > 0xFFF8) {
    return EFI_INVALID_PARAMETER;
  }
  // A pool request of 10 bytes arrives as 18 with its header and becomes 24, which keeps the next
  // HOB aligned to 8.
  Length = (UINT16) ((Length + 7) & ~7u);
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = gCurrent->Handoff();
  if (Handoff->EfiFreeMemoryTop - Handoff->EfiFreeMemoryBottom < Length) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The new HOB overwrites the old end marker, and a fresh marker is written Length bytes further
  // on. The HOB's body is left for the caller to fill.
  auto *Header = EndOfList(Handoff);
  Header->HobType = Type;
  Header->HobLength = Length;
  Header->Reserved = 0;
  *Hob = Header;
  Handoff->EfiEndOfHobList += Length;
  WriteEnd(EndOfList(Handoff));
  Handoff->EfiFreeMemoryBottom = Handoff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::InstallPeiMemory(CONST EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS Begin,
                                                    UINT64 Length) {
  gCurrent->InstalledMemoryRanges.push_back({Begin, Length});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::AllocatePages(CONST EFI_PEI_SERVICES **, EFI_MEMORY_TYPE Type, UINTN Pages,
                                                 EFI_PHYSICAL_ADDRESS *Memory) {
  if (!PageTypeAccepted(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = gCurrent->Handoff();
  UINT64 Bytes = (UINT64) Pages * EFI_PAGE_SIZE;
  // Rounded down to a page boundary, so each block handed out starts on a page.
  UINT64 Top = Handoff->EfiFreeMemoryTop & ~(UINT64) (EFI_PAGE_SIZE - 1);
  // Room for the pages and for the HOB that records them.
  if (Top < Handoff->EfiFreeMemoryBottom + sizeof(EFI_HOB_MEMORY_ALLOCATION) ||
      Top - Handoff->EfiFreeMemoryBottom - sizeof(EFI_HOB_MEMORY_ALLOCATION) < Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The top is lowered before the HOB is created, so CreateHob checks against the space that is
  // really left. The test above has already kept room for that HOB.
  Handoff->EfiFreeMemoryTop = Top - Bytes;
  *Memory = Handoff->EfiFreeMemoryTop;
  return AddAllocation(*Memory, Bytes, Type) != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Gives back pages inside one allocation: the HOB is cut into the part before, the freed part
// (conventional memory) and the part after.
EFI_STATUS EFIAPI FakePeiServices::FreePages(CONST EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  UINT64 Bytes = (UINT64) Pages * EFI_PAGE_SIZE;
  // The last condition rejects a range that wraps past the end of the address space.
  if (Pages == 0 || (Memory & (EFI_PAGE_SIZE - 1)) != 0 || Memory + Bytes < Memory) {
    return EFI_INVALID_PARAMETER;
  }
  for (EFI_HOB_MEMORY_ALLOCATION *Hob : gCurrent->AllocationHobs()) {
    EFI_HOB_MEMORY_ALLOCATION_HEADER &Descriptor = Hob->AllocDescriptor;
    UINT64 Start = Descriptor.MemoryBaseAddress;
    UINT64 End = Start + Descriptor.MemoryLength;
    // The range must lie wholly inside one live allocation. Conventional blocks are skipped, so
    // giving the same pages back twice ends in EFI_NOT_FOUND.
    if (Descriptor.MemoryType == EfiConventionalMemory || Memory < Start || Memory + Bytes > End) {
      continue;
    }
    // Descriptor is a reference into the HOB that is rewritten next, so the type, like Start and
    // End, is copied first for the remaining parts.
    EFI_MEMORY_TYPE Type = Descriptor.MemoryType;
    Descriptor.MemoryBaseAddress = Memory;
    Descriptor.MemoryLength = Bytes;
    Descriptor.MemoryType = EfiConventionalMemory;
    if (Memory > Start) {
      AddAllocation(Start, Memory - Start, Type);
    }
    // For 19 pages at 0xED000, freeing the 3 head pages leaves 16 in a new HOB at 0xF0000. Freeing
    // 13 more at 0xF3000 then leaves 3 pages at 0xF0000.
    if (Memory + Bytes < End) {
      AddAllocation(Memory + Bytes, End - Memory - Bytes, Type);
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakePeiServices::AllocatePool(CONST EFI_PEI_SERVICES **Services, UINTN Size, VOID **Buffer) {
  // With the 8-byte header, 0xFFF0 gives 0xFFF8, the most CreateHob accepts; the check also keeps
  // the 16-bit cast below from losing bits.
  if (Size > 0xFFF0) {
    return EFI_OUT_OF_RESOURCES;
  }
  VOID *Hob = nullptr;
  EFI_STATUS Status = CreateHob(Services, EFI_HOB_TYPE_MEMORY_POOL, (UINT16) (Size + sizeof(EFI_HOB_MEMORY_POOL)), &Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Buffer = (UINT8 *) Hob + sizeof(EFI_HOB_MEMORY_POOL);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::ReportStatusCode(CONST EFI_PEI_SERVICES **Services, EFI_STATUS_CODE_TYPE Type,
                                                    EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                    CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  EFI_PEI_STATUS_CODE_PPI *Ppi = nullptr;
  UINTN Calls = gCurrent->LocatePpiCalls;
  EFI_STATUS Status = LocatePpi(Services, &gEfiPeiStatusCodePpiGuid, 0, nullptr, (VOID **) &Ppi);
  gCurrent->LocatePpiCalls = Calls;  // the foundation's own lookups are not the module's
  // Without an installed status-code PPI there is nobody to report to yet.
  if (EFI_ERROR(Status)) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Ppi->ReportStatusCode(Services, Type, Value, Instance, CallerId, Data);
}

}  // namespace peitest
