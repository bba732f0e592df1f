// The device manager's platform-setup form-set walk over arbitrary exported form-set lists: the
// walk stays inside the buffer (the sanitizers see every read), moves forward and ends.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DeviceManagerInternal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<UINT8> Buffer(Data, Data + Size);  // exactly the input, so that an overrun shows
  UINTN Offset = 0;
  for (;;) {
    UINTN Before = Offset;
    const EFI_IFR_FORM_SET *Found = DeviceManagerPlatformSetupFormSetInBuffer(Buffer.data(), Buffer.size(), &Offset);
    if (Found == nullptr) break;
    testbed::test::FuzzCheck(Offset > Before && Offset <= Size);
    testbed::test::FuzzCheck(reinterpret_cast<const UINT8 *>(Found) >= Buffer.data() + Before);
  }
  testbed::test::FuzzCheck(Offset == Size);
  return 0;
}
