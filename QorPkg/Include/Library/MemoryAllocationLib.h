// Pool and page allocation. One interface, two implementations: DXE images and applications
// allocate through the boot services, early-phase modules through the PEI services (where pool
// is never given back and pages become memory-allocation HOBs). Pool and pages never mix: a
// buffer is freed with the function matching its allocation.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>

VOID *EFIAPI InternalAllocatePool(EFI_MEMORY_TYPE MemoryType, UINTN AllocationSize);
VOID *EFIAPI AllocatePoolBuffer(UINTN AllocationSize);
VOID *EFIAPI AllocateRuntimeDataPool(UINTN AllocationSize);
VOID *EFIAPI InternalAllocateZeroedPool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize);
VOID *EFIAPI AllocateZeroedPool(UINTN AllocationSize);
VOID *EFIAPI InternalAllocateCopyPool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize, CONST VOID *Buffer);
VOID *EFIAPI AllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer);
VOID *EFIAPI AllocateRuntimeCopyPool(UINTN AllocationSize, CONST VOID *Buffer);
VOID *EFIAPI InternalReallocatePool(EFI_MEMORY_TYPE PoolType, UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID *EFIAPI ReallocatePoolBuffer(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID EFIAPI FreePoolBuffer(VOID *Buffer);

VOID *EFIAPI InternalAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages);
VOID *EFIAPI AllocatePageRange(UINTN Pages);
VOID *EFIAPI AllocateRuntimePageRange(UINTN Pages);
VOID *EFIAPI AllocateReservedPageRange(UINTN Pages);
VOID *EFIAPI InternalAllocateAlignedPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment);
VOID *EFIAPI AllocateAlignedPageRange(UINTN Pages, UINTN Alignment);
VOID *EFIAPI AllocateAlignedRuntimePageRange(UINTN Pages, UINTN Alignment);
VOID EFIAPI FreePageRange(VOID *Buffer, UINTN Pages);
VOID EFIAPI FreeAlignedPageRange(VOID *Buffer, UINTN Pages);
