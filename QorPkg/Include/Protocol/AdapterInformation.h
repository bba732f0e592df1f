// Adapter information protocol (UEFI): typed blocks of information about a network or storage
// adapter, and the four standard information types.
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares an interface whose data is typed by GUID. A caller can list the supported types with
// GetSupportedTypes, then pass one to GetInformation and cast the returned block to the structure
// that belongs to it. Blocks travel as VOID pointers, so nothing but the GUID and the size ties a
// block to its structure.
#define EFI_ADAPTER_INFORMATION_PROTOCOL_GUID \
  { 0xe5dd1403, 0xd622, 0xc24e, { 0x84, 0x88, 0xc7, 0x1b, 0x17, 0xf5, 0xe8, 0x02 } }

#define EFI_ADAPTER_INFO_MEDIA_STATE_GUID \
  { 0xd7c74207, 0xa831, 0x4a26, { 0xb1, 0xf5, 0xd1, 0x93, 0x06, 0x5c, 0xe8, 0xb6 } }
#define EFI_ADAPTER_INFO_NETWORK_BOOT_GUID \
  { 0x1fbd2960, 0x4130, 0x41e5, { 0x94, 0xac, 0xd2, 0xcf, 0x03, 0x7f, 0xb3, 0x7c } }
#define EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID \
  { 0x114da5ef, 0x2cf1, 0x4e12, { 0x9b, 0xbb, 0xc4, 0x70, 0xb5, 0x52, 0x05, 0xd9 } }
#define EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID \
  { 0x4bd56be3, 0x4975, 0x4d8a, { 0xa0, 0xad, 0xc4, 0x91, 0x20, 0x4b, 0x5d, 0x4d } }

typedef struct _EFI_ADAPTER_INFORMATION_PROTOCOL EFI_ADAPTER_INFORMATION_PROTOCOL;

// The information blocks of the four types.
typedef struct {
  // A status carried as data: it describes the medium, while the return value of GetInformation
  // describes the call, so both need checking.
  EFI_STATUS MediaState;
} EFI_ADAPTER_INFO_MEDIA_STATE;

typedef struct {
  // The five capability flags take offsets 0 to 4, and the three boot flags with nearly the same
  // names take 5 to 7. Mixing up iScsiIpv4BootCapablity and iScsiIpv4Boot compiles without
  // complaint but reads a different byte.
  BOOLEAN iScsiIpv4BootCapablity;
  BOOLEAN iScsiIpv6BootCapablity;
  BOOLEAN FCoeBootCapablity;
  BOOLEAN OffloadCapability;
  BOOLEAN iScsiMpioCapability;
  BOOLEAN iScsiIpv4Boot;
  BOOLEAN iScsiIpv6Boot;
  BOOLEAN FCoeBoot;
} EFI_ADAPTER_INFO_NETWORK_BOOT;
static_assert(sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT) == 8, "network boot information layout");

typedef struct {
  // EFI_MAC_ADDRESS is a fixed 32-byte buffer in UEFI, so the block is longer than the six bytes
  // of an Ethernet address.
  EFI_MAC_ADDRESS SanMacAddress;
} EFI_ADAPTER_INFO_SAN_MAC_ADDRESS;

typedef struct {
  BOOLEAN Ipv6Support;
} EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT;

// *InformationBlock is a new pool buffer the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                      EFI_GUID *InformationType, VOID **InformationBlock,
                                                      UINTN *InformationBlockSize);
// Here the caller supplies the block and the size goes by value, unlike GetInformation, which
// returns both through pointers.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_SET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                      EFI_GUID *InformationType, VOID *InformationBlock,
                                                      UINTN InformationBlockSize);
// *InfoTypesBuffer is a new pool array of *InfoTypesBufferCount GUIDs the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                                 EFI_GUID **InfoTypesBuffer,
                                                                 UINTN *InfoTypesBufferCount);

struct _EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_ADAPTER_INFO_GET_INFO GetInformation;
  EFI_ADAPTER_INFO_SET_INFO SetInformation;
  EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;
};

// Being inline, each of these variables is one object across all files that include the header, so
// its address is the same everywhere.
inline EFI_GUID gEfiAdapterInformationProtocolGuid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
inline EFI_GUID gEfiAdapterInfoMediaStateGuid = EFI_ADAPTER_INFO_MEDIA_STATE_GUID;
inline EFI_GUID gEfiAdapterInfoNetworkBootGuid = EFI_ADAPTER_INFO_NETWORK_BOOT_GUID;
inline EFI_GUID gEfiAdapterInfoSanMacAddressGuid = EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID;
inline EFI_GUID gEfiAdapterInfoUndiIpv6SupportGuid = EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID;
