// The generated C++: a header of string-id constants and the package bytes as a constant array.
// Host code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StringSource.h"

namespace qor::strpkg {

// "<Name>Strings.h": one `inline constexpr UINT16 STR_X = 0x....;` per string, in id order, and
// the declaration of `const UINT8 <Name>Strings[]`.
std::string WriteIdHeader(const StringTable &Table, const std::string &Name,
                          const std::string &SourceName);

// "<Name>Strings.cpp": the definition of `<Name>Strings[]` holding Packages (no initialiser code:
// constant data only).
std::string WritePackageSource(const std::vector<uint8_t> &Packages, const std::string &Name);

}  // namespace qor::strpkg
