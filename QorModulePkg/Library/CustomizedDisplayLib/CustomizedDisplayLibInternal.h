// What the display-customisation library's files share: the screen descriptor, the footer
// height, the library's strings and the space buffer.
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CustomizedDisplayLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "CustomizedDisplayLibStrings.h"

// The screen of the last frame (or of the console): left, right, top, bottom; right and bottom
// exclusive.
extern EFI_SCREEN_DESCRIPTOR gScreenDimensions;
// Rows of the key-help footer: hot keys / 3 + 4.
extern UINTN gFooterHeight;

// The library's string of Id (a copy of "!" when the package lacks it); never NULL once the
// constructor has run.
CONST CHAR16 *LibraryString(EFI_STRING_ID Id);

// a - b, but never below 1: widths derived from narrow areas.
inline UINTN WidthMinus(UINTN A, UINTN B) { return A > B ? A - B : 1; }

// Fills the descriptor from the console's current mode when it is still empty.
VOID FillScreenFromConsole(VOID);

// Bounded reads of an opcode's bytes: FALSE when the field lies outside the opcode's length.
BOOLEAN OpCodeReadUint16(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset, UINT16 *Value);
BOOLEAN OpCodeReadUint8(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset, UINT8 *Value);
