// Test image: formats a fixed set of lines with the print engine inside a PE32+ image (the
// Microsoft x64 variable-argument lists as images really pass them) and writes them to the
// debug port through DebugMessage, in both releases. The testbed test compares the debug log.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

EFI_STATUS EFIAPI PrintEngineImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const EFI_GUID Guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  static const EFI_TIME Time = {2024, 3, 9, 7, 5, 59, 0, 0, 0, 0, 0};
  DebugMessage(DEBUG_ERROR, "numbers %d %5d %-5d| %05d %,d %x %lX %u\n", -42, 42, 7, -42, 1234567, 255,
               0xFFFFFFFFFFFFFFFFull, (UINT32)-1);
  DebugMessage(DEBUG_ERROR, "texts %a %s %.2a %5a| %c %g %t\n", "ascii", u"wide", "abc", "ab", 'Z', &Guid, &Time);
  DebugMessage(DEBUG_ERROR, "status %r %r %r\n", (UINTN)EFI_SUCCESS, (UINTN)EFI_NOT_FOUND, (UINTN)ENCODE_ERROR(100));

  CHAR16 Wide[32];
  PrintToUnicodeBuffer(Wide, sizeof(Wide), u"%d-%a-%08X", 12, "x", 0xBEEF);
  DebugMessage(DEBUG_ERROR, "unicode %s\n", Wide);
  CHAR16 Number[MAXIMUM_VALUE_CHARACTERS];
  UnicodeValueToText(Number, sizeof(Number), PREFIX_ZERO, -12, 6);
  DebugMessage(DEBUG_ERROR, "value %s\n", Number);

  DebugMessage(DEBUG_POOL, "filtered out\n");
  DebugMessage(DEBUG_INFO, "info level\n");
  return EFI_SUCCESS;
}
