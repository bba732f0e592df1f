// How type shows file bytes, one character at a time: the reference the vector rendering of
// TypeRenderChunk is checked against (host code, header only).
#pragma once
#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace typetest {

// The text of one chunk: ASCII bytes, or UCS-2 characters (a byte-order mark at the chunk's start
// dropped, an odd last byte ignored). A line feed gets a carriage return unless the character
// before it, Previous across chunks, is one; control characters (and in ASCII 0x7F and above)
// show as '.'. Previous receives the chunk's last character.
inline std::vector<CHAR16> ReferenceRender(const uint8_t *Bytes, size_t Size, bool Ucs2, CHAR16 &Previous) {
  std::vector<CHAR16> Out;
  size_t Count = Ucs2 ? Size / 2 : Size;
  for (size_t Index = 0; Index < Count; Index++) {
    CHAR16 Char = Ucs2 ? static_cast<CHAR16>(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8)) : Bytes[Index];
    if (Ucs2 && Index == 0 && Char == 0xFEFF) {
      continue;
    }
    if (Char == u'\n') {
      if (Previous != u'\r') {
        Out.push_back(u'\r');
      }
      Out.push_back(u'\n');
    } else if (Char == u'\r') {
      Out.push_back(u'\r');
    } else if (Char < 0x20 || (!Ucs2 && Char > 0x7E)) {
      Out.push_back(u'.');
    } else {
      Out.push_back(Char);
    }
    Previous = Char;
  }
  return Out;
}

}  // namespace typetest
