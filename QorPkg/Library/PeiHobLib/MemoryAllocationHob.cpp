// Memory-allocation HOBs (type 2): plain allocations, the stack and loaded modules. Plain
// allocations and the stack are whole pages.
#include <PiPei.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>

namespace {

// A type-2 HOB of Length bytes with its allocation descriptor filled; the rest is zero.
EFI_HOB_MEMORY_ALLOCATION *AddAllocationRecord(UINT16 Length, CONST EFI_GUID *Name, EFI_PHYSICAL_ADDRESS Base,
                                               UINT64 Bytes, EFI_MEMORY_TYPE MemoryType) {
  // Length is the size of the caller's full record type, which may extend past the common
  // descriptor, as the module record does.
  auto *Hob = (EFI_HOB_MEMORY_ALLOCATION *) CreateHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Length);
  if (Hob == NULL) {
    return NULL;
  }
  // Clears all but the 8-byte generic header, which the service has filled. For a 72-byte module
  // record that is 64 bytes, its name and entry point included.
  ZeroMem(&Hob->AllocDescriptor, Length - sizeof(EFI_HOB_GENERIC_HEADER));
  // A plain allocation passes NULL and keeps the zero GUID; the stack and module records are told
  // apart by their name.
  if (Name != NULL) {
    CopyGuid(&Hob->AllocDescriptor.Name, Name);
  }
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Bytes;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  return Hob;
}

}  // namespace

VOID *EFIAPI AddMemoryAllocationHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, EFI_MEMORY_TYPE MemoryType) {
  // A length of 0x3000 passes and 0x800 does not. This is an assertion only: where it returns, the
  // record is added with the values as given.
  ASSERT (((BaseAddress & (EFI_PAGE_SIZE - 1)) == 0) && ((Length & (EFI_PAGE_SIZE - 1)) == 0));
  return AddAllocationRecord(sizeof(EFI_HOB_MEMORY_ALLOCATION), NULL, BaseAddress, Length, MemoryType);
}

VOID *EFIAPI AddStackHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  ASSERT (((BaseAddress & (EFI_PAGE_SIZE - 1)) == 0) && ((Length & (EFI_PAGE_SIZE - 1)) == 0));
  return AddAllocationRecord(sizeof(EFI_HOB_MEMORY_ALLOCATION_STACK), &gEfiHobMemoryAllocStackGuid, BaseAddress,
                             Length, EfiBootServicesData);
}

// Has no page check, because an image's size may be any number of bytes. ModuleName must not be
// NULL.
VOID *EFIAPI AddModuleHob(CONST EFI_GUID *ModuleName, EFI_PHYSICAL_ADDRESS MemoryAllocationModule,
                          UINT64 ModuleLength, EFI_PHYSICAL_ADDRESS EntryPoint) {
  auto *Hob = (EFI_HOB_MEMORY_ALLOCATION_MODULE *) AddAllocationRecord(
      sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE), &gEfiHobMemoryAllocModuleGuid, MemoryAllocationModule, ModuleLength,
      EfiBootServicesCode);
  if (Hob == NULL) {
    return NULL;
  }
  // These two fields lie past the common descriptor and must be set after AddAllocationRecord,
  // which zeroes them.
  CopyGuid(&Hob->ModuleName, ModuleName);
  Hob->EntryPoint = EntryPoint;
  return Hob;
}
