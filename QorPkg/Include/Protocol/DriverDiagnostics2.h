// Driver diagnostics 2 protocol (UEFI specification, RFC 4646 languages).
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/DriverDiagnostics.h>

// Declares the diagnostics interface for callers that use RFC 4646 language codes, taking the
// diagnostic types from the older header. Its GUID tells it apart from the older protocol, since
// the two tables have the same shape.
#define EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID \
  { 0x4d330321, 0x025f, 0x4aac, { 0x90, 0xd8, 0x5e, 0xd9, 0x00, 0x17, 0x3b, 0x63 } }

typedef struct _EFI_DRIVER_DIAGNOSTICS2_PROTOCOL EFI_DRIVER_DIAGNOSTICS2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_DRIVER_DIAGNOSTICS2_RUN_DIAGNOSTICS)(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle,
                                                                    EFI_HANDLE ChildHandle,
                                                                    EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                                                    CHAR8 *Language, EFI_GUID **ErrorType,
                                                                    UINTN *BufferSize, CHAR16 **Buffer);

struct _EFI_DRIVER_DIAGNOSTICS2_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS2_RUN_DIAGNOSTICS RunDiagnostics;
  // Codes are separated by semicolons, as in "en;fr", so split at the separator and not at a fixed
  // width.
  CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL) == 16, "driver diagnostics 2 layout");

inline EFI_GUID gEfiDriverDiagnostics2ProtocolGuid = EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID;
