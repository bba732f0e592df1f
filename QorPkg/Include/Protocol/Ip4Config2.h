// IPv4 configuration 2 protocol (UEFI specification, "EFI IPv4 Configuration II Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/Ip4.h>

// Lets a caller read and change the IPv4 settings of one network interface through a single pair
// of calls. The data type passed to SetData or GetData decides how the untyped Data buffer is
// read, as one of the records or enums declared here or as an array of addresses. Changes that
// finish later are followed by registering an event for the same data type.
#define EFI_IP4_CONFIG2_PROTOCOL_GUID \
  { 0x5b446ed1, 0xe30b, 0x4faa, { 0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80 } }

typedef struct _EFI_IP4_CONFIG2_PROTOCOL EFI_IP4_CONFIG2_PROTOCOL;

// Each value fixes what Data holds: InterfaceInfo the record below, Policy one policy enum,
// ManualAddress an array of address and mask pairs, Gateway and DnsServer arrays of IPv4
// addresses. InterfaceInfo can only be read.
typedef enum {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
} EFI_IP4_CONFIG2_DATA_TYPE;

#define EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE 32

// Returned with the route table appended after the record; RouteTable points there.
typedef struct {
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  // Tells how many leading bytes of HwAddress count, since that field is a fixed 32-byte array;
  // Ethernet uses 6.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
} EFI_IP4_CONFIG2_INTERFACE_INFO;
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128, "interface information layout");
static_assert(OFFSET_OF(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104, "interface information layout");

// Under the DHCP policy the addresses come from the server, so manual addresses, gateways and DNS
// servers can be set only under the static policy.
typedef enum {
  Ip4Config2PolicyStatic,
  Ip4Config2PolicyDhcp,
  Ip4Config2PolicyMax
} EFI_IP4_CONFIG2_POLICY;

// Passed as a packed array, so the entry count is DataSize / 8; 24 bytes carry three addresses.
typedef struct {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
} EFI_IP4_CONFIG2_MANUAL_ADDRESS;
static_assert(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8, "manual address layout");

typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                                                     VOID *Data);
// DataSize is the buffer's capacity on entry and the size of the data on return; a short buffer
// gives EFI_BUFFER_TOO_SMALL with the size needed.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize,
                                                     VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                            EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_UNREGISTER_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                              EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                              EFI_EVENT Event);

struct _EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY UnregisterDataNotify;
};
static_assert(sizeof(EFI_IP4_CONFIG2_PROTOCOL) == 32, "IPv4 configuration 2 layout");

inline EFI_GUID gEfiIp4Config2ProtocolGuid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
