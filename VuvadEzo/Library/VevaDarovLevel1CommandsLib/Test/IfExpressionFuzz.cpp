// Fuzzes what the flow-control commands read from script lines: if statements (functions,
// operands, operators, connectors), run-loop ranges and loop numbers, with words of any content.
// The input's first byte picks the options, the rest is UCS-2 text cut into words at every NUL.
// Pool memory comes from malloc, so that the sanitizers see every overrun and leak; no shell is
// bound, so file tests find nothing and messages go nowhere.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <TestbedCollation.h>
#include <TestSupport/FuzzMachine.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../Level1Commands.h"

namespace {

// The sort library's case-insensitive order locates the collation protocol itself.
EFI_STATUS EFIAPI FuzzLocateProtocol(EFI_GUID *Guid, VOID *, VOID **Interface) {
  if (std::memcmp(Guid, &gEfiUnicodeCollation2ProtocolGuid, sizeof(EFI_GUID)) != 0 &&
      std::memcmp(Guid, &gEfiUnicodeCollationProtocolGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_NOT_FOUND;
  }
  *Interface = &testbed::gCollation2;
  return EFI_SUCCESS;
}
EFI_BOOT_SERVICES gFuzzBootServices;

void Exercise(const std::vector<CHAR16> &Text, UINT8 Switches) {
  std::vector<CHAR16> Storage;
  std::vector<const CHAR16 *> Words;
  testbed::test::SplitAtNul(Text, Storage, Words);

  BOOLEAN Passing = Switches & 1;
  END_TAG_TYPE Connector = static_cast<END_TAG_TYPE>((Switches >> 1) & 3);
  BOOLEAN Before = Passing;
  EFI_STATUS Status = EvaluateStatement(&Passing, Words.data(), 0, Words.size() - 1, Connector, (Switches >> 3) & 1,
                                        (Switches >> 4) & 1);
  if (EFI_ERROR(Status) && Passing != Before) {
    __builtin_trap();  // a failed statement leaves the state alone
  }
  if (Passing != TRUE && Passing != FALSE) {
    __builtin_trap();
  }

  UINTN Last = 0;
  END_TAG_TYPE Found = EndTagNone;
  if (FindStatementEnd(Words.data(), Words.size(), 0, &Last, &Found) &&
      (Last + 1 >= Words.size() || Found > EndTagThen)) {
    __builtin_trap();
  }

  CHAR16 *Joined = nullptr;
  INTN Start = 0, End = 0, Step = 0;
  Status = ParseRunRange(Words.data(), Words.size(), &Joined, &Start, &End, &Step);
  if (Status == EFI_SUCCESS && Step == 0) {
    __builtin_trap();  // a step of 0 never ends a loop
  }
  std::free(Joined);

  for (const CHAR16 *Word : Words) {
    if (IsValidLoopNumber(Word)) {
      LoopNumberValue(Word);
    }
    const CHAR16 *Walker = Word;
    BOOLEAN Match = FALSE;
    MatchFragment(&Walker, u"exist", &Match);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (gBS == nullptr) {
    testbed::test::UseMallocPool(&gFuzzBootServices);
    gFuzzBootServices.LocateProtocol = FuzzLocateProtocol;
    gBS = &gFuzzBootServices;
    gShellCollation = &testbed::gCollation2;
  }
  if (Size < 1 || Size > 4096) {
    return 0;
  }
  Exercise(testbed::test::Ucs2FromBytes(Data + 1, Size - 1), Data[0]);
  return 0;
}
