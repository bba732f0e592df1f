// Single port accesses, through the processor layer (the in and out instructions in images).
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/ProcessorLayerLib.h>

UINT8 EFIAPI IoRead8(UINTN Port) {
  return ProcessorIoRead8((UINT16)Port);
}

UINT16 EFIAPI IoRead16(UINTN Port) {
  ASSERT ((Port & 1) == 0);
  return ProcessorIoRead16((UINT16)Port);
}

UINT32 EFIAPI IoRead32(UINTN Port) {
  ASSERT ((Port & 3) == 0);
  return ProcessorIoRead32((UINT16)Port);
}

UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) {
  ProcessorIoWrite8((UINT16)Port, Value);
  return Value;
}

UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) {
  ASSERT ((Port & 1) == 0);
  ProcessorIoWrite16((UINT16)Port, Value);
  return Value;
}

UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) {
  ASSERT ((Port & 3) == 0);
  ProcessorIoWrite32((UINT16)Port, Value);
  return Value;
}

UINT64 EFIAPI IoRead64(UINTN Port) {
  // The processor has no 64-bit port access.
  ASSERT (FALSE);
  return 0;
}

UINT64 EFIAPI IoWrite64(UINTN Port, UINT64 Value) {
  ASSERT (FALSE);
  return 0;
}
