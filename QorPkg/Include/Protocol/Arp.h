// ARP protocol and its service binding (UEFI specification, "EFI ARP Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/ServiceBinding.h>

// Declares address resolution as a child-based service. The service binding GUID finds the factory
// that creates ARP instances, and each instance is set up through Configure before its cache is
// used. Add, Find, Delete and Flush work on cache entries, while Request resolves an address
// asynchronously and Cancel withdraws a pending request.
#define EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xf44c00ee, 0x1f2c, 0x4a00, { 0xaa, 0x09, 0x1c, 0x9f, 0x3e, 0x08, 0x00, 0xa3 } }
#define EFI_ARP_PROTOCOL_GUID \
  { 0xf4b427bb, 0xba21, 0x4f16, { 0xbc, 0x4e, 0x43, 0xe4, 0x16, 0xab, 0x61, 0x9c } }

typedef struct _EFI_ARP_PROTOCOL EFI_ARP_PROTOCOL;

typedef struct {
  UINT16 SwAddressType;
  UINT8 SwAddressLength;
  // Points to SwAddressLength bytes, four for IPv4; the length must match the protocol named by
  // SwAddressType.
  VOID *StationAddress;
  UINT32 EntryTimeOut;
  UINT32 RetryCount;
  UINT32 RetryTimeOut;
} EFI_ARP_CONFIG_DATA;

// A cache entry: this header, then the hardware and the protocol address.
typedef struct QOR_PACKED {
  // The addresses follow without padding, so an IPv4-over-Ethernet entry takes 12 + 6 + 4 = 22
  // bytes. Step through entries by their byte length, not by sizeof this header.
  UINT32 Size;
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
} EFI_ARP_FIND_DATA;
static_assert(sizeof(EFI_ARP_FIND_DATA) == 12, "ARP entry header layout");

// A NULL ConfigData resets the instance instead of configuring it.
typedef EFI_STATUS(EFIAPI *EFI_ARP_CONFIGURE)(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData);
typedef EFI_STATUS(EFIAPI *EFI_ARP_ADD)(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress,
                                        VOID *TargetHwAddress, UINT32 TimeoutValue, BOOLEAN Overwrite);
typedef EFI_STATUS(EFIAPI *EFI_ARP_FIND)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer,
                                         UINT32 *EntryLength, UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                         BOOLEAN Refresh);
typedef EFI_STATUS(EFIAPI *EFI_ARP_DELETE)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer);
typedef EFI_STATUS(EFIAPI *EFI_ARP_FLUSH)(EFI_ARP_PROTOCOL *This);
// TargetHwAddress is filled in when the address resolves, so the buffer has to stay valid until
// ResolvedEvent is signalled or the request is cancelled.
typedef EFI_STATUS(EFIAPI *EFI_ARP_REQUEST)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                                            VOID *TargetHwAddress);
typedef EFI_STATUS(EFIAPI *EFI_ARP_CANCEL)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent);

struct _EFI_ARP_PROTOCOL {
  EFI_ARP_CONFIGURE Configure;
  EFI_ARP_ADD Add;
  EFI_ARP_FIND Find;
  EFI_ARP_DELETE Delete;
  EFI_ARP_FLUSH Flush;
  EFI_ARP_REQUEST Request;
  EFI_ARP_CANCEL Cancel;
};
static_assert(sizeof(EFI_ARP_PROTOCOL) == 56, "ARP protocol layout");

inline EFI_GUID gEfiArpServiceBindingProtocolGuid = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiArpProtocolGuid = EFI_ARP_PROTOCOL_GUID;
