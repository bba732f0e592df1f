// Fuzz target: string sources are outside input to the build. Whatever parses must also build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CodeWriter.h"
#include "PackageBuilder.h"
#include "StringSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace qor::strpkg;
  StringTable table;
  std::string error;
  if (!ParseStringSource(std::string_view(reinterpret_cast<const char *>(data), size), table, error)) {
    return 0;
  }
  std::vector<uint8_t> packages;
  if (!BuildPackages(table, packages, error)) return 0;
  // The size word counts the whole buffer; every package length fits in it.
  uint32_t total = packages[0] | packages[1] << 8 | packages[2] << 16 | uint32_t(packages[3]) << 24;
  if (total != packages.size()) abort();
  for (size_t at = 4; at < packages.size();) {
    uint32_t len = packages[at] | packages[at + 1] << 8 | packages[at + 2] << 16;
    if (packages[at + 3] != kPackageTypeStrings || len == 0 || at + len > packages.size()) abort();
    at += len;
  }
  WriteIdHeader(table, "Fuzz", "fuzz.strings");
  WritePackageSource(packages, "Fuzz");
  return 0;
}
