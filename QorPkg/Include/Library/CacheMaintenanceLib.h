// Cache maintenance. The instruction cache of this processor is coherent with memory, so there
// is nothing to invalidate.
#pragma once

#include <Base.h>

// Returns Address; the range must not pass the end of the address space (asserted).
VOID *EFIAPI InvalidateInstructionCacheRange(VOID *Address, UINTN Length);
