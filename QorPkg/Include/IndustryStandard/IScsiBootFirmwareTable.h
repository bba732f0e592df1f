// iSCSI boot firmware table (iSCSI Boot Firmware Table specification, version 1): the ACPI table
// that hands an iSCSI boot disk to the operating system. Every structure starts with the same
// 6-byte header; offsets inside the table are from its start, strings live in the table too.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <IndustryStandard/Acpi.h>

#define EFI_ACPI_3_0_ISCSI_BOOT_FIRMWARE_TABLE_SIGNATURE SIGNATURE_32 ('i', 'B', 'F', 'T')
#define EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_REVISION 0x01

#define EFI_ACPI_ISCSI_BFT_STRUCTURE_ID_RESERVED 0x0
#define EFI_ACPI_ISCSI_BFT_STRUCTURE_ID_CONTROL 0x1
#define EFI_ACPI_ISCSI_BFT_STRUCTURE_ID_INITIATOR 0x2
#define EFI_ACPI_ISCSI_BFT_STRUCTURE_ID_NIC 0x3
#define EFI_ACPI_ISCSI_BFT_STRUCTURE_ID_TARGET 0x4
#define EFI_ACPI_ISCSI_BFT_STRUCTURE_ID_EXTENSIONS 0x5

#define EFI_ACPI_ISCSI_BFT_STRUCTURE_VERSION 0x1

// Flags shared by the initiator, NIC and target structures; GLOBAL is the NIC's alone.
#define EFI_ACPI_ISCSI_BFT_FLAG_BLOCK_VALID BIT0
#define EFI_ACPI_ISCSI_BFT_FLAG_BOOT_SELECTED BIT1
#define EFI_ACPI_ISCSI_BFT_NIC_FLAG_GLOBAL BIT2

// Where a NIC's address came from.
#define IBFT_NIC_ORIGIN_OTHER 0
#define IBFT_NIC_ORIGIN_MANUAL 1
#define IBFT_NIC_ORIGIN_WELL_KNOWN 2
#define IBFT_NIC_ORIGIN_DHCP 3
#define IBFT_NIC_ORIGIN_ROUTER_ADVERTISEMENT 4

// CHAP types of a target.
#define EFI_ACPI_ISCSI_BFT_TARGET_NO_CHAP 0
#define EFI_ACPI_ISCSI_BFT_TARGET_CHAP 1
#define EFI_ACPI_ISCSI_BFT_TARGET_MUTUAL_CHAP 2

#pragma pack(push, 1)

typedef struct {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT8 Reserved[12];
} EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_HEADER;
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_HEADER) == 48, "iBFT header layout");

typedef struct {
  UINT8 StructureId;
  UINT8 Version;
  UINT16 Length;
  UINT8 Index;
  UINT8 Flags;
} EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER;
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER) == 6, "iBFT structure header layout");

// The control structure lists the NIC and target offsets of two ports; more ports extend it by
// four bytes each.
typedef struct {
  EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER Header;
  UINT16 Extensions;
  UINT16 InitiatorOffset;
  UINT16 NIC0Offset;
  UINT16 Target0Offset;
  UINT16 NIC1Offset;
  UINT16 Target1Offset;
} EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE;
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE) == 18, "iBFT control layout");
static_assert(OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE, InitiatorOffset) == 8,
              "iBFT control layout");

typedef struct {
  EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS ISnsServer;
  EFI_IPv6_ADDRESS SlpServer;
  EFI_IPv6_ADDRESS PrimaryRadiusServer;
  EFI_IPv6_ADDRESS SecondaryRadiusServer;
  UINT16 IScsiNameLength;
  UINT16 IScsiNameOffset;
} EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE;
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE) == 74, "iBFT initiator layout");
static_assert(OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE, IScsiNameLength) == 70,
              "iBFT initiator layout");

// Addresses are IPv6 or IPv4-mapped IPv6 (ten zero bytes, two 0xFF bytes, the IPv4 address).
typedef struct {
  EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS Ip;
  UINT8 SubnetMaskPrefixLength;
  UINT8 Origin;
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS PrimaryDns;
  EFI_IPv6_ADDRESS SecondaryDns;
  EFI_IPv6_ADDRESS DhcpServer;
  UINT16 VLanTag;
  UINT8 Mac[6];
  UINT16 PciLocation;
  UINT16 HostNameLength;
  UINT16 HostNameOffset;
} EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE;
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE) == 102, "iBFT NIC layout");
static_assert(OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, SubnetMaskPrefixLength) == 22 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, Gateway) == 24 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, DhcpServer) == 72 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, VLanTag) == 88 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, Mac) == 90 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, PciLocation) == 96,
              "iBFT NIC layout");

typedef struct {
  EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS Ip;
  UINT16 Port;
  UINT8 BootLun[8];
  UINT8 CHAPType;
  UINT8 NicIndex;
  UINT16 IScsiTargetNameLength;
  UINT16 IScsiTargetNameOffset;
  UINT16 CHAPNameLength;
  UINT16 CHAPNameOffset;
  UINT16 CHAPSecretLength;
  UINT16 CHAPSecretOffset;
  UINT16 ReverseCHAPNameLength;
  UINT16 ReverseCHAPNameOffset;
  UINT16 ReverseCHAPSecretLength;
  UINT16 ReverseCHAPSecretOffset;
} EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE;
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE) == 54, "iBFT target layout");
static_assert(OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, Port) == 22 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, BootLun) == 24 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, CHAPType) == 32 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, IScsiTargetNameLength) == 34 &&
                  OFFSET_OF(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, ReverseCHAPSecretLength) == 50,
              "iBFT target layout");

#pragma pack(pop)
