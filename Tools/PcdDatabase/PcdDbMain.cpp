// pcddb --release current|older --early FILE --dxe FILE --header FILE [--sku N] [--vpd-base N]
//       [--callbacks N] DECLARATIONS
//   Lays out the configuration database of one release from its declarations: the early-phase
//   and DXE-phase images (each the initialised bytes; the zero-initialised size is in the
//   header) and the header of token numbers that clients include. --sku writes the SKU in force
//   into both headers (for fixture databases); --vpd-base and --callbacks are the build settings
//   the services use (VPD tokens are refused while the base is 0; the early callback table holds
//   that many slots per token).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "PcdDeclarations.h"
#include "PcdImageBuilder.h"

namespace {

int Usage() {
  std::cerr << "usage: pcddb --release current|older --early FILE --dxe FILE --header FILE [--sku N]\n"
               "             [--vpd-base N] [--callbacks N] DECLARATIONS\n";
  return 2;
}

bool WriteFile(const std::string &path, const void *data, size_t size) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), std::streamsize(size));
    if (!out) {
      std::cerr << "pcddb: cannot write " << temporary << "\n";
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::cerr << "pcddb: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace qor::pcddb;
  std::string release, early, dxe, header, source;
  BuildOptions options;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string &into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--release") {
      if (!value(release)) return Usage();
    } else if (a == "--early") {
      if (!value(early)) return Usage();
    } else if (a == "--dxe") {
      if (!value(dxe)) return Usage();
    } else if (a == "--header") {
      if (!value(header)) return Usage();
    } else if (a == "--sku" || a == "--vpd-base" || a == "--callbacks") {
      if (!value(v)) return Usage();
      char *end = nullptr;
      unsigned long long n = strtoull(v.c_str(), &end, 0);
      if (end == v.c_str() || *end != 0) return Usage();
      if (a == "--sku") options.SystemSkuId = n;
      if (a == "--vpd-base") options.VpdBase = n;
      if (a == "--callbacks") options.CallbacksPerToken = uint32_t(n);
    } else if (!a.empty() && a[0] != '-' && source.empty()) {
      source = a;
    } else {
      return Usage();
    }
  }
  if (source.empty() || early.empty() || dxe.empty() || header.empty() || (release != "current" && release != "older"))
    return Usage();
  options.Release = release == "older" ? kReleaseOlder : kReleaseCurrent;
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::cerr << "pcddb: cannot read " << source << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  Declarations declarations;
  std::string error;
  if (!ParseDeclarations(text.str(), declarations, error)) {
    std::cerr << source << ":" << error << "\n";
    return 1;
  }
  Databases databases;
  if (!BuildDatabases(declarations, options, databases, error)) {
    std::cerr << source << ": " << release << " release: " << error << "\n";
    return 1;
  }
  std::string h = TokenHeader(databases);
  return WriteFile(early, databases.Early.Bytes.data(), databases.Early.Bytes.size()) &&
                 WriteFile(dxe, databases.Dxe.Bytes.data(), databases.Dxe.Bytes.size()) &&
                 WriteFile(header, h.data(), h.size())
             ? 0
             : 1;
}
