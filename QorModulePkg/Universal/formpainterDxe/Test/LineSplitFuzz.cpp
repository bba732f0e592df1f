// SplitLineByWidth and GetNextMessageLine over arbitrary UCS-2 with glyph markers: every line is
// a fresh string that ends, the index moves on (no endless loop) and never leaves the text.
#include "FuzzEngine.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  formpainter::fuzz::StartEngineOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  formpainter::fuzz::StartEngineOnce();
  if (Size < 1) return 0;
  UINTN Width = Data[0] % 90;
  std::vector<CHAR16> Text = testbed::test::Ucs2FromBytes(Data + 1, Size - 1);
  // Markers and breaks are common in display text.
  for (CHAR16 &C : Text) {
    switch (C & 0x0F00) {
      case 0x0100: C = NARROW_CHAR; break;
      case 0x0200: C = WIDE_CHAR; break;
      case 0x0300: C = u'\r'; break;
      case 0x0400: C = u'\n'; break;
      case 0x0500: C = u' '; break;
      default: break;
    }
  }
  Text.push_back(0);
  UINTN Length = Text.size() - 1;

  UINTN Glyph = 1, Index = 0, Lines = 0;
  CHAR16 *Line = nullptr;
  while (SplitLineByWidth(Text.data(), Width, &Glyph, &Index, &Line), Line != nullptr) {
    testbed::test::FuzzCheck(Index <= Length);
    testbed::test::FuzzCheck(Line[0] == NARROW_CHAR || Line[0] == WIDE_CHAR);
    FreePoolBuffer(Line);
    testbed::test::FuzzCheck(++Lines <= Length + 1);
  }

#if !QOR_RELEASE_OLDER
  Index = 0;
  Lines = 0;
  UINTN Columns;
  while (GetNextMessageLine(Text.data(), &Index, &Columns, &Line) != 0) {
    testbed::test::FuzzCheck(Index <= Length);
    FreePoolBuffer(Line);
    testbed::test::FuzzCheck(++Lines <= Length + 1);
  }
#endif
  return 0;
}
