// The DXE stand-in's machine dump (MachineDump.cpp).
#pragma once

#include <PiPei.h>

// In the emulator only (InEmulator), prints the machine's registers, the stack's page-table
// entries, the emulator's memory map and the early phase's processor and configuration records between "MACHINE BEGIN" and
// "MACHINE END" on port 0x402. TRUE when the configuration file "opt/test/paging" asks the
// stand-in to halt for the monitor after its checks.
BOOLEAN DumpMachine(CONST VOID *HobList);

// Whether the machine is the emulator, not the testbed's image mode: its configuration interface
// carries the emulator's ACPI table loader ("etc/table-loader"), which the testbed's model lacks.
BOOLEAN InEmulator(VOID);
