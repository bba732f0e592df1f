// The DXE stand-in: what the early phase's DXE loader jumps to instead of a DXE foundation. It
// dumps what only the machine shows, checks and dumps the HOB list it receives (to the debug
// port 0x402), then tells the test runner the verdict on the debug-exit port: 0x10 pass, 0x11
// fail. When the configuration file "opt/test/paging" asks and the check passed, it prints
// "PAGING READY" instead and halts with interrupts off, so that the runner can question the
// emulator's monitor about the machine as the early phase left it.
// Asked by the configuration file "opt/qor/s3-writer", it plays the DXE phase before a suspend
// instead (S3Writer.cpp).
#include <Library/IoLib.h>
#include <Library/ProcessorLayerLib.h>

#include <HobCheck.h>

#include "MachineDump.h"
#include "S3Writer.h"

VOID EFIAPI DxeStandInMain(VOID *HobStart) {
  BOOLEAN Paging = DumpMachine(HobStart);
  BOOLEAN Passed = HobCheckAndDump(HobStart, HobCheckWriteDebugPort);
  if (Passed && Paging) {
    static constexpr CHAR8 kReady[] = "PAGING READY\n";
    HobCheckWriteDebugPort(kReady, sizeof(kReady) - 1);
    ProcessorDisableInterrupts();
    for (;;) {
      ProcessorHalt();
    }
  }
  UINT8 Form = 0;
  if (Passed && S3WriterRequested(&Form)) {
    S3WriteLockBoxAndSuspend(Form, InEmulator());
  }
  IoWrite8(0xF4, Passed ? 0x10 : 0x11);
  // Without a debug-exit device the machine stays here.
  ProcessorDeadLoop();
}
