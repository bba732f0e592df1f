// "name=value" texts from a caller's environment array, applied with ShellEnvSetFromArray on a
// testbed machine: the variables afterwards must be exactly what the texts say (or nothing may
// change for a refused array), the in-memory list must agree, and a variable file must read each
// value back whole in chunks of any size.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "ShellEnvStore.h"
#include "ShellFiles.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using testbed::test::FuzzCheck;

std::map<std::u16string, std::u16string> Stored() {
  std::map<std::u16string, std::u16string> Out;
  char16_t Name[1024] = {};
  for (;;) {
    UINTN Size = sizeof(Name);
    EFI_GUID Guid;
    if (gRT->GetNextVariableName(&Size, Name, &Guid) != EFI_SUCCESS) break;
    if (std::memcmp(&Guid, &gShellEnvVarGuid, sizeof(Guid)) != 0) continue;
    std::vector<char16_t> Value(40000);
    UINTN ValueSize = Value.size() * 2;
    FuzzCheck(gRT->GetVariable(Name, &gShellEnvVarGuid, nullptr, &ValueSize, Value.data()) == EFI_SUCCESS);
    Out[Name] = std::u16string(Value.data(), ValueSize / 2);
  }
  return Out;
}

}  // namespace

// The machine lives as long as the process; its handles and events are still held at exit.
extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::\n"; }

// The machine, built once for the process (libFuzzer calls this before the first input).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.Console = testbed::ConsoleKind::Grid;
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // UCS-2 texts separated by NUL characters; the first byte chooses the read chunk size.
  if (Size < 1) return 0;
  UINTN Chunk = (Data[0] % 7) * 2 + 1;
  std::vector<std::u16string> Texts(1);
  for (size_t At = 1; At + 1 < Size && Texts.size() <= 8; At += 2) {
    char16_t C = static_cast<char16_t>(Data[At] | (Data[At + 1] << 8));
    if (C == 0) {
      Texts.emplace_back();
    } else {
      Texts.back() += C;
    }
  }
  std::vector<const CHAR16 *> Array;
  bool Valid = true;
  std::map<std::u16string, std::u16string> Expected;
  for (const std::u16string &Text : Texts) {
    Array.push_back(Text.c_str());
    size_t Equals = Text.find(u'=');
    if (Equals == std::u16string::npos || Equals == 0) {
      Valid = false;
    } else if (Equals + 1 < Text.size()) {
      Expected[Text.substr(0, Equals)] = Text.substr(Equals + 1);
    }
  }
  Array.push_back(nullptr);

  auto Before = Stored();
  EFI_STATUS Status = ShellEnvSetFromArray(Array.data());
  if (!Valid) {
    FuzzCheck(Status == EFI_INVALID_PARAMETER);
    FuzzCheck(Stored() == Before);
  } else {
    FuzzCheck(Status == EFI_SUCCESS);
    FuzzCheck(Stored() == Expected);
    for (const auto &[Name, Value] : Expected) {
      CHAR16 *Cached = nullptr;
      UINTN CachedSize = 0;
      FuzzCheck(ShellEnvCacheGet(Name.c_str(), &Cached, &CachedSize, nullptr) == EFI_SUCCESS);
      FuzzCheck(std::u16string(Cached) == Value);
      gBS->FreePool(Cached);

      EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(Name.c_str());
      FuzzCheck(File != nullptr);
      std::string Bytes;
      for (;;) {
        char Buffer[16];
        UINTN Got = Chunk;
        FuzzCheck(File->Read(File, &Got, Buffer) == EFI_SUCCESS);
        if (Got == 0) break;
        Bytes.append(Buffer, Got);
      }
      FuzzCheck(Bytes.size() == Value.size() * 2 && std::memcmp(Bytes.data(), Value.data(), Bytes.size()) == 0);
      FuzzCheck(File->Delete(File) == EFI_SUCCESS);
    }
  }
  const CHAR16 *Empty[] = {nullptr};
  ShellEnvSetFromArray(Empty);
  ShellEnvCacheFree();
  return 0;
}
