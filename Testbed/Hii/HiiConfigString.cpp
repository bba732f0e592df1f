// Block <-> configuration string conversion (syntax in HiiConfigString.h).
#include "HiiConfigString.h"

#include <vector>

namespace testbed::hii {

namespace {

using View = std::u16string_view;
constexpr size_t npos = View::npos;

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Length of the run of hexadecimal digits at At.
size_t HexRun(View s, size_t At) {
  size_t n = 0;
  while (At + n < s.size() && HexDigit(s[At + n]) >= 0) n++;
  return n;
}

bool Starts(View s, size_t At, View Prefix) { return s.substr(At, Prefix.size()) == Prefix; }

// "<Name><hex digits>" at At: the digits' position and count; false when the name is missing.
bool Field(View s, size_t &At, View Name, size_t &Digits, size_t &Count) {
  if (!Starts(s, At, Name)) return false;
  Digits = At + Name.size();
  Count = HexRun(s, Digits);
  At = Digits + Count;
  return true;
}

// A hexadecimal number of any number of digits (at least one) that fits in 64 bits.
bool Number(View s, size_t Digits, size_t Count, UINT64 &Value) {
  if (Count == 0) return false;
  Value = 0;
  for (size_t i = 0; i < Count; i++) {
    if (Value > (~UINT64{0} >> 4)) return false;
    Value = (Value << 4) | static_cast<UINT64>(HexDigit(s[Digits + i]));
  }
  return true;
}

bool ElementEnds(View s, size_t At) { return At == s.size() || s[At] == u'&'; }

// Lower-cases the hexadecimal letters of every value (between "=" and the next "&").
void LowercaseValues(std::u16string &s) {
  bool inValue = false;
  for (char16_t &c : s) {
    if (c == u'=') inValue = true;
    if (c == u'&') inValue = false;
    if (inValue && c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
  }
}

struct Element {
  size_t Start;        // the "&" before OFFSET
  size_t End;          // after the WIDTH (request) or VALUE (response) digits
  UINT64 Offset, Width;
  size_t ValueDigits, ValueCount;
};

// One "&OFFSET=..&WIDTH=..[&VALUE=..]" element at At; false when malformed.
bool ParseElement(View s, size_t At, bool WithValue, Element &E) {
  size_t d, n;
  E.Start = At;
  if (!Field(s, At, u"&OFFSET=", d, n) || !Number(s, d, n, E.Offset)) return false;
  if (!Field(s, At, u"&WIDTH=", d, n) || !Number(s, d, n, E.Width) || E.Width == 0) return false;
  if (WithValue) {
    if (!Field(s, At, u"&VALUE=", E.ValueDigits, E.ValueCount)) return false;
    if (E.ValueCount == 0 || (E.ValueCount + 1) / 2 > E.Width) return false;  // at most WIDTH bytes
  }
  E.End = At;
  return ElementEnds(s, At);
}

}  // namespace

size_t ConfigHeaderLength(View s) {
  size_t at = 0, d, n;
  if (!Field(s, at, u"GUID=", d, n) || !Field(s, at, u"&NAME=", d, n) || !Field(s, at, u"&PATH=", d, n)) {
    return npos;
  }
  return ElementEnds(s, at) ? at : npos;
}

EFI_STATUS BlockToConfigText(View Request, const UINT8 *Block, UINTN BlockSize,
                             std::u16string &Response, size_t &Progress) {
  Progress = 0;
  size_t at = ConfigHeaderLength(Request);
  if (at == npos || at == Request.size()) return EFI_INVALID_PARAMETER;
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  Response.assign(Request.substr(0, at));
  while (at < Request.size()) {
    Element e;
    Progress = at;
    if (!ParseElement(Request, at, false, e)) return EFI_INVALID_PARAMETER;
    if (e.Offset > BlockSize || e.Width > BlockSize - e.Offset) return EFI_DEVICE_ERROR;
    Response.append(Request.substr(e.Start, e.End - e.Start));
    Response.append(u"&VALUE=");
    for (UINT64 i = e.Width; i > 0; i--) {
      UINT8 b = Block[e.Offset + i - 1];
      Response.push_back(kHex[b >> 4]);
      Response.push_back(kHex[b & 15]);
    }
    at = e.End;
  }
  LowercaseValues(Response);
  Progress = Request.size();
  return EFI_SUCCESS;
}

EFI_STATUS ConfigToBlockText(View Response, UINT8 *Block, UINTN *BlockSize, size_t &Progress) {
  Progress = 0;
  size_t at = ConfigHeaderLength(Response);
  if (at == npos || at == Response.size()) return EFI_INVALID_PARAMETER;
  std::vector<Element> elements;
  UINT64 needed = 0;
  while (at < Response.size()) {
    Element e;
    Progress = at;
    if (!ParseElement(Response, at, true, e) || e.Offset > ~UINT64{0} - e.Width) {
      return EFI_INVALID_PARAMETER;
    }
    needed = e.Offset + e.Width > needed ? e.Offset + e.Width : needed;
    elements.push_back(e);
    at = e.End;
  }
  if (needed > *BlockSize) {
    *BlockSize = needed;
    Progress = 0;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (const Element &e : elements) {
    // The digits from the right: byte k of the block is digit pair k counted from the end.
    for (UINT64 k = 0; k < e.Width; k++) {
      UINT8 b = 0;
      for (int half = 0; half < 2; half++) {
        size_t fromEnd = 2 * k + half;
        if (fromEnd < e.ValueCount) {
          b |= static_cast<UINT8>(HexDigit(Response[e.ValueDigits + e.ValueCount - 1 - fromEnd]) << (4 * half));
        }
      }
      Block[e.Offset + k] = b;
    }
  }
  Progress = Response.size();
  return EFI_SUCCESS;
}

}  // namespace testbed::hii
