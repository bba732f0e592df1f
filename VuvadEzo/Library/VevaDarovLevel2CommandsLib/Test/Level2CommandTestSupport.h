// A testbed machine for the native tests of map, time and parse: the table libraries constructed,
// the level-2 string package added, collation located and the shell library bound to the small
// fake shell of the shell library's tests (memory files, standard output in memory). Host code.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Testbed/Core.h>

#include "../../VevaDarovLib/Test/FakeShell.h"
#include "Level2CommandsInternal.h"

#include <string>

namespace level2::test {

class Level2CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.VirtualClock = true;
    Config.ResetReturns = true;  // reset records the call and returns
    Configure(Config);
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    EFI_HANDLE Firmware = testbed::FirmwareImageHandle();
    ASSERT_EQ(UefiBootServicesTableLibConstructor(Firmware, testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(Firmware, testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Firmware, testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(Firmware, testbed::SystemTable()), EFI_SUCCESS);
    gShellCollation = nullptr;
    ASSERT_EQ(ShellCommandLibInit(), EFI_SUCCESS);
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    Shell.Redirected = true;
    gLevel2HiiHandle = HiiAddPackageList(&gLevel2CommandsHiiGuid, gImageHandle, Level2CommandsStrings, nullptr);
    ASSERT_NE(gLevel2HiiHandle, nullptr);
  }

  // More of the machine (volumes, disks) before it is built.
  virtual void Configure(testbed::MachineConfig &Config) {}

  void TearDown() override {
    HiiRemovePackageList(gLevel2HiiHandle);
    gLevel2HiiHandle = nullptr;
  }

  // What the command wrote to standard output since the last call.
  std::string TakeOutput() {
    std::string Text = Shell.OutputText();
    Shell.Output.Data.clear();
    Shell.Output.Position = 0;
    return Text;
  }

  // Runs a command handler with Words as its command line (the command's name first).
  SHELL_STATUS Run(SHELL_STATUS(EFIAPI *Handler)(EFI_HANDLE, EFI_SYSTEM_TABLE *), std::vector<std::u16string> Words) {
    Shell.Words.clear();
    Shell.Argv.clear();
    Shell.Prepare(std::move(Words));
    Prepared();
    TakeOutput();
    return Handler(nullptr, gST);
  }
  // Changes to the fake shell's members after Run prepared it again.
  virtual void Prepared() {}

  void AddFile(const std::u16string &Name, const std::string &Text, bool Ucs2 = false) {
    shelllib::test::MemoryFile File;
    File.Data = shelllib::test::FileBytes(Text, Ucs2, Ucs2);
    Shell.Files[Name] = File;
  }

  shelllib::test::FakeShell Shell;
};

}  // namespace level2::test
