// Shared by the two instances of the timer library: the timer port their constructors record.
#pragma once

#include <Base.h>

// I/O port of the timer register; set once by AcpiTimerLibConstructor.
// The timer's port: recorded by the DXE constructor; read from the power-management base
// register at every call in the early phase, whose images run in place without writable data.
UINTN InternalAcpiTimerIoAddress(VOID);
