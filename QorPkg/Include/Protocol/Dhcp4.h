// DHCPv4 protocol and its service binding (UEFI specification, "EFI DHCPv4 Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/ServiceBinding.h>

// Declares the binary interface through which a caller drives a DHCPv4 client and exchanges DHCP
// packets. The service binding creates child instances, and a caller works through the
// EFI_DHCP4_PROTOCOL function table of its own child. Configuration goes in first, then Start runs
// the address negotiation, reporting its progress through the optional callback as state and event
// pairs, and GetModeData returns the resulting lease. Build, Parse and TransmitReceive handle
// packets as such, and they share the packed packet types with the callback. The packed types
// mirror wire bytes, while the types after the pack(pop) use natural alignment.
#define EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x9d9a39d8, 0xbd42, 0x4a73, { 0xa4, 0xd5, 0x8e, 0xe9, 0x4b, 0xe1, 0x13, 0x80 } }
#define EFI_DHCP4_PROTOCOL_GUID \
  { 0x8a219718, 0x4ef5, 0x4761, { 0x91, 0xc8, 0xc0, 0xf0, 0x4b, 0xda, 0x9e, 0x56 } }

typedef struct _EFI_DHCP4_PROTOCOL EFI_DHCP4_PROTOCOL;

#pragma pack(push, 1)

// Data is a variable tail, so an option takes 2 + Length bytes: with Length 4 it takes 6, although
// sizeof gives 3. The pad (0) and end (255) options of DHCP are a lone OpCode byte, so a walker
// must test for them before it reads Length.
typedef struct {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
} EFI_DHCP4_PACKET_OPTION;

// The fixed fields of a DHCP message as it is on the wire.
typedef struct {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  // Multi-byte header fields hold network byte order, so swap them before doing arithmetic or
  // comparing them with host values.
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  // HwAddrLen tells how many of these 16 bytes count; an Ethernet address fills the first 6.
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
} EFI_DHCP4_HEADER;
static_assert(sizeof(EFI_DHCP4_HEADER) == 236, "DHCP header layout");

// Size: the buffer's size; Length: the bytes of Dhcp4 in use.
typedef struct {
  UINT32 Size;
  UINT32 Length;
  struct {
    EFI_DHCP4_HEADER Header;
    // The DHCP magic cookie, also in network byte order. It is not part of the 236-byte header but
    // does count towards Length.
    UINT32 Magik;
    // Start of the option area, which runs to the end of Length. With 10 option bytes Length is
    // 236 + 4 + 10 = 250, and the buffer needs 8 more for Size and Length themselves.
    UINT8 Option[1];
  } Dhcp4;
} EFI_DHCP4_PACKET;
static_assert(OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4.Option) == 8 + 236 + 4, "DHCP packet layout");

#pragma pack(pop)

typedef enum {
  Dhcp4Stopped = 0x0,
  Dhcp4Init = 0x1,
  Dhcp4Selecting = 0x2,
  Dhcp4Requesting = 0x3,
  Dhcp4Bound = 0x4,
  Dhcp4Renewing = 0x5,
  Dhcp4Rebinding = 0x6,
  Dhcp4InitReboot = 0x7,
  Dhcp4Rebooting = 0x8
} EFI_DHCP4_STATE;

typedef enum {
  Dhcp4SendDiscover = 0x01,
  Dhcp4RcvdOffer = 0x02,
  Dhcp4SelectOffer = 0x03,
  Dhcp4SendRequest = 0x04,
  Dhcp4RcvdAck = 0x05,
  Dhcp4RcvdNak = 0x06,
  Dhcp4SendDecline = 0x07,
  Dhcp4BoundCompleted = 0x08,
  Dhcp4EnterRenewing = 0x09,
  Dhcp4EnterRebinding = 0x0a,
  Dhcp4AddressLost = 0x0b,
  Dhcp4Fail = 0x0c
} EFI_DHCP4_EVENT;

// Packet is the message that belongs to the event, where there is one. NewPacket is a pointer to a
// pointer, so that the callback can hand back a packet of its own in place of the one given.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CALLBACK)(EFI_DHCP4_PROTOCOL *This, VOID *Context,
                                               EFI_DHCP4_STATE CurrentState, EFI_DHCP4_EVENT Dhcp4Event,
                                               EFI_DHCP4_PACKET *Packet, EFI_DHCP4_PACKET **NewPacket);

typedef struct {
  UINT32 DiscoverTryCount;
  // An array of DiscoverTryCount timeouts in seconds, one for each try. RequestTimeout pairs with
  // RequestTryCount in the same way.
  UINT32 *DiscoverTimeout;
  UINT32 RequestTryCount;
  UINT32 *RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  // An array of OptionCount pointers rather than of options, because options differ in length and
  // cannot be indexed in place.
  EFI_DHCP4_PACKET_OPTION **OptionList;
} EFI_DHCP4_CONFIG_DATA;

typedef struct {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;
  EFI_DHCP4_PACKET *ReplyPacket;
} EFI_DHCP4_MODE_DATA;

typedef struct {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
} EFI_DHCP4_LISTEN_POINT;

typedef struct {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  // Packets end in a variable option area, so ResponseList[1] does not address the second
  // response. ResponseCount is the number of packets, not of bytes.
  EFI_DHCP4_PACKET *ResponseList;
} EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN;

typedef EFI_STATUS(EFIAPI *EFI_DHCP4_GET_MODE_DATA)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CONFIGURE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
// With a NULL CompletionEvent the call blocks until the negotiation ends; otherwise it returns
// early and the event is signalled later. RenewRebind follows the same rule.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_START)(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RENEW_REBIND)(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest,
                                                   EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RELEASE)(EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_STOP)(EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_BUILD)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket,
                                            UINT32 DeleteCount, UINT8 *DeleteList, UINT32 AppendCount,
                                            EFI_DHCP4_PACKET_OPTION *AppendList[], EFI_DHCP4_PACKET **NewPacket);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_TRANSMIT_RECEIVE)(EFI_DHCP4_PROTOCOL *This,
                                                       EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// OptionCount is the capacity of PacketOptionList on entry and the number of options on return, so
// a caller can ask for the count first and then allocate. The list receives pointers into Packet,
// which must therefore outlive them.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_PARSE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet,
                                            UINT32 *OptionCount, EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);

struct _EFI_DHCP4_PROTOCOL {
  EFI_DHCP4_GET_MODE_DATA GetModeData;
  EFI_DHCP4_CONFIGURE Configure;
  EFI_DHCP4_START Start;
  EFI_DHCP4_RENEW_REBIND RenewRebind;
  EFI_DHCP4_RELEASE Release;
  EFI_DHCP4_STOP Stop;
  EFI_DHCP4_BUILD Build;
  EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  EFI_DHCP4_PARSE Parse;
};
// Nine function pointers of 8 bytes each: the check holds for 64-bit targets, and a member added
// or dropped breaks the build.
static_assert(sizeof(EFI_DHCP4_PROTOCOL) == 72, "DHCPv4 protocol layout");

inline EFI_GUID gEfiDhcp4ServiceBindingProtocolGuid = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiDhcp4ProtocolGuid = EFI_DHCP4_PROTOCOL_GUID;
