// Helpers of the string tests: UCS-2 text from UTF-8 literals and back.
#pragma once

#include <string>

#include <Base.h>

namespace basetest {

// Widens ASCII/Latin-1 text byte by byte (enough for the cases here).
inline std::u16string U16(const std::string &Text) {
  std::u16string Result;
  for (unsigned char Byte : Text) {
    Result.push_back(char16_t(Byte));
  }
  return Result;
}

inline std::string Narrow(const CHAR16 *Text) {
  std::string Result;
  for (; *Text != 0; Text++) {
    Result.push_back(char(*Text));
  }
  return Result;
}

}  // namespace basetest
