// Boot services of a fuzz target: pool from the C heap (so that the sanitizers see every buffer)
// and nothing else; the library's table pointers are aimed at it.
#pragma once

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdlib>
#include <cstring>

namespace hiilib::fuzz {

inline EFI_STATUS EFIAPI HeapAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

inline EFI_STATUS EFIAPI HeapFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

inline void UseHeapPool() {
  static EFI_BOOT_SERVICES Services;
  std::memset(&Services, 0, sizeof(Services));
  Services.AllocatePool = HeapAllocatePool;
  Services.FreePool = HeapFreePool;
  gBS = &Services;
}

}  // namespace hiilib::fuzz
