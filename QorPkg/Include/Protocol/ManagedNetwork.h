// Managed network protocol and its service binding (UEFI specification, "Managed Network
// Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

// Sends and receives raw network frames asynchronously, letting several users share one network
// device. A caller creates a child through the service binding, configures it, then hands
// completion tokens to Transmit and Receive. Each call queues its token and returns; later the
// token's Status is filled in and its Event signalled. A received frame stays with the caller
// until its RecycleEvent is signalled, and the child is destroyed through the same service
// binding.
#define EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xf36ff770, 0xa7e1, 0x42cf, { 0x9e, 0xd2, 0x56, 0xf0, 0xf2, 0x71, 0xf4, 0x4c } }
#define EFI_MANAGED_NETWORK_PROTOCOL_GUID \
  { 0x7ab33a91, 0xace5, 0x4326, { 0xb5, 0x72, 0xe7, 0xee, 0x33, 0xd3, 0x9f, 0x16 } }

typedef struct _EFI_MANAGED_NETWORK_PROTOCOL EFI_MANAGED_NETWORK_PROTOCOL;
typedef EFI_SERVICE_BINDING_PROTOCOL EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL;

// Filters and timeouts for one child. The two timeouts are in microseconds, with 0 meaning no
// timeout, and a ProtocolTypeFilter of 0 lets every protocol type through. The fields end at byte
// 17 and are padded to 20.
typedef struct {
  UINT32 ReceivedQueueTimeoutValue;
  UINT32 TransmitQueueTimeoutValue;
  UINT16 ProtocolTypeFilter;
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  // When TRUE, frames move only when the caller runs Poll, so a waiting loop must call it.
  BOOLEAN DisableBackgroundPolling;
} EFI_MANAGED_NETWORK_CONFIG_DATA;
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20, "managed network configuration layout");

// Describes a frame in buffers owned by the driver. The four pointers refer to that memory and
// must not be used after RecycleEvent is signalled.
typedef struct {
  EFI_TIME Timestamp;
  // The consumer must signal this once it has finished with the frame; otherwise the receive
  // buffer is never returned for reuse.
  EFI_EVENT RecycleEvent;
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
} EFI_MANAGED_NETWORK_RECEIVE_DATA;
static_assert(sizeof(EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80, "managed network receive layout");

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_MANAGED_NETWORK_FRAGMENT_DATA;
static_assert(sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) == 16, "fragment layout");

// One outgoing frame gathered from several buffers. FragmentTable is declared with one entry but
// runs to FragmentCount, so allocate 32 + 16 * FragmentCount bytes; three fragments take 80. A
// NULL DestinationAddress means the media header is already in the fragments.
typedef struct {
  EFI_MAC_ADDRESS *DestinationAddress;
  EFI_MAC_ADDRESS *SourceAddress;
  UINT16 ProtocolType;
  UINT32 DataLength;
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
} EFI_MANAGED_NETWORK_TRANSMIT_DATA;
static_assert(OFFSET_OF(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32, "managed network transmit layout");

// Must stay allocated and unchanged from the moment it is queued until Event is signalled. TxData
// is supplied by the sender, while RxData is filled in by the driver on a successful receive.
typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_MANAGED_NETWORK_COMPLETION_TOKEN;
static_assert(sizeof(EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24, "managed network token layout");

typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_GET_MODE_DATA)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                              EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                              EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// A NULL configuration resets the child and cancels its outstanding tokens.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_CONFIGURE)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                          EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                                BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress,
                                                                EFI_MAC_ADDRESS *MacAddress);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_GROUPS)(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag,
                                                       EFI_MAC_ADDRESS *MacAddress);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_TRANSMIT)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                         EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_RECEIVE)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                        EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
// A NULL Token cancels every pending transmit and receive of this child; a cancelled token
// completes with EFI_ABORTED.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_CANCEL)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                       EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_POLL)(EFI_MANAGED_NETWORK_PROTOCOL *This);

struct _EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS Groups;
  EFI_MANAGED_NETWORK_TRANSMIT Transmit;
  EFI_MANAGED_NETWORK_RECEIVE Receive;
  EFI_MANAGED_NETWORK_CANCEL Cancel;
  EFI_MANAGED_NETWORK_POLL Poll;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_PROTOCOL) == 64, "managed network layout");

inline EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiManagedNetworkProtocolGuid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
