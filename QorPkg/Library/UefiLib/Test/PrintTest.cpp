// Formatted console output and formatted string concatenation (both releases), and text at a
// pixel position of the graphics console (older release).
#include "UefiLibTestSupport.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <TestbedConsole.h>
#if QOR_RELEASE_OLDER
#include <Protocol/HiiFont.h>
#endif

#include <string>

namespace uefilib::test {
namespace {

// Exercises ConsolePrint and CatFormat against the testbed console and, in the older release,
// PrintAtPixel and PrintGraphicText against faked graphics and font protocols. Failures are
// provoked in two ways: by swapping the console output protocol for a failing copy, and by telling
// PoolGuard to refuse allocations. Both are global state, so a test that changes them puts them
// back before it ends. In the graphics tests the fake font service writes what it was asked into
// gFontCall, and the tests compare that record with the arguments they passed.
TEST_F(UefiLibTest, ConsolePrintWritesTheFormattedTextToTheConsole) {
  // The text has 27 visible characters; the count is 29 because the print library turns the \n
  // into carriage return plus line feed.
  EXPECT_EQ(ConsolePrint(u"Hello %s, %d items at %a\n", u"grid", 3, "0x10"), 29u);
  EXPECT_EQ(testbed::ScreenText(), "Hello grid, 3 items at 0x10");
}

// The console print buffer holds the build's maximum: 8000 characters in the current release,
// 320 in the older one; longer text is cut there.
TEST_F(UefiLibTest, ConsolePrintCutsAtTheBuildMaximum) {
  const UINTN Maximum = FixedPcdGet32(PcdUefiLibMaxPrintBufferSize);
  EXPECT_EQ(Maximum, QOR_RELEASE_OLDER ? 320u : 8000u);
  // 50 characters over the limit, so a result equal to Maximum proves the cut; the 10-character
  // call below shows that shorter text reports its own length.
  std::u16string Long(Maximum + 50, u'x');
  EXPECT_EQ(ConsolePrint(u"%s", Long.c_str()), Maximum);
  EXPECT_EQ(ConsolePrint(u"%s", Long.substr(0, 10).c_str()), 10u);
}

// Stands in for the console's OutputString to drive the error branch of InternalConsolePrint,
// which turns a failed output into a count of 0.
EFI_STATUS EFIAPI FailingOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_DEVICE_ERROR; }

TEST_F(UefiLibTest, ConsolePrintReportsAFailedOutputAsZero) {
  // A copy, so that replacing OutputString leaves the real console protocol untouched.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Failing = *gST->ConOut;
  Failing.OutputString = FailingOutputString;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Saved = gST->ConOut;
  gST->ConOut = &Failing;
  EXPECT_EQ(ConsolePrint(u"%d", 42), 0u);
  // Failing lives on this stack frame, so the system table must point back at the real console
  // before the test returns.
  gST->ConOut = Saved;
}

TEST_F(UefiLibTest, CatFormatAppendsToANewStringAndKeepsTheOldOne) {
  // A null String counts as empty, so the result holds just the formatted part.
  CHAR16 *First = CatFormat(nullptr, u"%d", 12);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(Text(First), u"12");
  CHAR16 *Second = CatFormat(First, u"-%s-%X", u"ab", 0x1F);
  ASSERT_NE(Second, nullptr);
  EXPECT_NE(Second, First);
  EXPECT_EQ(Text(Second), u"12-ab-1F");
  EXPECT_EQ(Text(First), u"12");  // not freed, not changed
  // The caller owns both strings; the fixture expects every pool buffer back at the end of the
  // test.
  FreePoolBuffer(First);
  FreePoolBuffer(Second);

  // Sized from the measured length, so even text beyond the console maximum stays whole.
  std::u16string Long(FixedPcdGet32(PcdUefiLibMaxPrintBufferSize) * 2, u'y');
  // In the current release this is 2 * 8000 + 2 = 16002 characters, twice what ConsolePrint could
  // hold.
  CHAR16 *Whole = CatFormat(nullptr, u"<%s>", Long.c_str());
  ASSERT_NE(Whole, nullptr);
  EXPECT_EQ(Text(Whole), u"<" + Long + u">");
  FreePoolBuffer(Whole);

  // With 0 the very next pool allocation fails; -1 below switches the failing off again. Both
  // functions need a buffer first, so one returns null and the other 0 without printing.
  PoolGuard::SucceedBeforeFailing() = 0;
  EXPECT_EQ(CatFormat(nullptr, u"%d", 1), nullptr);
  EXPECT_EQ(ConsolePrint(u"%d", 1), 0u);
  PoolGuard::SucceedBeforeFailing() = -1;
}

#if QOR_RELEASE_OLDER
// A graphics output on the console handle and a font service that records what it was asked.
struct FontCall {
  // Holds its own copy of the characters, because PrintAtPixel frees its buffer before the test
  // looks at the record.
  std::u16string Text;
  EFI_HII_OUT_FLAGS Flags = 0;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground = {}, Background = {};
  UINTN X = 0, Y = 0;
  UINT16 Width = 0, Height = 0;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Screen = nullptr;
  int Calls = 0;
};
// Global because the font protocol's function has no parameter through which a test could pass its
// own record; SetUp clears it for each test.
FontCall gFontCall;

// Records the request, then returns one row description from pool, which PrintGraphicText has to
// free. The row runs from index 0 to 4 inclusive, so the caller reports 4 - 0 + 1 = 5 characters
// whatever the text was.
EFI_STATUS EFIAPI FakeStringToImage(CONST EFI_HII_FONT_PROTOCOL *, EFI_HII_OUT_FLAGS Flags, CONST EFI_STRING String,
                                    CONST EFI_FONT_DISPLAY_INFO *Info, EFI_IMAGE_OUTPUT **Blt, UINTN X, UINTN Y,
                                    EFI_HII_ROW_INFO **Rows, UINTN *RowCount, UINTN *) {
  gFontCall.Calls++;
  gFontCall.Text = String;
  gFontCall.Flags = Flags;
  gFontCall.Foreground = Info->ForegroundColor;
  gFontCall.Background = Info->BackgroundColor;
  gFontCall.X = X;
  gFontCall.Y = Y;
  gFontCall.Width = (*Blt)->Width;
  gFontCall.Height = (*Blt)->Height;
  gFontCall.Screen = (*Blt)->Image.Screen;
  // Pretend the screen holds the first 5 characters on the first row.
  *Rows = static_cast<EFI_HII_ROW_INFO *>(AllocateZeroedPool(sizeof(EFI_HII_ROW_INFO)));
  (*Rows)->StartIndex = 0;
  (*Rows)->EndIndex = 4;
  *RowCount = 1;
  return EFI_SUCCESS;
}

// Adds an 800 x 600 graphics output and the fake font service to the started machine. The protocol
// database keeps the addresses of Gop and Font, so they are members that live as long as the test
// rather than locals of SetUp.
class GraphicTextTest : public UefiLibTest {
 protected:
  void SetUp() override {
    UefiLibTest::SetUp();
    gFontCall = {};
    Info.HorizontalResolution = 800;
    Info.VerticalResolution = 600;
    Mode.Info = &Info;
    Gop.Mode = &Mode;
    Font.StringToImage = FakeStringToImage;
    // PrintGraphicText asks the console output handle itself for the graphics protocol, so it has
    // to be installed there.
    ASSERT_EQ(gBS->InstallProtocolInterface(&gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &Gop),
              EFI_SUCCESS);
    // A null handle makes the boot services create a new one; any handle will do, since the font
    // protocol is looked up by LocateProtocol.
    EFI_HANDLE FontHandle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&FontHandle, &gEfiHiiFontProtocolGuid, EFI_NATIVE_INTERFACE, &Font),
              EFI_SUCCESS);
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = {};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode = {};
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop = {};
  EFI_HII_FONT_PROTOCOL Font = {};
};

TEST_F(GraphicTextTest, DrawsStraightToTheScreenInTheConsoleColours) {
  // White is 0xF and blue is 1, so the attribute becomes 0x1F: foreground in the low nibble,
  // background in the high one.
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  // "Boot 7" has six characters, but the result comes from the fake's row and is therefore 5.
  EXPECT_EQ(PrintAtPixel(16, 32, nullptr, nullptr, u"Boot %d", 7), 5u);
  EXPECT_EQ(gFontCall.Calls, 1);
  EXPECT_EQ(gFontCall.Text, u"Boot 7");
  EXPECT_EQ(gFontCall.X, 16u);
  EXPECT_EQ(gFontCall.Y, 32u);
  EXPECT_EQ(gFontCall.Width, 800);
  EXPECT_EQ(gFontCall.Height, 600);
  EXPECT_EQ(gFontCall.Screen, &Gop);
  EXPECT_NE(gFontCall.Flags & EFI_HII_DIRECT_TO_SCREEN, 0u);
  EXPECT_NE(gFontCall.Flags & EFI_HII_IGNORE_LINE_BREAK, 0u);
  EXPECT_NE(gFontCall.Flags & EFI_HII_IGNORE_IF_NO_GLYPH, 0u);
  EXPECT_NE(gFontCall.Flags & EFI_HII_OUT_FLAG_CLIP, 0u);
  // White on blue from the attribute's nibbles.
  EXPECT_EQ(gFontCall.Foreground.Red, 0xFF);
  EXPECT_EQ(gFontCall.Foreground.Blue, 0xFF);
  EXPECT_EQ(gFontCall.Background.Blue, 0xAA);
  EXPECT_EQ(gFontCall.Background.Red, 0x00);
}

TEST_F(GraphicTextTest, GivenColoursWin) {
  // Pixel members are ordered blue, green, red, reserved, so green is 2 here and red is 6 in the
  // background below.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground = {1, 2, 3, 0};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background = {4, 5, 6, 0};
  EXPECT_EQ(PrintGraphicText(0, 0, &Foreground, &Background, u"abcdefgh"), 5u);
  EXPECT_EQ(gFontCall.Foreground.Green, 2);
  EXPECT_EQ(gFontCall.Background.Red, 6);
}

// Uses the plain fixture, so the protocols installed by GraphicTextTest are absent and the result
// is 0.
TEST_F(UefiLibTest, GraphicTextWithoutAGraphicsConsoleDrawsNothing) {
  EXPECT_EQ(PrintAtPixel(0, 0, nullptr, nullptr, u"x"), 0u);
}
#endif

}  // namespace
}  // namespace uefilib::test
