// The colour print on the testbed's grid console against a redirected standard output: which
// attribute each cell gets, what text a redirected file gets, and that the console's attribute is
// the starting one again afterwards.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Testbed/Core.h>

#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <TestbedConsole.h>

namespace shelllib::test {
namespace {

class ShellPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    Config.Console = testbed::ConsoleKind::Grid;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  }
  void Start(UINTN Attribute) {
    gST->ConOut->SetAttribute(gST->ConOut, Attribute);
    gST->ConOut->ClearScreen(gST->ConOut);
  }
  // The attributes of the first Count cells of row 0, two hex digits each.
  static std::string Attributes(size_t Count) {
    return testbed::ConsoleScreen()->AttributeMap().substr(0, Count * 2);
  }
  static std::string Row0() { return testbed::ConsoleScreen()->RowText(0); }

  FakeShell Shell;
};

struct ColourCase {
  const char *What;
  UINTN Start;
  const char16_t *Format;
  const char16_t *Argument;    // for one "%s", or nullptr
  std::string Screen;          // row 0 of the console
  std::string Attributes;      // of its cells (the screen's lower-case hex map)
  std::string File;            // what a redirected standard output receives
};

const ColourCase kColourCases[] = {
    {"white word on grey", 0x07, u"%Hword%N rest", nullptr, "word rest", "0f0f0f0f0707070707", "word rest"},
    {"white on blue stays", 0x1F, u"%Hword%N rest", nullptr, "word rest", "1f1f1f1f1f1f1f1f1f", "word rest"},
    {"colours keep the background", 0x17, u"%Ea%Bb%Vc%Nd", nullptr, "abcd", "1e111217", "abcd"},
    {"caret percent", 0x07, u"%s", u"100^%", "100%", "07070707", "100^%"},
    {"percent and another letter", 0x07, u"%s", u"%x", "%x", "0707", "%x"},
    {"codes inside an argument", 0x07, u"<%s>", u"%Vgo%N", "<go>", "07020207", "<go>"},
    {"no code", 0x07, u"plain", nullptr, "plain", "0707070707", "plain"},
};

TEST_F(ShellPrintTest, AttributesOnTheConsoleAndTextInARedirectedFile) {
  for (const ColourCase &Case : kColourCases) {
    SCOPED_TRACE(Case.What);
    Shell.Redirected = false;
    Start(Case.Start);
    EXPECT_EQ(ShellPrintFmt(-1, -1, (CONST CHAR16 *)Case.Format, (CONST CHAR16 *)Case.Argument), EFI_SUCCESS);
    EXPECT_EQ(Row0(), Case.Screen);
    EXPECT_EQ(Attributes(Case.Screen.size()), Case.Attributes);
    EXPECT_EQ((UINTN)gST->ConOut->Mode->Attribute, Case.Start);

    Shell.Redirected = true;
    Shell.Output.Data.clear();
    Start(Case.Start);
    EXPECT_EQ(ShellPrintFmt(-1, -1, (CONST CHAR16 *)Case.Format, (CONST CHAR16 *)Case.Argument), EFI_SUCCESS);
    EXPECT_EQ(Shell.OutputText(), Case.File);
    EXPECT_EQ(Row0(), "") << "a redirected print leaves the console alone";
    EXPECT_EQ((UINTN)gST->ConOut->Mode->Attribute, Case.Start);
  }
}

TEST_F(ShellPrintTest, EndingInAColourLeavesTheStartingAttribute) {
  Start(0x07);
  EXPECT_EQ(ShellPrintFmt(-1, -1, u"a%E"), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x07);
  EXPECT_EQ(ShellPrintFmt(-1, -1, u"b"), EFI_SUCCESS);
  EXPECT_EQ(Attributes(2), "0707");
}

TEST_F(ShellPrintTest, PositionFormattedArgumentsAndErrors) {
  Start(0x07);
  EXPECT_EQ(ShellPrintFmt(3, 2, u"%d-%a", 42, "x"), EFI_SUCCESS);
  EXPECT_EQ(testbed::ConsoleScreen()->RowText(2), "   42-x");
  EXPECT_EQ(ShellPrintFmt(-1, -1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellPrintFmt(-1, -1, u""), EFI_SUCCESS);
  EXPECT_EQ(ShellPrintHiiFmt(-1, -1, nullptr, 1, nullptr), EFI_DEVICE_ERROR);

  ShellLibRelease(gImageHandle);
  EXPECT_EQ(ShellPrintFmt(-1, -1, u"unbound"), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace shelllib::test
