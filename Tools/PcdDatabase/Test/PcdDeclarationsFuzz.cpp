// Declarations of any shape: the parser either refuses them or yields tokens the layout either
// refuses or lays out, in both releases, with images whose tables lie inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PcdDeclarations.h"
#include "PcdImageBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace qor::pcddb;
  Declarations declarations;
  std::string error;
  if (!ParseDeclarations(std::string_view(reinterpret_cast<const char *>(data), size), declarations, error)) return 0;
  for (unsigned release : {kReleaseCurrent, kReleaseOlder}) {
    BuildOptions options;
    options.Release = release;
    Databases databases;
    if (!BuildDatabases(declarations, options, databases, error)) continue;
    for (const DatabaseImage *image : {&databases.Early, &databases.Dxe}) {
      const std::vector<uint8_t> &b = image->Bytes;
      uint32_t length = b[0x14] | b[0x15] << 8 | b[0x16] << 16 | uint32_t(b[0x17]) << 24;
      if (length != b.size()) abort();
    }
    (void)TokenHeader(databases);
  }
  return 0;
}
