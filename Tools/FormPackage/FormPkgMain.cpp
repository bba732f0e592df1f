// formpkg --name NAME --out-dir DIR --strings FILE [--release current|older]
//         [--guid GUID [--package-list FILE]] SOURCE
//   Compiles a form source into DIR/NAMEForms.h (ids and field offsets) and DIR/NAMEForms.cpp
//   (the forms package as `const UINT8 NAMEForms[]`), string names resolved in the string source
//   FILE for the same release. With --guid it also writes DIR/NAME.res: one package list with
//   that GUID holding the forms package and the string packages, as the image's "HII" resource;
//   with --package-list, the bare package list to FILE as well (test inputs).
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "FormOutput.h"
#include "FormSource.h"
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

bool ReadFile(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::cerr << "formpkg: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

int Usage() {
  std::cerr << "usage: formpkg --name NAME --out-dir DIR --strings FILE [--release current|older]\n"
               "               [--guid GUID [--package-list FILE]] SOURCE\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace qor;
  std::string name, dir, strings, guidText, listFile, release, source;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    std::string *slot = a == "--name" ? &name : a == "--out-dir" ? &dir : a == "--strings" ? &strings
                      : a == "--guid" ? &guidText : a == "--package-list" ? &listFile : a == "--release" ? &release
                      : nullptr;
    if (slot && i + 1 < argc) {
      *slot = argv[++i];
    } else if (!slot && !a.empty() && a[0] != '-' && source.empty()) {
      source = a;
    } else {
      return Usage();
    }
  }
  if (name.empty() || dir.empty() || strings.empty() || source.empty() || (!listFile.empty() && guidText.empty())) {
    return Usage();
  }
  if (!IsIdentifier(name)) {
    std::cerr << "formpkg: --name must be a C identifier\n";
    return 2;
  }
  if (!release.empty() && release != "current" && release != "older") return Usage();
  strpkg::Guid guid{};
  if (!guidText.empty() && !strpkg::ParseGuid(guidText, guid)) {
    std::cerr << "formpkg: bad GUID " << guidText << "\n";
    return 2;
  }

  std::string stringText, formText, error;
  if (!ReadFile(strings, stringText) || !ReadFile(source, formText)) return 1;
  strpkg::StringTable table;
  if (!strpkg::ParseStringSource(stringText, table, error, release)) {
    std::cerr << strings << ":" << error << "\n";
    return 1;
  }
  formpkg::FormPackage forms;
  formpkg::Bytes package;
  if (!formpkg::CompileFormSource(formText, table, forms, error, release) ||
      !formpkg::BuildFormsPackage(forms, package, error)) {
    std::cerr << source << ":" << error << "\n";
    return 1;
  }
  std::string header = formpkg::WriteFormsHeader(forms, name, source.substr(source.find_last_of('/') + 1));
  std::string code = formpkg::WriteFormsSource(package, name);
  bool ok = WriteFile(dir + "/" + name + "Forms.h", header.data(), header.size()) &&
            WriteFile(dir + "/" + name + "Forms.cpp", code.data(), code.size());
  if (ok && !guidText.empty()) {
    formpkg::Bytes list;
    if (!formpkg::BuildFormsPackageList(package, table, guid, list, error)) {
      std::cerr << strings << ":" << error << "\n";
      return 1;
    }
    std::vector<uint8_t> res = strpkg::BuildResourceFile(list);
    ok = WriteFile(dir + "/" + name + ".res", res.data(), res.size()) &&
         (listFile.empty() || WriteFile(listFile, list.data(), list.size()));
  }
  return ok ? 0 : 1;
}
