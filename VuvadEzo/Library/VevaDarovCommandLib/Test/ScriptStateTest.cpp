// Script state: echo, the exit request (set, never toggled; cleared on purpose), and the script
// stack with records that carry more than ten arguments, shifted (NULL) slots, lines with state
// and loop variables; every record is freed completely.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Testbed/Core.h>
#include <TestSupport/PoolGuard.h>

#include <string>

namespace {

// Drives the library's exit state, script stack, file handle paths and buffer lists on a machine
// whose pool is watched. SetUp installs the guard before the library's setup, and TearDown runs
// the library's teardown before it expects an empty list of live allocations. A test may therefore
// leave a script on the stack or a handle registered, and the teardown has to release it.
// NewScript builds records by hand from pool memory, because the library frees each part of them.
class ScriptStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    testbed::test::PoolGuard::Install(gBS);
    ASSERT_EQ(ShellCommandLibSetup(gImageHandle, gST), EFI_SUCCESS);
  }
  void TearDown() override {
    ShellCommandLibTeardown(gImageHandle, gST);
    EXPECT_TRUE(testbed::test::PoolGuard::Live().empty()) << "something was not freed";
  }

  static CHAR16 *Copy(const std::u16string &Text) {
    // The size counts the terminating zero. The copy comes from the pool, so the library can free
    // it as part of a record.
    return (CHAR16 *)AllocateCopyPool((Text.size() + 1) * sizeof(CHAR16), Text.c_str());
  }
  // A record as the script runner builds it: Argc slots, copies for the first ten only.
  static SCRIPT_RECORD *NewScript(const std::u16string &Name, UINTN Argc, UINTN Lines) {
    SCRIPT_RECORD *Script = (SCRIPT_RECORD *)AllocateZeroedPool(sizeof(SCRIPT_RECORD));
    Script->Signature = SCRIPT_RECORD_SIGNATURE;
    Script->ScriptName = Copy(Name);
    Script->Argc = Argc;
    // Without arguments Argv itself stays null, which the freeing code has to accept.
    Script->Argv = Argc != 0 ? (CHAR16 **)AllocateZeroedPool(Argc * sizeof(CHAR16 *)) : nullptr;
    // With an Argc of 12, slots 10 and 11 stay null from the zeroed allocation.
    for (UINTN Index = 0; Index < Argc && Index < 10; Index++) Script->Argv[Index] = Copy(u"arg");
    // An empty list head points to itself, so zeroed memory is not yet a usable list.
    InitListHead(&Script->Lines);
    InitListHead(&Script->SubstitutionList);
    for (UINTN Number = 1; Number <= Lines; Number++) {
      SCRIPT_LINE *Line = (SCRIPT_LINE *)AllocateZeroedPool(sizeof(SCRIPT_LINE));
      Line->Signature = SCRIPT_LINE_SIGNATURE;
      Line->LineNumber = Number;
      Line->CommandLine = Copy(u"echo");
      // Only the first line carries state, so freeing a record meets lines with and without it.
      if (Number == 1) Line->CommandState = AllocateZeroedPool(32);
      InsertAtListTail(&Script->Lines, &Line->Link);
    }
    return Script;
  }
};

TEST_F(ScriptStateTest, ExitRequestsAreSetAndClearedOnPurpose) {
  // Echo is on right after the setup.
  EXPECT_TRUE(ShellCommandGetEcho());
  ShellCommandSetEcho(FALSE);
  EXPECT_FALSE(ShellCommandGetEcho());

  EXPECT_FALSE(ShellCommandExitRequested());
  ShellCommandRequestExit(TRUE, 3);
  EXPECT_TRUE(ShellCommandExitRequested());
  EXPECT_TRUE(ShellCommandGetScriptExit());
  EXPECT_EQ(ShellCommandExitValue(), 3u);

  // A second request (the "-exit" after a startup command that said "exit 5") keeps the exit.
  ShellCommandRequestExit(FALSE, 5);
  EXPECT_TRUE(ShellCommandExitRequested());
  // The later request replaces both the kind of exit and the code: TRUE with 3 becomes FALSE with
  // 5.
  EXPECT_FALSE(ShellCommandGetScriptExit());
  EXPECT_EQ(ShellCommandExitValue(), 5u);

  ShellCommandClearExit();
  EXPECT_FALSE(ShellCommandExitRequested());
  EXPECT_FALSE(ShellCommandGetScriptExit());
  EXPECT_EQ(ShellCommandExitValue(), 5u) << "the code stays readable";
}

TEST_F(ScriptStateTest, ScriptStack) {
  EXPECT_EQ(ShellCommandGetCurrentScript(), nullptr);
  // Passing null pops the top script and returns the one below it, or null when there is none.
  EXPECT_EQ(ShellCommandSwitchScript(nullptr), nullptr) << "popping an empty stack";
  SCRIPT_RECORD *First = NewScript(u"first.nsh", 2, 2);
  SCRIPT_RECORD *Second = NewScript(u"second.nsh", 0, 0);
  // Pushing returns the new top, which is the record just passed in.
  EXPECT_EQ(ShellCommandSwitchScript(First), First);
  EXPECT_EQ(ShellCommandSwitchScript(Second), Second);
  EXPECT_EQ(ShellCommandGetCurrentScript(), Second);
  // Second is freed by this call, so the pointer must not be used from here on.
  EXPECT_EQ(ShellCommandSwitchScript(nullptr), First) << "the popped one is freed";
  EXPECT_EQ(ShellCommandGetCurrentScript(), First);
  // The teardown frees what is still on the stack.
}

TEST_F(ScriptStateTest, FreeingScriptsOfManyArgumentsAndShiftedSlots) {
  struct {
    const char *What;
    UINTN Argc;
    UINTN NullSlot;  // a slot emptied by shift (Argc: none)
  } Cases[] = {
      {"no arguments", 0, 0}, {"three", 3, 3}, {"ten", 10, 10}, {"twelve", 12, 12}, {"shifted", 4, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    SCRIPT_RECORD *Script = NewScript(u"s.nsh", Case.Argc, 3);
    // A NullSlot equal to Argc fails this test and leaves the slots alone; with no arguments, 0 <
    // 0 is false too. Only "shifted" (4, 0) empties a slot, its first.
    if (Case.NullSlot < Case.Argc) {
      FreePoolBuffer(Script->Argv[Case.NullSlot]);
      Script->Argv[Case.NullSlot] = nullptr;
    }
    // A loop variable is kept as an alias entry on the record's substitution list, and its two
    // strings belong to the record.
    SHELL_ALIAS_ENTRY *Variable = (SHELL_ALIAS_ENTRY *)AllocateZeroedPool(sizeof(SHELL_ALIAS_ENTRY));
    Variable->Signature = SHELL_ALIAS_ENTRY_SIGNATURE;
    Variable->Alias = Copy(u"%a");
    Variable->CommandString = Copy(u"value");
    InsertAtListTail(&Script->SubstitutionList, &Variable->Link);
    ShellCommandFreeScript(Script);
    // Checked in each round, so that a leak is reported with the case that caused it.
    EXPECT_TRUE(testbed::test::PoolGuard::Live().empty());
  }
  ShellCommandFreeScript(nullptr);
}

TEST_F(ScriptStateTest, FileHandlePathsAndBufferLists) {
  // Only the addresses of these two variables matter: they serve as distinct handle values.
  int FileA = 0, FileB = 0;
  EXPECT_EQ(ShellFileProtocolToHandle((EFI_FILE_PROTOCOL *)&FileA, u"fs0:\\a"), (SHELL_FILE_HANDLE)&FileA);
  EXPECT_EQ(ShellFileProtocolToHandle((EFI_FILE_PROTOCOL *)&FileB, u"fs0:\\b"), (SHELL_FILE_HANDLE)&FileB);
  // A null path is refused, and the path already kept for FileB survives, as the lookup further
  // down shows.
  EXPECT_EQ(ShellFileProtocolToHandle((EFI_FILE_PROTOCOL *)&FileB, nullptr), nullptr);
  EXPECT_EQ(ShellHandleToFileProtocol(&FileA), (EFI_FILE_PROTOCOL *)&FileA);
  EXPECT_EQ(testbed::Utf8FromUcs2(ShellHandleGetPath(&FileA)), "fs0:\\a");
  EXPECT_TRUE(ShellHandleForget(&FileA));
  // The first call removed the entry, so a second one finds nothing and says so.
  EXPECT_FALSE(ShellHandleForget(&FileA));
  EXPECT_EQ(ShellHandleGetPath(&FileA), nullptr);
  EXPECT_EQ(testbed::Utf8FromUcs2(ShellHandleGetPath(&FileB)), "fs0:\\b");
  EXPECT_FALSE(ShellHandleAtEnd(&FileB)) << "no shell to ask";

  LIST_LINK List;
  InitListHead(&List);
  for (int Index = 0; Index < 3; Index++) {
    SHELL_BUFFER_ENTRY *Entry = (SHELL_BUFFER_ENTRY *)AllocateZeroedPool(sizeof(SHELL_BUFFER_ENTRY));
    Entry->Signature = SHELL_BUFFER_ENTRY_SIGNATURE;
    // The middle entry has no buffer, so the freeing code has to cope with a null one between two
    // real ones.
    Entry->Buffer = Index != 1 ? AllocateZeroedPool(8) : nullptr;
    InsertAtListTail(&List, &Entry->Link);
  }
  ShellBufferListFree(&List);
  // The entries are gone but the head, which lives on the stack, is left as a valid empty list.
  EXPECT_TRUE(IsListEmpty(&List));
  ShellBufferListFree(nullptr);
  // The teardown forgets FileB.
}

}  // namespace
