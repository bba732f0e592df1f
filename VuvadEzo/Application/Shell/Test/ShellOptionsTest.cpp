// The shell's own command line: option bits (names without case), "-delay" with its optional
// value, the startup command and its options (quoted when they hold a space), the first
// argument taken as the image's name, and the refusal of an unknown option.
#include "ShellCoreTestSupport.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include <string>
#include <vector>

#include "Shell.h"

namespace shellcore::test {
namespace {

// Anything outside printable ASCII becomes '?'. Null and empty text both give "", so a caller that
// must tell them apart has to test the pointer as well.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) Out += (*Text >= 0x20 && *Text < 0x7F) ? static_cast<char>(*Text) : '?';
  return Out;
}

#if QOR_RELEASE_OLDER
// The spelling of the exit option depends on the build flag. The rows at the end of the table
// check that the other spelling is refused.
const char16_t *const kExit = u"-_exit";
#else
const char16_t *const kExit = u"-exit";
#endif

// Parse() leaves the shell's global state pointing into this fixture, so TearDown() has to clear
// it before the members go away.
class ShellOptionsTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(ShellCommandLibSetup(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
  }
  void TearDown() override {
    // Frees the strings left by a test that stopped early or ended on a successful parse. Clearing
    // the settings then keeps the next test from seeing stale pointers.
    SHELL_INIT_SETTINGS *Settings = &ShellInfoObject.ShellInitSettings;
    if (Settings->FileName != nullptr) FreePoolBuffer(Settings->FileName);
    if (Settings->FileOptions != nullptr) FreePoolBuffer(Settings->FileOptions);
    *Settings = {};
    ShellInfoObject.NewShellParametersProtocol = nullptr;
    ShellCommandLibTeardown(testbed::FirmwareImageHandle(), testbed::SystemTable());
    ShellCoreTest::TearDown();
  }
  // The pointers are copied into the Argv member because the parameter ends with this call, while
  // the global keeps pointing at Parameters. Only the pointers are kept; the texts are literals.
  // An empty list gives Argc 0, which the parser has to accept.
  EFI_STATUS Parse(std::vector<const char16_t *> Arguments) {
    Argv.assign(Arguments.begin(), Arguments.end());
    Parameters.Argv = const_cast<CHAR16 **>(reinterpret_cast<const CHAR16 *const *>(Argv.data()));
    Parameters.Argc = Argv.size();
    ShellInfoObject.NewShellParametersProtocol = &Parameters;
    return ShellParseCommandLine();
  }

  std::vector<const char16_t *> Argv;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
};

// Bits adds up one bit per option. For "-noversion fs0:\\go.nsh a -b" it is 0x040 for -noversion
// plus 0x002, the bit -nostartup also sets: a startup command turns it on by itself, giving 0x042.
// Likewise "-delay echo hi" gives 0x080 plus 0x002.
TEST_F(ShellOptionsTest, Table) {
  struct Case {
    const char *What;
    std::vector<const char16_t *> Arguments;
    EFI_STATUS Status;
    UINT16 Bits;
    // 5 is what remains when no number is given. -nointerrupt forces 0 even when "-delay 7"
    // follows it.
    UINTN Delay;
    const char *FileName;     // nullptr: none
    const char *FileOptions;  // nullptr: none
  } const Cases[] = {
      {"image name only", {u"Shell.efi"}, EFI_SUCCESS, 0, 5, nullptr, nullptr},
      {"no arguments", {}, EFI_SUCCESS, 0, 5, nullptr, nullptr},
      {"every bit", {u"Shell.efi", u"-startup", u"-nostartup", u"-noconsoleout", u"-noconsolein", u"-nomap",
                     u"-noversion", kExit},
       EFI_SUCCESS, 0x16F, 5, nullptr, nullptr},
      {"names without case", {u"Shell.efi", u"-NoStartup", u"-NOVERSION"}, EFI_SUCCESS, 0x042, 5, nullptr, nullptr},
      {"-nointerrupt: no count-down", {u"Shell.efi", u"-nointerrupt", u"-delay", u"7"}, EFI_SUCCESS, 0x090, 0,
       nullptr, nullptr},
      {"-delay n", {u"Shell.efi", u"-delay", u"3"}, EFI_SUCCESS, 0x080, 3, nullptr, nullptr},
      {"-delay :n", {u"Shell.efi", u"-delay", u":3"}, EFI_SUCCESS, 0x080, 3, nullptr, nullptr},
      {"-delay last", {u"Shell.efi", u"-delay"}, EFI_SUCCESS, 0x080, 5, nullptr, nullptr},
      {"-delay word: the word is the startup command", {u"Shell.efi", u"-delay", u"echo", u"hi"}, EFI_SUCCESS,
       0x082, 5, "echo", "hi"},
      {"-delay:3 is no option", {u"Shell.efi", u"-delay:3"}, EFI_INVALID_PARAMETER, 0, 5, nullptr, nullptr},
      {"unknown option", {u"Shell.efi", u"-bogus", u"-noversion"}, EFI_INVALID_PARAMETER, 0, 5, nullptr, nullptr},
      {"startup command and options", {u"Shell.efi", u"-noversion", u"fs0:\\go.nsh", u"a", u"-b"}, EFI_SUCCESS, 0x042,
       5, "fs0:\\go.nsh", "a -b"},
      {"spaces are quoted", {u"Shell.efi", u"my script.nsh", u"x y", u"z"}, EFI_SUCCESS, 0x002, 5,
       "\"my script.nsh\"", "\"x y\" z"},
      {"options after the command are its own", {u"Shell.efi", u"ls", u"-nomap", u"-bogus"}, EFI_SUCCESS, 0x002, 5,
       "ls", "-nomap -bogus"},
      // Options from "ShellOpt" come before the image's name, which is the first word that is no option.
      {"options before the image name", {u"-noversion", u"Shell.efi", u"ls"}, EFI_SUCCESS, 0x042, 5, "ls", nullptr},
      {"only options before the image name", {u"-nostartup", u"-nomap", u"Shell.efi"}, EFI_SUCCESS, 0x022, 5,
       nullptr, nullptr},
#if QOR_RELEASE_OLDER
      {"no -nonest", {u"Shell.efi", u"-nonest"}, EFI_INVALID_PARAMETER, 0, 5, nullptr, nullptr},
      {"-exit is spelt -_exit", {u"Shell.efi", u"-exit"}, EFI_INVALID_PARAMETER, 0, 5, nullptr, nullptr},
#else
      {"-nonest", {u"Shell.efi", u"-nonest"}, EFI_SUCCESS, 0x200, 5, nullptr, nullptr},
      {"-_exit is the older spelling", {u"Shell.efi", u"-_exit"}, EFI_INVALID_PARAMETER, 0, 5, nullptr, nullptr},
#endif
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Parse(C.Arguments), C.Status);
    const SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
    // After a refusal the bits and the delay are not compared, so those columns mean nothing
    // there. The two strings are still checked, and must be null.
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Settings.Bits, C.Bits);
      EXPECT_EQ(Settings.Delay, C.Delay);
    }
    EXPECT_EQ(Narrow(Settings.FileName), C.FileName == nullptr ? "" : C.FileName);
    // Narrow() turns null into "", so this line is what tells a missing name from an empty one.
    EXPECT_EQ(Settings.FileName == nullptr, C.FileName == nullptr);
    EXPECT_EQ(Narrow(Settings.FileOptions), C.FileOptions == nullptr ? "" : C.FileOptions);
    // Each row starts from empty settings. Without the reset below, TearDown() would free the last
    // row's strings a second time.
    if (Settings.FileName != nullptr) FreePoolBuffer(Settings.FileName);
    if (Settings.FileOptions != nullptr) FreePoolBuffer(Settings.FileOptions);
    ShellInfoObject.ShellInitSettings = {};
  }
}

// Each round lets one more allocation succeed, so the failure moves through the parser step by
// step. Whichever step fails, neither string may remain, not even a file name built before its
// options failed. The loop stops at the first successful parse, whose strings TearDown() frees.
TEST_F(ShellOptionsTest, RunningOutOfMemoryLeavesNoStartupCommand) {
  for (int Succeed = 0; Succeed < 4; Succeed++) {
    PoolGuard::SucceedBeforeFailing() = Succeed;
    EFI_STATUS Status = Parse({u"Shell.efi", u"go.nsh", u"a b", u"c"});
    // Failing is switched off before any check, so that only the parser runs short of memory.
    PoolGuard::SucceedBeforeFailing() = -1;
    if (Status == EFI_SUCCESS) break;
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Succeed;
    EXPECT_EQ(ShellInfoObject.ShellInitSettings.FileName, nullptr) << Succeed;
    EXPECT_EQ(ShellInfoObject.ShellInitSettings.FileOptions, nullptr) << Succeed;
  }
}

}  // namespace
}  // namespace shellcore::test
