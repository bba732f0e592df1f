// The INIT-SIPI-SIPI sequences, apart from the rest of the library because they wait on the
// timer library: an image that only sends other IPIs (wakepath's SMIs) does not link a timer.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PcdLib.h>
#include <Library/TimerLib.h>

extern "C" {
extern const UINT32 _gPcd_FixedAtBuild_PcdCpuInitIpiDelayInUs;
}

VOID EFIAPI SendInitSipiSipi(UINT32 ApicId, UINT32 StartupRoutine) {
  ASSERT(StartupRoutine < 0x100000);
  ASSERT((StartupRoutine & 0xfff) == 0);
  SendInitIpi(ApicId);
  DelayMicroseconds(FixedPcdGet32(PcdCpuInitIpiDelayInUs));
  UINT32 Startup = LOCAL_APIC_IPI_STARTUP | (StartupRoutine >> 12);
  SendApicIpi(Startup, ApicId);
  DelayMicroseconds(200);
  SendApicIpi(Startup, ApicId);
}

VOID EFIAPI SendInitSipiSipiAllExcludingSelf(UINT32 StartupRoutine) {
  ASSERT(StartupRoutine < 0x100000);
  ASSERT((StartupRoutine & 0xfff) == 0);
  SendInitIpiAllExcludingSelf();
  DelayMicroseconds(FixedPcdGet32(PcdCpuInitIpiDelayInUs));
  UINT32 Startup = LOCAL_APIC_IPI_STARTUP_ALL_EXCLUDING_SELF | (StartupRoutine >> 12);
  SendApicIpi(Startup, 0);
  DelayMicroseconds(200);
  SendApicIpi(Startup, 0);
}
