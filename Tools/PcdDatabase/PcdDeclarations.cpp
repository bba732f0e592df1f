/*
 * Turns the text of a declaration file into token spaces and tokens, reading it line by line and
 * stopping at the first error. A bracketed header opens a token space or a token, and the "key:
 * value" lines after it fill in the token opened last. Values are kept as text until the token's
 * block ends, at the next header or at the end of the text, because they can be converted only
 * once the type is known. That closing step also checks that type, phase and space were given. A
 * space must be declared above the tokens that name it, since tokens hold its index.
 */
#include "PcdDeclarations.h"

#include <cstring>
#include <sstream>

namespace qor::pcddb {
namespace {

// Blank text gives an empty string. Stripping the carriage return lets files with CRLF line ends
// parse the same way.
std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string_view::npos ? "" : std::string(s.substr(a, b - a + 1));
}

std::vector<std::string> Words(const std::string &s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

// Accepts decimal or 0x-prefixed hex and leaves value untouched on failure. The limit of 18
// characters is exactly 0x plus 16 hex digits, so the full 64-bit range can be written only in
// hex. A leading zero does not mean octal: 010 is ten.
bool Number(const std::string &text, uint64_t &value) {
  if (text.empty() || text.size() > 18) return false;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  uint64_t v = 0;
  for (size_t i = hex ? 2 : 0; i < text.size(); i++) {
    char c = text[i];
    int d = (c >= '0' && c <= '9') ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return false;
    uint64_t next = v * (hex ? 16 : 10) + uint64_t(d);
    if (next / (hex ? 16 : 10) != v) return false;
    v = next;
  }
  if (hex && text.size() == 2) return false;
  value = v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Guid(const std::string &text, EFI_GUID &guid) {
  static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
  // 32 digits and 4 dashes. Checking the length first keeps every text[at++] below in range, and
  // guid is written only after the whole text has been accepted.
  if (text.size() != 36) return false;
  uint8_t d[32];
  size_t n = 0, at = 0;
  for (int g = 0; g < 5; g++) {
    if (g > 0 && text[at++] != '-') return false;
    for (int i = 0; i < kGroups[g]; i++) {
      int v = HexDigit(text[at++]);
      if (v < 0) return false;
      d[n++] = uint8_t(v);
    }
  }
  // Folds digits with the most significant first, so the group 12345678 becomes the number
  // 0x12345678 in Data1. Data4 takes the last 16 digits as eight single bytes, running across the
  // fourth and fifth groups.
  auto num = [&](size_t first, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; i++) v = v * 16 + d[first + i];
    return v;
  };
  guid.Data1 = num(0, 8);
  guid.Data2 = uint16_t(num(8, 4));
  guid.Data3 = uint16_t(num(12, 4));
  for (int b = 0; b < 8; b++) guid.Data4[b] = uint8_t(num(16 + size_t(b) * 2, 2));
  return true;
}

// A value for a token of Type: a number in its width, or for pointers "text" (ASCII with its
// NUL), L"text" (UCS-2 with its NUL) or hex bytes.
bool Value(const Token &t, const std::string &text, std::vector<uint8_t> &out, std::string &why) {
  out.clear();
  if (t.Type != DatumType::Pointer) {
    uint64_t v = 0;
    if (!Number(text, v)) {
      why = "'" + text + "' is not a number";
      return false;
    }
    uint32_t size = t.Type == DatumType::Boolean ? 1 : DatumSize(t.Type);
    // The size < 8 test must come first, because shifting a 64-bit value by 64 bits is undefined.
    // For a UINT8, 256 >> 8 is 1 and the value is refused, while 255 >> 8 is 0 and it passes.
    if (t.Type == DatumType::Boolean ? v > 1 : (size < 8 && v >> (size * 8))) {
      why = "'" + text + "' does not fit the token's type";
      return false;
    }
    // Stored little-endian: 0x1234 for a UINT16 becomes the bytes 34 12.
    for (uint32_t i = 0; i < size; i++) out.push_back(uint8_t(v >> (8 * i)));
    return true;
  }
  bool wide = text.size() >= 3 && text[0] == 'L' && text[1] == '"';
  // The minimum lengths keep a lone quote from serving as both the opening and the closing one.
  // The shortest texts are "" and L"", which hold just their NUL.
  if ((wide || text[0] == '"') && text.back() == '"' && text.size() >= (wide ? 3u : 2u)) {
    std::string inner = text.substr(wide ? 2 : 1, text.size() - (wide ? 3 : 2));
    for (char c : inner) {
      if (uint8_t(c) >= 0x80 || c == 0) {
        why = "texts are ASCII";
        return false;
      }
      out.push_back(uint8_t(c));
      if (wide) out.push_back(0);
    }
    out.push_back(0);
    if (wide) out.push_back(0);
  } else {
    // Each byte is a separate word of exactly two digits, so "0A 1F" is accepted while "A" and
    // "0A1F" are refused. An empty text gives an empty buffer.
    for (const std::string &b : Words(text)) {
      if (b.size() != 2 || HexDigit(b[0]) < 0 || HexDigit(b[1]) < 0) {
        why = "'" + b + "' is not a hex byte";
        return false;
      }
      out.push_back(uint8_t(HexDigit(b[0]) * 16 + HexDigit(b[1])));
    }
  }
  // The terminator counts towards the size: "abc" needs 4 bytes and L"abc" needs 8. Shorter values
  // are not padded here.
  if (out.size() > t.MaxSize) {
    why = "the value is longer than the maximum size " + std::to_string(t.MaxSize);
    return false;
  }
  return true;
}

}  // namespace

uint32_t DatumSize(DatumType type) {
  switch (type) {
    case DatumType::Uint8:
    case DatumType::Boolean:
      return 1;
    case DatumType::Uint16:
      return 2;
    case DatumType::Uint32:
      return 4;
    case DatumType::Uint64:
      return 8;
    case DatumType::Pointer:
      return 0;
  }
  return 0;
}

bool ParseDeclarations(std::string_view text, Declarations &out, std::string &error) {
  out = {};
  std::istringstream in{std::string(text)};
  std::string raw;
  int line = 0;
  // Points into out.Tokens, which may move when it grows, so it is taken anew after each
  // push_back. Null means that no token block is open.
  Token *token = nullptr;
  bool typed = false, phased = false;
  // Slot 0 is the default, and slot i belongs to the token's Skus[i - 1].
  std::vector<std::string> pendingValues;  // default and SKU values, parsed once the type is known
  auto fail = [&](const std::string &what) {
    error = std::to_string(line) + ": " + (token ? token->Name + ": " : "") + what;
    return false;
  };
  // A token's block is complete: check what must be there and parse its values.
  auto finish = [&]() {
    if (!token) return true;
    if (!typed) return fail("no 'type:' line");
    if (!phased) return fail("no 'phase:' line");
    // SIZE_MAX marks a space that was never set, since the field's usual initial value 0 is a
    // valid index.
    if (token->Space == SIZE_MAX) return fail("no 'space:' line");
    std::string why;
    if (!pendingValues.empty() && !pendingValues[0].empty() && !Value(*token, pendingValues[0], token->Default, why))
      return fail("default: " + why);
    // A token without a default gets zeros in its own width, four bytes for a UINT32 for example,
    // and a pointer gets an empty buffer.
    if (pendingValues.empty() || pendingValues[0].empty()) {
      token->Default.assign(token->Type == DatumType::Pointer ? 0 : (token->Type == DatumType::Boolean ? 1 : DatumSize(token->Type)), 0);
    }
    for (size_t i = 1; i < pendingValues.size(); i++) {
      if (!Value(*token, pendingValues[i], token->Skus[i - 1].Value, why)) return fail("sku: " + why);
    }
    // Checked at the end of the block because 'string' may stand above the 'type:' line.
    if (token->String && token->Type != DatumType::Pointer) return fail("'string' is for pointer tokens");
    return true;
  };
  while (std::getline(in, raw)) {
    line++;
    std::string l = Trim(raw);
    if (l.empty() || l[0] == '#') continue;
    if (l.front() == '[') {
      if (l.back() != ']') return fail("a section header ends with ']'");
      // Closes the previous block while token still points at it. An error found here carries the
      // line number of the new header.
      if (!finish()) return false;
      std::string inside = Trim(l.substr(1, l.size() - 2));
      // From here errors no longer name the previous token, and settings that follow a [space]
      // header are refused as lying outside a token.
      token = nullptr;
      if (inside.rfind("space ", 0) == 0) {
        std::vector<std::string> w = Words(inside);
        TokenSpace s;
        if (w.size() != 4 || w[2] != "=" || !Guid(w[3], s.Guid)) return fail("[space NAME = GUID]");
        s.Name = w[1];
        for (const TokenSpace &o : out.Spaces) {
          if (o.Name == s.Name) return fail("token space " + s.Name + " is declared twice");
        }
        out.Spaces.push_back(s);
        continue;
      }
      Token t;
      t.Name = inside;
      t.Line = line;
      t.Space = SIZE_MAX;
      if (t.Name.empty() || t.Name.find_first_of(" \t") != std::string::npos) return fail("a token is named by one word");
      for (const Token &o : out.Tokens) {
        if (o.Name == t.Name) {
          error = std::to_string(line) + ": " + t.Name + ": declared twice (first at line " + std::to_string(o.Line) + ")";
          return false;
        }
      }
      out.Tokens.push_back(t);
      token = &out.Tokens.back();
      typed = phased = false;
      pendingValues.assign(1, "");
      continue;
    }
    if (!token) return fail("a setting outside a token");
    // Only the first colon splits the line, so a value may contain more of them. A line without
    // one is all key, which is how 'string' and 'vpd' are recognised.
    size_t colon = l.find(':');
    std::string key = Trim(colon == std::string::npos ? l : l.substr(0, colon));
    std::string value = colon == std::string::npos ? "" : Trim(l.substr(colon + 1));
    std::vector<std::string> w = Words(value);
    if (key == "space") {
      bool found = false;
      for (size_t i = 0; i < out.Spaces.size(); i++) {
        if (out.Spaces[i].Name == value) {
          token->Space = i;
          found = true;
        }
      }
      if (!found) return fail("unknown token space '" + value + "'");
    } else if (key == "type") {
      static const struct {
        const char *Name;
        DatumType Type;
      } kTypes[] = {{"UINT8", DatumType::Uint8},   {"UINT16", DatumType::Uint16}, {"UINT32", DatumType::Uint32},
                    {"UINT64", DatumType::Uint64}, {"BOOLEAN", DatumType::Boolean}};
      // A second 'type:' line must be valid in its own right and replaces the first.
      typed = false;
      for (const auto &t : kTypes) {
        if (value == t.Name) {
          token->Type = t.Type;
          typed = true;
        }
      }
      uint64_t max = 0;
      if (!typed && w.size() == 2 && w[0] == "pointer" && Number(w[1], max) && max > 0) {
        if (max > 0xFFFF) return fail("sizes above 0xFFFF do not fit the size table");
        token->Type = DatumType::Pointer;
        token->MaxSize = uint32_t(max);
        typed = true;
      }
      if (!typed) return fail("unknown type '" + value + "'");
    } else if (key == "phase") {
      if (value != "early" && value != "dxe") return fail("'phase:' is early or dxe");
      token->Phase = value == "early" ? PcdPhase::Early : PcdPhase::Dxe;
      phased = true;
    } else if (key == "default") {
      pendingValues[0] = value;
    } else if (key == "string" && colon == std::string::npos) {
      token->String = true;
    } else if (key == "vpd" && colon == std::string::npos) {
      token->Vpd = true;
    } else if (key == "sku") {
      // Splits at the first '=', so a quoted value may contain others. Id 0 is refused because the
      // default already stands for SKU 0.
      size_t eq = value.find('=');
      uint64_t id = 0;
      if (eq == std::string::npos || !Number(Trim(value.substr(0, eq)), id) || id == 0)
        return fail("'sku: ID = VALUE' with an id other than 0");
      for (const SkuValue &s : token->Skus) {
        if (s.SkuId == id) return fail("SKU " + std::to_string(id) + " is given twice");
      }
      // Both lists grow together, which keeps each pending text matched to its SKU entry.
      token->Skus.push_back({id, {}});
      pendingValues.push_back(Trim(value.substr(eq + 1)));
    } else if (key == "variable") {
      VariableBacking v;
      uint64_t offset = 0, attributes = 0;
      // The word count is tested first, so w[1] to w[3] exist when they are read.
      if (w.size() < 4 || w.size() > 5 || !Guid(w[1], v.Guid) || !Number(w[2], offset) || !Number(w[3], attributes) ||
          (w.size() == 5 && w[4] != "lock"))
        return fail("'variable: NAME GUID OFFSET ATTRIBUTES [lock]'");
      if (offset > 0xFFFF || attributes > 0xFFFFFFFF) return fail("variable offset or attributes out of range");
      // The cast to uint8_t keeps a negative char from being sign-extended into the 16-bit
      // character.
      for (char c : w[0]) v.Name.push_back(char16_t(uint8_t(c)));
      v.Offset = uint16_t(offset);
      v.Attributes = uint32_t(attributes);
      v.Lock = w.size() == 5;
      token->Variable = v;
    } else if (key == "ex") {
      uint64_t n = 0;
      if (!Number(value, n) || n > 0xFFFFFFFF) return fail("'ex:' takes a 32-bit number");
      token->ExNumber = uint32_t(n);
    } else if (key == "releases") {
      // Starts from nothing because the field's initial value already has both release bits set.
      token->Releases = 0;
      for (const std::string &r : w) {
        if (r == "current") token->Releases |= kReleaseCurrent;
        else if (r == "older") token->Releases |= kReleaseOlder;
        else return fail("unknown release '" + r + "'");
      }
      if (!token->Releases) return fail("'releases:' names current, older or both");
    } else {
      return fail("unknown setting '" + key + "'");
    }
  }
  // The last block has no header after it to close it.
  return finish();
}

}  // namespace qor::pcddb
