// From a parsed string source to the bytes the firmware uses: UEFI string packages, the
// size-prefixed form the HII library's package-list builder takes, a whole package list, and the
// Win32 resource file that carries a package list into an image's .rsrc section. Host code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <Uefi/UefiInternalFormRepresentation.h>

#include "StringSource.h"

namespace qor::strpkg {

// UEFI package and string-block codes (HII package list layout).
inline constexpr uint8_t kPackageTypeStrings = EFI_HII_PACKAGE_STRINGS;
inline constexpr uint8_t kPackageTypeEnd = EFI_HII_PACKAGE_END;
inline constexpr uint8_t kBlockEnd = EFI_HII_SIBT_END;
inline constexpr uint8_t kBlockStringUcs2 = EFI_HII_SIBT_STRING_UCS2;
inline constexpr uint8_t kBlockSkip2 = EFI_HII_SIBT_SKIP2;
inline constexpr uint8_t kBlockSkip1 = EFI_HII_SIBT_SKIP1;
// The string package header up to its Language field: header, sizes, window, name id.
inline constexpr size_t kStringPackageFixedHeader = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language);
inline constexpr uint32_t kMaxPackageLength = 0xFFFFFF;  // 24-bit length field

using Guid = std::array<uint8_t, 16>;  // in memory order

// "8be4df61-93ca-11d2-aa0d-00e098032b8c" to memory order; false when malformed.
bool ParseGuid(std::string_view Text, Guid &Out);

// One string package: strings 1 (the language name) to Table.MaxId() of language Index, gaps as
// SKIP blocks, then the END block. False (with Error) when it does not fit the 24-bit length.
bool BuildStringPackage(const StringTable &Table, size_t Index, std::vector<uint8_t> &Out,
                        std::string &Error);

// A 32-bit total size (counting itself) followed by the string packages of every language in
// source order: what the HII library's package-list builder takes.
bool BuildPackages(const StringTable &Table, std::vector<uint8_t> &Out, std::string &Error);

// A complete package list: GUID, 32-bit length, the string packages and the end package.
bool BuildPackageList(const StringTable &Table, const Guid &ListGuid, std::vector<uint8_t> &Out,
                      std::string &Error);

// A Win32 .res file holding Data as resource type "HII", id 1, neutral language: the linker
// turns it into the image's resource directory, where the image loader looks for it.
std::vector<uint8_t> BuildResourceFile(const std::vector<uint8_t> &Data);

}  // namespace qor::strpkg
