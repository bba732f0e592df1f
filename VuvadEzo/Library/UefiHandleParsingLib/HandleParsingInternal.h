// Shared between the files of UefiHandleParsingLib: the name tables, the run-time list and the
// string package.
#pragma once

#include <Uefi.h>
#include <Library/HandleParsingLib.h>

#include "HandleParsingStrings.h"

// The main table (ended by a row whose Guid is NULL) and the extra table of emulator protocols,
// which takes part in searches only when PcdShellIncludeNtGuids allows it.
extern const PROTOCOL_NAME_ENTRY mProtocolNameTable[];
extern const PROTOCOL_NAME_ENTRY mExtraProtocolNameTable[];
// Rows of each table without the end row.
UINTN ProtocolNameTableRows();
UINTN ExtraProtocolNameTableRows();
BOOLEAN ExtraProtocolNamesIncluded();

// Names registered at run time: an array of rows, each owning a copy of its GUID.
extern PROTOCOL_NAME_ENTRY *mRuntimeProtocolNames;
extern UINTN mRuntimeProtocolNameCount;

// Adds the string package once; FALSE when it cannot be added.
BOOLEAN HandleParsingHii();
// The row of the GUID: run-time rows, then extra rows, then main rows; NULL when none.
CONST PROTOCOL_NAME_ENTRY *FindProtocolNameEntry(CONST EFI_GUID *Guid);
// Appends a run-time row (with a copy of Guid). EFI_OUT_OF_RESOURCES leaves the list unchanged.
EFI_STATUS AddProtocolNameEntry(CONST EFI_GUID *Guid, EFI_STRING_ID NameID, DUMP_PROTOCOL_INFO Dumper);

// Appends Size bytes to a pool buffer of *BufferSize bytes (reallocating it) and keeps the size.
// EFI_OUT_OF_RESOURCES leaves the buffer as it was.
EFI_STATUS HandleBufferAppend(VOID **Buffer, UINTN *BufferSize, CONST VOID *Data, UINTN Size);
// Forgets the handle numbers (the destructor).
VOID HandleIndexFree();
