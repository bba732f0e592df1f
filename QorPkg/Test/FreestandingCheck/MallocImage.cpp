// An image that calls the C runtime's malloc. It must not build: every image source is compiled
// after QorFreestanding.h, which poisons the runtime's names.
#include <Uefi.h>

extern "C" void *malloc(UINTN Size);

EFI_STATUS EFIAPI MallocImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return malloc(16) != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
