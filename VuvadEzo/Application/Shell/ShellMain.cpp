// Placeholder main of the shell until the start-up sequence lands.
#include <Uefi.h>

EFI_STATUS EFIAPI ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) { return EFI_UNSUPPORTED; }
