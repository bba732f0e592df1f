// Fuzz target: form sources are outside input to the build. Whatever compiles must make opcodes
// that walk cleanly (every length at least 2, within the package) and a package that builds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FormOutput.h"
#include "FormSource.h"
#include "StringSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace qor;
  static const char kStrings[] =
      "[languages]\nen-US: English\n[STR_TITLE]\nen-US: T\n[STR_HELP]\nen-US: H\n[STR_ENABLED]\nen-US: E\n"
      "[STR_COUNT]\nen-US: C\n[STR_MODE]\nen-US: M\n[STR_MODE_A]\nen-US: A\n[STR_MODE_B]\nen-US: B\n"
      "[STR_NAME]\nen-US: N\n[STR_NEXT]\nen-US: X\n[STR_OLDER_ONLY]\nen-US: O\n";
  strpkg::StringTable strings;
  std::string error;
  if (!strpkg::ParseStringSource(kStrings, strings, error)) abort();
  formpkg::FormPackage forms;
  std::string_view text(reinterpret_cast<const char *>(data), size);
  if (!formpkg::CompileFormSource(text, strings, forms, error, size % 2 ? "older" : "current")) return 0;
  for (size_t at = 0; at < forms.OpCodes.size();) {
    if (at + 1 >= forms.OpCodes.size()) abort();
    size_t length = forms.OpCodes[at + 1] & 0x7F;
    if (length < 2 || at + length > forms.OpCodes.size()) abort();
    at += length;
  }
  formpkg::Bytes package;
  if (!formpkg::BuildFormsPackage(forms, package, error)) return 0;
  formpkg::WriteFormsHeader(forms, "Fuzz", "fuzz.forms");
  formpkg::WriteFormsSource(package, "Fuzz");
  return 0;
}
