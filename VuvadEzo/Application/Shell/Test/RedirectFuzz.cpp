// Arbitrary command lines through the redirection parser and its refusals and through the
// argument splitter: no crash, no leak, and what they report must hold: each target name is
// non-empty and appears in the line, the first operator lies inside the line at a space, and
// splitting with and without quote removal gives the same number of arguments.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "ShellParametersProtocol.h"
#include "ShellRedirectInternal.h"

#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <string>

namespace {

using testbed::test::FuzzCheck;

}  // namespace

// The machine (with the collation protocol the name comparisons use) is made once, before the
// first input, so that its own allocations are not taken for leaks of an input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the parser.
  __lsan::ScopedDisabler Disabled;
  testbed::MachineConfig Config;
  Config.MemoryBytes = 32ull << 20;
  Config.Console = testbed::ConsoleKind::Grid;
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor});
  // The collation protocol is looked up on first use; do that here too.
  SHELL_REDIRECTIONS R;
  FuzzCheck(ShellRedirectParse(u"x > a 2> b", &R) == EFI_SUCCESS);
  ShellRedirectCheck(&R, u"x > a 2> b", FALSE, FALSE);
  ShellRedirectFree(&R);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Bytes become characters of a small alphabet so that operators are found often.
  static const char16_t Alphabet[] = u" >><<12av%\"^xyNUL";
  std::u16string Line = testbed::test::TextOverAlphabet(Data, Size, Alphabet, 200, 0xC0);
  SHELL_REDIRECTIONS R;
  EFI_STATUS Status = ShellRedirectParse(Line.c_str(), &R);
  if (!EFI_ERROR(Status)) {
    for (const CHAR16 *Name : {R.OutFile, R.OutVar, R.ErrFile, R.ErrVar, R.InFile, R.InVar}) {
      FuzzCheck(Name == nullptr || (Name[0] != 0 && Line.find(std::u16string(Name)) != std::u16string::npos));
    }
    FuzzCheck(R.FirstOperator == (UINTN)-1 || (R.FirstOperator < Line.size() && Line[R.FirstOperator] == u' '));
    ShellRedirectCheck(&R, Line.c_str(), (Size & 1) != 0, (Size & 2) != 0);
  } else {
    FuzzCheck(R.OutFile == nullptr && R.InVar == nullptr);
  }
  ShellRedirectFree(&R);

  CHAR16 **Stripped = nullptr, **Kept = nullptr;
  UINTN StrippedCount = 0, KeptCount = 0;
  FuzzCheck(ShellSplitArgs(Line.c_str(), TRUE, &Stripped, &StrippedCount) == EFI_SUCCESS);
  FuzzCheck(ShellSplitArgs(Line.c_str(), FALSE, &Kept, &KeptCount) == EFI_SUCCESS);
  FuzzCheck(StrippedCount == KeptCount && StrippedCount <= Line.size());
  for (UINTN Index = 0; Index < StrippedCount; Index++) {
    FuzzCheck(Stripped[Index] != nullptr && Kept[Index] != nullptr && StrLen(Stripped[Index]) <= StrLen(Kept[Index]));
  }
  ShellFreeArgs(Stripped, StrippedCount);
  ShellFreeArgs(Kept, KeptCount);
  return 0;
}
