// A testbed machine with an 80 x 25 grid console and the table libraries constructed on it, for
// the shell core library's tests: pool is tracked (a leak fails the test, allocations can be made
// to fail), SetVariable can be made to fail, and the shell's variables are read back as text.
#pragma once

#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>

#include "ShellEnvStore.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <TestSupport/PoolGuard.h>

namespace shellcore::test {

using testbed::test::PoolGuard;

// Makes the next FailCount() writes that carry data (deletes pass) answer FailStatus(), and
// counts every call (Calls()).
struct SetVariableFault {
  static EFI_SET_VARIABLE &Original() {
    static EFI_SET_VARIABLE Fn;
    return Fn;
  }
  static int &FailCount() {
    static int Count = 0;
    return Count;
  }
  static EFI_STATUS &FailStatus() {
    static EFI_STATUS Status = EFI_DEVICE_ERROR;
    return Status;
  }
  static int &Calls() {
    static int Count = 0;
    return Count;
  }
  static EFI_STATUS EFIAPI FaultySetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
    Calls()++;
    if (Size != 0 && FailCount() > 0) {
      FailCount()--;
      return FailStatus();
    }
    return Original()(Name, Guid, Attributes, Size, Data);
  }
  static void Install(EFI_RUNTIME_SERVICES *Rt) {
    FailCount() = 0;
    Calls() = 0;
    FailStatus() = EFI_DEVICE_ERROR;
    Original() = Rt->SetVariable;
    Rt->SetVariable = FaultySetVariable;
  }
};

constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct Variable {
  std::u16string Value;
  UINT32 Attributes = 0;
  bool operator==(const Variable &) const = default;
};

inline std::ostream &operator<<(std::ostream &Out, const Variable &V) {
  Out << "{\"";
  for (char16_t C : V.Value) Out << (C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?');
  return Out << "\", 0x" << std::hex << V.Attributes << std::dec << "}";
}

class ShellCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.Console = testbed::ConsoleKind::Grid;
    Config.VirtualClock = true;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor}));
    PoolGuard::Install(gBS);
    SetVariableFault::Install(gRT);
  }

  void TearDown() override {
    PoolGuard::SucceedBeforeFailing() = -1;
    ShellEnvCacheFree();
    EXPECT_TRUE(PoolGuard::Live().empty()) << PoolGuard::Live().size() << " pool buffers were not freed";
  }

  // A shell variable written directly (bypassing the store).
  static void Put(const std::u16string &Name, const std::u16string &Value, UINT32 Attributes,
                  EFI_GUID *Guid = &gShellEnvVarGuid) {
    ASSERT_EQ(SetVariableFault::Original()(const_cast<CHAR16 *>(Name.c_str()), Guid, Attributes,
                                           Value.size() * sizeof(CHAR16), const_cast<char16_t *>(Value.data())),
              EFI_SUCCESS);
  }

  // The UEFI variable as it is stored.
  static std::optional<Variable> Stored(const std::u16string &Name) {
    char16_t Buffer[4096] = {};
    UINTN Size = sizeof(Buffer) - sizeof(CHAR16);
    UINT32 Attributes = 0;
    if (gRT->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gShellEnvVarGuid, &Attributes, &Size, Buffer) !=
        EFI_SUCCESS) {
      return std::nullopt;
    }
    return Variable{std::u16string(Buffer, Size / sizeof(CHAR16)), Attributes};
  }

  // The in-memory list's entry.
  static std::optional<Variable> Cached(const std::u16string &Name) {
    CHAR16 *Value = nullptr;
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (ShellEnvCacheGet(Name.c_str(), &Value, &Size, &Attributes) != EFI_SUCCESS) return std::nullopt;
    Variable Out{std::u16string(Value), Attributes};
    EXPECT_EQ(Size, (Out.Value.size() + 1) * sizeof(CHAR16));
    gBS->FreePool(Value);
    return Out;
  }

  // Every shell variable as stored, by name.
  static std::map<std::u16string, Variable> AllStored() {
    std::map<std::u16string, Variable> Out;
    char16_t Name[512] = {};
    for (;;) {
      UINTN Size = sizeof(Name);
      EFI_GUID Guid;
      if (gRT->GetNextVariableName(&Size, Name, &Guid) != EFI_SUCCESS) break;
      if (memcmp(&Guid, &gShellEnvVarGuid, sizeof(Guid)) == 0) Out[Name] = *Stored(Name);
    }
    return Out;
  }
};

}  // namespace shellcore::test
