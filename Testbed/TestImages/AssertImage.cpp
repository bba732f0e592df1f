// Test image: writes a debug message, then fails an assertion. Built with the breakpoint
// property, so the current release stops in a breakpoint after the assertion text is written;
// the older release has neither and returns success.
#include <Uefi.h>

#include <Library/DebugLib.h>

UINTN mAnswer = 41;

EFI_STATUS EFIAPI AssertImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG((DEBUG_ERROR, "AssertImage: the answer is %u\n", mAnswer));
  ASSERT(mAnswer == 42);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)u"AssertImage: after the assertion\r\n");
  return EFI_SUCCESS;
}
