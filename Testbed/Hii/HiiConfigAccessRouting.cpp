// Configuration routing to drivers: a configuration string's header names, by PATH, the device
// path of the handle whose configuration-access protocol answers it. ExtractConfig and
// RouteConfig split a multi-block string at each "&GUID=" and send every block to its driver;
// ExportConfig asks every driver for its whole configuration. Found through the machine's boot
// services the instance was given; without them nothing is found.
#include <cstring>
#include <string>
#include <vector>

#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

#include "HiiConfigRoutingInternal.h"

namespace testbed::hii {

namespace {

int Hex(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The device-path bytes of a header's PATH value; false when there is none or it is malformed.
bool PathOf(std::u16string_view Block, std::vector<UINT8> &Path) {
  size_t at = Block.find(u"&PATH=");
  if (at == std::u16string_view::npos) return false;
  at += 6;
  size_t end = Block.find(u'&', at);
  std::u16string_view digits = Block.substr(at, end == std::u16string_view::npos ? std::u16string_view::npos : end - at);
  if (digits.empty() || digits.size() % 2) return false;
  Path.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = Hex(digits[i]), lo = Hex(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    Path.push_back(static_cast<UINT8>(hi << 4 | lo));
  }
  return true;
}

// The size of a device path up to and with its end node, reading no further than Limit bytes;
// 0 when it is malformed within them.
size_t DevicePathSize(const UINT8 *Path, size_t Limit) {
  for (size_t at = 0; at + 4 <= Limit;) {
    size_t length = Path[at + 2] | Path[at + 3] << 8;
    if (length < 4 || at + length > Limit) return 0;
    if (Path[at] == 0x7F && Path[at + 1] == 0xFF) return at + length;
    at += length;
  }
  return 0;
}

// Every handle with configuration access, and its protocol.
std::vector<std::pair<EFI_HANDLE, EFI_HII_CONFIG_ACCESS_PROTOCOL *>> AccessHandles(EFI_BOOT_SERVICES *bs) {
  std::vector<std::pair<EFI_HANDLE, EFI_HII_CONFIG_ACCESS_PROTOCOL *>> out;
  if (bs == nullptr) return out;
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &count, &handles))) {
    return out;
  }
  for (UINTN i = 0; i < count; i++) {
    VOID *access = nullptr;
    if (!EFI_ERROR(bs->HandleProtocol(handles[i], &gEfiHiiConfigAccessProtocolGuid, &access))) {
      out.emplace_back(handles[i], static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(access));
    }
  }
  bs->FreePool(handles);
  return out;
}

// The configuration access of the handle whose device path is the block's PATH.
EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessFor(EFI_BOOT_SERVICES *bs, std::u16string_view Block) {
  std::vector<UINT8> path;
  if (!PathOf(Block, path)) return nullptr;
  size_t size = DevicePathSize(path.data(), path.size());
  if (size == 0 || size != path.size() || bs == nullptr) return nullptr;
  for (const auto &[handle, access] : AccessHandles(bs)) {
    VOID *devicePath = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handle, &gEfiDevicePathProtocolGuid, &devicePath))) continue;
    const auto *bytes = static_cast<const UINT8 *>(devicePath);
    if (DevicePathSize(bytes, size) == size && std::memcmp(bytes, path.data(), size) == 0) return access;
  }
  return nullptr;
}

// The blocks of a configuration string: [start, end) of each "GUID=" header and its elements.
std::vector<std::pair<size_t, size_t>> Blocks(std::u16string_view Text) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t start = 0;
  while (start < Text.size()) {
    size_t next = Text.find(u"&GUID=", start);
    size_t end = next == std::u16string_view::npos ? Text.size() : next;
    out.emplace_back(start, end);
    start = next == std::u16string_view::npos ? Text.size() : next + 1;
  }
  return out;
}

EFI_STRING Copy(HiiState &State, std::u16string_view Text) {
  UINTN bytes = (Text.size() + 1) * sizeof(CHAR16);
  auto *out = static_cast<CHAR16 *>(State.Allocate != nullptr ? State.Allocate(bytes) : nullptr);
  if (out == nullptr) return nullptr;
  std::memcpy(out, Text.data(), Text.size() * sizeof(CHAR16));
  out[Text.size()] = 0;
  return out;
}

void FreeResults(EFI_BOOT_SERVICES *bs, EFI_STRING Results) {
  if (Results != nullptr && bs != nullptr) bs->FreePool(Results);
}

std::u16string_view View(const CHAR16 *s) {
  size_t n = 0;
  while (s[n]) n++;
  return {s, n};
}

}  // namespace

EFI_STATUS RouteExtractConfig(HiiState &State, const EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results) {
  EFI_BOOT_SERVICES *bs = State.BootServices ? State.BootServices() : nullptr;
  std::u16string_view text = View(Request);
  std::u16string all;
  for (const auto &[start, end] : Blocks(text)) {
    *Progress = Request + start;
    if (text.substr(start, 5) != u"GUID=") return EFI_INVALID_PARAMETER;
    std::u16string block(text.substr(start, end - start));
    EFI_HII_CONFIG_ACCESS_PROTOCOL *access = AccessFor(bs, block);
    if (access == nullptr) return EFI_NOT_FOUND;
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_STATUS status = access->ExtractConfig(access, block.data(), &progress, &results);
    if (EFI_ERROR(status)) {
      FreeResults(bs, results);
      return status;
    }
    if (results == nullptr) return EFI_DEVICE_ERROR;
    if (!all.empty()) all += u'&';
    all += View(results);
    FreeResults(bs, results);
  }
  *Results = Copy(State, all);
  if (*Results == nullptr) return EFI_OUT_OF_RESOURCES;
  *Progress = Request + text.size();
  return EFI_SUCCESS;
}

EFI_STATUS RouteRouteConfig(HiiState &State, const EFI_STRING Configuration, EFI_STRING *Progress) {
  EFI_BOOT_SERVICES *bs = State.BootServices ? State.BootServices() : nullptr;
  std::u16string_view text = View(Configuration);
  for (const auto &[start, end] : Blocks(text)) {
    *Progress = Configuration + start;
    if (text.substr(start, 5) != u"GUID=") return EFI_INVALID_PARAMETER;
    std::u16string block(text.substr(start, end - start));
    EFI_HII_CONFIG_ACCESS_PROTOCOL *access = AccessFor(bs, block);
    if (access == nullptr) return EFI_NOT_FOUND;
    EFI_STRING progress = nullptr;
    EFI_STATUS status = access->RouteConfig(access, block.data(), &progress);
    if (EFI_ERROR(status)) return status;
  }
  *Progress = Configuration + text.size();
  return EFI_SUCCESS;
}

EFI_STATUS RouteExportConfig(HiiState &State, EFI_STRING *Results) {
  EFI_BOOT_SERVICES *bs = State.BootServices ? State.BootServices() : nullptr;
  std::u16string all;
  for (const auto &[handle, access] : AccessHandles(bs)) {
    EFI_STRING progress = nullptr, results = nullptr;
    if (EFI_ERROR(access->ExtractConfig(access, nullptr, &progress, &results)) || results == nullptr) {
      FreeResults(bs, results);
      continue;
    }
    if (!all.empty()) all += u'&';
    all += View(results);
    FreeResults(bs, results);
  }
  if (all.empty()) return EFI_NOT_FOUND;
  *Results = Copy(State, all);
  return *Results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace testbed::hii
