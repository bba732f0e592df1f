// The ACPI S3 context that the DXE phase saves in the lock box before a suspend, and the two lock
// box entries that carry it: ACPI_VARIABLE_GUID holds the 8-byte address of the context (and, as
// a GUID HOB, the SMRAM descriptor of the SMM resume state), ACPI_S3_CONTEXT_GUID the context
// itself, restored in place.
#pragma once

#include <Uefi/UefiBaseType.h>

#define ACPI_VARIABLE_GUID \
  { 0xaf9ffd67, 0xec10, 0x488a, { 0x9d, 0xfc, 0x6c, 0xbf, 0x5e, 0xe2, 0x2c, 0x2e } }
#define ACPI_S3_CONTEXT_GUID \
  { 0x0ef98d3a, 0x3e33, 0x497a, { 0xa4, 0x01, 0x77, 0xbe, 0x3e, 0xb7, 0x4f, 0x38 } }

#pragma pack(push, 1)
typedef struct {
  EFI_PHYSICAL_ADDRESS AcpiFacsTable;
  EFI_PHYSICAL_ADDRESS IdtrProfile;
  EFI_PHYSICAL_ADDRESS S3NvsPageTableAddress;
  EFI_PHYSICAL_ADDRESS BootScriptStackBase;
  UINT64 BootScriptStackSize;
  EFI_PHYSICAL_ADDRESS S3DebugBufferAddress;
} ACPI_S3_CONTEXT;
#pragma pack(pop)
static_assert(sizeof(ACPI_S3_CONTEXT) == 48, "ACPI S3 context layout");

inline EFI_GUID gEfiAcpiVariableGuid = ACPI_VARIABLE_GUID;
inline EFI_GUID gEfiAcpiS3ContextGuid = ACPI_S3_CONTEXT_GUID;
