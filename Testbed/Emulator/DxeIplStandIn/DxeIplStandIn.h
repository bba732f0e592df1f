// The DXE IPL stand-in's parts: its stack and its page tables.
#pragma once

#include <PiPei.h>

#define DXE_IPL_STAND_IN_STACK_SIZE 0x20000

// Identity page tables with 2 MiB pages for the processor's physical address width (the CPU
// HOB's, else CPUID's, at most 48 bits); the stack's 4 KiB pages are no-execute when
// PcdSetNxForStack is set and the processor has NX. Returns the top-level table, 0 without room.
UINTN BuildIdentityPageTables(EFI_PHYSICAL_ADDRESS StackBase, UINT64 StackSize);
