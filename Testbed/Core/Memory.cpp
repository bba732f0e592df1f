// The memory arena and its UEFI memory map: one identity-mapped RWX mapping below 4 GiB, split
// into typed regions; AllocatePages, FreePages and GetMemoryMap work on that map.
#include <sys/mman.h>

#include <cstring>
#include <iterator>
#include <algorithm>
#include <map>
#include <vector>

#include <Testbed/PciHostBridge.h>

#include <Testbed/MachineConfig.h>

#include "CoreInternal.h"

namespace testbed {
namespace {

struct Region {
  uint64_t Pages;
  EFI_MEMORY_TYPE Type;
};

struct MemoryState {
  uint64_t Base = 0;
  uint64_t Size = 0;
  std::map<uint64_t, Region> Map;  // start address -> region; covers the arena without gaps
  UINTN MapKey = 1;
};

MemoryState &Memory() {
  static MemoryState Instance;
  return Instance;
}

constexpr uint64_t kPage = EFI_PAGE_SIZE;
constexpr uint64_t kAttributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

// Places tried for the arena, in order: all below 4 GiB and clear of the host's own mappings
// (and of a sanitizer's low shadow at 0x7fff8000). The arena never covers the PCI configuration
// window, which must stay unmapped so that accesses to it reach the device model.
constexpr uint64_t kArenaBases[] = {0x10000000, 0x20000000, 0x90000000, 0xA0000000, 0xC0000000};

// Joins neighbours of the same type, so the map stays small and stable.
void Coalesce() {
  auto &Map = Memory().Map;
  for (auto It = Map.begin(); It != Map.end();) {
    auto Next = std::next(It);
    if (Next != Map.end() && It->second.Type == Next->second.Type &&
        It->first + It->second.Pages * kPage == Next->first) {
      It->second.Pages += Next->second.Pages;
      Map.erase(Next);
    } else {
      It = Next;
    }
  }
}

// Splits the region holding Address so that a region starts there.
void SplitAt(uint64_t Address) {
  auto &Map = Memory().Map;
  auto It = Map.upper_bound(Address);
  if (It == Map.begin()) {
    return;
  }
  --It;
  if (It->first == Address || Address >= It->first + It->second.Pages * kPage) {
    return;
  }
  uint64_t Before = (Address - It->first) / kPage;
  Map[Address] = Region{It->second.Pages - Before, It->second.Type};
  It->second.Pages = Before;
}

// Retypes [Start, Start + Pages) (which must lie inside the arena).
void Retype(uint64_t Start, uint64_t Pages, EFI_MEMORY_TYPE Type) {
  SplitAt(Start);
  SplitAt(Start + Pages * kPage);
  auto &Map = Memory().Map;
  for (auto It = Map.find(Start); It != Map.end() && It->first < Start + Pages * kPage; ++It) {
    It->second.Type = Type;
  }
  Coalesce();
  Memory().MapKey++;
}

// TRUE when every page of [Start, Start + Pages) has the type.
bool AllOfType(uint64_t Start, uint64_t Pages, bool WantFree) {
  const MemoryState &M = Memory();
  uint64_t End = Start + Pages * kPage;
  if (Start < M.Base || End > M.Base + M.Size || End <= Start) {
    return false;
  }
  auto It = M.Map.upper_bound(Start);
  --It;
  for (uint64_t At = Start; At < End; ++It) {
    if (It == M.Map.end()) {
      return false;
    }
    bool Free = It->second.Type == EfiConventionalMemory;
    if (Free != WantFree) {
      return false;
    }
    At = It->first + It->second.Pages * kPage;
  }
  return true;
}

bool ValidAllocationType(EFI_MEMORY_TYPE Type) {
  uint32_t Value = static_cast<uint32_t>(Type);
  if (Value >= 0x70000000u) {
    return true;  // OEM and OS loader types
  }
  return Value < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory;
}

EFI_STATUS EFIAPI CoreAllocatePages(EFI_ALLOCATE_TYPE Kind, EFI_MEMORY_TYPE Type, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  return AllocatePagesWorker(Kind, Type, Pages, Memory);
}

EFI_STATUS EFIAPI CoreFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) { return FreePagesWorker(Memory, Pages); }

EFI_STATUS EFIAPI CoreGetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const MemoryState &M = Memory();
  // One descriptor per region of the arena, and the machine's own descriptors outside it (never
  // mapped), in ascending address order.
  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors;
  for (const auto &[Start, R] : M.Map) {
    EFI_MEMORY_DESCRIPTOR D = {};
    D.Type = R.Type;
    D.PhysicalStart = Start;
    D.NumberOfPages = R.Pages;
    D.Attribute = kAttributes;
    if (R.Type == EfiRuntimeServicesCode || R.Type == EfiRuntimeServicesData) {
      D.Attribute |= EFI_MEMORY_RUNTIME;
    }
    Descriptors.push_back(D);
  }
  for (const MemoryDescriptorConfig &Extra : Config().MemoryDescriptors) {
    EFI_MEMORY_DESCRIPTOR D = {};
    D.Type = Extra.Type;
    D.PhysicalStart = Extra.Start;
    D.NumberOfPages = Extra.Pages;
    D.Attribute = Extra.Attribute;
    Descriptors.push_back(D);
  }
  std::stable_sort(Descriptors.begin(), Descriptors.end(),
                   [](const EFI_MEMORY_DESCRIPTOR &A, const EFI_MEMORY_DESCRIPTOR &B) {
                     return A.PhysicalStart < B.PhysicalStart;
                   });
  UINTN Needed = Descriptors.size() * kMemoryDescriptorSize;
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kMemoryDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<UINT8 *>(MemoryMap);
  for (const EFI_MEMORY_DESCRIPTOR &D : Descriptors) {
    std::memset(Out, 0, kMemoryDescriptorSize);
    std::memcpy(Out, &D, sizeof(D));
    Out += kMemoryDescriptorSize;
  }
  *MemoryMapSize = Needed;
  if (MapKey != nullptr) {
    *MapKey = M.MapKey;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS AllocatePagesWorker(EFI_ALLOCATE_TYPE Kind, EFI_MEMORY_TYPE Type, UINTN Pages,
                               EFI_PHYSICAL_ADDRESS *Address) {
  if (Address == nullptr || Kind >= MaxAllocateType || !ValidAllocationType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  MemoryState &M = Memory();
  if (Pages == 0) {
    return Kind == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  }
  if (Pages > M.Size / kPage) {
    return Kind == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  }
  const uint64_t Bytes = Pages * kPage;
  if (Kind == AllocateAddress) {
    if ((*Address & (kPage - 1)) != 0) {
      return EFI_NOT_FOUND;
    }
    if (!AllOfType(*Address, Pages, true)) {
      return EFI_NOT_FOUND;
    }
    Retype(*Address, Pages, Type);
    return EFI_SUCCESS;
  }
  uint64_t Limit = (Kind == AllocateMaxAddress) ? *Address : MAX_UINT64;
  // Top down, as firmware hands out memory: the highest free block that fits below the limit.
  for (auto It = M.Map.rbegin(); It != M.Map.rend(); ++It) {
    if (It->second.Type != EfiConventionalMemory || It->second.Pages < Pages) {
      continue;
    }
    uint64_t End = It->first + It->second.Pages * kPage;  // exclusive
    if (Limit != MAX_UINT64 && End - 1 > Limit) {
      End = ((Limit + 1) & ~(kPage - 1));
    }
    if (End < It->first + Bytes) {
      continue;
    }
    uint64_t Start = End - Bytes;
    Retype(Start, Pages, Type);
    *Address = Start;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS FreePagesWorker(EFI_PHYSICAL_ADDRESS Address, UINTN Pages) {
  if ((Address & (kPage - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pages == 0 || Address < Memory().Base + kPage || !AllOfType(Address, Pages, false)) {
    return EFI_NOT_FOUND;
  }
  Retype(Address, Pages, EfiConventionalMemory);
  return EFI_SUCCESS;
}

EFI_STATUS InitializeMemory(uint64_t Bytes) {
  MemoryState &M = Memory();
  Bytes = (Bytes + kPage - 1) & ~(kPage - 1);
  if (Bytes < 16 * kPage) {
    return EFI_INVALID_PARAMETER;
  }
  if (M.Base != 0 && M.Size != Bytes) {
    munmap(reinterpret_cast<void *>(M.Base), M.Size);
    M.Base = 0;
  }
  if (M.Base == 0) {
    for (uint64_t Base : kArenaBases) {
      if (Base + Bytes > BASE_4GB ||
          (Base < devices::kPciExpressBase + devices::kPciExpressSize && devices::kPciExpressBase < Base + Bytes)) {
        continue;
      }
      void *At = mmap(reinterpret_cast<void *>(Base), Bytes, PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
      if (At == reinterpret_cast<void *>(Base)) {
        M.Base = Base;
        break;
      }
      if (At != MAP_FAILED) {
        munmap(At, Bytes);  // an old kernel that ignores the flag put it elsewhere
      }
    }
    if (M.Base == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else {
    // A new machine over the same mapping: fresh, zeroed memory.
    madvise(reinterpret_cast<void *>(M.Base), Bytes, MADV_DONTNEED);
  }
  M.Size = Bytes;
  M.Map.clear();
  // The first page stays reserved: no allocation ever returns the arena's base.
  M.Map[M.Base] = Region{1, EfiReservedMemoryType};
  M.Map[M.Base + kPage] = Region{Bytes / kPage - 1, EfiConventionalMemory};
  M.MapKey++;
  return EFI_SUCCESS;
}

UINTN CurrentMapKey() { return Memory().MapKey; }

void InstallMemoryServices(EFI_BOOT_SERVICES *Bs) {
  Bs->AllocatePages = CoreAllocatePages;
  Bs->FreePages = CoreFreePages;
  Bs->GetMemoryMap = CoreGetMemoryMap;
  InstallPoolServices(Bs);
  InstallConfigurationTableService(Bs);
}

ArenaRange Arena() { return {Memory().Base, Memory().Size}; }

bool InArena(uint64_t Address, uint64_t Size) {
  const MemoryState &M = Memory();
  return M.Base != 0 && Address >= M.Base && Size <= M.Size && Address - M.Base <= M.Size - Size;
}

uint64_t AllocatedPages(EFI_MEMORY_TYPE Type) {
  uint64_t Count = 0;
  for (const auto &[Start, R] : Memory().Map) {
    if (R.Type == Type && Start != Memory().Base) {
      Count += R.Pages;
    }
  }
  return Count;
}

}  // namespace testbed
