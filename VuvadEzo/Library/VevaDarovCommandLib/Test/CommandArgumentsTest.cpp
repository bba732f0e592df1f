// The argument-parsing frame of the command handlers: a command whose words cannot be parsed for
// lack of memory ends with SHELL_OUT_OF_RESOURCES, through the frame itself and through a command
// of every command library (each library's own wrapper of the frame).
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Library/VevaDarovCommandLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/PoolGuard.h>

// One handler of each command library (their headers' string identifiers clash, so declared here).
SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MkdirCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EchoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace shelllib::test {
namespace {

// The row with a NULL name ends the table. -n takes the word after it as its value, so in the
// command line below 5 belongs to -n and word stands alone.
constexpr SHELL_PARAM_CHECK kFlags[] = {{u"-q", ParamFlag}, {u"-n", ParamValue}, {NULL, ParamFlag}};

class CommandArgumentsTest : public ::testing::Test {
 protected:
  // The order matters: the pool guard goes in after the fake shell and before the library's setup,
  // so it covers what the library allocates from its setup on.
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    testbed::test::PoolGuard::Install(gBS);
    ASSERT_EQ(ShellCommandLibSetup(gImageHandle, gST), EFI_SUCCESS);
  }
  void TearDown() override {
    // Lifts the limit first: a test that stopped at a failed assertion may have left one set, and
    // teardown should not run under it. The library has to free its own memory before the guard's
    // list is read.
    testbed::test::PoolGuard::SucceedBeforeFailing() = -1;
    ShellCommandLibTeardown(gImageHandle, gST);
    EXPECT_TRUE(testbed::test::PoolGuard::Live().empty()) << "nothing of a refused parse is kept";
  }
  void Words(std::vector<std::u16string> CommandWords) {
    Shell.Words.clear();
    Shell.Argv.clear();
    Shell.Prepare(std::move(CommandWords));
  }

  FakeShell Shell;
};

TEST_F(CommandArgumentsTest, FrameTellsParsedFromOutOfMemory) {
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_ABORTED;
  Words({u"test", u"-q", u"-n", u"5", u"word"});
  ASSERT_TRUE(ShellCommandParseArguments(kFlags, u"test", FALSE, nullptr, 0, SHELL_DEVICE_ERROR, &Package, &Status));
  ASSERT_NE(Package, nullptr);
  EXPECT_EQ(Status, SHELL_ABORTED) << "success leaves the status alone";
  ShellParamFree(Package);

  // Lets 0, 1 and then 2 allocations through and fails the next, so three different points of the
  // parse are hit. Status starts as success in each round, which shows that the frame itself
  // writes the error.
  for (int Succeed = 0; Succeed < 3; Succeed++) {
    SCOPED_TRACE(Succeed);
    testbed::test::PoolGuard::SucceedBeforeFailing() = Succeed;
    Status = SHELL_SUCCESS;
    EXPECT_FALSE(ShellCommandParseArguments(kFlags, u"test", FALSE, nullptr, 0, SHELL_DEVICE_ERROR, &Package, &Status));
    EXPECT_EQ(Package, nullptr);
    EXPECT_EQ(Status, SHELL_OUT_OF_RESOURCES);
    testbed::test::PoolGuard::SucceedBeforeFailing() = -1;
  }
}

TEST_F(CommandArgumentsTest, EveryCommandLibraryReportsOutOfMemory) {
  struct Case {
    const char *Name;
    SHELL_RUN_COMMAND Handler;
    std::vector<std::u16string> Words;
  };
  const Case Cases[] = {
      {"exit (level 1)", ExitCommandHandler, {u"exit", u"/b", u"3"}},
      {"set (level 2 options)", SetCommandHandler, {u"set", u"-v", u"name", u"value"}},
      {"mkdir (level 2 files)", MkdirCommandHandler, {u"mkdir", u"fs0:\\new"}},
      {"echo (level 3)", EchoCommandHandler, {u"echo", u"-on"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Words(C.Words);
    // The words are set up before the limit, so the first allocation to fail is one the handler
    // asks for.
    testbed::test::PoolGuard::SucceedBeforeFailing() = 0;
    EXPECT_EQ(C.Handler(nullptr, gST), SHELL_OUT_OF_RESOURCES);
    testbed::test::PoolGuard::SucceedBeforeFailing() = -1;
    // This tells most for the exit row: had that handler gone on without its arguments, the
    // request would be set here.
    EXPECT_FALSE(ShellCommandExitRequested()) << "the command did nothing";
  }
}

}  // namespace
}  // namespace shelllib::test
