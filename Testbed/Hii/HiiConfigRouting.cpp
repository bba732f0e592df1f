// The HII configuration-routing protocol: block <-> configuration string conversion
// (HiiConfigString.h); extracting, routing and exporting configuration go to the drivers'
// configuration-access protocols (HiiConfigAccessRouting.cpp).
#include <cstring>

#include "HiiConfigRoutingInternal.h"
#include "HiiConfigString.h"
#include "TestbedHii.h"

namespace testbed::hii {

namespace {

// The view borrows the caller's string and leaves out the NUL. A null pointer would be read, so
// callers check for it first.
std::u16string_view View(const CHAR16 *s) {
  size_t n = 0;
  while (s[n]) n++;
  return {s, n};
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (This == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  *Results = nullptr;
  // Checked after the outputs are set, so a null request still leaves both *Progress and *Results
  // null.
  if (Request == nullptr) return EFI_INVALID_PARAMETER;
  return RouteExtractConfig(StateOf(This), Request, Progress, Results);
}

EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  if (This == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Results = nullptr;
  return RouteExportConfig(StateOf(This), Results);
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  // Unlike in ExtractConfig, a null string is refused before *Progress is written.
  if (This == nullptr || Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  return RouteRouteConfig(StateOf(This), Configuration, Progress);
}

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigRequest,
                                const UINT8 *Block, const UINTN BlockSize, EFI_STRING *Config,
                                EFI_STRING *Progress) {
  if (This == nullptr || ConfigRequest == nullptr || Progress == nullptr || Config == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigRequest;
  if (Block == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string response;
  size_t at = 0;
  // The converter sets the index on failure as well, so Progress is moved before the status is
  // looked at and points into the caller's own string either way.
  EFI_STATUS status = BlockToConfigText(View(ConfigRequest), Block, BlockSize, response, at);
  *Progress = ConfigRequest + at;
  if (EFI_ERROR(status)) return status;
  HiiState &s = StateOf(This);
  // One more character for the NUL, which c_str() supplies to the copy below: 40 characters take
  // 82 bytes.
  UINTN bytes = (response.size() + 1) * sizeof(CHAR16);
  auto *out = static_cast<CHAR16 *>(s.Allocate != nullptr ? s.Allocate(bytes) : nullptr);
  // A missing allocator ends here like a failed allocation. Progress is already at the end of the
  // request by then, and *Config has not been written.
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(out, response.c_str(), bytes);
  *Config = out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigResp,
                                UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  if (This == nullptr || ConfigResp == nullptr || BlockSize == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigResp;
  if (Block == nullptr) return EFI_INVALID_PARAMETER;
  size_t at = 0;
  // BlockSize goes on as a pointer so that the size needed can come back. An element at OFFSET=4
  // with WIDTH=2 and a block of 5 bytes gives EFI_BUFFER_TOO_SMALL, *BlockSize 6 and Progress at
  // the start of the string.
  EFI_STATUS status = ConfigToBlockText(View(ConfigResp), Block, BlockSize, at);
  *Progress = ConfigResp + at;
  return status;
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigResp,
                               const EFI_GUID *Guid, const EFI_STRING Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                               const UINT16 *AltCfgId, EFI_STRING *AltCfgResp) {
  if (This == nullptr || ConfigResp == nullptr || AltCfgResp == nullptr) return EFI_INVALID_PARAMETER;
  *AltCfgResp = nullptr;
  return EFI_NOT_FOUND;
}

}  // namespace

// A template that CreateHiiInstance copies into each instance. The functions find their state from
// the address of that copy, so they must not be called through this constant.
const EFI_HII_CONFIG_ROUTING_PROTOCOL kHiiConfigRoutingProtocol = {
    .ExtractConfig = ExtractConfig,
    .ExportConfig = ExportConfig,
    .RouteConfig = RouteConfig,
    .BlockToConfig = BlockToConfig,
    .ConfigToBlock = ConfigToBlock,
    .GetAltConfig = GetAltConfig,
};

}  // namespace testbed::hii
