// The class form-set walk over arbitrary exported form-set lists: the walk stays inside the
// buffer (the sanitizers see every read) and ends.
#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>
#include <sanitizer/lsan_interface.h>

#include "FrontPage.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<UINT8> Buffer(Data, Data + Size);  // exactly the input, so that an overrun shows
  EFI_GUID Class = {0xE58809F8, 0xFBC1, 0x48E2, {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};
  if (Size >= 16) {
    __builtin_memcpy(&Class, Data, 16);  // classes the input names can match
  }
  EFI_STRING_ID Title = 0, Help = 0;
  EFI_GUID FormSet = {};
  FormSetOfClassInBuffer(Buffer.data(), Buffer.size(), &Class, &Title, &Help, &FormSet);
  return 0;
}
