// The map: one line per volume, then one per file of it (see README.md).
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "Guid.h"
#include "Manifest.h"
#include "Volume.h"

namespace qor::fvbuild {
namespace {

// "0x", 16 digits and the null need 19 characters. The cast matches %llx whatever type uint64_t
// is.
std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// "key=value" words after the first two of a line.
bool Fields(const std::string &line, std::map<std::string, std::string> &fields) {
  std::istringstream in(line);
  std::string word;
  in >> word >> word;
  while (in >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    // Splits at the first '=', so a value may contain more of them. A repeated key keeps its last
    // value.
    fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return true;
}

// A missing key fails even when optional is true; that flag merely admits "-", which empties
// value. On a true result without the flag, value holds a number, so ParseMap can dereference it.
bool Number(const std::map<std::string, std::string> &fields, const char *key, std::optional<uint64_t> &value,
            bool optional) {
  auto found = fields.find(key);
  if (found == fields.end()) return false;
  if (optional && found->second == "-") {
    value.reset();
    return true;
  }
  uint64_t v = 0;
  if (!ParseNumber(found->second, v)) return false;
  value = v;
  return true;
}

}  // namespace

// Reads back what FormatMap writes. A file line belongs to the last volume line before it, and one
// with no volume before it is malformed. Keys may come in any order, and unknown ones are ignored.
// On failure map keeps what was read before the bad line.
bool ParseMap(std::string_view text, std::vector<MapVolume> &map, std::string &error) {
  map.clear();
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so messages give the line's place in the text.
    number++;
    if (line.empty()) continue;
    std::map<std::string, std::string> f;
    // Takes the first two words, which Fields passes over in its own reading of the line.
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    std::optional<uint64_t> a, b, c, d;
    bool ok = Fields(line, f);
    if (ok && kind == "volume") {
      MapVolume v;
      v.Label = name;
      // Evaluation stops at the first missing or malformed field, and the copies below run when
      // none failed.
      ok = Number(f, "offset", a, false) && Number(f, "base", v.Base, true) && Number(f, "size", b, false) &&
           Number(f, "used", c, false) && Number(f, "free", d, false) && f.count("format") && f.count("parent");
      if (ok) {
        v.Ffs3 = f["format"] == "ffs3";
        v.Offset = *a;
        v.Size = *b;
        v.Used = *c;
        v.Free = *d;
        // "-" stands for empty, because an empty value would be hard to tell from a lost one.
        // FormatMap makes the opposite change.
        v.Parent = f["parent"] == "-" ? "" : f["parent"];
        map.push_back(v);
      }
    } else if (ok && kind == "file" && !map.empty()) {
      MapFile file;
      // The range test of *a comes last, after Number has filled it, and keeps the cast to one
      // byte exact.
      ok = ParseGuid(name, file.Name) && Number(f, "type", a, false) && Number(f, "offset", b, false) &&
           Number(f, "address", c, false) && Number(f, "size", d, false) &&
           Number(f, "image-base", file.ImageBase, true) && Number(f, "entry", file.EntryPoint, true) &&
           f.count("sections") && f.count("label") && *a <= 0xFF;
      if (ok) {
        file.Type = uint8_t(*a);
        file.Offset = *b;
        file.Address = *c;
        file.Size = *d;
        file.Sections = f["sections"] == "-" ? "" : f["sections"];
        file.Label = f["label"] == "-" ? "" : f["label"];
        map.back().Files.push_back(file);
      }
    } else {
      ok = false;
    }
    if (!ok) {
      error = "map line " + std::to_string(number) + " is malformed: " + line;
      return false;
    }
  }
  return true;
}

// Files follow their volume directly, since their lines do not name it. Values are separated by
// spaces, so a label or section text containing one would not survive ParseMap.
std::string FormatMap(const std::vector<MapVolume> &map) {
  std::string text;
  for (const MapVolume &v : map) {
    text += "volume " + v.Label + " format=" + (v.Ffs3 ? "ffs3" : "ffs2") + " offset=" + Hex(v.Offset) +
            " base=" + (v.Base ? Hex(*v.Base) : "-") + " size=" + Hex(v.Size) + " used=" + Hex(v.Used) +
            " free=" + Hex(v.Free) + " parent=" + (v.Parent.empty() ? "-" : v.Parent) + "\n";
    for (const MapFile &f : v.Files) {
      char type[8];
      // Two digits at least: type 2 prints as 0x02.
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
