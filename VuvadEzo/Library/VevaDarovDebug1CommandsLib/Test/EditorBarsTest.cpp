// The editors' bars and helpers natively on grid consoles of 80, 240 and 40 columns, with the
// library's string package and the shell library's fake shell (standard output on the console):
// the title bar's name forms, the status message shown once and the insert-mode field, the
// input bar's limits, Backspace, Esc and single-key questions, the function and Ctrl keys, file
// names, whole-file reads.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestbedConsole.h>

#include <string>
#include <vector>

#include "../Debug1Commands.h"
#include "../EditorBars.h"

namespace {

EFI_GUID kPackageGuid = {0x25f200aa, 0xd3cb, 0x470a, {0xbf, 0x51, 0xe7, 0xd1, 0x62, 0xd2, 0x2e, 0x6f}};

// A null pointer becomes the text "(null)", so a missing string fails a comparison with a readable
// message instead of being dereferenced.
std::string Utf8Of(const CHAR16 *Text) {
  return Text != nullptr ? testbed::Utf8(std::u16string(reinterpret_cast<const char16_t *>(Text))) : "(null)";
}

// The tests call Start themselves rather than use SetUp, because they need different console sizes
// and key scripts. The key script has to be complete at that point: the input bar later reads its
// answers from it.
class EditorBarsTest : public ::testing::Test {
 protected:
  void Start(uint32_t Columns, uint32_t Rows, const std::string &Keys = "") {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.Console = testbed::ConsoleKind::Grid;
    Config.GridColumns = Columns;
    Config.GridRows = Rows;
    // UefiHiiServicesLib finds its protocols through gBS, so the boot services table constructor
    // is listed ahead of it.
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config,
        {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor, UefiHiiServicesLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    gDebug1HiiHandle = HiiAddPackageList(&kPackageGuid, gImageHandle, Debug1CommandsStrings, nullptr);
    ASSERT_NE(gDebug1HiiHandle, nullptr);
    if (!Keys.empty()) {
      std::string Error;
      ASSERT_EQ(testbed::LoadKeyScript(Keys, &Error), EFI_SUCCESS) << Error;
    }
    // The high digit is the background and the low digit the foreground, so reverse video of 17
    // reads 71 in the checks. It is set before ClearScreen because clearing fills the cells with
    // the current attribute.
    gST->ConOut->SetAttribute(gST->ConOut, 0x17);  // white on blue
    gST->ConOut->ClearScreen(gST->ConOut);
  }
  // All four teardowns run whichever bars a test set up, so they must accept a bar that was never
  // set up.
  void TearDown() override {
    TitleBarTeardown();
    StatusBarTeardown();
    InputBarTeardown();
    MainMenuTeardown();
    gDebug1HiiHandle = nullptr;
  }
  // The text comes without trailing blanks: a cleared row reads as an empty string.
  static std::string Row(unsigned Index) { return testbed::ConsoleScreen()->RowText(Index); }
  // The attribute of one cell, as two hex digits.
  static std::string AttributeAt(unsigned Column, unsigned RowIndex) {
    std::string Map = testbed::ConsoleScreen()->AttributeMap();
    unsigned Columns = testbed::ConsoleScreen()->Columns();
    // A row of the map takes two digits a cell plus one separator. On 80 columns, cell 79 of row
    // 24 starts at 24 * 161 + 158 = 4022.
    return Map.substr(RowIndex * (2 * Columns + 1) + 2 * Column, 2);
  }

  shelllib::test::FakeShell Shell;
};

TEST_F(EditorBarsTest, TitleBarNames) {
  Start(80, 25);
  ASSERT_EQ(TitleBarSetup(u"  UEFI EDIT"), EFI_SUCCESS);
  struct Case {
    const CHAR16 *Name;
    EDITOR_FILE_TYPE Type;
    BOOLEAN ReadOnly, Modified;
    std::string Shown;
  } Cases[] = {
      {u"fs0:\\dir\\abcdefghijklmnop.txt", EditorFileAscii, FALSE, FALSE,
       "  UEFI EDIT abcdefghijklmnop.txt        ASCII"},
      {u"abcdefghijklmnopq.txt", EditorFileUcs2, TRUE, TRUE,
       "  UEFI EDIT abcdefghijklmnopq...        UNICODE   ReadOnly   Modified"},
      {nullptr, EditorHexMemory, FALSE, TRUE, "  UEFI EDIT Offset 1000 | Size 20Modified"},
      {u"disk", EditorHexFile, FALSE, FALSE, "  UEFI EDIT disk"},
  };
  // The directory is dropped and a name may take 20 characters: abcdefghijklmnop.txt just fits,
  // while the 21 of abcdefghijklmnopq.txt become the first 17 and three dots. Offset and size are
  // passed in all cases, but only the memory case shows them, in hexadecimal.
  for (const Case &C : Cases) {
    // The size goes in as columns, then rows; StatusBarDraw and InputBarAsk take rows first.
    TitleBarDraw(C.Name, C.Type, C.ReadOnly, C.Modified, 80, 25, 0x1000, 0x20);
    EXPECT_EQ(Row(0), C.Shown);
    EXPECT_EQ(AttributeAt(0, 0), "71") << "reverse video";
    EXPECT_EQ(AttributeAt(79, 0), "71") << "the whole row";
  }
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x17) << "the attribute is restored";
}

TEST_F(EditorBarsTest, StatusMessageShownOnce) {
  Start(80, 25);
  ASSERT_EQ(StatusBarSetup(), EFI_SUCCESS);
  StatusBarSetText(u"Saved");
  StatusBarDraw(2, 25, 80, 3, 5, TRUE);
  // The position and message fill 16 cells, then blanks run to column 59. The mode and help text
  // is 20 characters long, so it ends at column 78 and leaves the last cell free; writing there
  // would move the cursor on and scroll the screen.
  EXPECT_EQ(Row(24), " 3,5       Saved" + std::string(59 - 16, ' ') + "|INS|   Help: Ctrl-E");
  EXPECT_EQ(Row(24).find("|INS|"), 59u) << "the 60th cell of 80";
  EXPECT_EQ(AttributeAt(0, 24), "71");
  EXPECT_EQ(AttributeAt(79, 24), "17") << "the last cell is left alone";
  // Nothing new, nothing asked: no draw. Asked without a new text: the message is gone.
  gST->ConOut->ClearScreen(gST->ConOut);
  // The screen was cleared just before, so a row that stays empty proves that this call drew
  // nothing.
  StatusBarDraw(2, 25, 80, 3, 5, TRUE);
  EXPECT_EQ(Row(24), "");
  StatusBarRequestDraw();
  EXPECT_TRUE(StatusBarDrawRequested());
  // kEditorNoPosition leaves the position field blank. This draw also uses up the request, as the
  // last check shows.
  StatusBarDraw(2, 25, 80, kEditorNoPosition, 5, FALSE);
  EXPECT_EQ(Row(24), std::string(59, ' ') + "|OVR|   Help: Ctrl-E");
  EXPECT_EQ(Utf8Of(StatusBarGetText()), "");
  EXPECT_FALSE(StatusBarDrawRequested());
}

TEST_F(EditorBarsTest, WideAndNarrowRows) {
  Start(240, 40);
  EditorBlankRow(0, 240, 40);
  EXPECT_EQ(AttributeAt(239, 0), "17");
  ASSERT_EQ(StatusBarSetup(), EFI_SUCCESS);
  StatusBarSetText(u"wide");
  StatusBarDraw(2, 40, 240, 1, 1, TRUE);
  // The field keeps its distance of 21 cells from the right edge: 240 - 21 = 219.
  EXPECT_EQ(Row(39).find("|INS|"), 219u);
  EXPECT_EQ(AttributeAt(238, 39), "71") << "a row of 240 blanks, the last cell left out";
  EXPECT_EQ(AttributeAt(239, 39), "17");
}

TEST_F(EditorBarsTest, NarrowStatusAndAnswer) {
  // With 20 columns, 19 cells are usable. The prompt and its blank take 6, which leaves 13 for the
  // answer: n to z. The whole answer is still kept, as only its display is cut.
  Start(20, 25, "abcdefghijklmnopqrstuvwxyz{ENTER}");
  ASSERT_EQ(StatusBarSetup(), EFI_SUCCESS);
  StatusBarDraw(2, 25, 20, 1, 1, TRUE);
  EXPECT_EQ(Row(24), "|INS|   Help: Ctrl-") << "from column 0, cut before the last cell";
  // The answer window: the last characters that fit before the row's last cell.
  InputBarSetup();
  ASSERT_EQ(InputBarSetPrompt(u"Name:"), EFI_SUCCESS);
  ASSERT_EQ(InputBarSetMaxLength(30), EFI_SUCCESS);
  EXPECT_EQ(InputBarAsk(25, 20), EFI_SUCCESS);
  EXPECT_EQ(Utf8Of(InputBarGetAnswer()), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(Row(24), "Name: nopqrstuvwxyz");
  EXPECT_EQ(Row(23), "") << "nothing scrolled";
}

TEST_F(EditorBarsTest, InputBarAnswers) {
  // Four questions use up this one script in order: abcdefg, then the Backspace sequence, then 12
  // with Esc, then y. The last needs no Enter because its maximum length is 1.
  Start(80, 25, "abcdefg{ENTER}{BS}{BS}xy{BS}z{ENTER}12{ESC}y");
  InputBarSetup();
  ASSERT_EQ(InputBarSetPrompt(u"File Name to Save:"), EFI_SUCCESS);
  ASSERT_EQ(InputBarSetMaxLength(5), EFI_SUCCESS);
  gST->ConOut->SetCursorPosition(gST->ConOut, 7, 3);
  // Characters past the maximum are ignored.
  EXPECT_EQ(InputBarAsk(25, 80), EFI_SUCCESS);
  EXPECT_EQ(Utf8Of(InputBarGetAnswer()), "abcde");
  EXPECT_EQ(Row(24), "File Name to Save: abcde");
  EXPECT_EQ(testbed::ConsoleScreen()->CursorColumn(), 7u) << "the cursor is put back";
  EXPECT_EQ(testbed::ConsoleScreen()->CursorRow(), 3u);
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x17);
  // Backspace on an empty answer does nothing.
  EXPECT_EQ(InputBarAsk(25, 80), EFI_SUCCESS);
  // Two Backspaces meet an empty answer, so the previous abcde is not carried over; then xy loses
  // its y and gains z.
  EXPECT_EQ(Utf8Of(InputBarGetAnswer()), "xz");
  // Esc: an empty answer.
  EXPECT_EQ(InputBarAsk(25, 80), EFI_NOT_READY);
  EXPECT_EQ(Utf8Of(InputBarGetAnswer()), "");
  // A single-key question ends at its first character, without echo.
  ASSERT_EQ(InputBarSetPrompt(u"Save file? (Yes/No/Cancel)"), EFI_SUCCESS);
  ASSERT_EQ(InputBarSetMaxLength(1), EFI_SUCCESS);
  EXPECT_EQ(InputBarAsk(25, 80), EFI_SUCCESS);
  EXPECT_EQ(Utf8Of(InputBarGetAnswer()), "y");
  EXPECT_EQ(Row(24), "Save file? (Yes/No/Cancel)");
}

// Holds the number of the command that ran last, so a test can tell which table entry was called.
int gRan = 0;
EFI_STATUS First() { gRan = 1; return EFI_SUCCESS; }
EFI_STATUS Second() { gRan = 2; return EFI_WARN_DELETE_FAILURE; }
EFI_STATUS CtrlS() { gRan = 19; return EFI_DEVICE_ERROR; }

TEST_F(EditorBarsTest, FunctionAndCtrlKeys) {
  Start(80, 25);
  ASSERT_EQ(StatusBarSetup(), EFI_SUCCESS);
  // The entry is picked by the distance from SCAN_F1, so F2 runs Second and its warning status is
  // passed through. F3 reaches the closing null entry and only sets a status message.
  static const EDITOR_MENU_ITEM Items[] = {{1, 2, First}, {3, 4, Second}, {0, 0, nullptr}};
  ASSERT_EQ(MainMenuSetup(Items), EFI_SUCCESS);
  EFI_INPUT_KEY Key = {SCAN_F1 + 1, 0};
  EXPECT_EQ(MainMenuRunFunctionKey(&Key), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(gRan, 2);
  Key.ScanCode = SCAN_F1 + 2;
  EXPECT_EQ(MainMenuRunFunctionKey(&Key), EFI_SUCCESS);
  EXPECT_EQ(Utf8Of(StatusBarGetText()), "Unknown Command");
  // SCAN_UP is 1 and SCAN_F1 is 11, so the distance would be negative and must not be used as an
  // index.
  Key.ScanCode = SCAN_UP;  // below F1
  EXPECT_EQ(MainMenuRunFunctionKey(&Key), EFI_SUCCESS);
  static EDITOR_COMMAND Table[kEditorCtrlKeyCount] = {};
  // The index is the control character itself: S is the 19th letter, so Ctrl-S arrives as 19.
  Table[19] = CtrlS;
  CtrlKeyTableSet(Table);
  EFI_INPUT_KEY Ctrl = {0, 19};
  EXPECT_EQ(MainMenuRunCtrlKey(&Ctrl), EFI_SUCCESS) << "the command's own status is not the result";
  EXPECT_EQ(gRan, 19);
  // Codes 1 and 26 have no command here, a is 97 and thus a plain letter, and 0 means a key
  // without a character.
  for (CHAR16 Char : {u'\x01', u'\x1A', u'a', u'\0'}) {
    Ctrl.UnicodeChar = Char;
    EXPECT_EQ(MainMenuRunCtrlKey(&Ctrl), EFI_NOT_FOUND) << int(Char);
  }
}

TEST_F(EditorBarsTest, FileNamesAndWholeFiles) {
  Start(80, 25);
  struct {
    const CHAR16 *Name;
    BOOLEAN Valid;
  } Names[] = {
      {u"a.txt", TRUE},          {u"fs0:\\dir\\b", TRUE}, {u"fs0:", FALSE},     {u"dir\\", FALSE},
      {u"a*b", FALSE},           {u"a?b", FALSE},         {u"a\"b", FALSE},     {u"a|b", FALSE},
      {u"x/y", FALSE},           {u"a<b>", FALSE},        {u"tab\tname", FALSE}, {u"", FALSE},
  };
  for (const auto &N : Names) {
    EXPECT_EQ(FileNameIsValid(N.Name), N.Valid) << Utf8Of(N.Name);
  }
  // The limit of 255 counts the last part of the path only: the first name passes with 260
  // characters in all, while 256 without a folder fail.
  std::u16string Long(255, u'n');
  EXPECT_TRUE(FileNameIsValid(reinterpret_cast<const CHAR16 *>((u"fs0:\\" + Long).c_str())));
  EXPECT_FALSE(FileNameIsValid(reinterpret_cast<const CHAR16 *>((Long + u"n").c_str())));

  Shell.Files[u"text.txt"].Data = {'h', 'i', '\n'};
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // Starts as TRUE so that the later FALSE can only come from the call.
  BOOLEAN ReadOnly = TRUE;
  ASSERT_EQ(EditorReadWholeFile(u"text.txt", &Buffer, &Size, &ReadOnly), EFI_SUCCESS);
  ASSERT_EQ(Size, 3u);
  EXPECT_EQ(std::string(static_cast<char *>(Buffer), Size), "hi\n");
  EXPECT_FALSE(ReadOnly);
  // The buffer is pool memory that the caller must free. The pointer keeps its old value here, so
  // the null seen after the failed directory read shows that the call resets it.
  gBS->FreePool(Buffer);
  Shell.Files[u"dir"].Directory = true;
  EXPECT_EQ(EditorReadWholeFile(u"dir", &Buffer, &Size, &ReadOnly), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(EditorReadWholeFile(nullptr, &Buffer, &Size, &ReadOnly), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EditorReadWholeFile(u"text.txt", nullptr, &Size, &ReadOnly), EFI_INVALID_PARAMETER);
}

}  // namespace
