// The configuration values hostprobe sets, by the early database's token numbers, and the
// build settings it reads. A failing set is an assertion failure: the database holds every one
// of these tokens with its size, so a refusal is a build fault.
#pragma once

#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <PlatformPcdTokens.h>

extern "C" {
extern const UINT32 _gPcd_FixedAtBuild_PcdCpuApStackSize;
extern const UINT64 _gPcd_FixedAtBuild_PcdCpuLocalApicBaseAddress;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdUse1GPageTable;
}

#define PLATFORM_PCD_SET(Width, Name, Value)                                              \
  do {                                                                                    \
    RETURN_STATUS PcdStatus = (RETURN_STATUS) LibPcdSet##Width(PcdToken(Name), (Value));  \
    ASSERT(!RETURN_ERROR (PcdStatus));                                                    \
    (VOID) PcdStatus;                                                                     \
  } while (FALSE)
