// The pop-up box on the console's screen grid: placement, borders, centring, the cut of lines
// wider than the screen, widths in columns, the restored console and the key it waits for.
#include "UefiLibTestSupport.h"

#include <TestbedConsole.h>

#include <string>

namespace uefilib::test {
namespace {

std::string Repeat(const std::string &Piece, int Count) {
  std::string Out;
  for (int Index = 0; Index < Count; Index++) {
    Out += Piece;
  }
  return Out;
}

class PopUpTest : public UefiLibTest {
 protected:
  void SetUp() override {
    UefiLibTest::SetUp();
    ConOut = gST->ConOut;
    ConOut->SetAttribute(ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
    ConOut->SetCursorPosition(ConOut, 5, 3);
    ConOut->EnableCursor(ConOut, TRUE);
  }
  // The row's text from Column on.
  std::string Row(unsigned RowIndex, unsigned Column) {
    std::string Text = testbed::ConsoleScreen()->RowText(RowIndex);
    std::u16string Wide = testbed::Ucs2FromUtf8(Text);
    return Column < Wide.size() ? testbed::Utf8FromUcs2(Wide.c_str() + Column) : std::string();
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = nullptr;
};

TEST_F(PopUpTest, DrawsACentredFramedBoxAndRestoresTheConsole) {
  ASSERT_EQ(ShowPopUp(EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE), nullptr, u"Hello", u"World!!", nullptr), EFI_SUCCESS);
  // Seven columns wide: the box starts at column (80 - 9) / 2, row (25 - 4) / 2.
  EXPECT_EQ(Row(10, 35), "┌───────┐");
  EXPECT_EQ(Row(11, 35), "│ Hello │");
  EXPECT_EQ(Row(12, 35), "│World!!│");
  EXPECT_EQ(Row(13, 35), "└───────┘");
  EXPECT_EQ(Row(9, 0), "");
  EXPECT_EQ(Row(14, 0), "");
  const testbed::Screen *Screen = testbed::ConsoleScreen();
  EXPECT_EQ(Screen->Cell(35, 10).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(Screen->Cell(36, 11).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(Screen->Cell(34, 11).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  // Attribute, cursor position and visibility as they were.
  EXPECT_EQ(ConOut->Mode->Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_EQ(ConOut->Mode->CursorColumn, 5);
  EXPECT_EQ(ConOut->Mode->CursorRow, 3);
  EXPECT_TRUE(ConOut->Mode->CursorVisible);
}

TEST_F(PopUpTest, ALineWiderThanTheScreenIsCutWithDots) {
  std::u16string Long(100, u'a');
  ASSERT_EQ(ShowPopUp(EFI_TEXT_ATTR(EFI_WHITE, EFI_RED), nullptr, Long.c_str(), u"short", nullptr), EFI_SUCCESS);
  // 78 columns inside the frame, which fills the screen's width; the line keeps 75 characters.
  EXPECT_EQ(Row(10, 0), "┌" + Repeat("─", 78) + "┐");
  EXPECT_EQ(Row(11, 0), "│" + std::string(75, 'a') + "...│");
  EXPECT_EQ(Row(12, 0), "│" + std::string(36, ' ') + "short" + std::string(37, ' ') + "│");
  EXPECT_EQ(Row(13, 0), "└" + Repeat("─", 78) + "┘");
}

TEST_F(PopUpTest, WidthsAreColumnsNotBytes) {
  // A wide run counts two columns per character, the directive none: four columns in all.
  const CHAR16 WideLine[] = {WIDE_CHAR, u'A', u'B', 0};
  EXPECT_EQ(PopUpLineWidth(WideLine, FALSE, 0, nullptr), 8u);  // bytes, columns x 2
  ASSERT_EQ(ShowPopUp(EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE), nullptr, WideLine, u"x", nullptr), EFI_SUCCESS);
  // The box is four columns wide, not eight: column (80 - 6) / 2.
  EXPECT_EQ(Row(10, 37), "┌────┐");
  EXPECT_EQ(Row(12, 37), "│ x  │");
}

TEST_F(UefiLibTest, PopUpLineWidthCountsAndLimits) {
  struct Case {
    std::u16string Line;
    bool Limit;
    UINTN MaxWidth;
    UINTN Bytes;
    UINTN Offset;
  };
  const std::u16string W(1, char16_t(WIDE_CHAR)), N(1, char16_t(NARROW_CHAR));
  const Case Cases[] = {
      {u"abc", false, 0, 6, 3},
      {u"", false, 0, 0, 0},
      {W + u"ab" + N + u"c", false, 0, 10, 5},
      {u"abcdef", true, 4, 8, 4},           // stops before the character that passes the limit
      {W + u"abc", true, 5, 8, 3},          // a wide character needs two columns of room
      {u"ab", true, 10, 4, 2},
  };
  for (const Case &C : Cases) {
    UINTN Offset = 99;
    EXPECT_EQ(PopUpLineWidth(C.Line.c_str(), C.Limit, C.MaxWidth, &Offset), C.Bytes) << testbed::Utf8FromUcs2(C.Line.c_str());
    EXPECT_EQ(Offset, C.Offset) << testbed::Utf8FromUcs2(C.Line.c_str());
  }
}

TEST_F(PopUpTest, WaitsForAndReturnsOneKey) {
  testbed::TypeKey({SCAN_NULL, u'y', 0});
  EFI_INPUT_KEY Key = {};
  EXPECT_EQ(ShowPopUp(EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE), &Key, u"Continue?", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
  EXPECT_EQ(Key.ScanCode, SCAN_NULL);
}

}  // namespace
}  // namespace uefilib::test
