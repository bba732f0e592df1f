// What the resume tests read from a debug log. Host test code.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace wakepathtest {

// Whether a log holds the needles in order (each found after the end of the one before), with
// the first one missing or out of order.
inline bool InOrder(const std::string &Text, const std::vector<std::string> &Needles, std::string &Missing) {
  size_t At = 0;
  for (const std::string &Needle : Needles) {
    size_t Found = Text.find(Needle, At);
    if (Found == std::string::npos) {
      Missing = Needle;
      return false;
    }
    At = Found + Needle.size();
  }
  return true;
}

// The hexadecimal number after the last "Label" of a log (a line "Label<hex>"); 0 when absent.
inline uint64_t HexAfter(const std::string &Log, const std::string &Label) {
  size_t At = Log.rfind(Label);
  if (At == std::string::npos) return 0;
  return std::strtoull(Log.c_str() + At + Label.size(), nullptr, 16);
}

}  // namespace wakepathtest
