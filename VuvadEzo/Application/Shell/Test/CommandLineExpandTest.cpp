// Expansion of a command line before it is split: the first word's alias (one level, never over
// a registered command), %name% environment variables, loop variables of the running script,
// '^' escapes, and "-?" turned into a help command. The shell protocol is a fake whose GetEnv and
// GetAlias answer from tables; the command registry is the real one.
#include "ShellCoreTestSupport.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include <map>
#include <string>

#include "Shell.h"

namespace shellcore::test {
namespace {

std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) Out += (C >= 0x20 && C < 0x7F) ? static_cast<char>(C) : '?';
  return Out;
}

struct FakeShell {
  static std::map<std::u16string, std::u16string> &Env() {
    static std::map<std::u16string, std::u16string> Values;
    return Values;
  }
  static std::map<std::u16string, std::u16string> &Aliases() {
    static std::map<std::u16string, std::u16string> Values;
    return Values;
  }
  static std::u16string &Names() {
    static std::u16string Text;
    return Text;
  }
  // The names as GetEnv(NULL) lists them: each with its NUL, then an empty string.
  static CONST CHAR16 *EFIAPI GetEnv(CONST CHAR16 *Name) {
    if (Name == nullptr) {
      Names().clear();
      for (const auto &[Key, Value] : Env()) {
        Names() += Key;
        Names() += u'\0';
      }
      Names() += u'\0';
      return Names().c_str();
    }
    auto Found = Env().find(Name);
    return Found == Env().end() ? nullptr : Found->second.c_str();
  }
  static CONST CHAR16 *EFIAPI GetAlias(CONST CHAR16 *Alias, BOOLEAN *Volatile) {
    auto Found = Aliases().find(Alias);
    return Found == Aliases().end() ? nullptr : Found->second.c_str();
  }
};

SHELL_STATUS EFIAPI NoCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }
CONST CHAR16 *EFIAPI NoManFile(VOID) { return u"none"; }

class CommandLineExpandTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(ShellCommandLibSetup(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
    static int HiiStandIn;
    for (const char16_t *Name : {u"ls", u"echo", u"help"}) {
      ASSERT_EQ(ShellCommandRegister(Name, NoCommand, NoManFile, 0, u"", TRUE, &HiiStandIn, 0), EFI_SUCCESS);
    }
    Shell = {};
    Shell.GetEnv = FakeShell::GetEnv;
    Shell.GetAlias = FakeShell::GetAlias;
    ShellInfoObject.NewEfiShellProtocol = &Shell;
    FakeShell::Env() = {{u"x", u"a b"}, {u"path", u"fs0:\\"}, {u"y", u"%x%"}, {u"empty", u""}};
    FakeShell::Aliases() = {{u"dir", u"ls"}, {u"ls", u"echo hidden"}, {u"two", u"dir -b"}, {u"e", u"echo %x%"}};
  }
  void TearDown() override {
    ShellInfoObject.NewEfiShellProtocol = nullptr;
    ShellCommandLibTeardown(testbed::FirmwareImageHandle(), testbed::SystemTable());
    ShellCoreTest::TearDown();
  }

  static std::string Expand(const char16_t *Line, EFI_STATUS Expected = EFI_SUCCESS) {
    CHAR16 *Text = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Line), Line));
    EXPECT_EQ(ShellExpandCommandLine(&Text), Expected) << Narrow(Line);
    std::string Out = (Text != nullptr) ? Narrow(Text) : "(null)";
    if (Text != nullptr) FreePoolBuffer(Text);
    return Out;
  }

  EFI_SHELL_PROTOCOL Shell = {};
};

TEST_F(CommandLineExpandTest, ExpandsAliasesVariablesEscapesAndHelp) {
  struct Case {
    const char16_t *Line;
    const char *Expanded;
  } const Cases[] = {
      // Aliases: the first word only, one level, never over a registered command.
      {u"dir -b", "ls -b"},
      {u"dir", "ls"},
      {u"ls -b", "ls -b"},
      {u"two", "dir -b"},
      {u"x dir", "x dir"},
      {u"e", "echo a b"},
      // Environment variables: case-sensitive names, values not quoted, one pass in list order.
      {u"echo %x%", "echo a b"},
      {u"echo %X%", "echo"},
      {u"echo [%x%][%x%]", "echo [a b][a b]"},
      {u"echo %path%x", "echo fs0:\\x"},
      {u"echo %nosuch%", "echo"},
      {u"echo \"%nosuch%\"", "echo \"%nosuch%\""},
      {u"echo 50%", "echo 50%"},
      {u"echo %empty%.", "echo ."},
      // y's value "%x%" arrives after x was replaced (list order) and goes as unreplaced text.
      {u"echo %y%", "echo"},
      // Escapes: "^%" protects a variable and becomes a plain '%'.
      {u"echo ^%x^%", "echo %x%"},
      {u"echo ^^%x%", "echo ^^%x%"},
      // "-?" anywhere makes the line a help request; a '?' elsewhere does not.
      {u"ls -?", "help ls -?"},
      {u"dir -? -b", "help ls -? -b"},
      {u"echo a?b", "echo a?b"},
      {u"echo \"-?\"", "help echo \"-?\""},
      // A help request is not rewritten again (each side of a pipe is expanded once more), but
      // "help -?" is help on help.
      {u"help set -?", "help set -?"},
      {u"HELP set -?", "HELP set -?"},
      {u"help -?", "help help -?"},
      {u"help help -?", "help help -?"},
      {u"  echo  ok  ", "echo  ok"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Expand(C.Line), C.Expanded) << Narrow(C.Line);
  }
}

TEST_F(CommandLineExpandTest, ReplacesLoopVariablesOfTheRunningScript) {
  SCRIPT_RECORD *Script = static_cast<SCRIPT_RECORD *>(AllocateZeroedPool(sizeof(SCRIPT_RECORD)));
  ASSERT_NE(Script, nullptr);
  Script->Signature = SCRIPT_RECORD_SIGNATURE;
  InitListHead(&Script->Lines);
  InitListHead(&Script->SubstitutionList);
  SHELL_ALIAS_ENTRY *Variable = static_cast<SHELL_ALIAS_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_ALIAS_ENTRY)));
  ASSERT_NE(Variable, nullptr);
  Variable->Signature = SHELL_ALIAS_ENTRY_SIGNATURE;
  Variable->Alias = static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"%a"), u"%a"));
  Variable->CommandString = static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"file.txt"), u"file.txt"));
  InsertAtListTail(&Script->SubstitutionList, &Variable->Link);
  ASSERT_EQ(ShellCommandSwitchScript(Script), Script);

  EXPECT_EQ(Expand(u"echo %a"), "echo file.txt");
  EXPECT_EQ(Expand(u"echo %a %A ^%a"), "echo file.txt %A %a");
  EXPECT_EQ(Expand(u"echo %x%-%a"), "echo a b-file.txt");

  ShellCommandSwitchScript(nullptr);
}

TEST_F(CommandLineExpandTest, RunningOutOfMemoryIsReported) {
  for (int Succeed = 0; Succeed < 3; Succeed++) {
    CHAR16 *Line = static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"echo %x% -?"), u"echo %x% -?"));
    ASSERT_NE(Line, nullptr);
    PoolGuard::SucceedBeforeFailing() = Succeed;
    EFI_STATUS Status = ShellExpandCommandLine(&Line);
    PoolGuard::SucceedBeforeFailing() = -1;
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Succeed;
    if (Line != nullptr) FreePoolBuffer(Line);
  }
}

}  // namespace
}  // namespace shellcore::test
