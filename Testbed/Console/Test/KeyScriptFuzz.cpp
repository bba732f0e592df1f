// Key scripts of any kind: parsed or refused with a message, never more steps than bytes.
#include <cstdlib>

#include "Keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<testbed::ScriptStep> Steps;
  std::string Error;
  EFI_STATUS Status =
      testbed::ParseKeyScript(std::string_view(reinterpret_cast<const char *>(Data), Size), &Steps, &Error);
  if ((Status == EFI_SUCCESS && Steps.size() > Size) || (Status != EFI_SUCCESS && Error.empty())) {
    std::abort();
  }
  return 0;
}
