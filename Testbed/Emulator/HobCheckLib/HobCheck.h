// The HOB checker: walks a HOB list as the DXE phase receives it, checks it and prints one line
// per HOB between "HOBDUMP BEGIN" and "HOBDUMP END n=<count> ok|fail:<reason>". Freestanding:
// built for host code and for images alike.
#pragma once

#include <PiPei.h>

// Receives the dump, a piece at a time.
typedef VOID(EFIAPI *HOB_CHECK_WRITER)(CONST CHAR8 *Text, UINTN Length);

// Checks and dumps the list that starts with the hand-off HOB at HobList:
// - every length is a multiple of 8 (at least 8) and lies inside the list, which ends with the
//   end HOB at the hand-off's EfiEndOfHobList;
// - the hand-off fields are consistent (bottom <= list <= end < free bottom <= free top <= top);
// - every memory allocation lies inside a resource descriptor or the hand-off's own range, and
//   overlaps no other allocation (the stack HOB may name the very range of another: its pages);
// - known GUID HOBs are decoded.
// TRUE when the list passes.
BOOLEAN EFIAPI HobCheckAndDump(CONST VOID *HobList, HOB_CHECK_WRITER Writer);

// A writer that sends the text to the debug port 0x402.
VOID EFIAPI HobCheckWriteDebugPort(CONST CHAR8 *Text, UINTN Length);

// The GUID of the testbed's SEC HOB: a GUID HOB whose data is ASCII text.
#define HOB_CHECK_TESTBED_SEC_GUID \
  { 0x2f9c6d14, 0x7a31, 0x4c5e, { 0xb8, 0x0e, 0x41, 0x6a, 0x93, 0xd2, 0x57, 0xc1 } }
// The record the testbed's test PEIM leaves per run: entry address (UINT64), ran from memory
// (UINT8), pass (UINT8).
#define HOB_CHECK_TESTBED_PEIM_GUID \
  { 0x8d43a0b7, 0x1e62, 0x4f09, { 0xa5, 0x7c, 0x2b, 0xe1, 0x90, 0x6f, 0x34, 0xd8 } }
