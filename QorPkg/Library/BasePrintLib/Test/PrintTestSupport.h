// Small helpers shared by the print engine's tests: ASCII and UCS-2 results as std::string and
// std::u16string, and a variadic door to MeasureFormattedLengthV.
#pragma once

#include <Library/PrintLib.h>

#include <string>

namespace printtest {

template <typename... Args>
std::string Ascii(UINTN Size, const char *Format, Args... Arguments) {
  std::string Buffer(Size + 1, '\x7F');  // one guard byte past the size
  UINTN Count = PrintToAsciiBuffer(Buffer.data(), Size, Format, Arguments...);
  EXPECT_EQ(Buffer[Size], '\x7F') << "wrote past the buffer for " << Format;
  std::string Result(Buffer.data(), Count);
  if (Size != 0) {
    EXPECT_EQ(Buffer[Count], '\0') << "no terminator for " << Format;
  }
  return Result;
}

template <typename... Args>
std::string Ascii(const char *Format, Args... Arguments) {
  return Ascii(256, Format, Arguments...);
}

template <typename... Args>
std::u16string Unicode(UINTN SizeInBytes, const char16_t *Format, Args... Arguments) {
  std::u16string Buffer(SizeInBytes / 2 + 1, u'\x7F7F');
  UINTN Count = PrintToUnicodeBuffer(Buffer.data(), SizeInBytes, Format, Arguments...);
  EXPECT_EQ(Buffer[SizeInBytes / 2], u'\x7F7F') << "wrote past the buffer";
  return std::u16string(Buffer.data(), Count);
}

// The same ASCII format with UCS-2 output, narrowed back (every expected text here is ASCII).
template <typename... Args>
std::string WideOutput(const char *Format, Args... Arguments) {
  CHAR16 Buffer[256];
  UINTN Count = PrintToUnicodeBufferAsciiFormat(Buffer, sizeof(Buffer), Format, Arguments...);
  std::string Narrow;
  for (UINTN Index = 0; Index < Count; Index++) {
    Narrow.push_back(static_cast<char>(Buffer[Index]));
  }
  EXPECT_EQ(Buffer[Count], 0);
  return Narrow;
}

inline UINTN EFIAPI Measure(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Count = MeasureFormattedLengthV(Format, Marker);
  VA_END (Marker);
  return Count;
}

}  // namespace printtest
