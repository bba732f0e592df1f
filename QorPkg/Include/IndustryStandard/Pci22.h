// PCI configuration space of conventional PCI (PCI Local Bus Specification 2.2/3.0): header
// layouts, register offsets, class codes, capabilities and option ROM headers.
#pragma once

#include <Base.h>

// Describes a function's first 64 bytes of configuration space, the registers and class codes read
// from them, and the headers of option ROM images. A caller reads the 16-byte common region first,
// takes the layout from its header type, and only then interprets the remaining 48 bytes as a
// device, PCI bridge or CardBus bridge. Capabilities form a chain of byte offsets starting from a
// pointer in the header. Static assertions tie the structures to their register positions. The
// three limits below are inclusive, so a full scan covers 256 buses, 32 devices and 8 functions.
#define PCI_MAX_BUS 255
#define PCI_MAX_DEVICE 31
#define PCI_MAX_FUNC 7

// These 16 bytes have the same meaning for each header type, which is why HeaderType can be read
// before the layout is known.
typedef struct {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Command;
  UINT16 Status;
  UINT8 RevisionID;
  // Stored lowest byte first, with the programming interface in ClassCode[0]. An XHCI controller
  // therefore reads 0x30, 0x03, 0x0C.
  UINT8 ClassCode[3];
  UINT8 CacheLineSize;
  UINT8 LatencyTimer;
  UINT8 HeaderType;
  UINT8 BIST;
} PCI_DEVICE_INDEPENDENT_REGION;
static_assert(sizeof(PCI_DEVICE_INDEPENDENT_REGION) == 16, "PCI common header layout");

typedef struct {
  // A 64-bit memory BAR uses two consecutive entries, the second holding the upper 32 address
  // bits, so a loop over the array must skip that second entry.
  UINT32 Bar[6];
  UINT32 CISPtr;
  UINT16 SubsystemVendorID;
  UINT16 SubsystemID;
  UINT32 ExpansionRomBar;
  // Lands at offset 0x34 and is valid only when the status register has EFI_PCI_STATUS_CAPABILITY
  // set.
  UINT8 CapabilityPtr;
  UINT8 Reserved1[3];
  UINT32 Reserved2;
  UINT8 InterruptLine;
  UINT8 InterruptPin;
  UINT8 MinGnt;
  UINT8 MaxLat;
} PCI_DEVICE_HEADER_TYPE_REGION;
static_assert(sizeof(PCI_DEVICE_HEADER_TYPE_REGION) == 48, "PCI device header layout");

typedef struct {
  PCI_DEVICE_INDEPENDENT_REGION Hdr;
  PCI_DEVICE_HEADER_TYPE_REGION Device;
} PCI_TYPE00;
static_assert(sizeof(PCI_TYPE00) == 64, "PCI type 0 header layout");

typedef struct {
  UINT32 Bar[2];
  UINT8 PrimaryBus;
  UINT8 SecondaryBus;
  UINT8 SubordinateBus;
  UINT8 SecondaryLatencyTimer;
  // The upper four bits of IoBase and IoLimit are address bits 12-15, and the window has 4 KiB
  // granularity. Base 0x20 with limit 0x30 forwards ports 0x2000 to 0x3FFF. A base above the limit
  // closes the window.
  UINT8 IoBase;
  UINT8 IoLimit;
  UINT16 SecondaryStatus;
  // The upper 12 bits are address bits 20-31, giving 1 MiB granularity. Base 0xE000 with limit
  // 0xE010 forwards 0xE0000000 to 0xE01FFFFF, because the low 20 bits of the limit count as ones.
  UINT16 MemoryBase;
  UINT16 MemoryLimit;
  UINT16 PrefetchableMemoryBase;
  UINT16 PrefetchableMemoryLimit;
  UINT32 PrefetchableBaseUpper32;
  UINT32 PrefetchableLimitUpper32;
  UINT16 IoBaseUpper16;
  UINT16 IoLimitUpper16;
  UINT8 CapabilityPtr;
  UINT8 Reserved[3];
  // Sits at offset 0x38 in a bridge, not at 0x30 as in a device header.
  UINT32 ExpansionRomBAR;
  UINT8 InterruptLine;
  UINT8 InterruptPin;
  UINT16 BridgeControl;
} PCI_BRIDGE_CONTROL_REGISTER;
static_assert(sizeof(PCI_BRIDGE_CONTROL_REGISTER) == 48, "PCI bridge header layout");

typedef struct {
  PCI_DEVICE_INDEPENDENT_REGION Hdr;
  PCI_BRIDGE_CONTROL_REGISTER Bridge;
} PCI_TYPE01;
static_assert(sizeof(PCI_TYPE01) == 64, "PCI type 1 header layout");

// Both members begin with the same Hdr, so the header type can be tested through either one before
// Device or Bridge is chosen.
typedef union {
  PCI_TYPE00 Device;
  PCI_TYPE01 Bridge;
} PCI_TYPE_GENERIC;

// Replaces the 48 bytes after the common region for a CardBus bridge. Its capability pointer is at
// offset 0x14, so code that assumes 0x34 would read part of an I/O window register instead.
typedef struct {
  UINT32 CardBusSocketReg;
  UINT8 Cap_Ptr;
  UINT8 Reserved;
  UINT16 SecondaryStatus;
  UINT8 PciBusNumber;
  UINT8 CardBusBusNumber;
  UINT8 SubordinateBusNumber;
  UINT8 CardBusLatencyTimer;
  UINT32 MemoryBase0;
  UINT32 MemoryLimit0;
  UINT32 MemoryBase1;
  UINT32 MemoryLimit1;
  UINT32 IoBase0;
  UINT32 IoLimit0;
  UINT32 IoBase1;
  UINT32 IoLimit1;
  UINT8 InterruptLine;
  UINT8 InterruptPin;
  UINT16 BridgeControl;
} PCI_CARDBUS_CONTROL_REGISTER;
static_assert(sizeof(PCI_CARDBUS_CONTROL_REGISTER) == 48, "CardBus header layout");

// Register offsets.
#define PCI_VENDOR_ID_OFFSET 0x00
#define PCI_DEVICE_ID_OFFSET 0x02
#define PCI_COMMAND_OFFSET 0x04
#define PCI_PRIMARY_STATUS_OFFSET 0x06
#define PCI_REVISION_ID_OFFSET 0x08
// The three-byte class code is not aligned for a wider read. A 32-bit read at offset 0x08 returns
// it in bits 8-31, with the revision in bits 0-7.
#define PCI_CLASSCODE_OFFSET 0x09
#define PCI_CACHELINE_SIZE_OFFSET 0x0C
#define PCI_LATENCY_TIMER_OFFSET 0x0D
#define PCI_HEADER_TYPE_OFFSET 0x0E
#define PCI_BIST_OFFSET 0x0F
#define PCI_BASE_ADDRESSREG_OFFSET 0x10
#define PCI_CARDBUS_CIS_OFFSET 0x28
#define PCI_SVID_OFFSET 0x2C
#define PCI_SUBSYSTEM_VENDOR_ID_OFFSET 0x2C
#define PCI_SID_OFFSET 0x2E
#define PCI_SUBSYSTEM_ID_OFFSET 0x2E
// Applies to device headers only; in a bridge this offset holds the upper 16 bits of the I/O base.
#define PCI_EXPANSION_ROM_BASE 0x30
#define PCI_CAPBILITY_POINTER_OFFSET 0x34
#define PCI_INT_LINE_OFFSET 0x3C
#define PCI_INT_PIN_OFFSET 0x3D
#define PCI_MAXGNT_OFFSET 0x3E
#define PCI_MAXLAT_OFFSET 0x3F
#define PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET 0x18
#define PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET 0x19
#define PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET 0x1A
#define PCI_BRIDGE_STATUS_REGISTER_OFFSET 0x1E
// Shares its offset with PCI_MAXGNT_OFFSET, so the header type decides which meaning holds.
#define PCI_BRIDGE_CONTROL_REGISTER_OFFSET 0x3E

// Command register.
#define EFI_PCI_COMMAND_IO_SPACE BIT0
#define EFI_PCI_COMMAND_MEMORY_SPACE BIT1
#define EFI_PCI_COMMAND_BUS_MASTER BIT2
#define EFI_PCI_COMMAND_SPECIAL_CYCLE BIT3
#define EFI_PCI_COMMAND_MEMORY_WRITE_AND_INVALIDATE BIT4
#define EFI_PCI_COMMAND_VGA_PALETTE_SNOOP BIT5
#define EFI_PCI_COMMAND_PARITY_ERROR_RESPOND BIT6
#define EFI_PCI_COMMAND_STEPPING_CONTROL BIT7
#define EFI_PCI_COMMAND_SERR BIT8
#define EFI_PCI_COMMAND_FAST_BACK_TO_BACK BIT9

// Status register.
#define EFI_PCI_STATUS_CAPABILITY BIT4
#define EFI_PCI_STATUS_66MZ_CAPABLE BIT5
#define EFI_PCI_FAST_BACK_TO_BACK_CAPABLE BIT7
#define EFI_PCI_MASTER_DATA_PARITY_ERROR BIT8

// Bridge control register.
#define EFI_PCI_BRIDGE_CONTROL_PARITY_ERROR_RESPONSE BIT0
#define EFI_PCI_BRIDGE_CONTROL_SERR BIT1
#define EFI_PCI_BRIDGE_CONTROL_ISA BIT2
#define EFI_PCI_BRIDGE_CONTROL_VGA BIT3
#define EFI_PCI_BRIDGE_CONTROL_VGA_16 BIT4
#define EFI_PCI_BRIDGE_CONTROL_MASTER_ABORT BIT5
// The secondary bus stays in reset until software clears this bit again.
#define EFI_PCI_BRIDGE_CONTROL_RESET_SECONDARY_BUS BIT6
#define EFI_PCI_BRIDGE_CONTROL_FAST_BACK_TO_BACK BIT7

// Header types.
#define HEADER_TYPE_DEVICE 0x00
#define HEADER_TYPE_PCI_TO_PCI_BRIDGE 0x01
#define HEADER_TYPE_CARDBUS_BRIDGE 0x02
#define HEADER_TYPE_MULTI_FUNCTION 0x80
// Strips the multi-function bit from the header type, leaving the layout number.
#define HEADER_LAYOUT_CODE 0x7f

// Masking comes first so that a multi-function bridge still matches: 0x81 & 0x7f gives 0x01. The
// argument must point to a structure with an Hdr member.
#define IS_PCI_BRIDGE(_p) (((_p)->Hdr.HeaderType & HEADER_LAYOUT_CODE) == (HEADER_TYPE_PCI_TO_PCI_BRIDGE))
#define IS_CARDBUS_BRIDGE(_p) (((_p)->Hdr.HeaderType & HEADER_LAYOUT_CODE) == (HEADER_TYPE_CARDBUS_BRIDGE))
// Yields 0x80 or 0, not 1 or 0, so test it for nonzero and do not compare it with TRUE.
#define IS_PCI_MULTI_FUNC(_p) ((_p)->Hdr.HeaderType & HEADER_TYPE_MULTI_FUNCTION)

// Base class codes (ClassCode[2]) and the subclasses (ClassCode[1]) the firmware tests.
#define PCI_CLASS_OLD 0x00
#define PCI_CLASS_OLD_OTHER 0x00
#define PCI_CLASS_OLD_VGA 0x01
#define PCI_CLASS_MASS_STORAGE 0x01
#define PCI_CLASS_MASS_STORAGE_SCSI 0x00
#define PCI_CLASS_MASS_STORAGE_IDE 0x01
#define PCI_CLASS_MASS_STORAGE_FLOPPY 0x02
#define PCI_CLASS_MASS_STORAGE_IPI 0x03
#define PCI_CLASS_MASS_STORAGE_RAID 0x04
#define PCI_CLASS_MASS_STORAGE_ATA 0x05
#define PCI_CLASS_MASS_STORAGE_SATADPA 0x06
#define PCI_CLASS_MASS_STORAGE_SAS 0x07
#define PCI_CLASS_MASS_STORAGE_SOLIDSTATE 0x08
#define PCI_CLASS_MASS_STORAGE_OTHER 0x80
#define PCI_CLASS_NETWORK 0x02
#define PCI_CLASS_NETWORK_ETHERNET 0x00
#define PCI_CLASS_NETWORK_TOKENRING 0x01
#define PCI_CLASS_NETWORK_FDDI 0x02
#define PCI_CLASS_NETWORK_ATM 0x03
#define PCI_CLASS_NETWORK_ISDN 0x04
#define PCI_CLASS_NETWORK_OTHER 0x80
#define PCI_CLASS_DISPLAY 0x03
#define PCI_CLASS_DISPLAY_VGA 0x00
// PCI_IF values belong in ClassCode[0] and have meaning only together with the base class and
// subclass they are listed under.
#define PCI_IF_VGA_VGA 0x00
#define PCI_IF_VGA_8514 0x01
#define PCI_CLASS_DISPLAY_XGA 0x01
#define PCI_CLASS_DISPLAY_3D 0x02
#define PCI_CLASS_DISPLAY_OTHER 0x80
#define PCI_CLASS_MEDIA 0x04
#define PCI_CLASS_MEMORY_CONTROLLER 0x05
#define PCI_CLASS_BRIDGE 0x06
#define PCI_CLASS_BRIDGE_HOST 0x00
#define PCI_CLASS_BRIDGE_ISA 0x01
#define PCI_CLASS_BRIDGE_EISA 0x02
#define PCI_CLASS_BRIDGE_MCA 0x03
#define PCI_CLASS_BRIDGE_P2P 0x04
#define PCI_IF_BRIDGE_P2P 0x00
#define PCI_IF_BRIDGE_P2P_SUBTRACTIVE 0x01
#define PCI_CLASS_BRIDGE_PCMCIA 0x05
#define PCI_CLASS_BRIDGE_NUBUS 0x06
#define PCI_CLASS_BRIDGE_CARDBUS 0x07
#define PCI_CLASS_BRIDGE_RACEWAY 0x08
#define PCI_CLASS_BRIDGE_OTHER 0x80
#define PCI_CLASS_SCC 0x07
#define PCI_CLASS_SCC_SERIAL 0x00
#define PCI_CLASS_SCC_PARALLEL 0x01
#define PCI_CLASS_SCC_MULTIPORT_SERIAL 0x02
#define PCI_CLASS_SCC_MODEM 0x03
#define PCI_CLASS_SCC_OTHER 0x80
#define PCI_CLASS_SYSTEM_PERIPHERAL 0x08
#define PCI_CLASS_INPUT_DEVICE 0x09
#define PCI_CLASS_DOCKING_STATION 0x0A
#define PCI_CLASS_PROCESSOR 0x0B
#define PCI_CLASS_SERIAL 0x0C
#define PCI_CLASS_SERIAL_FIREWIRE 0x00
#define PCI_CLASS_SERIAL_ACCESS_BUS 0x01
#define PCI_CLASS_SERIAL_SSA 0x02
#define PCI_CLASS_SERIAL_USB 0x03
#define PCI_IF_UHCI 0x00
#define PCI_IF_OHCI 0x10
#define PCI_IF_EHCI 0x20
#define PCI_IF_XHCI 0x30
#define PCI_CLASS_SERIAL_FIBRECHANNEL 0x04
#define PCI_CLASS_SERIAL_SMB 0x05
#define PCI_CLASS_WIRELESS 0x0D
#define PCI_CLASS_INTELLIGENT_IO 0x0E
#define PCI_CLASS_SATELLITE 0x0F
#define PCI_CLASS_SELF_CRYPTION 0x10
#define PCI_CLASS_DPIO 0x11

// Capabilities list.
typedef struct {
  // The ID selects how the bytes after this header are laid out.
  UINT8 CapabilityID;
  // Offset of the next capability from the start of configuration space; 0 ends the list. The low
  // two bits are reserved and must be masked off before use.
  UINT8 NextItemPtr;
} EFI_PCI_CAPABILITY_HDR;
static_assert(sizeof(EFI_PCI_CAPABILITY_HDR) == 2, "capability header layout");

#define EFI_PCI_CAPABILITY_ID_PMI 0x01
#define EFI_PCI_CAPABILITY_ID_AGP 0x02
#define EFI_PCI_CAPABILITY_ID_VPD 0x03
#define EFI_PCI_CAPABILITY_ID_SLOTID 0x04
#define EFI_PCI_CAPABILITY_ID_MSI 0x05
#define EFI_PCI_CAPABILITY_ID_HOTPLUG 0x06
#define EFI_PCI_CAPABILITY_ID_PCIX 0x07
#define EFI_PCI_CAPABILITY_ID_HT 0x08
#define EFI_PCI_CAPABILITY_ID_VENDOR 0x09
#define EFI_PCI_CAPABILITY_ID_DEBUG 0x0A
#define EFI_PCI_CAPABILITY_ID_PCIEXP 0x10
#define EFI_PCI_CAPABILITY_ID_MSIX 0x11

// Option ROM images.
#define PCI_EXPANSION_ROM_HEADER_SIGNATURE 0xaa55
#define PCI_DATA_STRUCTURE_SIGNATURE SIGNATURE_32 ('P', 'C', 'I', 'R')
#define PCI_CODE_TYPE_PCAT_IMAGE 0x00
#define PCI_CODE_TYPE_EFI_IMAGE 0x03
#define EFI_PCI_EXPANSION_ROM_HEADER_EFISIGNATURE 0x0EF1
#define EFI_PCI_EXPANSION_ROM_HEADER_COMPRESSED 0x0001
// Indicator bit of the last image of a ROM.
#define PCI_LAST_IMAGE_INDICATOR 0x80

// A ROM may hold several images, each starting with this header.
typedef struct {
  UINT16 Signature;
  UINT8 Reserved[0x16];
  // Counted from the start of this image, not of the whole ROM.
  UINT16 PcirOffset;
} PCI_EXPANSION_ROM_HEADER;
static_assert(sizeof(PCI_EXPANSION_ROM_HEADER) == 26, "expansion ROM header layout");
static_assert(OFFSET_OF(PCI_EXPANSION_ROM_HEADER, PcirOffset) == 0x18, "expansion ROM header layout");

// Overlays the generic header, keeping Signature and PcirOffset in the same places. Packing
// removes the two tail bytes that 4-byte alignment would add, which would make the size 28 instead
// of 26.
typedef struct QOR_PACKED {
  UINT16 Signature;
  // Counted in units of 512 bytes.
  UINT16 InitializationSize;
  UINT32 EfiSignature;
  UINT16 EfiSubsystem;
  UINT16 EfiMachineType;
  UINT16 CompressionType;
  UINT8 Reserved[8];
  // Distance from the start of this ROM image to its PE image, which may be compressed as
  // CompressionType says.
  UINT16 EfiImageHeaderOffset;
  UINT16 PcirOffset;
} EFI_PCI_EXPANSION_ROM_HEADER;
static_assert(sizeof(EFI_PCI_EXPANSION_ROM_HEADER) == 26, "EFI expansion ROM header layout");
static_assert(OFFSET_OF(EFI_PCI_EXPANSION_ROM_HEADER, PcirOffset) == 0x18, "EFI expansion ROM header layout");

typedef struct {
  UINT32 Signature;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Reserved0;
  UINT16 Length;
  UINT8 Revision;
  UINT8 ClassCode[3];
  // In units of 512 bytes, header included, so 0x40 means 32 KiB. The next image begins that far
  // after the start of this one.
  UINT16 ImageLength;
  UINT16 CodeRevision;
  UINT8 CodeType;
  UINT8 Indicator;
  UINT16 Reserved1;
} PCI_DATA_STRUCTURE;
static_assert(sizeof(PCI_DATA_STRUCTURE) == 24, "PCI data structure layout");

// The first 24 bytes keep the positions of PCI_DATA_STRUCTURE, and two formerly reserved fields
// gain a meaning. Check Length before reading the last two fields, since an older structure ends
// at byte 24.
typedef struct {
  UINT32 Signature;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 DeviceListOffset;
  UINT16 Length;
  UINT8 Revision;
  UINT8 ClassCode[3];
  UINT16 ImageLength;
  UINT16 CodeRevision;
  UINT8 CodeType;
  UINT8 Indicator;
  UINT16 MaxRuntimeImageLength;
  UINT16 ConfigUtilityCodeHeaderOffset;
  UINT16 DMTFCLPEntryPointOffset;
} PCI_3_0_DATA_STRUCTURE;
static_assert(sizeof(PCI_3_0_DATA_STRUCTURE) == 28, "PCI 3.0 data structure layout");
