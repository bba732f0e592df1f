// strpkg --name NAME --out-dir DIR [--release current|older] [--guid GUID [--package-list FILE]]
//        SOURCE
//   Compiles a string source into DIR/NAMEStrings.h (string ids) and DIR/NAMEStrings.cpp (the
//   packages as `const UINT8 NAMEStrings[]`), for one release (default: every string). With
//   --guid it also writes DIR/NAME.res: the package list with that GUID as an "HII" resource for
//   the image's .rsrc section; with --package-list, the bare package list to FILE as well (test
//   inputs).
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "CodeWriter.h"
#include "PackageBuilder.h"
#include "StringSource.h"

namespace {

bool IsIdentifier(const std::string &s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool WriteFile(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::cerr << "strpkg: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

int Usage() {
  std::cerr << "usage: strpkg --name NAME --out-dir DIR [--release current|older]\n"
               "              [--guid GUID [--package-list FILE]] SOURCE\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace qor::strpkg;
  std::string name, dir, guidText, listFile, release, source;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "--name" || a == "--out-dir" || a == "--guid" || a == "--package-list" || a == "--release") &&
        i + 1 < argc) {
      (a == "--name"      ? name
       : a == "--out-dir" ? dir
       : a == "--guid"    ? guidText
       : a == "--release" ? release
                          : listFile) = argv[++i];
    } else if (!a.empty() && a[0] != '-' && source.empty()) {
      source = a;
    } else {
      return Usage();
    }
  }
  if (name.empty() || dir.empty() || source.empty() || (!listFile.empty() && guidText.empty())) return Usage();
  if (!IsIdentifier(name)) {
    std::cerr << "strpkg: --name must be a C identifier\n";
    return 2;
  }
  Guid guid{};
  if (!guidText.empty() && !ParseGuid(guidText, guid)) {
    std::cerr << "strpkg: bad GUID " << guidText << "\n";
    return 2;
  }

  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::cerr << source << ": cannot read\n";
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  StringTable table;
  std::string error;
  std::vector<uint8_t> packages;
  if (!ParseStringSource(text, table, error, release) || !BuildPackages(table, packages, error)) {
    std::cerr << source << ":" << error << "\n";
    return 1;
  }
  std::string header = WriteIdHeader(table, name, source.substr(source.find_last_of('/') + 1));
  std::string code = WritePackageSource(packages, name);
  bool ok = WriteFile(dir + "/" + name + "Strings.h", header.data(), header.size()) &&
            WriteFile(dir + "/" + name + "Strings.cpp", code.data(), code.size());
  if (ok && !guidText.empty()) {
    std::vector<uint8_t> list;
    if (!BuildPackageList(table, guid, list, error)) {
      std::cerr << source << ":" << error << "\n";
      return 1;
    }
    std::vector<uint8_t> res = BuildResourceFile(list);
    ok = WriteFile(dir + "/" + name + ".res", res.data(), res.size()) &&
         (listFile.empty() || WriteFile(listFile, list.data(), list.size()));
  }
  return ok ? 0 : 1;
}
