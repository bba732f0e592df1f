// fvbuild MANIFEST -o OUT --map MAP [--base ADDRESS] [--images DIR] [--guid-names DIR]...
//         [--depfile FILE]
//   Builds the volume MANIFEST describes into OUT and writes its map to MAP. --base places the
//   volume (and so its in-place images) at ADDRESS, overriding the manifest's base; --images is
//   where images written by name are found; --guid-names directories hold the headers whose GUID
//   names dependency expressions may use; --depfile writes the inputs read, for the build.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "Manifest.h"
#include "Volume.h"

namespace {

using namespace qor::fvbuild;

int Usage() {
  std::cerr << "usage: fvbuild MANIFEST -o OUT --map MAP [--base ADDRESS] [--images DIR]\n"
               "               [--guid-names DIR]... [--depfile FILE]\n";
  return 2;
}

// Writes through a temporary file and a rename, so that a failed run leaves no partial output.
bool WriteAtomically(const std::string &path, const void *data, size_t size) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), std::streamsize(size));
    if (!out) {
      std::cerr << "fvbuild: cannot write " << temporary << "\n";
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::cerr << "fvbuild: cannot write " << path << "\n";
    return false;
  }
  return true;
}

// Make's rule syntax: blanks and '$' in a path are escaped.
std::string DepfilePath(const std::string &path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::string manifest, output, map, images, depfile;
  std::optional<uint64_t> base;
  std::vector<std::string> nameDirs;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string &into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-o") {
      if (!value(output)) return Usage();
    } else if (a == "--map") {
      if (!value(map)) return Usage();
    } else if (a == "--images") {
      if (!value(images)) return Usage();
    } else if (a == "--depfile") {
      if (!value(depfile)) return Usage();
    } else if (a == "--guid-names") {
      if (!value(v)) return Usage();
      nameDirs.push_back(v);
    } else if (a == "--base") {
      uint64_t address = 0;
      if (!value(v) || !ParseNumber(v, address)) return Usage();
      base = address;
    } else if (!a.empty() && a[0] != '-' && manifest.empty()) {
      manifest = a;
    } else {
      return Usage();
    }
  }
  if (manifest.empty() || output.empty() || map.empty()) return Usage();

  ManifestContext context;
  context.ImagesDir = images;
  std::string error;
  if (!LoadGuidNames(nameDirs, context.Names, error)) {
    std::cerr << "fvbuild: " << error << "\n";
    return 1;
  }
  Volume volume;
  if (!ParseManifestFile(manifest, context, volume, error)) {
    std::cerr << "fvbuild: " << error << "\n";
    return 1;
  }
  if (base) volume.Base = base;
  BuildOutput built;
  if (!BuildVolume(volume, built, error)) {
    std::cerr << "fvbuild: " << manifest << ": " << error << "\n";
    return 1;
  }
  std::string text = FormatMap(built.Map);
  if (!WriteAtomically(output, built.Image.data(), built.Image.size()) ||
      !WriteAtomically(map, text.data(), text.size())) {
    return 1;
  }
  if (!depfile.empty()) {
    std::string rule = DepfilePath(output) + ":";
    for (const std::string &input : context.Inputs) rule += " \\\n  " + DepfilePath(input);
    rule += "\n";
    if (!WriteAtomically(depfile, rule.data(), rule.size())) return 1;
  }
  return 0;
}
