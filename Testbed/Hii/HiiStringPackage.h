// String packages as the testbed's HII database keeps them: parsed into one text per string id,
// so that strings can be read, set and added, and written back as UCS-2 blocks on export.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testbed::hii {

// The string package header up to its Language field.
inline constexpr size_t kStringPackageFixedHeader = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language);
static_assert(kStringPackageFixedHeader == 46, "string package header layout");

struct StringPackage {
  CHAR16 LanguageWindow[16] = {};
  UINT16 LanguageName = 0;
  std::string Language;  // "en-US", or a primary language followed by ";"-separated secondary ones

  std::string Primary() const { return Language.substr(0, Language.find(';')); }
  // The highest string id the package covers (0 without strings); ids it skips count.
  UINT16 LastId() const { return Slots.empty() ? 0 : static_cast<UINT16>(Slots.size() - 1); }
  // The text of a string id (without its terminator); nothing for an id the package skips or
  // does not cover. The view lasts until the package changes.
  std::optional<std::u16string_view> Find(UINT16 Id) const {
    if (Id >= Slots.size() || Slots[Id].Start == kNoText) return std::nullopt;
    return std::u16string_view(Texts.data() + Slots[Id].Start, Slots[Id].Length);
  }
  void Set(UINT16 Id, std::u16string_view Text);
  // Makes the package cover every id below Count (those it had no text for stay skipped).
  void Cover(size_t Count) {
    if (Count > Slots.size()) Slots.resize(Count);
  }

 private:
  static constexpr UINT32 kNoText = 0xFFFFFFFF;
  struct Slot {
    UINT32 Start = kNoText;  // where the text starts in Texts
    UINT32 Length = 0;       // its characters, without the terminator
  };
  // Every text, each with its terminator, one after the other: a package is read into one buffer
  // instead of a string a text. A text set again goes at the end; the buffer is written anew
  // without the texts no id points at once they are the greater part of it.
  std::u16string Texts;
  std::vector<Slot> Slots;  // index = string id; [0] is never a string
  size_t UnusedCharacters = 0;

  // Adds a text at the end of Texts and points Id at it.
  void Append(UINT16 Id, const UINT8 *Ucs2, size_t Length);
  void Compact();
  friend EFI_STATUS ParseStringPackage(const UINT8 *Bytes, size_t Length, StringPackage &Out);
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
