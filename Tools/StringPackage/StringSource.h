// String sources: the text files from which the build makes an image's string packages.
// The format is described in README.md. Host code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::strpkg {

// Id 1 of every string package holds the name of the package's language.
inline constexpr uint16_t kLanguageNameId = 1;
inline constexpr uint16_t kFirstStringId = 2;

struct Language {
  std::string Code;        // "en-US": the package's language, ASCII
  std::u16string Name;     // "English": the text of string id 1 in that package
};

struct Translation {
  size_t Language;         // index into StringTable::Languages
  std::u16string Text;
};

struct StringEntry {
  std::string Name;        // "STR_HELLO": the constant in the generated header
  uint16_t Id = 0;
  bool Pinned = false;     // the source gave the id explicitly
  std::vector<Translation> Texts;
  int Line = 0;            // where the entry starts, for messages
  unsigned Releases = 0;   // kReleaseCurrent | kReleaseOlder; 0 until parsed (then: both)
};

inline constexpr unsigned kReleaseCurrent = 1;
inline constexpr unsigned kReleaseOlder = 2;

struct StringTable {
  std::vector<Language> Languages;   // in source order: one string package each, in this order
  std::vector<StringEntry> Strings;  // in source order, ids assigned
  uint16_t MaxId() const;            // highest id in use (kLanguageNameId when there are no strings)
  const StringEntry *FindId(uint16_t Id) const;
};

// Parses a whole source. On failure returns false and sets Error to "<line>: <what>".
// Release ("current" or "older"; empty: every string) drops the strings whose "releases:" line
// leaves that release out, before ids are assigned.
bool ParseStringSource(std::string_view Text, StringTable &Table, std::string &Error,
                       std::string_view Release = {});

// Decodes one text value (UTF-8 with the source's escapes) to UCS-2. False on malformed UTF-8, a
// character outside the basic multilingual plane, a NUL, an unknown escape or a control character.
bool DecodeText(std::string_view Utf8, std::u16string &Out, std::string &Error);

}  // namespace qor::strpkg
