// Debug messages and assertion failures as ASCII text on the debug port (PcdDebugIoPort, 0x402),
// and the tests call sites use to decide what to evaluate. Settings are constants of the image:
// the print error level, the fixed print level and the property mask.
#include <Uefi.h>
#include <PiPei.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/ProcessorLayerLib.h>

namespace {

// Each message or assertion text is formatted into this much stack; longer text is cut.
constexpr UINTN kMaxDebugMessageLength = 256;

VOID WriteToDebugPort(CHAR8 *Text, UINTN Length) {
  // No test that the port exists, and nothing is read back.
  IoWriteFifo8(FixedPcdGet16(PcdDebugIoPort), Length, Text);
}

}  // namespace

EFI_STATUS EFIAPI DebugLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DebugLibConstructor(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  return EFI_SUCCESS;
}

VOID EFIAPI DebugMessage(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  ASSERT (Format != NULL);
  if (Format == NULL || (ErrorLevel & GetDebugErrorLevel()) == 0) {
    return;
  }
  CHAR8 Buffer[kMaxDebugMessageLength];
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Length = PrintToAsciiBufferV(Buffer, sizeof(Buffer), Format, Marker);
  VA_END (Marker);
  WriteToDebugPort(Buffer, Length);
}

VOID EFIAPI ReportAssertFailure(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  // Formatted with the engine's quiet checks: an engine check failing here must not report
  // another assertion (and so re-enter this function) while this one is being reported.
  CHAR8 Buffer[kMaxDebugMessageLength];
  UINTN Length = InternalPrintFormat(Buffer, sizeof(Buffer), PRINT_FLAG_NO_ASSERT, "ASSERT %a(%Lu): %a\n", FileName,
                                     (UINT64)LineNumber, Description);
  WriteToDebugPort(Buffer, Length);

  UINT8 Properties = FixedPcdGet8(PcdDebugPropertyMask);
  if ((Properties & DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED) != 0) {
    ProcessorBreakpoint();
  } else if ((Properties & DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED) != 0) {
    // Spins on a local only a debugger can change (natively the testbed's hook returns).
    ProcessorDeadLoop();
  }
}

BOOLEAN EFIAPI IsAssertEnabled(VOID) {
  return (FixedPcdGet8(PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0 ? TRUE : FALSE;
}

BOOLEAN EFIAPI IsDebugPrintEnabled(VOID) {
  return (FixedPcdGet8(PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_PRINT_ENABLED) != 0 ? TRUE : FALSE;
}

BOOLEAN EFIAPI IsDebugCodeEnabled(VOID) {
  return (FixedPcdGet8(PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_CODE_ENABLED) != 0 ? TRUE : FALSE;
}

BOOLEAN EFIAPI IsDebugLevelEnabled(UINTN ErrorLevel) {
  return (ErrorLevel & FixedPcdGet32(PcdFixedDebugPrintErrorLevel)) != 0 ? TRUE : FALSE;
}

UINT32 EFIAPI GetDebugErrorLevel(VOID) {
  return FixedPcdGet32(PcdDebugPrintErrorLevel);
}

#ifdef QOR_HOST
// Native links name this symbol undefined (see CMakeLists.txt), so that this object is always
// taken from the archive.
extern "C" void PlatformDebugLibIoPortDebugLibLinked(void) {}
#endif
