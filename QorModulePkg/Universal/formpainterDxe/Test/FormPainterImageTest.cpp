// formpainter.efi as a driver of the testbed program under the testbed's form browser, in each
// release: the gallery image's form sets drawn, edited and submitted through SendForm, the
// modal form and the front page, a status dialog of the browser, and the pop-up caller.
#include <gtest/gtest.h>

#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

#include <string>

namespace {

using namespace testbed::test;

const std::string kRelease = FORMPAINTER_RELEASE;

struct GalleryRun {
  int Status = -1;
  std::string Screen;  // the grid's text rows when the run ended
  std::string Log;
  std::string Err;
};

// Runs Image with formpainter started before it as a machine driver (from the firmware volume),
// on a grid with the virtual clock, typing Keys; when the keys have run out and the image waits,
// the run ends with the grid written.
GalleryRun RunGallery(const std::string &Image, const std::string &Keys, const std::string &Grid = "80x25") {
  static int Count = 0;
  std::string Base = testing::TempDir() + "formpainter-" + kRelease + "-" + std::to_string(Count++);
  WriteTextFile(Base + ".keys", Keys);
  std::remove((Base + ".screen").c_str());
  std::string Options = "--driver knobvault --driver formpainter --virtual-clock --grid " + Grid + " --screen " + Base + ".screen --keys " +
                        Base + ".keys";
  ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath(kRelease, Image), Options, Base);
  GalleryRun Result;
  Result.Status = WIFEXITED(Program.Status) ? WEXITSTATUS(Program.Status) : -1;
  Result.Screen = ScreenRows(ReadFile(Base + ".screen"));
  Result.Log = Program.Log;
  Result.Err = Program.Err;
  return Result;
}

TEST(FormPainterImage, TheGalleryIsDrawnThroughSendForm) {
  GalleryRun R = RunGallery("FormGallery.efi", "");
  EXPECT_EQ(R.Status, 3) << R.Err;  // waiting for a key when the script ran out
  EXPECT_TRANSCRIPT(
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                                Form Gallery                                  │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n"
      "   Questions                                             Turns the counter on\n"
      "   Enable counter             [X]\n"
      "   Boot delay                 [25]\n"
      "   Counter                    [7]\n"
      "   Boot mode                  <Full>\n"
      "   Colour                     <Colour 5>\n"
      "   Boot order                 <Disk>\n"
      "                              <Network>\n"
      "                              <Shell>\n"
      "   Host name                  qor\n"
      "   Build date                 [?" "?/?" "?/?" "?" "?" "?]\n"
      "   System time                [00:00:00]\n"
      "   Offset                     [-5]\n"
      "   Password\n"
      "                                                       ↓\n"
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                                                   F3=Exit                    │\n"
      "│ F2=Discard and Exit     F9=Reset to Defaults      F10=Save                   │\n"
      "│ ↑↓=Move Highlight       <Spacebar>Toggle Checkbox Esc=Exit                   │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n",
      R.Screen);
}

TEST(FormPainterImage, ValuesEditedOnTheScreenAreSubmittedWithF10) {
  // Boot delay typed, the boot order reordered, the host name extended, the offset stepped;
  // F10 and 'y' submit; Esc leaves the form with nothing unsaved.
  GalleryRun R = RunGallery("FormGallery.efi",
                     "{DOWN}{ENTER}50{ENTER}"
                     "{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}{DOWN}+{ENTER}"
                     "{DOWN}{ENTER}-x{ENTER}"
                     "{DOWN}{DOWN}{DOWN}+"
                     "{F10}y{ESC}");
  EXPECT_EQ(R.Status, 0) << R.Err << R.Screen;
  EXPECT_TRUE(Has(R.Log, "FormGallery: SendForm Success, request 0")) << R.Log;
  EXPECT_TRUE(Has(R.Log, "FormGallery: enabled 1 delay 50 count 7 mode 1 colour 5 order 2,1,3 signed -4")) << R.Log;
  EXPECT_TRUE(Has(R.Log, "FormGallery: name qor-x date 255-255-255 password unset")) << R.Log;
}

TEST(FormPainterImage, LeavingWithUnsavedChangesAsksAndDiscards) {
  GalleryRun R = RunGallery("FormGallery.efi", "{DOWN}{ENTER}60{ENTER}{ESC}", "80x25");
  EXPECT_EQ(R.Status, 3) << R.Err;
  EXPECT_TRUE(Has(R.Screen, "Changes have not saved. Save Changes and exit?")) << R.Screen;
  GalleryRun Discarded = RunGallery("FormGallery.efi", "{DOWN}{ENTER}60{ENTER}{ESC}{WAIT 100}n");
  EXPECT_EQ(Discarded.Status, 0) << Discarded.Err;
  EXPECT_TRUE(Has(Discarded.Log, "delay 25 count 7")) << Discarded.Log;
}

TEST(FormPainterImage, ANoSubmitCheckStopsTheSaveWithItsText) {
  GalleryRun R = RunGallery("FormGallery.efi", "{DOWN}{DOWN}{ENTER}13{ENTER}{F10}y");
  EXPECT_EQ(R.Status, 3) << R.Err;
  EXPECT_TRUE(Has(R.Screen, "Thirteen cannot be saved")) << R.Screen;
  EXPECT_TRUE(Has(R.Screen, "Press ENTER to continue")) << R.Screen;
}

TEST(FormPainterImage, TheModalFormIgnoresEscapeAndF10) {
  // Down to "Modal form" (the twelfth entry after the first), Enter; Esc and F10 do nothing.
  std::string Down;
  for (int I = 0; I < 12; I++) Down += "{DOWN}";
  GalleryRun R = RunGallery("FormGallery.efi", Down + "{ENTER}{ESC}{F10}");
  EXPECT_EQ(R.Status, 3) << R.Err;
  std::vector<std::string> Rows = Lines(R.Screen);
  ASSERT_GE(Rows.size(), 6u);
  EXPECT_FALSE(Has(R.Screen, "┌"));
  EXPECT_EQ(Rows[4], std::string(16, ' ') + "A modal form");
  EXPECT_EQ(Rows[5], std::string(16, ' ') + "Done");
  // Done leaves it through its callback, back on the gallery.
  GalleryRun Back = RunGallery("FormGallery.efi", Down + "{ENTER}{DOWN}{ENTER}");
  EXPECT_TRUE(Has(Back.Screen, "│                                Form Gallery                                  │")) << Back.Screen;
}

TEST(FormPainterImage, TheFrontPageShowsItsBannerAndIsLeftWithContinue) {
  std::string Down;
  for (int I = 0; I < 13; I++) Down += "{DOWN}";
  GalleryRun R = RunGallery("FormGallery.efi", Down + "{ENTER}{ESC}");
  EXPECT_EQ(R.Status, 3) << R.Err;
  std::vector<std::string> Rows = Lines(R.Screen);
  ASSERT_GE(Rows.size(), 8u);
  EXPECT_EQ(Rows[0], " Qor firmware");
  EXPECT_EQ(Rows[1], std::string(26, ' ') + "Front page");
  EXPECT_EQ(Rows[2], std::string(52, ' ') + "Gallery");
  EXPECT_EQ(Rows[7].substr(0, 11), "   Continue");
  EXPECT_FALSE(Has(R.Screen, "Esc=Exit"));
  GalleryRun Left = RunGallery("FormGallery.efi", Down + "{ENTER}{ENTER}");
  EXPECT_EQ(Left.Status, 0) << Left.Err;
  // Continue's callback asks the browser to exit.
  EXPECT_TRUE(Has(Left.Log, "FormGallery: SendForm Success, request 3")) << Left.Log;
}

TEST(FormPainterImage, APasswordIsSetThroughTheExchange) {
  std::string Down;
  for (int I = 0; I < 10; I++) Down += "{DOWN}";
  GalleryRun R = RunGallery("FormGallery.efi", Down + "{ENTER}secret{ENTER}secret{ENTER}{F10}y{ESC}");
  EXPECT_EQ(R.Status, 0) << R.Err << R.Screen;
  EXPECT_TRUE(Has(R.Log, "password set")) << R.Log;
  EXPECT_FALSE(Has(R.Log, "secret"));
}

TEST(FormPainterImage, ThePopupServiceAnswersItsCaller) {
  GalleryRun R = RunGallery("PopupCaller.efi", "oy{ENTER}{LEFT}{ENTER}");
  if (kRelease == "older") {
    EXPECT_EQ(R.Status, 1) << R.Err;  // EFI_NOT_FOUND
    EXPECT_TRUE(Has(R.Log, "PopupCaller: no pop-up service")) << R.Log;
    return;
  }
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Has(R.Log, "PopupCaller: 0 Success selection 2")) << R.Log;
  EXPECT_TRUE(Has(R.Log, "PopupCaller: 1 Success selection 0")) << R.Log;
  EXPECT_TRUE(Has(R.Log, "PopupCaller: 2 Success selection 1")) << R.Log;
  EXPECT_TRUE(Has(R.Log, "PopupCaller: 3 Success selection 255")) << R.Log;
  // The last box stays on the screen: not waited on.
  EXPECT_TRUE(Has(R.Screen, "Booting")) << R.Screen;
  EXPECT_TRUE(Has(R.Screen, "INFO")) << R.Screen;
}

}  // namespace
