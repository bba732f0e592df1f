// Status-code reporting (progress, error and debug codes with optional extended data). The DXE
// instance (DxeReportStatusCodeLib) forwards to the status-code protocol, the early-phase
// instance (PeiReportStatusCodeLib) to the ReportStatusCode PEI service. A code whose kind the
// image's PcdReportStatusCodePropertyMask switches off is dropped with EFI_UNSUPPORTED.
//
// Callers test IsProgressCodeEnabled, IsErrorCodeEnabled or IsDebugCodeReportEnabled before they
// build a code and its data.
#pragma once

#include <Uefi.h>
#include <Pi/PiStatusCode.h>

// Bits of PcdReportStatusCodePropertyMask.
#define REPORT_STATUS_CODE_PROPERTY_PROGRESS_CODE_ENABLED 0x00000001
#define REPORT_STATUS_CODE_PROPERTY_ERROR_CODE_ENABLED 0x00000002
#define REPORT_STATUS_CODE_PROPERTY_DEBUG_CODE_ENABLED 0x00000004

BOOLEAN EFIAPI IsProgressCodeEnabled(VOID);
BOOLEAN EFIAPI IsErrorCodeEnabled(VOID);
BOOLEAN EFIAPI IsDebugCodeReportEnabled(VOID);

// Instance 0, the image's own file GUID as caller, no data.
EFI_STATUS EFIAPI ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
// Wraps the data in an EFI_STATUS_CODE_DATA record (type ExtendedDataGuid, or
// gEfiStatusCodeSpecificDataGuid when NULL) and reports it with CallerId (the image's own file
// GUID when NULL). Data that does not fit the record: a message and EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           CONST EFI_GUID *CallerId, CONST EFI_GUID *ExtendedDataGuid,
                                           CONST VOID *ExtendedData, UINTN ExtendedDataSize);
// ReportStatusCodeWithData with instance 0 and no caller or data type; data asserted present.
EFI_STATUS EFIAPI ReportStatusCodeExtended(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                           CONST VOID *ExtendedData, UINTN ExtendedDataSize);
// Forwards when the code's kind is enabled; EFI_UNSUPPORTED otherwise.
EFI_STATUS EFIAPI InternalReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           CONST EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);

// ---- DXE instance ----
// Starts without a protocol (each image, and each native machine, looks it up afresh).
EFI_STATUS EFIAPI DxeReportStatusCodeLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Fills the cached protocol pointer when the protocol can be found; retried until it is.
VOID EFIAPI LocateStatusCodeProtocol(VOID);

// ---- Early-phase instance: where codes go before the status-code PPI exists ----
// This system's hook accepts and drops every code.
EFI_STATUS EFIAPI OemStatusCodeHookInit(VOID);
EFI_STATUS EFIAPI OemStatusCodeHookReport(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
