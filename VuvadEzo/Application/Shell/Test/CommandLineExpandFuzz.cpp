// Expansion of outside command lines: alias of the first word, %name% variables (one whose value
// itself holds '%' and '"'), '^' escapes and "-?". Whatever the line, expansion either reports
// EFI_OUT_OF_RESOURCES or hands back one terminated pool text, and it never leaks: every buffer
// it allocates is freed again.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>
#include <TestSupport/PoolGuard.h>

#include "Shell.h"

#include <cstdint>
#include <cstdlib>
#include <string>

SHELL_STATE ShellInfoObject;
// The shell's own protocol and in-memory variables are not linked here: expansion through them
// is tested with the shell; this target fuzzes the path through another protocol's GetEnv.
EFI_SHELL_PROTOCOL ShellProtocolInstance;
CONST LIST_LINK *EFIAPI ShellEnvCacheList(VOID) {
  static LIST_LINK Empty = {&Empty, &Empty};
  return &Empty;
}
CONST SHELL_ENV_ENTRY *EFIAPI ShellEnvCacheFind(CONST CHAR16 *, UINTN, UINTN *) { return NULL; }

namespace {

using testbed::test::PoolGuard;

using testbed::test::FuzzCheck;

// Names as GetEnv(NULL) lists them, then the values.
const CHAR16 kNames[] = u"x\0path\0q\0";
CONST CHAR16 *EFIAPI FakeGetEnv(CONST CHAR16 *Name) {
  if (Name == nullptr) return kNames;
  if (StrCompare(Name, u"x") == 0) return u"a b";
  if (StrCompare(Name, u"path") == 0) return u"fs0:\\";
  if (StrCompare(Name, u"q") == 0) return u"%x%\"^%";
  return nullptr;
}
CONST CHAR16 *EFIAPI FakeGetAlias(CONST CHAR16 *Alias, BOOLEAN *Volatile) {
  return StrCompare(Alias, u"d") == 0 ? u"echo %x% -?" : nullptr;
}

EFI_SHELL_PROTOCOL mShell;

}  // namespace

// The machine's own records (handles, interfaces and events behind the collation protocol that the
// command library locates) live as long as the process and are referenced only from the
// machine's memory, which the leak checker does not scan. Leaks of the code under test are found
// by the pool tracker instead.
extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::boot::\n"; }

// The machine, built once for the process (libFuzzer calls this before the first input).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, ShellCommandLibSetup});
  PoolGuard::Install(gBS);
  mShell.GetEnv = FakeGetEnv;
  mShell.GetAlias = FakeGetAlias;
  ShellInfoObject.NewEfiShellProtocol = &mShell;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::u16string Text;
  for (size_t At = 1; At + 1 < Size; At += 2) {
    CHAR16 C = static_cast<CHAR16>(Data[At] | (Data[At + 1] << 8));
    if (C != 0) Text.push_back(C);
  }
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateCopyPool((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
  FuzzCheck(Line != nullptr);
  // The first byte sometimes makes an allocation fail.
  PoolGuard::SucceedBeforeFailing() = (Size > 0 && (Data[0] & 0x80) != 0) ? (Data[0] & 0x0F) : -1;
  EFI_STATUS Status = ShellExpandCommandLine(&Line);
  PoolGuard::SucceedBeforeFailing() = -1;
  FuzzCheck(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES);
  FuzzCheck(Line != nullptr);
  FuzzCheck(StrLen(Line) < (1u << 20));
  FreePoolBuffer(Line);
  FuzzCheck(PoolGuard::Live().empty());
  return 0;
}
