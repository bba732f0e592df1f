// SEV memory encryption: whether it is active (asked once, also by the configuration-interface
// client before it lets the emulator read guest memory by DMA) and the encryption mask.
#include "Platform.h"

#include <Library/DebugLib.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/ProcessorLayerLib.h>

#include "PlatformPcd.h"

namespace {

constexpr UINT32 kCpuidExtendedMax = 0x80000000;
constexpr UINT32 kCpuidEncryptedMemory = 0x8000001F;

}  // namespace

BOOLEAN EFIAPI MemEncryptSevIsEnabled(VOID) {
  if (mSevChecked) {
    return mSevEnabled;
  }
  UINT32 Eax, Ebx, Ecx, Edx;
  ProcessorCpuid(kCpuidExtendedMax, 0, &Eax, &Ebx, &Ecx, &Edx);
  BOOLEAN Enabled = FALSE;
  if (Eax >= kCpuidEncryptedMemory) {
    ProcessorCpuid(kCpuidEncryptedMemory, 0, &Eax, &Ebx, &Ecx, &Edx);
    if ((Eax & BIT1) != 0) {
      Enabled = (ProcessorReadMsr(kMsrSevStatus) & BIT0) != 0;
    }
  }
  mSevEnabled = Enabled;
  mSevChecked = TRUE;
  return Enabled;
}

VOID SetEncryptionMask(VOID) {
  if (!MemEncryptSevIsEnabled()) {
    return;
  }
  UINT32 Eax, Ebx, Ecx, Edx;
  ProcessorCpuid(kCpuidEncryptedMemory, 0, &Eax, &Ebx, &Ecx, &Edx);
  CONST UINT64 Mask = 1ull << (Ebx & 0x3F);
  PLATFORM_PCD_SET(64, PcdEncryptionCBitMask, Mask);
  DEBUG((DEBUG_INFO, "SEV is enabled (mask 0x%lx)\n", Mask));
}
