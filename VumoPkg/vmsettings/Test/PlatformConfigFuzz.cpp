// Fuzzes the stored record LoadPlatformConfig reads: whatever "PlatformConfig" holds (any size),
// the load succeeds, keeps its first 8 bytes at most, zeroes the rest of the record and reports
// the sizes in its flags. Pool memory comes from malloc, so that the sanitizers see every
// overrun and leak.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <sanitizer/lsan_interface.h>

#include <cstring>

#include "../Platform.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(),
                                  {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gRT->SetVariable((CHAR16 *)u"PlatformConfig", &gPlatformConfigGuid, 0, 0, nullptr);
  if (Size > 0) {
    testbed::test::FuzzCheck(gRT->SetVariable((CHAR16 *)u"PlatformConfig", &gPlatformConfigGuid, 7, Size,
                                              (VOID *)Data) == EFI_SUCCESS);
  }
  PLATFORM_CONFIG Config;
  std::memset(&Config, 0xA5, sizeof(Config));
  UINT64 Flags = 0x1234;
  EFI_STATUS Status = LoadPlatformConfig(&Config, &Flags);
  if (Size == 0) {
    testbed::test::FuzzCheck(Status == EFI_NOT_FOUND);
    return 0;
  }
  testbed::test::FuzzCheck(Status == EFI_SUCCESS);
  uint8_t Expected[8] = {};
  std::memcpy(Expected, Data, Size < 8 ? Size : 8);
  testbed::test::FuzzCheck(std::memcmp(&Config, Expected, 8) == 0);
  testbed::test::FuzzCheck(Flags == ((Size >= 8 ? CONFIG_HAS_RESOLUTION : 0) | (Size > 8 ? CONFIG_FROM_LONGER_RECORD : 0)));
  return 0;
}
