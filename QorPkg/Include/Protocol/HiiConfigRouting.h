// HII configuration routing protocol (UEFI specification, "EFI HII Configuration Routing
// Protocol"). Strings are UCS-2 configuration strings; Progress points into the input where
// processing stopped.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/DevicePath.h>

// Declares the routing side of HII configuration, which sits between callers and the drivers that
// own settings. ExtractConfig, ExportConfig and RouteConfig pass configuration strings to and from
// those drivers. BlockToConfig and ConfigToBlock convert between such strings and a raw byte
// block, so a driver that keeps its settings in a structure need not parse text itself.
// GetAltConfig picks one alternative configuration out of a longer response.
#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID \
  { 0x587e72d7, 0xcc50, 0x4f79, { 0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f } }

typedef struct _EFI_HII_CONFIG_ROUTING_PROTOCOL EFI_HII_CONFIG_ROUTING_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HII_EXTRACT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   CONST EFI_STRING Request, EFI_STRING *Progress,
                                                   EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_EXPORT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTE_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 CONST EFI_STRING Configuration, EFI_STRING *Progress);
// ConfigRequest names the byte ranges to read as OFFSET and WIDTH pairs: OFFSET=4&WIDTH=2 takes
// bytes 4 and 5 of Block, which therefore needs a BlockSize of at least 6.
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    CONST EFI_STRING ConfigRequest, CONST UINT8 *Block,
                                                    CONST UINTN BlockSize, EFI_STRING *Config,
                                                    EFI_STRING *Progress);
// Unlike in BlockToConfig, BlockSize is a pointer here: it brings in the size of Block and is
// updated by the call, so set it again before reusing the variable.
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    CONST EFI_STRING ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                                    EFI_STRING *Progress);
// Guid, Name and DevicePath act as filters, and a null one matches anything.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                CONST EFI_STRING ConfigResp, CONST EFI_GUID *Guid,
                                                CONST EFI_STRING Name, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                CONST UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

struct _EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48, "HII configuration routing layout");

inline EFI_GUID gEfiHiiConfigRoutingProtocolGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
