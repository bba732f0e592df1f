// Shared by the two instances of the timer library: the timer port their constructors record.
#pragma once

#include <Base.h>

// I/O port of the timer register; set once by AcpiTimerLibConstructor.
extern UINTN mAcpiTimerIoAddr;
