// smbiosview's view of the platform's SMBIOS tables: the 2.x ("_SM_") and 3.0 ("_SM3_") entry
// points found among the configuration tables, structures walked by handle, their strings. The
// tables are the platform's: read in place, never copied, changed or freed. Every walk stops at
// the end of its table (2.x: the entry point's table length; 3.0: the measured length within the
// maximum size).
#pragma once

#include <Uefi.h>
#include <IndustryStandard/SmBios.h>

// A reference to one structure: a pointer to its first byte, passed by address so that the walk
// step can move it.
typedef UINT8 *SMBIOS_STRUCT_REF;

// What the by-handle lookups return.
constexpr UINT8 kSmbiosFound = 0;
constexpr UINT8 kSmbiosNotFound = 0x83;
// The handle that starts a walk and marks its end.
constexpr UINT16 kSmbiosNoHandle = 0xFFFF;
// The string number that steps to the next structure.
constexpr UINT16 kSmbiosWalkStep = 0xFFFF;

EFI_STATUS SmbiosTableOpen(VOID);
EFI_STATUS Smbios3TableOpen(VOID);
VOID SmbiosTableClose(VOID);
VOID Smbios3TableClose(VOID);
// The recorded entry point; NULL when the table is not opened.
VOID SmbiosEntryPointGet(SMBIOS_TABLE_ENTRY_POINT **EntryPoint);
VOID Smbios3EntryPointGet(SMBIOS_TABLE_3_0_ENTRY_POINT **EntryPoint);

// String StringNumber (from 1) of the structure at *Ref: a pointer into the table, or NULL for 0,
// a number past the last string, or a string that runs past the table's end. kSmbiosWalkStep
// moves *Ref past the structure's string set to the next structure (to the table's end when the
// set runs past it) and returns NULL.
CHAR8 *SmbiosStringAt(SMBIOS_STRUCT_REF *Ref, UINT16 StringNumber);

// How many bytes of its table lie from Structure on (0 when no opened table holds it): the bound
// of every field read of the decoders.
UINTN SmbiosBytesLeft(CONST UINT8 *Structure);

// By handle. *Handle kSmbiosNoHandle: becomes the first structure's handle, kSmbiosNotFound.
// Found: *Buffer the structure, *Length its size with its strings, *Handle the next structure's
// handle (kSmbiosNoHandle at the end), kSmbiosFound. Otherwise *Handle kSmbiosNoHandle and
// kSmbiosNotFound.
UINT8 SmbiosStructureByHandle(UINT16 *Handle, UINT8 **Buffer, UINT16 *Length);
UINT8 Smbios3StructureByHandle(UINT16 *Handle, UINT8 **Buffer, UINT16 *Length);

// The 3.0 table's structures up to and including the end-of-table structure: their count and
// total length. EFI_INVALID_PARAMETER when the length passes the entry point's maximum size.
EFI_STATUS Smbios3TableMeasure(SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint, UINTN *Count, UINTN *Length);
// What the last Smbios3TableMeasure of the opened 3.0 table found (0 before).
UINTN Smbios3MeasuredCount(VOID);
EFI_STATUS Smbios3MeasureOpened(VOID);
