// The DXE stand-in: what the early phase's DXE loader jumps to instead of a DXE foundation. It
// checks and dumps the HOB list it receives (to the debug port 0x402), then tells the test
// runner the verdict on the debug-exit port: 0x10 pass, 0x11 fail.
#include <Library/IoLib.h>
#include <Library/ProcessorLayerLib.h>

#include <HobCheck.h>

VOID EFIAPI DxeStandInMain(VOID *HobStart) {
  BOOLEAN Passed = HobCheckAndDump(HobStart, HobCheckWriteDebugPort);
  IoWrite8(0xF4, Passed ? 0x10 : 0x11);
  // Without a debug-exit device the machine stays here.
  ProcessorDeadLoop();
}
