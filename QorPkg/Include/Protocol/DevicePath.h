// Device path protocol and the standard device path nodes (UEFI specification, "Device Path
// Protocol"). A device path is a sequence of nodes, each starting with a 4-byte header, ended by
// the node of type 0x7F and subtype 0xFF. Nodes sit unaligned in memory; the records whose
// natural layout would add padding are packed so that their size is the node's length.
#pragma once

#include <Uefi/UefiBaseType.h>

// Gives the byte layout of each device path node, so that code can match a header's type and
// subtype to a record and overlay that record on the bytes. A walker reads the header, handles the
// node, and moves ahead by the header's length until it meets the end node. Compile-time checks
// pin the fixed part of the records, because paths are exchanged between separately built images
// and stored in boot variables. Where text or other data follows the fixed part, its size comes
// from the header's length. The union near the end saves casts while walking.
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576e91, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

// Type, subtype and a 16-bit little-endian length (at least 4) that includes this header.
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes rather than a UINT16, so the header has no alignment need. The value is Length[0] |
  // Length[1] << 8; bytes 0x2A, 0x00 mean 42. A walker must reject values below 4, since a length
  // of 0 would keep it on the same node forever.
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");

typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
// The subtype decides whether the walk stops: 0xFF ends the whole path, while 0x01 ends one
// instance and another follows directly behind it.
#define END_DEVICE_PATH_TYPE 0x7f
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_DEVICE_PATH_LENGTH (sizeof (EFI_DEVICE_PATH_PROTOCOL))

// #Type turns the type name into text that joins the literal after it, so a failed check names the
// record. The macro is undefined after the last node to keep it out of including files.
#define QOR_NODE_SIZE(Type, Size) static_assert(sizeof(Type) == (Size), #Type " node length")

// ---- Hardware nodes (type 1) ----

#define HW_PCI_DP 0x01
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Function comes before Device, the reverse of the usual device.function notation: device 0x1F,
  // function 2 is stored as 02 1F.
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;
QOR_NODE_SIZE(PCI_DEVICE_PATH, 6);

#define HW_PCCARD_DP 0x02
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
} PCCARD_DEVICE_PATH;
QOR_NODE_SIZE(PCCARD_DEVICE_PATH, 5);

#define HW_MEMMAP_DP 0x03
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
} MEMMAP_DEVICE_PATH;
QOR_NODE_SIZE(MEMMAP_DEVICE_PATH, 24);

// Vendor-defined node of the hardware, messaging or media type; vendor data may follow.
#define HW_VENDOR_DP 0x04
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The GUID defines the meaning of the vendor data, which is Length - 20 bytes long. Compare the
  // GUID before interpreting anything behind it.
  EFI_GUID Guid;
} VENDOR_DEVICE_PATH;
QOR_NODE_SIZE(VENDOR_DEVICE_PATH, 20);

#define HW_CONTROLLER_DP 0x05
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
} CONTROLLER_DEVICE_PATH;
QOR_NODE_SIZE(CONTROLLER_DEVICE_PATH, 8);

#define HW_BMC_DP 0x06
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // Kept as bytes because the 64-bit address starts at the odd offset 5; copy it out to use it as
  // a number.
  UINT8 BaseAddress[8];
} BMC_DEVICE_PATH;
QOR_NODE_SIZE(BMC_DEVICE_PATH, 13);

#define BMC_INTERFACE_TYPE_UNKNOWN 0x00
#define BMC_INTERFACE_TYPE_KCS 0x01
#define BMC_INTERFACE_TYPE_SMIC 0x02
#define BMC_INTERFACE_TYPE_BT 0x03

// ---- ACPI nodes (type 2) ----

#define ACPI_DP 0x01
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Holds a compressed identifier as built by EISA_PNP_ID below; UID tells apart devices that
  // share the same HID.
  UINT32 HID;
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;
QOR_NODE_SIZE(ACPI_HID_DEVICE_PATH, 12);

// Followed by the NUL-terminated ASCII HID, UID and CID strings.
#define ACPI_EXTENDED_DP 0x02
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  // sizeof covers only these 16 bytes. The strings start at offset 16, and each one is present
  // even when empty, so a complete node is at least 19 bytes long.
  UINT32 CID;
} ACPI_EXTENDED_HID_DEVICE_PATH;
QOR_NODE_SIZE(ACPI_EXTENDED_HID_DEVICE_PATH, 16);

// One or more 32-bit _ADR values.
#define ACPI_ADR_DP 0x03
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // This is the first value only. The count is (Length - 4) / 4, so a length of 12 carries two
  // values.
  UINT32 ADR;
} ACPI_ADR_DEVICE_PATH;
QOR_NODE_SIZE(ACPI_ADR_DEVICE_PATH, 8);

#define ACPI_NVDIMM_DP 0x04
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NFITDeviceHandle;
} ACPI_NVDIMM_DEVICE_PATH;
QOR_NODE_SIZE(ACPI_NVDIMM_DEVICE_PATH, 8);

// Compressed EISA identifiers: "PNP" in the low 16 bits, the product number in the high 16.
#define PNP_EISA_ID_CONST 0x41d0
// _Name is not masked, so it must fit in 16 bits or it would corrupt the product number.
// EISA_PNP_ID(0x0A03) gives 0x0A0341D0, and EISA_ID_TO_NUM turns that back into 0x0A03.
#define EISA_ID(_Name, _Num) ((UINT32)((_Name) | (_Num) << 16))
#define EISA_PNP_ID(_PNPId) (EISA_ID (PNP_EISA_ID_CONST, (_PNPId)))
#define EFI_PNP_ID(_PNPId) (EISA_ID (PNP_EISA_ID_CONST, (_PNPId)))
// Compare (id & PNP_EISA_ID_MASK) with PNP_EISA_ID_CONST before taking the number, because another
// vendor may use the same product number.
#define PNP_EISA_ID_MASK 0xffff
#define EISA_ID_TO_NUM(_Id) ((_Id) >> 16)

// Each argument is masked to its field width, so excess bits are dropped instead of spilling into
// a neighbour: a _Port of 0x12 becomes 2. With scheme 1, BIOS detection 1, type VGA (1) and zeros
// elsewhere, the result is 0x80000000 | 0x10000 | 0x100 = 0x80010100.
#define ACPI_DISPLAY_ADR(_DeviceIdScheme, _HeadId, _NonVgaOutput, _BiosCanDetect, _VendorInfo, _Type, _Port, \
                         _Index)                                                                          \
  ((UINT32)((((_DeviceIdScheme) & 0x1) << 31) | (((_HeadId) & 0x7) << 18) | (((_NonVgaOutput) & 0x1) << 17) | \
            (((_BiosCanDetect) & 0x1) << 16) | (((_VendorInfo) & 0xf) << 12) | (((_Type) & 0xf) << 8) |       \
            (((_Port) & 0xf) << 4) | ((_Index) & 0xf)))
// Values for the _Type argument above, which lands in bits 8 to 11.
#define ACPI_ADR_DISPLAY_TYPE_OTHER 0
#define ACPI_ADR_DISPLAY_TYPE_VGA 1
#define ACPI_ADR_DISPLAY_TYPE_TV 2
#define ACPI_ADR_DISPLAY_TYPE_EXTERNAL_DIGITAL 3
#define ACPI_ADR_DISPLAY_TYPE_INTERNAL_DIGITAL 4

// ---- Messaging nodes (type 3) ----

#define MSG_ATAPI_DP 0x01
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0 selects the primary channel and 1 the secondary; in the next field 0 is the master and 1 the
  // slave.
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
} ATAPI_DEVICE_PATH;
QOR_NODE_SIZE(ATAPI_DEVICE_PATH, 8);

#define MSG_SCSI_DP 0x02
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
} SCSI_DEVICE_PATH;
QOR_NODE_SIZE(SCSI_DEVICE_PATH, 8);

#define MSG_FIBRECHANNEL_DP 0x03
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Fills offsets 4 to 7, which puts WWN at offset 8.
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
} FIBRECHANNEL_DEVICE_PATH;
QOR_NODE_SIZE(FIBRECHANNEL_DEVICE_PATH, 24);

// WWN and LUN in network byte order.
#define MSG_FIBRECHANNELEX_DP 0x15
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // A byte array keeps the bytes in transmission order. Reading it as a little-endian UINT64, the
  // way FIBRECHANNEL_DEVICE_PATH stores its WWN, would reverse the name.
  UINT8 WWN[8];
  UINT8 Lun[8];
} FIBRECHANNELEX_DEVICE_PATH;
QOR_NODE_SIZE(FIBRECHANNELEX_DEVICE_PATH, 24);

#define MSG_1394_DP 0x04
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
} F1394_DEVICE_PATH;
QOR_NODE_SIZE(F1394_DEVICE_PATH, 16);

#define MSG_USB_DP 0x05
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Names the port on the parent hub, so a device behind hubs is described by several of these
  // nodes in a row, one for each hop.
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
} USB_DEVICE_PATH;
QOR_NODE_SIZE(USB_DEVICE_PATH, 6);

#define MSG_I2O_DP 0x06
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
} I2O_DEVICE_PATH;
QOR_NODE_SIZE(I2O_DEVICE_PATH, 8);

#define MSG_INFINIBAND_DP 0x09
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
} INFINIBAND_DEVICE_PATH;
QOR_NODE_SIZE(INFINIBAND_DEVICE_PATH, 48);

// These are single bits that combine by OR in ResourceFlags; console and storage together are 0x04
// | 0x08 = 0x0C.
#define INFINIBAND_RESOURCE_FLAG_IOC_SERVICE 0x01
#define INFINIBAND_RESOURCE_FLAG_EXTENDED_BOOT_ENVIRONMENT 0x02
#define INFINIBAND_RESOURCE_FLAG_CONSOLE_PROTOCOL 0x04
#define INFINIBAND_RESOURCE_FLAG_STORAGE_PROTOCOL 0x08
#define INFINIBAND_RESOURCE_FLAG_NETWORK_PROTOCOL 0x10

// Uses VENDOR_DEVICE_PATH with one of the GUIDs below. All of them share this subtype, so only the
// GUID tells a terminal type from a flow control or SAS node.
#define MSG_VENDOR_DP 0x0a

// Terminal types of a messaging vendor node on a serial console.
#define DEVICE_PATH_MESSAGING_PC_ANSI \
  { 0xe0c14753, 0xf9be, 0x11d2, { 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }
#define DEVICE_PATH_MESSAGING_VT_100 \
  { 0xdfa66065, 0xb419, 0x11d3, { 0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }
#define DEVICE_PATH_MESSAGING_VT_100_PLUS \
  { 0x7baec70b, 0x57e0, 0x4c76, { 0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43 } }
#define DEVICE_PATH_MESSAGING_VT_UTF8 \
  { 0xad15a0d6, 0x8bec, 0x4acf, { 0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88 } }
#define DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL \
  { 0x37499a9d, 0x542f, 0x4c89, { 0xa0, 0x26, 0x35, 0xda, 0x14, 0x20, 0x94, 0xe4 } }
#define DEVICE_PATH_MESSAGING_SAS \
  { 0xd487ddb4, 0x008b, 0x11d9, { 0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d } }
// Serves both as the protocol's identifier and as the GUID of the vendor node that marks a debug
// port.
#define EFI_DEBUGPORT_PROTOCOL_GUID \
  { 0xeba4e8d2, 0x3858, 0x41ec, { 0xa2, 0x81, 0x26, 0x47, 0xba, 0x96, 0x60, 0xd0 } }

#define EFI_PC_ANSI_GUID DEVICE_PATH_MESSAGING_PC_ANSI
#define EFI_VT_100_GUID DEVICE_PATH_MESSAGING_VT_100
#define EFI_VT_100_PLUS_GUID DEVICE_PATH_MESSAGING_VT_100_PLUS
#define EFI_VT_UTF8_GUID DEVICE_PATH_MESSAGING_VT_UTF8
#define EFI_UART_DEVICE_PATH_GUID DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL
#define EFI_SAS_DEVICE_PATH_GUID DEVICE_PATH_MESSAGING_SAS

// Variables are needed besides the macros because GUID parameters are passed by address. Being
// inline, each has a single definition however many source files include the header.
inline EFI_GUID gEfiPcAnsiGuid = DEVICE_PATH_MESSAGING_PC_ANSI;
inline EFI_GUID gEfiVT100Guid = DEVICE_PATH_MESSAGING_VT_100;
inline EFI_GUID gEfiVT100PlusGuid = DEVICE_PATH_MESSAGING_VT_100_PLUS;
inline EFI_GUID gEfiVTUTF8Guid = DEVICE_PATH_MESSAGING_VT_UTF8;
inline EFI_GUID gEfiUartDevicePathGuid = DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL;
inline EFI_GUID gEfiSasDevicePathGuid = DEVICE_PATH_MESSAGING_SAS;
inline EFI_GUID gEfiDebugPortProtocolGuid = EFI_DEBUGPORT_PROTOCOL_GUID;

#define UART_FLOW_CONTROL_HARDWARE 0x00000001
#define UART_FLOW_CONTROL_XON_XOFF 0x00000010

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Must equal DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL before FlowControlMap is read; type and
  // subtype alone only say that this is a vendor node.
  EFI_GUID Guid;
  UINT32 FlowControlMap;
} UART_FLOW_CONTROL_DEVICE_PATH;
QOR_NODE_SIZE(UART_FLOW_CONTROL_DEVICE_PATH, 24);

// The fields end at offset 44. Natural 8-byte alignment would round the size up to 48 and no
// longer match the node's length.
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
} SAS_DEVICE_PATH;
QOR_NODE_SIZE(SAS_DEVICE_PATH, 44);

#define MSG_MAC_ADDR_DP 0x0b
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The field takes 32 bytes whatever the network type, which puts IfType at offset 36. An
  // Ethernet address uses just the first 6 bytes.
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;
} MAC_ADDR_DEVICE_PATH;
QOR_NODE_SIZE(MAC_ADDR_DEVICE_PATH, 37);

#define MSG_IPv4_DP 0x0c
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  // Starts at the odd offset 19, right behind the one-byte StaticIpAddress. Check that Length
  // reaches 27 before reading this field and SubnetMask.
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
} IPv4_DEVICE_PATH;
QOR_NODE_SIZE(IPv4_DEVICE_PATH, 27);
static_assert(OFFSET_OF(IPv4_DEVICE_PATH, GatewayIpAddress) == 19, "IPv4 node layout");

#define MSG_IPv6_DP 0x0d
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  // Prefix length in bits, from 0 to 128; it takes the place of the IPv4 node's SubnetMask.
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
} IPv6_DEVICE_PATH;
QOR_NODE_SIZE(IPv6_DEVICE_PATH, 60);

#define MSG_UART_DP 0x0e
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Zero in BaudRate, DataBits, Parity or StopBits asks for the device's default. A line at 115200
  // 8N1 is stored as 115200, 8, 1, 1, since Parity value 1 means no parity.
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
} UART_DEVICE_PATH;
QOR_NODE_SIZE(UART_DEVICE_PATH, 19);

#define MSG_USB_CLASS_DP 0x0f
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Matches a device by its properties rather than its port. 0xFFFF in VendorId or ProductId
  // matches any value, as does 0xFF in the three class fields.
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
} USB_CLASS_DEVICE_PATH;
QOR_NODE_SIZE(USB_CLASS_DEVICE_PATH, 11);

// Followed by the serial number as UCS-2 text, without NUL.
#define MSG_USB_WWID_DP 0x10
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  // The serial number starts at offset 10 and has (Length - 10) / 2 characters, so a length of 34
  // means 12. With no terminator, string functions would run into the next node.
  UINT16 ProductId;
} USB_WWID_DEVICE_PATH;
QOR_NODE_SIZE(USB_WWID_DEVICE_PATH, 10);

#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
} DEVICE_LOGICAL_UNIT_DEVICE_PATH;
QOR_NODE_SIZE(DEVICE_LOGICAL_UNIT_DEVICE_PATH, 5);

#define MSG_SATA_DP 0x12
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
} SATA_DEVICE_PATH;
QOR_NODE_SIZE(SATA_DEVICE_PATH, 10);

// Tested against PortMultiplierPortNumber: the bit marks a drive attached straight to the HBA
// port, and 0xFFFF has it set too.
#define SATA_HBA_DIRECT_CONNECT_FLAG 0x8000

// Followed by the iSCSI target name as ASCII text, without NUL.
#define MSG_ISCSI_DP 0x13
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  // The target name begins right behind this field and is Length - 18 bytes long. Without packing,
  // sizeof would be 24 and the name would be looked for 6 bytes too late.
  UINT16 TargetPortalGroupTag;
} ISCSI_DEVICE_PATH;
QOR_NODE_SIZE(ISCSI_DEVICE_PATH, 18);

// Four of these names are 0 and stand for a cleared bit, so they can't be tested with &; test the
// nonzero counterpart instead. CRC32C for header and data without authentication is 0x0002 |
// 0x0008 | 0x1000 = 0x100A.
#define ISCSI_LOGIN_OPTION_NO_HEADER_DIGEST 0x0000
#define ISCSI_LOGIN_OPTION_HEADER_DIGEST_USING_CRC32C 0x0002
#define ISCSI_LOGIN_OPTION_NO_DATA_DIGEST 0x0000
#define ISCSI_LOGIN_OPTION_DATA_DIGEST_USING_CRC32C 0x0008
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_CHAP 0x0000
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_NON 0x1000
#define ISCSI_LOGIN_OPTION_CHAP_BI 0x0000
#define ISCSI_LOGIN_OPTION_CHAP_UNI 0x2000

#define MSG_VLAN_DP 0x14
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
} VLAN_DEVICE_PATH;
QOR_NODE_SIZE(VLAN_DEVICE_PATH, 6);

#define MSG_SASEX_DP 0x16
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Unlike SAS_DEVICE_PATH, this node has its own subtype and needs no GUID, and it keeps address
  // and LUN as byte arrays.
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
} SASEX_DEVICE_PATH;
QOR_NODE_SIZE(SASEX_DEVICE_PATH, 24);

#define MSG_NVME_NAMESPACE_DP 0x17
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  // Only 8 bytes wide: it carries the namespace's EUI-64, not a 128-bit UUID.
  UINT64 NamespaceUuid;
} NVME_NAMESPACE_DEVICE_PATH;
QOR_NODE_SIZE(NVME_NAMESPACE_DEVICE_PATH, 16);

// Followed by the URI as ASCII text, without NUL.
#define MSG_URI_DP 0x18
typedef struct {
  // The URI has Length - 4 bytes. A length of exactly 4 is valid and means an empty URI.
  EFI_DEVICE_PATH_PROTOCOL Header;
  // CHAR8 Uri[];
} URI_DEVICE_PATH;
QOR_NODE_SIZE(URI_DEVICE_PATH, 4);

#define MSG_UFS_DP 0x19
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
} UFS_DEVICE_PATH;
QOR_NODE_SIZE(UFS_DEVICE_PATH, 6);

#define MSG_SD_DP 0x1A
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
} SD_DEVICE_PATH;
QOR_NODE_SIZE(SD_DEVICE_PATH, 5);

typedef struct {
  UINT8 Address[6];
} BLUETOOTH_ADDRESS;

typedef struct {
  UINT8 Address[6];
  // Tells a public address from a random one; the same six bytes with another type denote a
  // different device.
  UINT8 Type;
} BLUETOOTH_LE_ADDRESS;

#define MSG_BLUETOOTH_DP 0x1b
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_ADDRESS BD_ADDR;
} BLUETOOTH_DEVICE_PATH;
QOR_NODE_SIZE(BLUETOOTH_DEVICE_PATH, 10);

#define MSG_WIFI_DP 0x1C
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // There is no separate length field, and a name of the full 32 bytes leaves no room for a NUL,
  // so bound any copy at 32.
  UINT8 SSId[32];
} WIFI_DEVICE_PATH;
QOR_NODE_SIZE(WIFI_DEVICE_PATH, 36);

#define MSG_EMMC_DP 0x1D
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
} EMMC_DEVICE_PATH;
QOR_NODE_SIZE(EMMC_DEVICE_PATH, 5);

#define MSG_BLUETOOTH_LE_DP 0x1E
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_LE_ADDRESS Address;
} BLUETOOTH_LE_DEVICE_PATH;
QOR_NODE_SIZE(BLUETOOTH_LE_DEVICE_PATH, 11);

// Followed by one or more EFI_IP_ADDRESS of DNS servers.
#define MSG_DNS_DP 0x1F
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Applies to the whole list that follows. Each entry takes 16 bytes even for IPv4, so the count
  // is (Length - 5) / 16; a length of 37 means two servers.
  UINT8 IsIPv6;
} DNS_DEVICE_PATH;
QOR_NODE_SIZE(DNS_DEVICE_PATH, 5);

#define MSG_NVDIMM_NAMESPACE_DP 0x20
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Uuid;
} NVDIMM_NAMESPACE_DEVICE_PATH;
QOR_NODE_SIZE(NVDIMM_NAMESPACE_DEVICE_PATH, 20);

#define MSG_REST_SERVICE_DP 0x21
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 RESTService;
  UINT8 AccessMode;
} REST_SERVICE_DEVICE_PATH;
QOR_NODE_SIZE(REST_SERVICE_DEVICE_PATH, 6);

#define MSG_REST_SERVICE_TYPE_REDFISH 0x01
#define MSG_REST_SERVICE_TYPE_ODATA 0x02
#define MSG_REST_SERVICE_TYPE_VENDOR 0xFF
#define MSG_REST_ACCESS_MODE_IN_BAND 0x01
#define MSG_REST_ACCESS_MODE_OUT_OF_BAND 0x02

// Followed by the subsystem NQN as NUL-terminated ASCII text.
#define MSG_NVME_OF_NAMESPACE_DP 0x22
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Says which kind of identifier the next 16 bytes hold; the subsystem's name then starts at
  // offset 21.
  UINT8 NamespaceIdType;
  UINT8 NamespaceId[16];
} NVME_OF_NAMESPACE_DEVICE_PATH;
QOR_NODE_SIZE(NVME_OF_NAMESPACE_DEVICE_PATH, 21);

// ---- Media nodes (type 4) ----

#define MEDIA_HARDDRIVE_DP 0x01
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  // Start and size are counted in logical blocks, not bytes; multiply by the disk's block size to
  // get byte positions.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // SignatureType decides how much of this is used: a GUID fills all 16 bytes, while an MBR
  // signature takes the first 4.
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
} HARDDRIVE_DEVICE_PATH;
QOR_NODE_SIZE(HARDDRIVE_DEVICE_PATH, 42);
static_assert(OFFSET_OF(HARDDRIVE_DEVICE_PATH, Signature) == 24, "hard drive node layout");

#define MBR_TYPE_PCAT 0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE 0x00
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

#define MEDIA_CDROM_DP 0x02
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Number of the entry in the El Torito boot catalog, with 0 for the initial entry.
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
} CDROM_DEVICE_PATH;
QOR_NODE_SIZE(CDROM_DEVICE_PATH, 24);

// Uses VENDOR_DEVICE_PATH, like HW_VENDOR_DP and MSG_VENDOR_DP.
#define MEDIA_VENDOR_DP 0x03

// The file name (NUL-terminated UCS-2) follows the header; the node's length counts it.
#define MEDIA_FILEPATH_DP 0x04
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
} FILEPATH_DEVICE_PATH;
// Base size for computing a node's length. sizeof would give 6, as it already counts one CHAR16. A
// two-character name needs 4 + (2 + 1) * 2 = 10 bytes.
#define SIZE_OF_FILEPATH_DEVICE_PATH OFFSET_OF (FILEPATH_DEVICE_PATH, PathName)
static_assert(SIZE_OF_FILEPATH_DEVICE_PATH == 4, "file path node header");

#define MEDIA_PROTOCOL_DP 0x05
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
} MEDIA_PROTOCOL_DEVICE_PATH;
QOR_NODE_SIZE(MEDIA_PROTOCOL_DEVICE_PATH, 20);

#define MEDIA_PIWG_FW_FILE_DP 0x06
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Names a file inside a firmware volume, so it normally follows a node that identifies the
  // volume, such as MEDIA_FW_VOL_DEVICE_PATH.
  EFI_GUID FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;
QOR_NODE_SIZE(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, 20);

#define MEDIA_PIWG_FW_VOL_DP 0x07
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
} MEDIA_FW_VOL_DEVICE_PATH;
QOR_NODE_SIZE(MEDIA_FW_VOL_DEVICE_PATH, 20);

#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
} MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH;
QOR_NODE_SIZE(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, 24);

// Start and end address are 64-bit values kept as two 32-bit halves, low half first.
#define MEDIA_RAM_DISK_DP 0x09
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // At offset 4 a 64-bit field would be misaligned, which the halves avoid. Rebuild the address as
  // (UINT64)[1] << 32 | [0]: the halves 0x1000 and 0x1 give 0x100001000.
  UINT32 StartingAddr[2];
  UINT32 EndingAddr[2];
  EFI_GUID TypeGuid;
  UINT16 Instance;
} MEDIA_RAM_DISK_DEVICE_PATH;
QOR_NODE_SIZE(MEDIA_RAM_DISK_DEVICE_PATH, 38);

// Types of a RAM disk node.
#define EFI_VIRTUAL_DISK_GUID \
  { 0x77ab535a, 0x45fc, 0x624b, { 0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e } }
#define EFI_VIRTUAL_CD_GUID \
  { 0x3d5abd30, 0x4175, 0x87ce, { 0x6d, 0x64, 0xd2, 0xad, 0xe5, 0x23, 0xc4, 0xbb } }
#define EFI_PERSISTENT_VIRTUAL_DISK_GUID \
  { 0x5cea02c9, 0x4d07, 0x69d3, { 0x26, 0x9f, 0x44, 0x96, 0xfb, 0xe0, 0x96, 0xf9 } }
#define EFI_PERSISTENT_VIRTUAL_CD_GUID \
  { 0x08018188, 0x42cd, 0xbb48, { 0x10, 0x0f, 0x53, 0x87, 0xd5, 0x3d, 0xed, 0x3d } }

inline EFI_GUID gEfiVirtualDiskGuid = EFI_VIRTUAL_DISK_GUID;
inline EFI_GUID gEfiVirtualCdGuid = EFI_VIRTUAL_CD_GUID;
inline EFI_GUID gEfiPersistentVirtualDiskGuid = EFI_PERSISTENT_VIRTUAL_DISK_GUID;
inline EFI_GUID gEfiPersistentVirtualCdGuid = EFI_PERSISTENT_VIRTUAL_CD_GUID;

// ---- BIOS boot specification node (type 5) ----

#define BBS_BBS_DP 0x01
typedef struct QOR_PACKED {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
  // Holds the first character of a NUL-terminated description, so sizeof already counts the NUL:
  // an empty text gives length 9, and "USB" gives 8 + 3 + 1 = 12.
  CHAR8 String[1];
} BBS_BBS_DEVICE_PATH;
QOR_NODE_SIZE(BBS_BBS_DEVICE_PATH, 9);

// Values for DeviceType in the node above.
#define BBS_TYPE_FLOPPY 0x01
#define BBS_TYPE_HARDDRIVE 0x02
#define BBS_TYPE_CDROM 0x03
#define BBS_TYPE_PCMCIA 0x04
#define BBS_TYPE_USB 0x05
#define BBS_TYPE_EMBEDDED_NETWORK 0x06
#define BBS_TYPE_BEV 0x80
#define BBS_TYPE_UNKNOWN 0xFF

#undef QOR_NODE_SIZE

// One pointer, seen as any node type.
typedef union {
  // Read Type, SubType and Length through this member first; the other members are meaningful only
  // once those have identified the node. The NVDIMM, REST service and NVMe-oF records have no
  // member here and are reached by casting this pointer.
  EFI_DEVICE_PATH_PROTOCOL *DevPath;
  PCI_DEVICE_PATH *Pci;
  PCCARD_DEVICE_PATH *PcCard;
  MEMMAP_DEVICE_PATH *MemMap;
  VENDOR_DEVICE_PATH *Vendor;
  CONTROLLER_DEVICE_PATH *Controller;
  BMC_DEVICE_PATH *Bmc;
  ACPI_HID_DEVICE_PATH *Acpi;
  ACPI_EXTENDED_HID_DEVICE_PATH *ExtendedAcpi;
  ACPI_ADR_DEVICE_PATH *AcpiAdr;
  ATAPI_DEVICE_PATH *Atapi;
  SCSI_DEVICE_PATH *Scsi;
  FIBRECHANNEL_DEVICE_PATH *FibreChannel;
  FIBRECHANNELEX_DEVICE_PATH *FibreChannelEx;
  F1394_DEVICE_PATH *F1394;
  USB_DEVICE_PATH *Usb;
  SATA_DEVICE_PATH *Sata;
  USB_CLASS_DEVICE_PATH *UsbClass;
  USB_WWID_DEVICE_PATH *UsbWwid;
  DEVICE_LOGICAL_UNIT_DEVICE_PATH *LogicUnit;
  I2O_DEVICE_PATH *I2O;
  MAC_ADDR_DEVICE_PATH *MacAddr;
  IPv4_DEVICE_PATH *Ipv4;
  IPv6_DEVICE_PATH *Ipv6;
  INFINIBAND_DEVICE_PATH *InfiniBand;
  UART_DEVICE_PATH *Uart;
  UART_FLOW_CONTROL_DEVICE_PATH *UartFlowControl;
  SAS_DEVICE_PATH *Sas;
  SASEX_DEVICE_PATH *SasEx;
  ISCSI_DEVICE_PATH *Iscsi;
  VLAN_DEVICE_PATH *Vlan;
  NVME_NAMESPACE_DEVICE_PATH *NvmeNamespace;
  URI_DEVICE_PATH *Uri;
  UFS_DEVICE_PATH *Ufs;
  SD_DEVICE_PATH *Sd;
  EMMC_DEVICE_PATH *Emmc;
  BLUETOOTH_DEVICE_PATH *Bluetooth;
  BLUETOOTH_LE_DEVICE_PATH *BluetoothLE;
  WIFI_DEVICE_PATH *WiFi;
  DNS_DEVICE_PATH *Dns;
  HARDDRIVE_DEVICE_PATH *HardDrive;
  CDROM_DEVICE_PATH *CD;
  FILEPATH_DEVICE_PATH *FilePath;
  MEDIA_PROTOCOL_DEVICE_PATH *MediaProtocol;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *FirmwareFile;
  MEDIA_FW_VOL_DEVICE_PATH *FirmwareVolume;
  MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *Offset;
  MEDIA_RAM_DISK_DEVICE_PATH *RamDisk;
  BBS_BBS_DEVICE_PATH *Bbs;
  // Adding the node's Length to this byte pointer moves every member to the next node. Arithmetic
  // on a typed member would advance by whole records instead.
  UINT8 *Raw;
} EFI_DEV_PATH_PTR;

inline EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
