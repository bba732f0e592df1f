// NVDIMM firmware interface table (ACPI specification 6.1, "NFIT"): the header and the
// system-physical-address range structure that describes a persistent-memory or RAM-disk range.
#pragma once

#include <Base.h>
#include <IndustryStandard/Acpi.h>

// Gives byte-exact views of the NFIT, so that firmware can build or parse the table by casting
// pointers into its bytes. The fixed header comes first and variable-length structures follow it.
// Each structure opens with a 16-bit type and a 16-bit length, so a reader advances by the length
// and can step over types it does not handle. Both records are packed, and the static assertions
// stop the build if an edit moves a field away from its place in the table.
#define EFI_ACPI_6_1_NVDIMM_FIRMWARE_INTERFACE_TABLE_STRUCTURE_SIGNATURE SIGNATURE_32 ('N', 'F', 'I', 'T')
#define EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE_REVISION 0x1

#pragma pack(push, 1)

// The common ACPI header takes 36 bytes and the reserved field 4, so the first structure starts at
// byte 40 of the table.
typedef struct {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 Reserved;
} EFI_ACPI_6_1_NVDIMM_FIRMWARE_INTERFACE_TABLE;
static_assert(sizeof(EFI_ACPI_6_1_NVDIMM_FIRMWARE_INTERFACE_TABLE) == 40, "NFIT header layout");

// Structure types.
#define EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE_TYPE 0
#define EFI_ACPI_6_1_NFIT_MEMORY_DEVICE_TO_SYSTEM_ADDRESS_RANGE_MAP_STRUCTURE_TYPE 1
#define EFI_ACPI_6_1_NFIT_INTERLEAVE_STRUCTURE_TYPE 2
#define EFI_ACPI_6_1_NFIT_SMBIOS_MANAGEMENT_INFORMATION_STRUCTURE_TYPE 3
#define EFI_ACPI_6_1_NFIT_NVDIMM_CONTROL_REGION_STRUCTURE_TYPE 4
#define EFI_ACPI_6_1_NFIT_NVDIMM_BLOCK_DATA_WINDOW_REGION_STRUCTURE_TYPE 5
#define EFI_ACPI_6_1_NFIT_FLUSH_HINT_ADDRESS_STRUCTURE_TYPE 6

// Flags of a range structure.
#define EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_FLAGS_CONTROL_REGION_FOR_MANAGEMENT BIT0
#define EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_FLAGS_PROXIMITY_DOMAIN_VALID BIT1

typedef struct {
  UINT16 Type;
  UINT16 Length;
  // Memory device mapping structures name their range by this index; 0 is reserved and does not
  // identify a range.
  UINT16 SPARangeStructureIndex;
  UINT16 Flags;
  UINT32 Reserved_8;
  // Meaningful only while the proximity-domain-valid bit (BIT1) is set in Flags.
  UINT32 ProximityDomain;
  GUID AddressRangeTypeGUID;
  UINT64 SystemPhysicalAddressRangeBase;
  UINT64 SystemPhysicalAddressRangeLength;
  UINT64 AddressRangeMemoryMappingAttribute;
} EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE;
static_assert(sizeof(EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE) == 56, "NFIT range structure layout");
static_assert(OFFSET_OF(EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE, AddressRangeTypeGUID) == 16,
              "NFIT range structure layout");
static_assert(OFFSET_OF(EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE, SystemPhysicalAddressRangeBase) == 32,
              "NFIT range structure layout");
static_assert(OFFSET_OF(EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE,
                        SystemPhysicalAddressRangeLength) == 40,
              "NFIT range structure layout");
static_assert(OFFSET_OF(EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE,
                        AddressRangeMemoryMappingAttribute) == 48,
              "NFIT range structure layout");

#pragma pack(pop)
