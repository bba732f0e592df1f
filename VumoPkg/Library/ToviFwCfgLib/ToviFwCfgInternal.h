// What the files of the configuration-interface client share: the two flags the constructor
// sets once at image start.
#pragma once

#include <Library/ToviFwCfgLib.h>

// The interface answered with the right signature and a non-zero revision (TRUE while probing).
extern BOOLEAN mToviFwCfgSupported;
// Reads may go by DMA (current release only; FALSE while probing).
extern BOOLEAN mToviFwCfgDmaSupported;

// The detection itself, shared by the constructor's two forms.
VOID InternalFwCfgDetect(VOID);
