// The early phase's half: the wake-up buffer below 1 MiB from the resource and allocation HOBs,
// and CPU_MP_DATA's address in its GUID HOB, where the services (and the DXE phase) find it.
#include <Library/DebugLib.h>
#include <Library/HobLib.h>

#include "MpLib.h"

namespace {

// The filter tests these bits as a group, so one protection bit is enough to rule a resource out.
constexpr UINT64 kProtected =
    EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED | EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED | EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED;

EFI_PEI_HOB_POINTERS HobAt(VOID *Raw) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)Raw;
  return Hob;
}

// Both ranges are half-open, so blocks that only touch do not collide: an allocation of 0x1000 at
// 0x9E000 leaves 0x9F000 free.
BOOLEAN OverlapsAllocation(UINT64 Start, UINT64 Size) {
  for (EFI_PEI_HOB_POINTERS Hob = HobAt(FindFirstHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION)); Hob.Raw != nullptr;
       Hob.Raw = (UINT8 *)FindNextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, GET_NEXT_HOB(Hob))) {
    UINT64 Base = Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress;
    UINT64 Length = Hob.MemoryAllocation->AllocDescriptor.MemoryLength;
    if (Base < Start + Size && Start < Base + Length) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Returns MAX_UINTN when nothing fits. The start-up IPI carries the address as an 8-bit page
// number (0x9F for 0x9F000), hence the page alignment and the 1 MiB limit.
UINTN FindWakeupBuffer(UINTN WakeupBufferSize) {
  for (EFI_PEI_HOB_POINTERS Hob = HobAt(FindFirstHobOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)); Hob.Raw != nullptr;
       Hob.Raw = (UINT8 *)FindNextHobOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, GET_NEXT_HOB(Hob))) {
    EFI_HOB_RESOURCE_DESCRIPTOR *Resource = Hob.ResourceDescriptor;
    if (Resource->ResourceType != EFI_RESOURCE_SYSTEM_MEMORY || Resource->PhysicalStart >= BASE_1MB ||
        (Resource->ResourceAttribute & kProtected) != 0) {
      continue;
    }
    UINT64 End = Resource->PhysicalStart + Resource->ResourceLength;
    if (End > BASE_1MB) {
      End = BASE_1MB;
    }
    // The highest page-aligned block inside the resource that no allocation covers.
    while (End >= WakeupBufferSize) {
      UINT64 Start = (End - WakeupBufferSize) & ~(UINT64)(EFI_PAGE_SIZE - 1);
      if (Start < Resource->PhysicalStart) {
        break;
      }
      if (!OverlapsAllocation(Start, WakeupBufferSize)) {
        DEBUG((DEBUG_INFO, "WakeupBufferStart = %x, WakeupBufferSize = %x\n", Start, WakeupBufferSize));
        return (UINTN)Start;
      }
      // With memory up to 0xA0000, size 0x1000 and 0x9E000-0x9FFFF allocated, the tries are
      // 0x9F000, 0x9E000, then 0x9D000, which is returned.
      End -= WakeupBufferSize;
    }
  }
  return MAX_UINTN;
}

// Only the address goes into the HOB, as 64 bits whatever the width of UINTN, so the record must
// stay where it is.
VOID SaveCpuMpData(CPU_MP_DATA *CpuMpData) {
  UINT64 Address = (UINT64)(UINTN)CpuMpData;
  AddGuidDataHob(&gCpuMpDataHobGuid, &Address, sizeof(Address));
}

// Returns null until SaveCpuMpData has run.
CPU_MP_DATA *FindCpuMpDataHob(VOID) {
  VOID *Hob = FindFirstGuidHob(&gCpuMpDataHobGuid);
  if (Hob == nullptr) {
    return nullptr;
  }
  return (CPU_MP_DATA *)(UINTN)*(UINT64 *)GET_GUID_HOB_DATA(Hob);
}
