// Fuzzes what the driver-model commands read from outside: dh's GUID texts (a text the check
// accepts always converts, and converts back to itself without case), console-variable values (a
// value the check accepts is walked node by node without leaving it) and drvcfg's package-list
// files (every device path the walk shows lies inside the data).
#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../Driver1Commands.h"
#include <TestSupport/FuzzMachine.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 4096) {
    return 0;
  }
  std::vector<CHAR16> Text = testbed::test::Ucs2FromBytes(Data, Size);
  Text.push_back(0);
  EFI_GUID Guid;
  BOOLEAN IsGuid = DhIsGuidText(Text.data());
  if (IsGuid != (DhGuidFromText(Text.data(), &Guid) == EFI_SUCCESS)) {
    __builtin_trap();
  }
  if (IsGuid) {
    char Back[40];
    std::snprintf(Back, sizeof(Back), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(Guid.Data1),
                  unsigned(Guid.Data2), unsigned(Guid.Data3), Guid.Data4[0], Guid.Data4[1], Guid.Data4[2],
                  Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
    for (size_t Index = 0; Index < 36; Index++) {
      CHAR16 Char = Text[Index];
      if (Char >= u'A' && Char <= u'F') {
        Char = CHAR16(Char + 32);
      }
      if (Char != CHAR16(Back[Index])) {
        __builtin_trap();
      }
    }
  }
  // The value in a buffer of its own size, so that any read past it is seen.
  std::vector<UINT8> Value(Data, Data + Size);
  if (ConnectConsoleValueIsValid(Value.data(), Value.size())) {
    size_t Offset = 0;
    for (;;) {
      if (Offset + 4 > Value.size()) {
        __builtin_trap();
      }
      size_t Length = Value[Offset + 2] | (Value[Offset + 3] << 8);
      if (Length < 4 || Offset + Length > Value.size()) {
        __builtin_trap();
      }
      if (Value[Offset] == 0x7F && Value[Offset + 1] == 0xFF) {
        break;
      }
      Offset += Length;
    }
  }
  // The package-list walk of drvcfg: what it accepts is walked again here, package by package,
  // inside the data; every path it shows lies inside the data.
  struct Seen {
    const uint8_t *Begin, *End;
  } Bounds = {Value.data(), Value.data() + Value.size()};
  DrvcfgWalkPackageLists(
      Value.data(), Value.size(),
      [](VOID *Context, CONST UINT8 *List, EFI_DEVICE_PATH_PROTOCOL *Path) -> BOOLEAN {
        auto *B = static_cast<Seen *>(Context);
        auto *At = reinterpret_cast<const uint8_t *>(Path);
        if (List < B->Begin || List >= B->End || At < B->Begin || At + 4 > B->End) {
          __builtin_trap();
        }
        return TRUE;
      },
      &Bounds);
  return 0;
}
