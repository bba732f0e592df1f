// Memory fill, copy and compare, and GUID comparison and copy. Every length is in bytes. "No
// wrap" below means that Buffer .. Buffer + Length - 1 does not pass the end of the address space;
// it is asserted in the current release, with the other preconditions.
#pragma once

#include <Base.h>

// Fills with 0; returns Buffer. Length 0 does nothing.
VOID *EFIAPI ZeroMem(VOID *Buffer, UINTN Length);
// Fills with Value; returns Buffer.
VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
// Fill with a 16-, 32- or 64-bit value; Buffer and Length aligned to the value's width.
VOID *EFIAPI SetMem16(VOID *Buffer, UINTN Length, UINT16 Value);
VOID *EFIAPI SetMem32(VOID *Buffer, UINTN Length, UINT32 Value);
VOID *EFIAPI SetMem64(VOID *Buffer, UINTN Length, UINT64 Value);
// Copies Length bytes, correctly for overlapping ranges; returns DestinationBuffer.
VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
// 0 when equal, else the difference of the first unequal bytes taken unsigned.
INTN EFIAPI CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
// TRUE when every byte is 0 (TRUE for Length 0).
BOOLEAN EFIAPI IsZeroBuffer(CONST VOID *Buffer, UINTN Length);

// Scans for a byte, 16-bit or 32-bit value; the first match or NULL.
VOID *EFIAPI ScanMem8(CONST VOID *Buffer, UINTN Length, UINT8 Value);
VOID *EFIAPI ScanMem16(CONST VOID *Buffer, UINTN Length, UINT16 Value);
VOID *EFIAPI ScanMem32(CONST VOID *Buffer, UINTN Length, UINT32 Value);

// GUIDs, treated as two 64-bit words read and written unaligned.
GUID *EFIAPI CopyGuid(GUID *DestinationGuid, CONST GUID *SourceGuid);
BOOLEAN EFIAPI CompareGuid(CONST GUID *Guid1, CONST GUID *Guid2);
BOOLEAN EFIAPI IsZeroGuid(CONST GUID *Guid);
// The first 16-byte-aligned position (counted from Buffer) holding Guid, else NULL.
VOID *EFIAPI FindGuidInBuffer(CONST VOID *Buffer, UINTN Length, CONST GUID *Guid);
