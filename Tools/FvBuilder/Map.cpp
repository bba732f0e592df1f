// The map: one line per volume, then one per file of it (see README.md).
#include <cstdio>

#include "Guid.h"
#include "Volume.h"

namespace qor::fvbuild {
namespace {

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string FormatMap(const std::vector<MapVolume> &map) {
  std::string text;
  for (const MapVolume &v : map) {
    text += "volume " + v.Label + " format=" + (v.Ffs3 ? "ffs3" : "ffs2") + " offset=" + Hex(v.Offset) +
            " base=" + (v.Base ? Hex(*v.Base) : "-") + " size=" + Hex(v.Size) + " used=" + Hex(v.Used) +
            " free=" + Hex(v.Free) + " parent=" + (v.Parent.empty() ? "-" : v.Parent) + "\n";
    for (const MapFile &f : v.Files) {
      char type[8];
      snprintf(type, sizeof type, "0x%02x", f.Type);
      text += "file " + FormatGuid(f.Name) + " type=" + type + " offset=" + Hex(f.Offset) +
              " address=" + Hex(f.Address) + " size=" + Hex(f.Size) +
              " image-base=" + (f.ImageBase ? Hex(*f.ImageBase) : "-") +
              " entry=" + (f.EntryPoint ? Hex(*f.EntryPoint) : "-") +
              " sections=" + (f.Sections.empty() ? "-" : f.Sections) + " label=" + (f.Label.empty() ? "-" : f.Label) +
              "\n";
    }
  }
  return text;
}

}  // namespace qor::fvbuild
