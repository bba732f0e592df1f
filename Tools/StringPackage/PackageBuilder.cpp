// String packages, package lists and the resource file (layouts in PackageBuilder.h).
#include "PackageBuilder.h"

namespace qor::strpkg {

namespace {

void Put8(std::vector<uint8_t> &b, uint8_t v) { b.push_back(v); }

void Put16(std::vector<uint8_t> &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Set32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutText(std::vector<uint8_t> &b, const std::u16string &s) {
  for (char16_t c : s) Put16(b, c);
  Put16(b, 0);
}

void PutSkip(std::vector<uint8_t> &b, uint32_t count) {
  while (count > 0) {
    uint32_t n = count > 0xFFFF ? 0xFFFF : count;
    if (n <= 0xFF) {
      Put8(b, kBlockSkip1);
      Put8(b, static_cast<uint8_t>(n));
    } else {
      Put8(b, kBlockSkip2);
      Put16(b, static_cast<uint16_t>(n));
    }
    count -= n;
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseGuid(std::string_view Text, Guid &Out) {
  // Field widths in hexadecimal digits; the first three fields are little-endian numbers.
  static constexpr int kFields[] = {8, 4, 4, 4, 12};
  if (Text.size() != 36) return false;
  std::vector<uint8_t> digits;
  size_t pos = 0;
  for (int f = 0; f < 5; f++) {
    if (f > 0 && Text[pos++] != '-') return false;
    for (int i = 0; i < kFields[f]; i += 2, pos += 2) {
      int hi = Hex(Text[pos]), lo = Hex(Text[pos + 1]);
      if (hi < 0 || lo < 0) return false;
      digits.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
  }
  Out = {digits[3], digits[2], digits[1], digits[0], digits[5], digits[4], digits[7], digits[6]};
  for (int i = 8; i < 16; i++) Out[i] = digits[i];
  return true;
}

bool BuildStringPackage(const StringTable &Table, size_t Index, std::vector<uint8_t> &Out,
                        std::string &Error) {
  const Language &lang = Table.Languages[Index];
  std::vector<uint8_t> p;
  Put32(p, 0);  // length and type, filled in below
  uint32_t hdrSize = static_cast<uint32_t>(kStringPackageFixedHeader + lang.Code.size() + 1);
  Put32(p, hdrSize);              // HdrSize
  Put32(p, hdrSize);              // StringInfoOffset: the blocks follow the header
  p.insert(p.end(), 32, 0);       // LanguageWindow[16]
  Put16(p, kLanguageNameId);      // LanguageName
  p.insert(p.end(), lang.Code.begin(), lang.Code.end());
  Put8(p, 0);

  Put8(p, kBlockStringUcs2);
  PutText(p, lang.Name);
  // This language's text of every id, in id order.
  std::vector<const std::u16string *> texts(Table.MaxId() + 1u, nullptr);
  for (const auto &e : Table.Strings) {
    for (const auto &x : e.Texts) {
      if (x.Language == Index) texts[e.Id] = &x.Text;
    }
  }
  uint32_t gap = 0;
  for (uint32_t id = kFirstStringId; id < texts.size(); id++) {
    if (texts[id] == nullptr) {
      gap++;
      continue;
    }
    PutSkip(p, gap);
    gap = 0;
    Put8(p, kBlockStringUcs2);
    PutText(p, *texts[id]);
  }
  // Every language covers the same ids, so that a string added later gets one id in all of them.
  PutSkip(p, gap);
  Put8(p, kBlockEnd);

  if (p.size() > kMaxPackageLength) {
    Error = "the " + lang.Code + " string package exceeds 16 MiB";
    return false;
  }
  Set32(p, 0, static_cast<uint32_t>(p.size()) | (uint32_t{kPackageTypeStrings} << 24));
  Out.insert(Out.end(), p.begin(), p.end());
  return true;
}

bool BuildPackages(const StringTable &Table, std::vector<uint8_t> &Out, std::string &Error) {
  Out.clear();
  Put32(Out, 0);
  for (size_t i = 0; i < Table.Languages.size(); i++) {
    if (!BuildStringPackage(Table, i, Out, Error)) return false;
  }
  Set32(Out, 0, static_cast<uint32_t>(Out.size()));
  return true;
}

bool BuildPackageList(const StringTable &Table, const Guid &ListGuid, std::vector<uint8_t> &Out,
                      std::string &Error) {
  Out.assign(ListGuid.begin(), ListGuid.end());
  Put32(Out, 0);
  for (size_t i = 0; i < Table.Languages.size(); i++) {
    if (!BuildStringPackage(Table, i, Out, Error)) return false;
  }
  Put32(Out, 4u | (uint32_t{kPackageTypeEnd} << 24));
  Set32(Out, 16, static_cast<uint32_t>(Out.size()));
  return true;
}

std::vector<uint8_t> BuildResourceFile(const std::vector<uint8_t> &Data) {
  std::vector<uint8_t> r;
  // A .res file starts with an empty entry: no data, 32-byte header, type 0 and name 0 by number.
  Put32(r, 0);
  Put32(r, 32);
  Put16(r, 0xFFFF), Put16(r, 0);
  Put16(r, 0xFFFF), Put16(r, 0);
  r.insert(r.end(), 16, 0);

  // The package list: type named "HII", id 1.
  size_t start = r.size();
  Put32(r, static_cast<uint32_t>(Data.size()));  // DataSize
  Put32(r, 0);                                   // HeaderSize, below
  PutText(r, u"HII");
  Put16(r, 0xFFFF), Put16(r, 1);
  while ((r.size() - start) % 4) Put8(r, 0);
  Put32(r, 0);        // DataVersion
  Put16(r, 0x0030);   // MemoryFlags: moveable, pure
  Put16(r, 0);        // LanguageId: neutral
  Put32(r, 0);        // Version
  Put32(r, 0);        // Characteristics
  Set32(r, start + 4, static_cast<uint32_t>(r.size() - start));
  r.insert(r.end(), Data.begin(), Data.end());
  while (r.size() % 4) Put8(r, 0);
  return r;
}

}  // namespace qor::strpkg
