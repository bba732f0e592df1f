// Publication of the early phase's permanent memory.
#pragma once

#include <PiPei.h>

// Installs [MemoryBegin, MemoryBegin + MemoryLength) as permanent memory through the
// InstallPeiMemory service; a zero length, a wrapping range or a failure is an assertion failure.
RETURN_STATUS EFIAPI PublishPeiMemoryRange(EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
