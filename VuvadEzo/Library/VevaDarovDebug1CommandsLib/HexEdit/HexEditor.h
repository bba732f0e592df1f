// The main hex editor: the console, the pointer, the bars and the key loop over the buffer image.
#pragma once

#include <Protocol/SimplePointer.h>

#include "BufferImage.h"

EFI_STATUS HexEditorSetup(VOID);
VOID HexEditorTeardown(VOID);
// Copies the selection into the previous one, then takes the buffer image's snapshot.
EFI_STATUS HexEditorSnapshot(VOID);
EFI_STATUS HexEditorDraw(VOID);
// Runs until the user exits or memory runs out (EFI_OUT_OF_RESOURCES).
EFI_STATUS HexEditorKeyLoop(VOID);
// Moves the pointer cell by the state's movement and, with the left button down, the cursor to
// the byte under it. EFI_NOT_FOUND when nothing happened.
EFI_STATUS HexEditorPointer(CONST EFI_SIMPLE_POINTER_STATE *State, CONST EFI_SIMPLE_POINTER_MODE *Mode,
                            BOOLEAN *LeftDown);
// Pointer movement in screen cells (the rest carried to the next call); 0 for an axis of
// resolution 0.
INTN HexEditorPointerColumns(INT32 Movement, UINT64 Resolution);
INTN HexEditorPointerRows(INT32 Movement, UINT64 Resolution);
