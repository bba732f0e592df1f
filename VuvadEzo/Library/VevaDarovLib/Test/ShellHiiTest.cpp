// HII strings through the bound shell: a colour-coded message with arguments, a question whose
// prompt is an HII string, and a missing string.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestbedConsole.h>

#include "ShellLibTestStrings.h"

namespace shelllib::test {
namespace {

EFI_GUID kPackageGuid = {0x0c5e84d1, 0x6a3b, 0x4f77, {0x8e, 0x20, 0x3d, 0x51, 0x9a, 0xc4, 0x7b, 0x62}};

// Fails outright instead of returning EFI_NOT_READY, which would mean that no key has come yet and
// could keep a reader waiting.
EFI_STATUS EFIAPI NoKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *) { return EFI_DEVICE_ERROR; }

class ShellHiiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    Config.Console = testbed::ConsoleKind::Grid;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config,
        {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor, UefiHiiServicesLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    // HiiAddPackageList works through the HII protocols that the constructors above look up, so
    // the machine must be started first.
    Package = HiiAddPackageList(&kPackageGuid, gImageHandle, ShellLibTestStrings, nullptr);
    ASSERT_NE(Package, nullptr);
  }

  FakeShell Shell;
  EFI_HII_HANDLE Package = nullptr;
};

TEST_F(ShellHiiTest, MessagesFromThePackage) {
  gST->ConOut->SetAttribute(gST->ConOut, 0x07);
  // Clearing also homes the cursor, which is why the message is expected in row 0.
  gST->ConOut->ClearScreen(gST->ConOut);
  EXPECT_EQ(ShellPrintHiiFmt(-1, -1, nullptr, STR_TEST_MESSAGE, Package, u"ls", u"-zz"), EFI_SUCCESS);
  EXPECT_EQ(testbed::ConsoleScreen()->RowText(0), "ls: Unknown flag - '-zz'");
  // Two hex digits stand for one cell: "ls" is 0f twice, then ": Un" is back at the starting 07.
  EXPECT_EQ(testbed::ConsoleScreen()->AttributeMap().substr(0, 12), "0f0f07070707") << "the codes came through";

  Shell.Redirected = true;
  EXPECT_EQ(ShellPrintHiiFmt(-1, -1, "en-US", STR_TEST_MESSAGE, Package, u"cp", u"-q"), EFI_SUCCESS);
  EXPECT_EQ(Shell.OutputText(), "cp: Unknown flag - '-q'\r\n");
  EXPECT_EQ(ShellPrintHiiFmt(-1, -1, nullptr, 0x7FFF, Package), EFI_DEVICE_ERROR) << "no such string";
}

TEST_F(ShellHiiTest, QuestionWithAnHiiPrompt) {
  // No keys at all: the read fails and ends the question, after the prompt was shown.
  static EFI_SIMPLE_TEXT_INPUT_PROTOCOL NoKeys{};
  NoKeys.ReadKeyStroke = NoKey;
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &NoKeys.WaitForKey), EFI_SUCCESS);
  // Signalled beforehand, so that a wait on the key event returns at once.
  gBS->SignalEvent(NoKeys.WaitForKey);
  gST->ConIn = &NoKeys;
  gST->ConOut->ClearScreen(gST->ConOut);
  VOID *Response = nullptr;
  EXPECT_EQ(ShellPromptAskHii(PromptYesNo, STR_TEST_QUESTION, Package, &Response), EFI_DEVICE_ERROR);
  EXPECT_EQ(testbed::ConsoleScreen()->RowText(0), "Overwrite?");
  // The answer buffer is allocated even though the question failed, and the caller has to free it.
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(*(SHELL_PROMPT_ANSWER *)Response, AnswerNone);
  gBS->FreePool(Response);
}

TEST_F(ShellHiiTest, CommandHelpLines) {
  Shell.Redirected = true;
  Shell.HelpTexts[u"ls"] = u"Lists a directory.\r\n \r\n";
  Shell.HelpTexts[u"blank"] = u" \r\n";
  EXPECT_EQ(ShellPrintCommandHelp(u"ls", nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(ShellPrintCommandHelp(u"ls", nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Shell.OutputText(), "ls            - Lists a directory.\r\nLists a directory.\r\n");
  // A help text of blanks alone counts as no help, just like an unknown command.
  EXPECT_EQ(ShellPrintCommandHelp(u"blank", nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPrintCommandHelp(u"none", nullptr, TRUE), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace shelllib::test
