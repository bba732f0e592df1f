// A testbed machine with one volume over a scratch host directory, mapped as FS0:, with the
// command library set up, for the tests of the shell protocol and the parameters protocol. Pool
// is tracked from the end of the set-up; a test that leaks fails.
#pragma once

#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Core.h>
#include <TestSupport/PoolGuard.h>

#include "Shell.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace shellprotocoltest {

namespace fs = std::filesystem;
using testbed::test::PoolGuard;

// Gives each test a fresh one-volume machine with the global shell state that the protocol code
// reads, then checks that no pool was left over. SetUp runs the library constructors before it
// touches the shell state, maps FS0: and turns the pool guard on last; TearDown frees what the
// shell and the library hold before it asks the guard. WriteHost and ReadHost work on the volume's
// host directory directly, so a test can prepare or inspect files without going through the shell.
inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) Out += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  return Out;
}

class ShellProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel apart; remove_all then
    // clears what an earlier run may have left under the same name.
    Top = fs::temp_directory_path() / ("shellprotocol-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Top);
    fs::create_directories(Top / "vol");
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.Console = testbed::ConsoleKind::Grid;
    Config.VirtualClock = true;
    Config.FileSystems.push_back({(Top / "vol").string(), false, ""});
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                 UefiDevicePathLibConstructor, ShellCommandLibSetup}));
    // The object is global and outlives a test, so it starts from zero each time. A zeroed link is
    // not an empty list, hence the list heads are set up one by one afterwards.
    ShellInfoObject = SHELL_STATE{};
    InitListHead(&ShellInfoObject.ReturnedBuffers);
    InitListHead(&ShellInfoObject.SplitList);
    InitListHead(&ShellInfoObject.OldShellList);
    ShellInfoObject.NewEfiShellProtocol = &ShellProtocolInstance;
    ASSERT_EQ(ShellEnvCacheInit(), EFI_SUCCESS);

    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    Volume = Handles[0];
    gBS->FreePool(Handles);
    ASSERT_EQ(ShellCommandAddMap(u"FS0:", DevicePathFromHandle(Volume), 0, FALSE), EFI_SUCCESS);
    PoolGuard::Install(gBS);
  }

  void TearDown() override {
    // A test that ended while allocations were set to fail would otherwise pass that setting on;
    // -1 turns the failing off.
    PoolGuard::SucceedBeforeFailing() = -1;
    ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
    ShellEnvCacheFree();
    ShellCommandLibTeardown(gImageHandle, gST);
    EXPECT_TRUE(PoolGuard::Live().empty()) << PoolGuard::Live().size() << " pool buffers were not freed";
    fs::remove_all(Top);
  }

  // Makes FS0: current at its root.
  void EnterFs0() { ASSERT_EQ(EfiShellSetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS); }

  void WriteHost(const std::string &Name, const std::string &Bytes) {
    fs::create_directories((Top / "vol" / Name).parent_path());
    std::ofstream(Top / "vol" / Name, std::ios::binary) << Bytes;
  }
  // A file that cannot be opened reads as an empty string, so a missing file and an empty one look
  // alike here.
  std::string ReadHost(const std::string &Name) {
    std::ifstream In(Top / "vol" / Name, std::ios::binary);
    std::stringstream Buffer;
    Buffer << In.rdbuf();
    return Buffer.str();
  }

  fs::path Top;
  EFI_HANDLE Volume = nullptr;
};

}  // namespace shellprotocoltest
