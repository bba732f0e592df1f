// Skeleton UEFI application: greets on the console and returns success.
#include <Uefi.h>

// A table of pointers, as every real image has: the loader must relocate it. It is a plain
// global so that the compiler keeps it in the image.
CHAR16 mGreetingLine1[] = u"Skeleton application: hello from a PE32+ image.\r\n";
CHAR16 *mGreeting[] = {mGreetingLine1};

EFI_STATUS EFIAPI SkeletonApplicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr || SystemTable->ConOut == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (CHAR16 *Line : mGreeting) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
  }
  return EFI_SUCCESS;
}
