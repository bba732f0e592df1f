// ACPI records the firmware reads or builds (ACPI specification 2.0 and later): the root
// pointer, the common table header, the generic address structure, the fixed ACPI description
// table (including the power-management timer block) and the resource descriptors that PCI
// root bridges report.
#pragma once

#include <Base.h>

#pragma pack(push, 1)

// Lays out ACPI tables and resource descriptors byte for byte, so that firmware can overlay them
// on memory. Discovery starts at the root pointer, goes through the RSDT or XSDT to tables sharing
// one header, and reaches the FADT with its timer and reset registers. The descriptors at the end
// are separate: they form a byte stream closed by an end tag. Everything is packed to one byte,
// and the assertions pin the sizes and offsets that this depends on.
#define EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE SIGNATURE_64 ('R', 'S', 'D', ' ', 'P', 'T', 'R', ' ')
#define EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION 0x02

typedef struct {
  UINT64 Signature;
  // Makes the first 20 bytes, up to and including RsdtAddress, sum to 0; ExtendedChecksum does the
  // same for the full Length.
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
} EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER;
// Without packing, the UINT64 members would round the size up to 40.
static_assert(sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36, "RSDP layout");

// The header of every description table; the checksum makes the table's byte sum 0.
typedef struct {
  UINT32 Signature;
  // Counts the whole table including this header, so it bounds both the checksum and any read of
  // later fields.
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI table header layout");
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "ACPI table header layout");

// SIGNATURE_32 puts the first character in the lowest byte, so this is 0x54445352 and reads "RSDT"
// in memory.
#define EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_TABLE_SIGNATURE SIGNATURE_32 ('R', 'S', 'D', 'T')
#define EFI_ACPI_2_0_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE SIGNATURE_32 ('X', 'S', 'D', 'T')
// The FADT's signature is "FACP", not the table's abbreviation.
#define EFI_ACPI_2_0_FIXED_ACPI_DESCRIPTION_TABLE_SIGNATURE SIGNATURE_32 ('F', 'A', 'C', 'P')
#define EFI_ACPI_2_0_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE SIGNATURE_32 ('D', 'S', 'D', 'T')
#define EFI_ACPI_2_0_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE SIGNATURE_32 ('F', 'A', 'C', 'S')
#define EFI_ACPI_2_0_MULTIPLE_SAPIC_DESCRIPTION_TABLE_SIGNATURE SIGNATURE_32 ('A', 'P', 'I', 'C')

// Generic address structure.
typedef struct {
  UINT8 AddressSpaceId;
  UINT8 RegisterBitWidth;
  UINT8 RegisterBitOffset;
  UINT8 AccessSize;
  // Sits at offset 4 only because of the packing; natural alignment would move it to 8 and make
  // the structure 16 bytes.
  UINT64 Address;
} EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE;
static_assert(sizeof(EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE) == 12, "generic address layout");

#define EFI_ACPI_2_0_SYSTEM_MEMORY 0
#define EFI_ACPI_2_0_SYSTEM_IO 1
#define EFI_ACPI_2_0_PCI_CONFIGURATION_SPACE 2
#define EFI_ACPI_2_0_EMBEDDED_CONTROLLER 3
#define EFI_ACPI_2_0_SMBUS 4
#define EFI_ACPI_2_0_FUNCTIONAL_FIXED_HARDWARE 0x7F

// Fixed ACPI description table, ACPI 2.0 / 3.0 layout (244 bytes).
typedef struct {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 FirmwareCtrl;
  UINT32 Dsdt;
  UINT8 Reserved0;
  UINT8 PreferredPmProfile;
  UINT16 SciInt;
  UINT32 SmiCmd;
  UINT8 AcpiEnable;
  UINT8 AcpiDisable;
  UINT8 S4BiosReq;
  UINT8 PstateCnt;
  UINT32 Pm1aEvtBlk;
  UINT32 Pm1bEvtBlk;
  UINT32 Pm1aCntBlk;
  UINT32 Pm1bCntBlk;
  UINT32 Pm2CntBlk;
  // The 32-bit address of the timer block; XPmTmrBlk is its generic-address counterpart, which can
  // also name another address space.
  UINT32 PmTmrBlk;
  UINT32 Gpe0Blk;
  UINT32 Gpe1Blk;
  UINT8 Pm1EvtLen;
  UINT8 Pm1CntLen;
  UINT8 Pm2CntLen;
  UINT8 PmTmrLen;
  UINT8 Gpe0BlkLen;
  UINT8 Gpe1BlkLen;
  UINT8 Gpe1Base;
  UINT8 CstCnt;
  UINT16 PLvl2Lat;
  UINT16 PLvl3Lat;
  UINT16 FlushSize;
  UINT16 FlushStride;
  UINT8 DutyOffset;
  UINT8 DutyWidth;
  UINT8 DayAlrm;
  UINT8 MonAlrm;
  UINT8 Century;
  // Falls at odd offset 109, so the fields from here on depend on the packing.
  UINT16 IaPcBootArch;
  UINT8 Reserved1;
  UINT32 Flags;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE ResetReg;
  // The value to write to ResetReg to reset the machine, meaningful only when RESET_REG_SUP is set
  // in Flags.
  UINT8 ResetValue;
  UINT8 Reserved2[3];
  // Shorter, older tables end before the extended fields, so Header.Length must be checked first:
  // XPmTmrBlk spans bytes 208 to 219 and needs a Length of at least 220.
  UINT64 XFirmwareCtrl;
  UINT64 XDsdt;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE XPm1aEvtBlk;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE XPm1bEvtBlk;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE XPm1aCntBlk;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE XPm1bCntBlk;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE XPm2CntBlk;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE XPmTmrBlk;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE XGpe0Blk;
  EFI_ACPI_2_0_GENERIC_ADDRESS_STRUCTURE XGpe1Blk;
} EFI_ACPI_2_0_FIXED_ACPI_DESCRIPTION_TABLE;
static_assert(sizeof(EFI_ACPI_2_0_FIXED_ACPI_DESCRIPTION_TABLE) == 244, "FADT layout");
static_assert(OFFSET_OF(EFI_ACPI_2_0_FIXED_ACPI_DESCRIPTION_TABLE, PmTmrBlk) == 76, "FADT layout");
static_assert(OFFSET_OF(EFI_ACPI_2_0_FIXED_ACPI_DESCRIPTION_TABLE, PmTmrLen) == 91, "FADT layout");
static_assert(OFFSET_OF(EFI_ACPI_2_0_FIXED_ACPI_DESCRIPTION_TABLE, Flags) == 112, "FADT layout");
static_assert(OFFSET_OF(EFI_ACPI_2_0_FIXED_ACPI_DESCRIPTION_TABLE, XPmTmrBlk) == 208, "FADT layout");

// FADT flags.
#define EFI_ACPI_2_0_WBINVD BIT0
#define EFI_ACPI_2_0_WBINVD_FLUSH BIT1
#define EFI_ACPI_2_0_PROC_C1 BIT2
#define EFI_ACPI_2_0_P_LVL2_UP BIT3
// For both buttons a set bit means that the fixed-hardware button is not offered, the reverse of
// what the name suggests.
#define EFI_ACPI_2_0_PWR_BUTTON BIT4
#define EFI_ACPI_2_0_SLP_BUTTON BIT5
#define EFI_ACPI_2_0_FIX_RTC BIT6
#define EFI_ACPI_2_0_RTC_S4 BIT7
// The timer counts 32 bits instead of 24.
#define EFI_ACPI_2_0_TMR_VAL_EXT BIT8
#define EFI_ACPI_2_0_DCK_CAP BIT9
#define EFI_ACPI_2_0_RESET_REG_SUP BIT10

// The power-management timer: 3.579545 MHz, 24 bits unless TMR_VAL_EXT.
#define ACPI_TIMER_FREQUENCY 3579545

// Resource descriptors of a PCI root bridge's Configuration(): address-space descriptors ended by
// an end tag.
#define ACPI_ADDRESS_SPACE_DESCRIPTOR 0x8A
#define ACPI_END_TAG_DESCRIPTOR 0x79

#define ACPI_ADDRESS_SPACE_TYPE_MEM 0x00
#define ACPI_ADDRESS_SPACE_TYPE_IO 0x01
#define ACPI_ADDRESS_SPACE_TYPE_BUS 0x02

typedef struct {
  UINT8 Desc;
  // Counts the bytes after this field: 46 - 3 = 43 for this layout. A walk over the list therefore
  // advances by Len + 3.
  UINT16 Len;
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
} EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR;
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46, "address space descriptor layout");

typedef struct {
  UINT8 Desc;
  // Covers the whole descriptor list; a value of 0 is accepted as valid without summing.
  UINT8 Checksum;
} EFI_ACPI_END_TAG_DESCRIPTOR;
static_assert(sizeof(EFI_ACPI_END_TAG_DESCRIPTOR) == 2, "end tag layout");

#pragma pack(pop)
