// IPv4 protocol and its service binding (UEFI specification, "EFI IPv4 Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

// Declares the IPv4 driver interface in two parts. The service binding protocol creates and
// destroys child instances, and each child carries its own EFI_IP4_PROTOCOL. A child is set up
// with Configure before it sends or receives. Transmit and Receive are asynchronous: the caller
// queues a token, and the driver later fills in its Status and signals its Event. Poll gives the
// driver a chance to move packets sooner.
#define EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xc51711e7, 0xb4bf, 0x404a, { 0xbf, 0xb8, 0x0a, 0x04, 0x8e, 0xf1, 0xff, 0xe4 } }
#define EFI_IP4_PROTOCOL_GUID \
  { 0x41d94cd2, 0x35b6, 0x455a, { 0x82, 0x58, 0xd4, 0xe5, 0x13, 0x34, 0xaa, 0xdd } }

typedef struct _EFI_IP4_PROTOCOL EFI_IP4_PROTOCOL;
typedef EFI_SERVICE_BINDING_PROTOCOL EFI_IP4_SERVICE_BINDING_PROTOCOL;

typedef struct {
  EFI_HANDLE InstanceHandle;
  EFI_IPv4_ADDRESS Ip4Address;
  EFI_IPv4_ADDRESS SubnetMask;
} EFI_IP4_ADDRESS_PAIR;
static_assert(sizeof(EFI_IP4_ADDRESS_PAIR) == 16, "address pair layout");

typedef struct {
  EFI_HANDLE DriverHandle;
  UINT32 AddressCount;
  // AddressCount entries follow, though one is declared. The array starts at offset 16 after
  // padding, so three pairs take 16 + 3 * 16 = 64 bytes.
  EFI_IP4_ADDRESS_PAIR AddressPairs[1];
} EFI_IP4_VARIABLE_DATA;

typedef struct {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // When TRUE, StationAddress and SubnetMask are ignored and the default address is used.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;
  // Both timeouts are in microseconds. The assertion on this offset guards the padding ahead of
  // it: the fields add up to 26 bytes, while the structure has 28.
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
} EFI_IP4_CONFIG_DATA;
static_assert(sizeof(EFI_IP4_CONFIG_DATA) == 28, "IPv4 configuration layout");
static_assert(OFFSET_OF(EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20, "IPv4 configuration layout");

typedef struct {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
} EFI_IP4_ROUTE_TABLE;
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12, "route table entry layout");

typedef struct {
  UINT8 Type;
  UINT8 Code;
} EFI_IP4_ICMP_TYPE;

// The three tables are allocated by GetModeData and have to be freed by its caller. Their counts
// give the number of entries, not bytes.
typedef struct {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE *RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE *IcmpTypeList;
} EFI_IP4_MODE_DATA;

// The IPv4 header as it is on the wire (multi-byte fields in network byte order).
typedef struct QOR_PACKED {
  // Counts 32-bit words. The low nibble comes first, so a first byte of 0x45 means version 4 and 5
  // * 4 = 20 header bytes, that is, no options.
  UINT8 HeaderLength : 4;
  UINT8 Version : 4;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  // After conversion to host order, the top three bits are flags and the low 13 give the offset in
  // 8-byte units. 0x20B9 means more fragments follow and this one starts at 185 * 8 = 1480.
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
} EFI_IP4_HEADER;
static_assert(sizeof(EFI_IP4_HEADER) == 20, "IPv4 header layout");
static_assert(OFFSET_OF(EFI_IP4_HEADER, SourceAddress) == 12, "IPv4 header layout");

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IP4_FRAGMENT_DATA;
static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == 16, "fragment layout");

typedef struct {
  EFI_TIME TimeStamp;
  // The packet buffers belong to the driver. Signal this event once the data has been used, and do
  // not touch the buffers afterwards.
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER *Header;
  UINT32 OptionsLength;
  VOID *Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_RECEIVE_DATA;

typedef struct {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 Protocol;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
} EFI_IP4_OVERRIDE_DATA;
static_assert(sizeof(EFI_IP4_OVERRIDE_DATA) == 12, "override data layout");

typedef struct {
  EFI_IPv4_ADDRESS DestinationAddress;
  // Null keeps the configured values; otherwise these settings apply to this packet alone.
  EFI_IP4_OVERRIDE_DATA *OverrideData;
  UINT32 OptionsLength;
  VOID *OptionsBuffer;
  // Must equal the sum of the fragment lengths: fragments of 20 and 1460 bytes give 1480.
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_TRANSMIT_DATA;

typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP4_RECEIVE_DATA *RxData;
    EFI_IP4_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_IP4_COMPLETION_TOKEN;
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == 24, "IPv4 token layout");

typedef EFI_STATUS(EFIAPI *EFI_IP4_GET_MODE_DATA)(CONST EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// A null IpConfigData resets the instance, which also drops its pending tokens.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIGURE)(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_IP4_GROUPS)(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag,
                                           EFI_IPv4_ADDRESS *GroupAddress);
typedef EFI_STATUS(EFIAPI *EFI_IP4_ROUTES)(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                           EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
                                           EFI_IPv4_ADDRESS *GatewayAddress);
typedef EFI_STATUS(EFIAPI *EFI_IP4_TRANSMIT)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP4_RECEIVE)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
// A null Token cancels all pending transmit and receive tokens of this instance.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CANCEL)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP4_POLL)(EFI_IP4_PROTOCOL *This);

struct _EFI_IP4_PROTOCOL {
  EFI_IP4_GET_MODE_DATA GetModeData;
  EFI_IP4_CONFIGURE Configure;
  EFI_IP4_GROUPS Groups;
  EFI_IP4_ROUTES Routes;
  EFI_IP4_TRANSMIT Transmit;
  EFI_IP4_RECEIVE Receive;
  EFI_IP4_CANCEL Cancel;
  EFI_IP4_POLL Poll;
};
static_assert(sizeof(EFI_IP4_PROTOCOL) == 64, "IPv4 protocol layout");

inline EFI_GUID gEfiIp4ServiceBindingProtocolGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiIp4ProtocolGuid = EFI_IP4_PROTOCOL_GUID;
