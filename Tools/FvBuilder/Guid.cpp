/*
 * Turns GUID text into EFI_GUID values and back, and collects the names that C headers give to
 * GUIDs. The registry form with dashes and the C initialiser with braces have separate parsers.
 * The directory walk passes the text of the headers it finds to a scanner, which gathers macros
 * first and then the variables set from them. Names pile up in the caller's map across files,
 * while macros last for one header text.
 */
#include "Guid.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qor::fvbuild {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsIdentifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "{ 0x1, 0x2, 0x3, { 0x4, ... 0xb } }": the eleven numbers of a C GUID initialiser.
bool ParseInitialiser(std::string_view text, EFI_GUID &guid) {
  uint64_t values[11];
  size_t count = 0;
  size_t i = 0;
  // Stops at the eleventh number, so text after it goes unchecked.
  while (i < text.size() && count < 11) {
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      i += 2;
      uint64_t v = 0;
      size_t digits = 0;
      while (i < text.size() && HexDigit(text[i]) >= 0 && digits < 17) {
        v = v * 16 + uint64_t(HexDigit(text[i]));
        i++;
        digits++;
      }
      // The loop above takes up to 17 digits, one more than 64 bits can hold, so a number that is
      // too long shows here as digits == 17.
      if (digits == 0 || digits > 16) return false;
      values[count++] = v;
    } else if (text[i] >= '0' && text[i] <= '9') {
      uint64_t v = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + uint64_t(text[i++] - '0');
      values[count++] = v;
    } else if (text[i] == '{' || text[i] == '}' || text[i] == ',' || text[i] == ' ' || text[i] == '\t' ||
               text[i] == '\n' || text[i] == '\r' || text[i] == '\\' || text[i] == 'u' || text[i] == 'U' ||
               text[i] == 'l' || text[i] == 'L') {
      i++;
    } else {
      return false;
    }
  }
  // The widths are checked before the casts, which would cut a value silently. A bad byte in the
  // loop below fails after Data1 to Data3 are written, so a caller must ignore guid on false.
  if (count != 11 || values[0] > 0xFFFFFFFF || values[1] > 0xFFFF || values[2] > 0xFFFF) return false;
  guid.Data1 = uint32_t(values[0]);
  guid.Data2 = uint16_t(values[1]);
  guid.Data3 = uint16_t(values[2]);
  for (int b = 0; b < 8; b++) {
    if (values[3 + b] > 0xFF) return false;
    guid.Data4[b] = uint8_t(values[3 + b]);
  }
  return true;
}

// The balanced "{...}" that starts at or after From; empty when there is none.
std::string_view BracedAt(std::string_view text, size_t from) {
  size_t open = text.find('{', from);
  if (open == std::string_view::npos) return {};
  // Counting depth keeps an inner pair from ending the view: "{ 1, { 2 } } x" gives "{ 1, { 2 }
  // }".
  int depth = 0;
  for (size_t i = open; i < text.size(); i++) {
    if (text[i] == '{') depth++;
    if (text[i] == '}' && --depth == 0) return text.substr(open, i - open + 1);
  }
  return {};
}

// Moves at past spaces and tabs and then past the name, so the caller can go on from there. The
// result is empty when no identifier follows; a line end is not skipped.
std::string_view Identifier(std::string_view text, size_t &at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
  size_t start = at;
  while (at < text.size() && IsIdentifierChar(text[at])) at++;
  return text.substr(start, at - start);
}

}  // namespace

// The groups add up to 32 digits and 4 dashes, so the length test of 36 keeps text[at++] in range.
// guid is written after the last check and is unchanged on failure.
bool ParseGuid(std::string_view text, EFI_GUID &guid) {
  static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
  if (text.size() != 36) return false;
  uint8_t digits[32];
  size_t n = 0;
  size_t at = 0;
  for (int g = 0; g < 5; g++) {
    if (g > 0 && text[at++] != '-') return false;
    for (int d = 0; d < kGroups[g]; d++) {
      int v = HexDigit(text[at++]);
      if (v < 0) return false;
      digits[n++] = uint8_t(v);
    }
  }
  auto number = [&](size_t first, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; i++) v = v * 16 + digits[first + i];
    return v;
  };
  guid.Data1 = number(0, 8);
  guid.Data2 = uint16_t(number(8, 4));
  guid.Data3 = uint16_t(number(12, 4));
  // Digits 16 to 31 are the bytes of Data4 in written order, two digits a byte.
  for (int b = 0; b < 8; b++) guid.Data4[b] = uint8_t(number(16 + size_t(b) * 2, 2));
  return true;
}

std::string FormatGuid(const EFI_GUID &guid) {
  char text[40];
  snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
           guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
           guid.Data4[6], guid.Data4[7]);
  return text;
}

// Comparing bytes works because the fields of 4, 2, 2 and 8 bytes leave no padding.
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return memcmp(&a, &b, sizeof a) == 0; }

void ScanGuidDefinitions(std::string_view text, GuidNames &names) {
  // Filled in a pass of its own, so a variable may stand before the macro it uses. emplace keeps
  // the first definition of a macro, whereas names takes the last one of a variable.
  std::map<std::string, EFI_GUID, std::less<>> macros;
  for (size_t at = text.find("#define"); at != std::string_view::npos; at = text.find("#define", at + 1)) {
    size_t cursor = at + 7;
    std::string_view name = Identifier(text, cursor);
    size_t eol = cursor;
    // The definition runs to the first line end not escaped by a backslash.
    while (eol < text.size() && !(text[eol] == '\n' && text[eol - 1] != '\\')) eol++;
    std::string_view body = text.substr(cursor, eol - cursor);
    std::string_view braces = BracedAt(body, 0);
    EFI_GUID guid;
    if (!name.empty() && !braces.empty() && ParseInitialiser(braces, guid)) macros.emplace(std::string(name), guid);
  }
  static constexpr std::string_view kDecl = "EFI_GUID";
  for (size_t at = text.find(kDecl); at != std::string_view::npos; at = text.find(kDecl, at + 1)) {
    size_t cursor = at + kDecl.size();
    // Skips longer words that begin the same way, such as EFI_GUIDED_SECTION.
    if (cursor < text.size() && IsIdentifierChar(text[cursor])) continue;
    std::string_view name = Identifier(text, cursor);
    if (name.empty()) continue;
    while (cursor < text.size() && (text[cursor] == ' ' || text[cursor] == '\t')) cursor++;
    if (cursor >= text.size() || text[cursor] != '=') continue;
    cursor++;
    while (cursor < text.size() && (text[cursor] == ' ' || text[cursor] == '\t')) cursor++;
    EFI_GUID guid;
    if (cursor < text.size() && text[cursor] == '{') {
      if (ParseInitialiser(BracedAt(text, cursor), guid)) names[std::string(name)] = guid;
      continue;
    }
    std::string_view macro = Identifier(text, cursor);
    // A macro that this text does not define is passed over without an error.
    auto found = macros.find(macro);
    if (found != macros.end()) names[std::string(name)] = found->second;
  }
}

bool LoadGuidNames(const std::vector<std::string> &directories, GuidNames &names, std::string &error) {
  namespace fs = std::filesystem;
  for (const std::string &dir : directories) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) {
      error = "cannot read " + dir + ": " + ec.message();
      return false;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) {
        error = "cannot read " + dir + ": " + ec.message();
        return false;
      }
      if (!it->is_regular_file() || it->path().extension() != ".h") continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // A name found again in a later file replaces the earlier value, and the order of files
      // within a directory is unspecified.
      ScanGuidDefinitions(text.str(), names);
    }
  }
  return true;
}

}  // namespace qor::fvbuild
