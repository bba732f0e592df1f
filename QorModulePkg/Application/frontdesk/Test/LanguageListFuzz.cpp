// The language-code list over arbitrary lists: the codes stepped through to the end, and a
// language applied at the position the first byte names (a position beyond the list refused).
#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <TestSupport/FuzzMachine.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FrontPage.h"

// The leak checker ignores allocations made while Disabled is in scope, so what the machine's
// set-up keeps for the whole run is not reported as a leak of some input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(),
                                  {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  // The first byte is kept for the position and the rest becomes the list. Length comes from
  // strlen, so a zero byte within the input shortens the list.
  std::vector<CHAR8> List(Data + 1, Data + Size);
  List.push_back('\0');
  size_t Length = std::strlen(List.data());
  // One code can be as long as the whole list, hence room for Length characters and the
  // terminator.
  std::vector<CHAR8> Code(Length + 1);
  CHAR8 *At = List.data();
  size_t Steps = 0;
  while (*At != '\0') {
    CHAR8 *Before = At;
    NextLanguageCode(&At, Code.data());
    // Requiring At to move forward at each step is also what ends this loop.
    testbed::test::FuzzCheck(At > Before && At <= List.data() + Length && std::strlen(Code.data()) <= Length);
    Steps++;
  }
  gLanguageString = List.data();
  EFI_IFR_TYPE_VALUE Value = {};
  Value.u8 = Data[0];
  EFI_STATUS Status = FrontPageApplyLanguage(&Value);
  testbed::test::FuzzCheck(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER || Status == EFI_DEVICE_ERROR);
  // After two steps, success is allowed only for positions 0 and 1.
  testbed::test::FuzzCheck(Status != EFI_SUCCESS || Data[0] < Steps);
  // The pointer is cleared because List's storage goes away on return.
  gLanguageString = nullptr;
  return 0;
}
