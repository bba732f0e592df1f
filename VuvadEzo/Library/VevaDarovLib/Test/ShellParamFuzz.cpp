// Fuzzes the parameter parser and the number conversions with words of any content: the input's
// first byte picks the switches, the rest is UCS-2 text cut into words at every NUL character.
// Pool memory comes from malloc, so that the sanitizers see every overrun.
#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>

#include <TestbedCollation.h>
#include <TestSupport/FuzzMachine.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

EFI_STATUS EFIAPI FuzzLocateProtocol(EFI_GUID *Guid, VOID *, VOID **Interface) {
  if (std::memcmp(Guid, &gEfiUnicodeCollation2ProtocolGuid, sizeof (EFI_GUID)) != 0) {
    return EFI_NOT_FOUND;
  }
  *Interface = &testbed::gCollation2;
  return EFI_SUCCESS;
}
EFI_BOOT_SERVICES gFuzzBootServices;

constexpr SHELL_PARAM_CHECK kTable[] = {
    {u"-n", ParamValue},        {u"-s", ParamTimeValue},     {u"-a", ParamPrefixed}, {u"-two", ParamTwoValues},
    {u"-rest", ParamRestOfLine}, {u"-sfo", ParamFlag},       {u"+x", ParamFlag},     {u"/q", ParamValue},
    {nullptr, ParamFlag},
};

void Exercise(const std::vector<CHAR16> &Text, UINT8 Switches) {
  // Words: pointers into one NUL-terminated copy of the text.
  std::vector<CHAR16> Storage;
  std::vector<const CHAR16 *> Argv;
  testbed::test::SplitAtNul(Text, Storage, Argv);

  for (const CHAR16 *Word : Argv) {
    UINT64 Value;
    BOOLEAN ForceHex = Switches & 1, StopAtSpace = (Switches >> 1) & 1;
    EFI_STATUS Status = ShellTextToU64(Word, &Value, ForceHex, StopAtSpace);
    // Validation and conversion agree, and a refused text is never a number.
    if ((Status == EFI_SUCCESS) != (ShellIsNumber(Word, ForceHex, StopAtSpace) != FALSE)) {
      __builtin_trap();
    }
    if (Status != EFI_SUCCESS && Status != EFI_INVALID_PARAMETER && Status != EFI_DEVICE_ERROR) {
      __builtin_trap();
    }
    ShellTextToUintn(Word);
  }

  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  EFI_STATUS Status = ShellParamParseArgv(kTable, &Package, &Problem, Argv.data(), Argv.size(), (Switches >> 4) & 1);
  if (Status == EFI_SUCCESS) {
    for (const SHELL_PARAM_CHECK *Row = kTable; Row->Name != nullptr; Row++) {
      ShellParamGetFlag(Package, Row->Name);
      const CHAR16 *Value = ShellParamGetValue(Package, Row->Name);
      if (Value != nullptr) {
        (void) std::char_traits<CHAR16>::length(Value);
      }
    }
    UINTN Count = ShellParamCount(Package);
    for (UINTN Index = 0; Index <= Count; Index++) {
      const CHAR16 *Raw = ShellParamGetRaw(Package, Index);
      if (Raw != nullptr) {
        (void) std::char_traits<CHAR16>::length(Raw);
      }
    }
    CHAR16 *Duplicate = nullptr;
    ShellParamCheckDuplicate(Package, &Duplicate);
    std::free(Duplicate);
    ShellParamFree(Package);
  }
  std::free(Problem);

  // The text replaced into a buffer whose size the switches choose.
  if (Argv.size() >= 3) {
    UINTN Size = (Switches >> 5) * 8;
    std::vector<CHAR16> Out(Size / 2 + 1);
    ShellStrReplaceCopy(Argv[0], Out.data(), Size, Argv[1], Argv[2], Switches & 1, (Switches >> 1) & 1);
    CHAR16 *Grown = nullptr;
    UINTN GrownSize = 0;
    for (const CHAR16 *Word : Argv) {
      ShellStrAppendGrow(&Grown, &GrownSize, Word, Switches & 7);
    }
    std::free(Grown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (gBS == nullptr) {
    testbed::test::UseMallocPool(&gFuzzBootServices);
    gFuzzBootServices.LocateProtocol = FuzzLocateProtocol;
    gBS = &gFuzzBootServices;
  }
  if (Size < 1 || Size > 4096) {
    return 0;
  }
  Exercise(testbed::test::Ucs2FromBytes(Data + 1, Size - 1), Data[0]);
  return 0;
}
