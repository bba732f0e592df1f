// VLAN configuration protocol (UEFI specification, "EFI VLAN Configuration Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes the calls that add, list and remove VLANs on a network interface. Set and Remove
// address a VLAN by its ID, and Find returns matching entries as an array with its count.
#define EFI_VLAN_CONFIG_PROTOCOL_GUID \
  { 0x9e23d768, 0xd2f3, 0x4366, { 0x9f, 0xc3, 0x3a, 0x7a, 0xba, 0x86, 0x43, 0x74 } }

typedef struct _EFI_VLAN_CONFIG_PROTOCOL EFI_VLAN_CONFIG_PROTOCOL;

typedef struct {
  UINT16 VlanId;
  UINT8 Priority;
} EFI_VLAN_FIND_DATA;
// Three bytes of fields plus one of trailing padding. Find returns an array of these, so the
// padding is part of its stride.
static_assert(sizeof(EFI_VLAN_FIND_DATA) == 4, "VLAN find data layout");

// Priority is the 3-bit 802.1Q priority, 0 to 7.
typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_SET)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority);
// Entries is a new pool array that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_FIND)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId,
                                                 UINT16 *NumberOfVlan, EFI_VLAN_FIND_DATA **Entries);
typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_REMOVE)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId);

struct _EFI_VLAN_CONFIG_PROTOCOL {
  EFI_VLAN_CONFIG_SET Set;
  EFI_VLAN_CONFIG_FIND Find;
  EFI_VLAN_CONFIG_REMOVE Remove;
};
static_assert(sizeof(EFI_VLAN_CONFIG_PROTOCOL) == 24, "VLAN configuration layout");

inline EFI_GUID gEfiVlanConfigProtocolGuid = EFI_VLAN_CONFIG_PROTOCOL_GUID;
