// Whether a log holds the needles in order (each found after the end of the one before), with
// the first one missing or out of order. Host test code.
#pragma once

#include <string>
#include <vector>

namespace wakepathtest {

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

}  // namespace wakepathtest
