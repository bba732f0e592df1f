// PCI Express extended configuration space (PCI Express Base Specification 2.1): the extended
// capability header and the memory-mapped configuration address.
#pragma once

#include <IndustryStandard/Pci22.h>

// Extended capabilities start at this offset of a function's 4 KiB configuration space.
#define EFI_PCIE_CAPABILITY_BASE_OFFSET 0x100

typedef struct {
  UINT16 CapabilityId;
  UINT16 CapabilityVersion : 4;
  UINT16 NextCapabilityOffset : 12;
} PCI_EXPRESS_EXTENDED_CAPABILITIES_HEADER;
static_assert(sizeof(PCI_EXPRESS_EXTENDED_CAPABILITIES_HEADER) == 4, "extended capability header layout");

// Offset of a register in the memory-mapped configuration area.
#define PCI_ECAM_ADDRESS(Bus, Device, Function, Offset) \
  (((Offset) & 0xfff) | (((Function) & 0x07) << 12) | (((Device) & 0x1f) << 15) | (((Bus) & 0xff) << 20))
