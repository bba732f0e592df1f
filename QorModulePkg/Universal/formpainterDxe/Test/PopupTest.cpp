// The pop-up service of the current release: buttons and their keys, the box and its lines,
// the console restored, and the older release without it.
#include "FormPainterTestSupport.h"

namespace formpainter::test {
namespace {

#if !QOR_RELEASE_OLDER

// Runs the HII pop-up protocol against an emulated console and checks both its answers and its
// drawing. The fixture finds the protocol once the base fixture is set up; its helper stores the
// message as an HII string, queues the keys and then opens the box. Tests read the result from the
// returned selection, the screen text or the console mode. Queuing has to come first, because the
// call that opens the box also consumes the keys before it returns.
class PopupTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure here also keeps the test body from running, so no test uses a null Popup.
    ASSERT_EQ(gBS->LocateProtocol(&gEfiHiiPopupProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Popup)), EFI_SUCCESS);
    ASSERT_EQ(Popup->Revision, 1u);
  }
  EFI_STATUS Show(EFI_HII_POPUP_STYLE Style, EFI_HII_POPUP_TYPE Type, const std::u16string &Message, const std::string &Keys,
                  EFI_HII_POPUP_SELECTION *Selection) {
    // String ID 0 asks for a new string, so repeated calls within a test do not overwrite earlier
    // messages.
    EFI_STRING_ID Id = HiiSetString(Hii, 0, Message.c_str(), nullptr);
    // The parameter Keys hides the inherited function of that name, hence the explicit this.
    this->Keys("", Keys);
    return Popup->CreatePopup(Popup, Style, Type, Hii, Id, Selection);
  }
  EFI_HII_POPUP_PROTOCOL *Popup = nullptr;
};

TEST_F(PopupTest, KeysChooseButtons) {
  struct Case {
    const char *Name;
    EFI_HII_POPUP_TYPE Type;
    const char *Keys;
    EFI_HII_POPUP_SELECTION Result;
  };
  // Keys before the answering one must be ignored: in "y{ESC}o" the Ok/Cancel box passes over
  // both, so Esc does not count as Cancel.
  const Case Cases[] = {
      // 'y' answers Yes at once; 'o' and Esc are no answer for Yes/No.
      {"y", EfiHiiPopupTypeYesNo, "o{ESC}y", EfiHiiPopupSelectionYes},
      {"upper-case N", EfiHiiPopupTypeYesNoCancel, "N", EfiHiiPopupSelectionNo},
      {"o for Ok", EfiHiiPopupTypeOkCancel, "y{ESC}o", EfiHiiPopupSelectionOk},
      {"c for Cancel", EfiHiiPopupTypeOkCancel, "C", EfiHiiPopupSelectionCancel},
      {"Enter takes the first", EfiHiiPopupTypeYesNo, "{ENTER}", EfiHiiPopupSelectionYes},
      {"Left wraps to the last", EfiHiiPopupTypeYesNoCancel, "{LEFT}{ENTER}", EfiHiiPopupSelectionCancel},
      {"Right wraps to the first", EfiHiiPopupTypeYesNo, "{RIGHT}{RIGHT}{ENTER}", EfiHiiPopupSelectionYes},
      {"Right moves on", EfiHiiPopupTypeYesNoCancel, "{RIGHT}{ENTER}", EfiHiiPopupSelectionNo},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // 99 matches no expected result, so a selection left unwritten fails the comparison.
    EFI_HII_POPUP_SELECTION Selection = EFI_HII_POPUP_SELECTION(99);
    EXPECT_EQ(Show(EfiHiiPopupStyleInfo, C.Type, u"Continue?", C.Keys, &Selection), EFI_SUCCESS);
    EXPECT_EQ(Selection, C.Result);
  }
}

TEST_F(PopupTest, AnErrorBoxWithOneCentredButton) {
  EXPECT_EQ(Show(EfiHiiPopupStyleError, EfiHiiPopupTypeOk, u"Disk is full\r\nRemove a file", "", nullptr), EFI_SUCCESS);
  // Inner width 13 ("Remove a file"), 2 lines: columns 32 to 46, rows 8 to 15.
  EXPECT_TRANSCRIPT(
      "\n\n\n\n\n\n\n\n"
      "                                ┌─────────────┐\n"
      "                                │    ERROR    │\n"
      "                                │─────────────│\n"
      "                                │Disk is full │\n"
      "                                │Remove a file│\n"
      "                                │             │\n"
      "                                │   [ Ok ]    │\n"
      "                                └─────────────┘\n",
      testbed::ScreenText());
  // Arguments are column, then row: (36, 14) is the bracket of the selected button, light grey on
  // black, and (33, 11) is the "D" of "Disk", light grey on blue.
  EXPECT_EQ(AttributeAt(36, 14), 0x07);
  EXPECT_EQ(AttributeAt(33, 11), 0x17);
}

TEST_F(PopupTest, ThirtyLinesShowEighteenAndDots) {
  std::u16string Message;
  // N = 1 gives "Line B" and N = 18 gives "Line S", so rows 3 to 20 hold the first 18 lines and
  // the dots replace the other 12.
  for (int N = 1; N <= 30; N++) Message += u"Line " + std::u16string(1, char16_t(u'A' + N % 26)) + u"\n";
  EXPECT_EQ(Show(EfiHiiPopupStyleWarning, EfiHiiPopupTypeYesNo, Message, "", nullptr), EFI_SUCCESS);
  std::vector<std::string> Rows = testbed::test::Lines(testbed::ScreenText());
  ASSERT_GE(Rows.size(), 24u);
  EXPECT_TRUE(testbed::test::Has(Rows[1], "WARNING"));
  EXPECT_TRUE(testbed::test::Has(Rows[3], "Line B"));
  EXPECT_TRUE(testbed::test::Has(Rows[20], "Line S"));
  EXPECT_TRUE(testbed::test::Has(Rows[21], "......"));
  EXPECT_TRUE(testbed::test::Has(Rows[22], "[ Yes ]"));
  EXPECT_TRUE(testbed::test::Has(Rows[22], "[ No ]"));
  EXPECT_TRUE(testbed::test::Has(Rows[23], "└"));
}

TEST_F(PopupTest, ALineWiderThanTheScreenIsCut) {
  std::u16string Wide(100, u'x');
  EXPECT_EQ(Show(EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, Wide, "", nullptr), EFI_SUCCESS);
  std::vector<std::string> Rows = testbed::test::Lines(testbed::ScreenText());
  // 74 characters, three dots and one blank fill the 78 columns between the borders.
  ASSERT_GE(Rows.size(), 12u);
  // Inner width 78: 74 characters and "...".
  EXPECT_EQ(Rows[11], "│" + std::string(74, 'x') + "... │");
}

TEST_F(PopupTest, TheConsoleStateComesBack) {
  // 0x1E differs from the 0x07 and 0x17 the box is drawn with, so a skipped restore would show.
  gST->ConOut->SetAttribute(gST->ConOut, 0x1E);
  gST->ConOut->SetCursorPosition(gST->ConOut, 5, 3);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  EFI_HII_POPUP_SELECTION Selection;
  EXPECT_EQ(Show(EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, u"Done", "{ENTER}", &Selection), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x1E);
  EXPECT_EQ(gST->ConOut->Mode->CursorColumn, 5);
  EXPECT_EQ(gST->ConOut->Mode->CursorRow, 3);
  EXPECT_TRUE(gST->ConOut->Mode->CursorVisible);
}

TEST_F(PopupTest, BadArgumentsDrawNothing) {
  // A valid ID lets each call below fail for one bad argument alone.
  EFI_STRING_ID Id = HiiSetString(Hii, 0, u"Text", nullptr);
  EFI_HII_POPUP_SELECTION Selection;
  EXPECT_EQ(Popup->CreatePopup(Popup, EfiHiiPopupStyleInfo, EFI_HII_POPUP_TYPE(4), Hii, Id, &Selection),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Popup->CreatePopup(Popup, EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, nullptr, Id, &Selection),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Popup->CreatePopup(Popup, EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, Hii, 0, &Selection),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Popup->CreatePopup(Popup, EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, Hii, 0x7777, &Selection),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(testbed::ScreenText(), "");
}

TEST_F(PopupTest, ASmallConsoleKeepsTheBoxOnIt) {
  Restart(20, 6);
  ASSERT_EQ(gBS->LocateProtocol(&gEfiHiiPopupProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Popup)), EFI_SUCCESS);
  EXPECT_EQ(Show(EfiHiiPopupStyleInfo, EfiHiiPopupTypeYesNoCancel, u"A long message for a small screen", "", nullptr),
            EFI_SUCCESS);
  for (const std::string &Row : testbed::test::Lines(testbed::ScreenText())) {
    // Border glyphs take three bytes each in UTF-8, so the row is converted to count columns
    // instead of bytes.
    EXPECT_LE(testbed::Ucs2FromUtf8(Row).size(), 20u);
  }
}

#endif

}  // namespace
}  // namespace formpainter::test
