// String packages as the testbed's HII database keeps them: parsed into one text per string id,
// so that strings can be read, set and added, and written back as UCS-2 blocks on export.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <optional>
#include <string>
#include <vector>

namespace testbed::hii {

// The string package header up to its Language field.
inline constexpr size_t kStringPackageFixedHeader = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language);
static_assert(kStringPackageFixedHeader == 46, "string package header layout");

struct StringPackage {
  CHAR16 LanguageWindow[16] = {};
  UINT16 LanguageName = 0;
  std::string Language;  // "en-US", or a primary language followed by ";"-separated secondary ones
  // Index = string id; [0] is never a string. An empty slot is an id the package skips.
  std::vector<std::optional<std::u16string>> Strings;

  std::string Primary() const { return Language.substr(0, Language.find(';')); }
  UINT16 LastId() const { return Strings.empty() ? 0 : static_cast<UINT16>(Strings.size() - 1); }
  const std::u16string *Find(UINT16 Id) const {
    return Id < Strings.size() && Strings[Id] ? &*Strings[Id] : nullptr;
  }
  void Set(UINT16 Id, std::u16string Text);
};

// Parses a whole string package (Length bytes, its header first). Every block type is read:
// UCS-2 and SCSU strings with or without font, DUPLICATE, SKIP and the extended blocks (font
// definitions, which are not kept). EFI_INVALID_PARAMETER for a malformed package,
// EFI_UNSUPPORTED for SCSU text beyond the single-byte default window.
EFI_STATUS ParseStringPackage(const UINT8 *Bytes, size_t Length, StringPackage &Out);

// The package written back: the same header fields, one STRING_UCS2 block per string, SKIP
// blocks for the gaps, the END block.
std::vector<UINT8> SerializeStringPackage(const StringPackage &Package);
// The length SerializeStringPackage gives, without writing the bytes (the check that a package
// still fits the 24-bit package length, made at every change).
size_t SerializedStringPackageLength(const StringPackage &Package);

// True when Language names the package's primary language (RFC 4646 tags compare
// case-insensitively).
bool SameLanguage(const std::string &A, const char *B);

}  // namespace testbed::hii
