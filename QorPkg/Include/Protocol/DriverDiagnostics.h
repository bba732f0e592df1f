// Driver diagnostics protocol (EFI 1.10 form, ISO 639-2 languages).
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares the interface through which a platform asks a driver to test a controller or one of its
// children and to return a readable result.
#define EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID \
  { 0x0784924f, 0xe296, 0x11d4, { 0x9a, 0x49, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }

typedef struct _EFI_DRIVER_DIAGNOSTICS_PROTOCOL EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

typedef enum {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
  // Equals 4, one past the last real type, for range checks.
  EfiDriverDiagnosticTypeMaximum
} EFI_DRIVER_DIAGNOSTIC_TYPE;

// ErrorType and Buffer are outputs to which the driver assigns pointers. The driver allocates
// Buffer from pool, BufferSize gives its size in bytes rather than characters, and the caller
// frees it.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS)(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This,
                                                                   EFI_HANDLE ControllerHandle,
                                                                   EFI_HANDLE ChildHandle,
                                                                   EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                                                   CHAR8 *Language, EFI_GUID **ErrorType,
                                                                   UINTN *BufferSize, CHAR16 **Buffer);

struct _EFI_DRIVER_DIAGNOSTICS_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS RunDiagnostics;
  CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS_PROTOCOL) == 16, "driver diagnostics layout");

inline EFI_GUID gEfiDriverDiagnosticsProtocolGuid = EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID;
