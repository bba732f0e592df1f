// Parser of string sources (format in README.md).
#include "StringSource.h"

#include <set>

namespace qor::strpkg {

namespace {

// Reads a string source line by line into a StringTable, then settles which strings stay and which
// ids they get. Each trimmed line is a section header, a "|" continuation or a "key: text" line,
// and the section it stands in decides what the last kind means. Language names and string texts
// both go through the same decoder to UCS-2. Strings of another release are dropped after the last
// line and before ids are given out, so the same string can have different ids in different
// releases. The first error ends the parse, with a line number at the head of its message.
constexpr size_t kMaxLanguageCode = 64;

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// Gives -1 for anything that is not a hexadecimal digit. A caller reading decimal must also
// compare the result with its base.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsLanguageCode(std::string_view s) {
  if (s.empty() || s.size() > kMaxLanguageCode || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "84" or "0x54"; false unless the whole text is a number within 16 bits.
bool ParseId(std::string_view s, uint32_t &Value) {
  int base = 10;
  // A bare "0x" is too short for this branch; it is then read as decimal and fails at the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Six digits at most keep Value far from overflowing 32 bits, so the range test at the end sees
  // the true number.
  if (s.empty() || s.size() > 6) return false;
  Value = 0;
  for (char c : s) {
    int d = HexValue(c);
    // HexValue accepts a to f, so the test against base is what refuses "12a" as a decimal id.
    if (d < 0 || d >= base) return false;
    Value = Value * base + d;
  }
  return Value <= 0xFFFF;
}

std::string At(int Line, const std::string &What) { return std::to_string(Line) + ": " + What; }

// Returns 0 for an unknown name; both callers take that as failure.
unsigned ReleaseBit(std::string_view Name) {
  return Name == "current" ? kReleaseCurrent : Name == "older" ? kReleaseOlder : 0;
}

// "current", "older" or both, separated by blanks.
bool ParseReleases(std::string_view s, unsigned &Bits) {
  Bits = 0;
  while (!(s = TrimLeft(s)).empty()) {
    size_t end = s.find_first_of(" \t");
    unsigned bit = ReleaseBit(s.substr(0, end));
    if (bit == 0) return false;
    Bits |= bit;
    // remove_prefix must not be given npos, so the last word takes the remaining size instead.
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  // A blank value never enters the loop and fails here.
  return Bits != 0;
}

}  // namespace

// Looks at every string because a pinned id can put the highest one anywhere, as in 2, 4, 5, 3.
uint16_t StringTable::MaxId() const {
  uint16_t max = kLanguageNameId;
  for (const auto &s : Strings) max = s.Id > max ? s.Id : max;
  return max;
}

const StringEntry *StringTable::FindId(uint16_t Id) const {
  for (const auto &s : Strings) {
    if (s.Id == Id) return &s;
  }
  return nullptr;
}

// Appends to Out without clearing it, and a failure can leave the characters decoded so far. Error
// carries no line number here; the parser puts it in front.
bool DecodeText(std::string_view In, std::u16string &Out, std::string &Error) {
  size_t i = 0;
  while (i < In.size()) {
    unsigned char c = static_cast<unsigned char>(In[i]);
    uint32_t cp;
    if (c == '\\') {
      if (i + 1 >= In.size()) {
        Error = "text ends inside an escape";
        return false;
      }
      char e = In[i + 1];
      i += 2;
      switch (e) {
        case '\\': cp = '\\'; break;
        case 'n': cp = '\n'; break;
        case 'r': cp = '\r'; break;
        case 't': cp = '\t'; break;
        case 'u': {
          cp = 0;
          for (int k = 0; k < 4; k++) {
            // The bounds test comes first, so a text that ends too early fails just like a wrong
            // digit.
            int d = i < In.size() ? HexValue(In[i]) : -1;
            if (d < 0) {
              Error = "\\u needs four hexadecimal digits";
              return false;
            }
            cp = cp * 16 + d;
            i++;
          }
          // Strings are zero-terminated in the package, so a zero inside one would cut it short. A
          // surrogate is only half of a character, which UCS-2 cannot express.
          if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            Error = "\\u names no character";
            return false;
          }
          Out.push_back(static_cast<char16_t>(cp));
          // Goes on with the outer while loop; the character is already stored, so the push after
          // the switch must not run.
          continue;
        }
        default:
          Error = std::string("unknown escape \\") + e;
          return false;
      }
      Out.push_back(static_cast<char16_t>(cp));
      continue;
    }
    // UTF-8: the shortest form only, no surrogates, nothing above U+FFFF (UCS-2).
    size_t len;
    // The smallest code point that needs this many bytes. C0 AF decodes to 0x2F, below the 0x80 of
    // a two-byte form, and is refused as overlong.
    uint32_t min;
    if (c < 0x80) {
      len = 1, cp = c, min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      Error = "character outside the basic multilingual plane";
      return false;
    } else {
      Error = "malformed UTF-8";
      return false;
    }
    if (i + len > In.size()) {
      Error = "malformed UTF-8";
      return false;
    }
    for (size_t k = 1; k < len; k++) {
      unsigned char t = static_cast<unsigned char>(In[i + k]);
      if ((t & 0xC0) != 0x80) {
        Error = "malformed UTF-8";
        return false;
      }
      // Each following byte adds six bits: C3 A7 starts as 3 and becomes 0xC0 | 0x27 = 0xE7.
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF)) {
      Error = "malformed UTF-8";
      return false;
    }
    // Escapes are stored before this point, so \n and \r get through while their raw bytes do not.
    if ((cp < 0x20 && cp != '\t') || cp == 0x7F) {
      Error = "control character in text (write it as an escape)";
      return false;
    }
    Out.push_back(static_cast<char16_t>(cp));
    i += len;
  }
  return true;
}

bool ParseStringSource(std::string_view Text, StringTable &Table, std::string &Error,
                       std::string_view Release) {
  Table = StringTable{};
  // With no release given both bits are set, so the filter at the end keeps every string.
  unsigned wanted = Release.empty() ? kReleaseCurrent | kReleaseOlder : ReleaseBit(Release);
  if (wanted == 0) {
    Error = "0: unknown release " + std::string(Release);
    return false;
  }
  // A byte order mark left in place would hide the '[' or '#' that begins the first line.
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);

  enum class Section { None, Languages, Entry } section = Section::None;
  std::set<std::string> names;
  std::u16string *current = nullptr;  // the text continuation lines extend
  bool currentEmpty = false;          // its head line was empty: the first "|" adds no line break
  int line = 0;

  while (!Text.empty()) {
    size_t nl = Text.find('\n');
    std::string_view raw = Text.substr(0, nl);
    Text.remove_prefix(nl == std::string_view::npos ? Text.size() : nl + 1);
    line++;
    std::string_view s = Trim(raw);
    // Blank and comment lines leave current alone, so a text can be continued after them.
    if (s.empty() || s.front() == '#') continue;

    if (s.front() == '[') {
      current = nullptr;
      if (s.back() != ']') {
        Error = At(line, "section header needs a closing ']'");
        return false;
      }
      // The size is at least 2 here: a lone "[" already failed the test for the closing bracket.
      std::string_view inner = Trim(s.substr(1, s.size() - 2));
      if (inner == "languages") {
        if (!Table.Languages.empty() || !Table.Strings.empty()) {
          Error = At(line, "[languages] must come first, once");
          return false;
        }
        section = Section::Languages;
        continue;
      }
      StringEntry entry;
      entry.Line = line;
      size_t eq = inner.find('=');
      entry.Name = std::string(Trim(inner.substr(0, eq)));
      if (eq != std::string_view::npos) {
        uint32_t id;
        if (!ParseId(Trim(inner.substr(eq + 1)), id)) {
          Error = At(line, "string id must be a number from 2 to 0xFFFF");
          return false;
        }
        if (id < kFirstStringId) {
          Error = At(line, id == kLanguageNameId ? "string id 1 holds the language name"
                                                 : "string id 0 is not a string");
          return false;
        }
        entry.Id = static_cast<uint16_t>(id);
        entry.Pinned = true;
      }
      if (!IsIdentifier(entry.Name)) {
        Error = At(line, "string name must be a C identifier");
        return false;
      }
      // Names are compared before the release filter, so a string for current only and one for
      // older only still cannot share a name. Pinned ids are compared after it and can be shared
      // that way.
      if (!names.insert(entry.Name).second) {
        Error = At(line, "string " + entry.Name + " is defined twice");
        return false;
      }
      if (Table.Languages.empty()) {
        Error = At(line, "strings need a [languages] section first");
        return false;
      }
      Table.Strings.push_back(std::move(entry));
      section = Section::Entry;
      continue;
    }

    if (s.front() == '|') {
      if (current == nullptr) {
        Error = At(line, "continuation line without a text to continue");
        return false;
      }
      std::string_view rest = s.substr(1);
      // Removes one blank only; further ones are indentation and belong to the text.
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      std::u16string part;
      if (!DecodeText(rest, part, Error)) {
        Error = At(line, Error);
        return false;
      }
      // Every continuation starts a new line except the first one after an empty head line.
      // "en-US:" followed by "| one" and "| two" gives "one\r\ntwo".
      if (!currentEmpty) current->append(u"\r\n");
      currentEmpty = false;
      current->append(part);
      continue;
    }

    // Splits at the first colon, so the text itself may contain more of them.
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || section == Section::None) {
      Error = At(line, "expected '<language>: <text>' inside a section");
      return false;
    }
    std::string code(Trim(s.substr(0, colon)));
    std::string_view value = Trim(s.substr(colon + 1));
    // Must come before the language check, because "releases" would pass as a well-formed language
    // code.
    if (code == "releases") {
      if (section != Section::Entry) {
        Error = At(line, "'releases' is not a language");
        return false;
      }
      StringEntry &entry = Table.Strings.back();
      // A successful ParseReleases never leaves 0, so a nonzero value means the string already had
      // such a line.
      if (entry.Releases != 0 || !ParseReleases(value, entry.Releases)) {
        Error = At(line, "'releases:' takes current and/or older, once per string");
        return false;
      }
      current = nullptr;
      continue;
    }
    if (!IsLanguageCode(code)) {
      Error = At(line, "bad language code '" + code + "'");
      return false;
    }
    std::u16string decoded;
    if (!DecodeText(value, decoded, Error)) {
      Error = At(line, Error);
      return false;
    }
    // Stays at Languages.size() when the code is unknown: what a declaration needs and what a text
    // must not have.
    size_t index = Table.Languages.size();
    for (size_t k = 0; k < Table.Languages.size(); k++) {
      if (Table.Languages[k].Code == code) index = k;
    }
    if (section == Section::Languages) {
      if (index != Table.Languages.size()) {
        Error = At(line, "language " + code + " is declared twice");
        return false;
      }
      if (decoded.empty()) {
        Error = At(line, "language " + code + " needs a name");
        return false;
      }
      Table.Languages.push_back({code, std::move(decoded)});
      current = nullptr;
      continue;
    }
    if (index == Table.Languages.size()) {
      Error = At(line, "language " + code + " is not declared in [languages]");
      return false;
    }
    StringEntry &entry = Table.Strings.back();
    for (const auto &t : entry.Texts) {
      if (t.Language == index) {
        Error = At(line, entry.Name + " has two " + code + " texts");
        return false;
      }
    }
    entry.Texts.push_back({index, std::move(decoded)});
    // Taken after the push_back, which may move the earlier texts.
    current = &entry.Texts.back().Text;
    currentEmpty = value.empty();
  }

  if (Table.Languages.empty()) {
    Error = At(line, "no [languages] section");
    return false;
  }

  // Strings of another release only are not part of this one's packages at all.
  std::vector<StringEntry> kept;
  for (auto &e : Table.Strings) {
    // Applies to strings of other releases too, since it runs before they are dropped.
    if (e.Texts.empty()) {
      Error = At(e.Line, e.Name + " has no text in any language");
      return false;
    }
    if (e.Releases == 0) e.Releases = kReleaseCurrent | kReleaseOlder;
    if (e.Releases & wanted) kept.push_back(std::move(e));
  }
  Table.Strings = std::move(kept);

  // Ids: pinned ones stay; every other string takes the next free id after the one before it.
  std::set<uint32_t> used;
  // All pinned ids are collected before any other is given out, so a string can also avoid an id
  // pinned further down.
  for (const auto &e : Table.Strings) {
    if (e.Pinned && !used.insert(e.Id).second) {
      Error = At(e.Line, "string id " + std::to_string(e.Id) + " is used twice");
      return false;
    }
  }
  uint32_t previous = kLanguageNameId;
  for (auto &e : Table.Strings) {
    if (!e.Pinned) {
      // The search starts after the preceding string, even when that one was pinned lower: after
      // 4, 5 and a pinned 3, it passes the used 4 and 5 and takes 6.
      uint32_t id = previous + 1;
      while (used.count(id)) id++;
      // The 32-bit id lets 0x10000 show up here instead of wrapping to 0.
      if (id > 0xFFFF) {
        Error = At(e.Line, "no string id left for " + e.Name);
        return false;
      }
      e.Id = static_cast<uint16_t>(id);
      used.insert(id);
    }
    previous = e.Id;
  }
  return true;
}

}  // namespace qor::strpkg
