// The early phase's status-code workers (a line on the serial port, a record in the memory log)
// and reportsink's entry, which registers them with the router. The workers' cores serve the
// older release's combined module (oldsink) too. Image code; the same sources are the native
// library StatusCodeHandlerPeiLib (both releases).
#pragma once

#include <PiPei.h>

#include <Guid/MemoryStatusCodeRecord.h>

extern "C" {
extern const BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseSerial;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseMemory;
extern const UINT16 _gPcd_FixedAtBuild_PcdStatusCodeMemorySize;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseOEM;
}

// The serial line is formatted into this many bytes and cut there.
#define STATUS_CODE_SERIAL_LINE_SIZE 256

EFI_STATUS EFIAPI StatusCodeHandlerPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// ---- Serial (SerialStatusCodeWorker.cpp) ----
// The line for a status code (assertion, debug, error, progress, string or "Undefined" line)
// in Buffer (BufferSize bytes); its length, without the terminating NUL.
UINTN FormatStatusCodeLine(CHAR8 *Buffer, UINTN BufferSize, EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                           UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
// Formats the line and writes it to the serial port.
VOID WriteStatusCodeLine(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                         CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
EFI_STATUS EFIAPI SerialStatusCodeReportWorker(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                               CONST EFI_STATUS_CODE_DATA *Data);

// ---- Memory (MemoryStatusCodeWorker.cpp) ----
// Builds the log HOB (PcdStatusCodeMemorySize KiB of records).
EFI_STATUS MemoryStatusCodeInitializeWorker(VOID);
// Appends {CodeType, Value, Instance} to the ring in the log HOB.
VOID WriteMemoryStatusCodeRecord(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance);
EFI_STATUS EFIAPI MemoryStatusCodeReportWorker(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                               CONST EFI_STATUS_CODE_DATA *Data);
