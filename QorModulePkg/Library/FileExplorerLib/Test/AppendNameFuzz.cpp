// FileExplorerAppendName over arbitrary names: the input's UCS-2 text cut at its first NUL into
// the two names (drawn from backslashes, dots and letters half the time, so that "..", "." and
// root cases come up). The result never reads or writes outside its buffer (the sanitizers see
// the pool) and is never longer than the two names and a backslash.
#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <TestSupport/FuzzMachine.h>

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <vector>

#include "FileExplorerInternal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the explorer.
  __lsan::ScopedDisabler Disabled;
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.VirtualClock = true;  // no timer thread running beside the inputs
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  std::vector<CHAR16> Text = testbed::test::Ucs2FromBytes(Data + 1, Size - 1);
  if ((Data[0] & 1) != 0) {
    static const CHAR16 kAlphabet[] = {u'\\', u'.', u'a', u'\\', u'.', 0};
    for (CHAR16 &C : Text) C = kAlphabet[C % 6];
  }
  std::vector<CHAR16> Storage;
  std::vector<const CHAR16 *> Words;
  testbed::test::SplitAtNul(Text, Storage, Words);
  const CHAR16 *First = Words[0];
  const CHAR16 *Second = Words.size() > 1 ? Words[1] : u"";
  CHAR16 *Joined = FileExplorerAppendName(First, Second);
  if (Joined != nullptr) {
    size_t Length = 0;
    while (Joined[Length] != 0) Length++;
    size_t Limit = 1;
    for (const CHAR16 *At = First; *At != 0; At++) Limit++;
    for (const CHAR16 *At = Second; *At != 0; At++) Limit++;
    testbed::test::FuzzCheck(Length <= Limit);
    FreePoolBuffer(Joined);
  }
  FileExplorerTypeMatches(u".efi.img", First);
  return 0;
}
