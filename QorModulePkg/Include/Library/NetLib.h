// The general functions of the network library, linked by the network drivers and the shell's
// network commands: IPv4 and IPv6 address tests and conversions, the network map (a small
// key/value container on intrusive lists), list helpers, a time-based seed, service-binding
// children, and what the simple-network protocol below a service handle tells (media, MAC
// address and its text, VLAN id), plus a driver's default unload. DXE images.
// (The packet buffers and their queues are declared with the network drivers' buffer functions.)
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleNetwork.h>

// IPv4 addresses as 32-bit numbers in host byte order: the most significant byte is the first
// octet.
typedef UINT32 IP4_ADDR;

#define IP4_MASK_MAX 32
#define IP4_MASK_NUM 33

#define IP4_ADDR_CLASSA 1
#define IP4_ADDR_CLASSB 2
#define IP4_ADDR_CLASSC 3
#define IP4_ADDR_CLASSD 4
#define IP4_ADDR_CLASSE 5

// Entry n has the top n bits set.
extern CONST IP4_ADDR gIp4AllMasks[IP4_MASK_NUM];

// Open-protocol attributes the library looks at.
#define NET_PROTOCOL_GET_PROTOCOL EFI_OPEN_PROTOCOL_GET_PROTOCOL
#define NET_PROTOCOL_BY_CHILD_CONTROLLER EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER
#define NET_PROTOCOL_BY_DRIVER EFI_OPEN_PROTOCOL_BY_DRIVER

// ---- Addresses ----
// The prefix length of a mask (0..32), or IP4_MASK_NUM (33) when it is not a prefix mask.
INTN EFIAPI NetGetMaskLength(IP4_ADDR NetMask);
INTN EFIAPI NetGetIpClass(IP4_ADDR Addr);
BOOLEAN EFIAPI NetIp4IsUnicast(IP4_ADDR Ip, IP4_ADDR NetMask);
BOOLEAN EFIAPI NetIp6IsUnspecified(EFI_IPv6_ADDRESS *Ip6);
BOOLEAN EFIAPI NetIp6IsLinkLocal(EFI_IPv6_ADDRESS *Ip6);
#if QOR_RELEASE_OLDER
EFI_STATUS EFIAPI NetLibAsciiStrToIp4(CONST CHAR8 *String, EFI_IPv4_ADDRESS *Ip4Address);
EFI_STATUS EFIAPI NetLibAsciiStrToIp6(CONST CHAR8 *String, EFI_IPv6_ADDRESS *Ip6Address);
#else
// EFI_SUCCESS when the whole text is one address; EFI_INVALID_PARAMETER otherwise.
EFI_STATUS EFIAPI NetStrToIp4(CONST CHAR16 *String, EFI_IPv4_ADDRESS *Ip4Address);
EFI_STATUS EFIAPI NetStrToIp6(CONST CHAR16 *String, EFI_IPv6_ADDRESS *Ip6Address);
#endif

// ---- Checksums and seeds ----
UINT16 EFIAPI NetAddChecksum(UINT16 Checksum1, UINT16 Checksum2);
// A seed from the clock and the monotonic count. Guessable by anyone who knows roughly when it
// was taken: fine for spreading identifiers, never for values that must be unpredictable.
UINT32 EFIAPI NetRandomSeed(VOID);

// ---- Lists ----
LIST_ENTRY *EFIAPI NetListRemoveHead(LIST_ENTRY *Head);
VOID EFIAPI NetListInsertBefore(LIST_ENTRY *PostEntry, LIST_ENTRY *NewEntry);
typedef EFI_STATUS(EFIAPI *NET_DESTROY_LINK_LIST_CALLBACK)(LIST_ENTRY *Entry, VOID *Context);
// Calls the callback on the entries (which may remove any of them) until a whole pass removes
// nothing; *ListLength (optional) gets what is left.
EFI_STATUS EFIAPI NetDestroyLinkList(LIST_ENTRY *List, NET_DESTROY_LINK_LIST_CALLBACK CallBack, VOID *Context,
                                     UINTN *ListLength);
BOOLEAN EFIAPI NetIsInHandleBuffer(EFI_HANDLE Handle, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

// ---- Network map ----
typedef struct {
  LIST_ENTRY Link;
  VOID *Key;
  VOID *Value;
} NET_MAP_ITEM;
static_assert(sizeof(NET_MAP_ITEM) == 32, "map item layout");

typedef struct {
  LIST_ENTRY Used;
  LIST_ENTRY Recycled;
  UINTN Count;
} NET_MAP;

#define NET_MAP_INCREMENT 64

typedef EFI_STATUS(EFIAPI *NET_MAP_CALLBACK)(NET_MAP *Map, NET_MAP_ITEM *Item, VOID *Arg);

VOID EFIAPI NetMapInit(NET_MAP *Map);
VOID EFIAPI NetMapClean(NET_MAP *Map);
BOOLEAN EFIAPI NetMapIsEmpty(NET_MAP *Map);
EFI_STATUS EFIAPI NetMapInsertTail(NET_MAP *Map, VOID *Key, VOID *Value);
NET_MAP_ITEM *EFIAPI NetMapFindKey(NET_MAP *Map, VOID *Key);
BOOLEAN EFIAPI NetItemInMap(NET_MAP *Map, NET_MAP_ITEM *Item);
VOID *EFIAPI NetMapRemoveItem(NET_MAP *Map, NET_MAP_ITEM *Item, VOID **Value);
VOID *EFIAPI NetMapRemoveHead(NET_MAP *Map, VOID **Value);
EFI_STATUS EFIAPI NetMapIterate(NET_MAP *Map, NET_MAP_CALLBACK CallBack, VOID *Arg);

// ---- Service-binding children ----
EFI_STATUS EFIAPI NetCreateServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, EFI_GUID *ServiceBindingGuid,
                                        EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI NetDestroyServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, EFI_GUID *ServiceBindingGuid,
                                         EFI_HANDLE ChildHandle);

// ---- What lies below a service handle ----
EFI_HANDLE EFIAPI NetGetSnpHandle(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp);
EFI_STATUS EFIAPI NetDetectMedia(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent);
EFI_STATUS EFIAPI NetGetMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize);
// A new string: the MAC address as upper-case hexadecimal digits, then "\" and the VLAN id as
// four digits when the handle sits on a VLAN.
EFI_STATUS EFIAPI NetGetMacString(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle, CHAR16 **MacString);
UINT16 EFIAPI NetGetVlanId(EFI_HANDLE ServiceHandle);
EFI_HANDLE EFIAPI NetGetVlanHandle(EFI_HANDLE ControllerHandle, UINT16 VlanId);
EFI_HANDLE EFIAPI NetGetNicHandle(EFI_HANDLE Controller, EFI_GUID *ProtocolGuid);

// ---- Drivers ----
EFI_STATUS EFIAPI NetDefaultUnload(EFI_HANDLE ImageHandle);
