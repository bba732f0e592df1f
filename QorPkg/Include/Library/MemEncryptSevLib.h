// Whether SEV memory encryption is active. Provided by the platform module's memory-encryption
// code, which answers once and keeps the answer; the emulator configuration client asks it
// before it lets the emulator read guest memory by DMA.
#pragma once

#include <Base.h>

BOOLEAN EFIAPI MemEncryptSevIsEnabled(VOID);
