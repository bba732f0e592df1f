// The boot manager page inside a real image (BootManagerProbe, current release) under the
// testbed's form browser with formpainter as a driver, on a grid driven by key scripts: hidden
// options taking a question id but no line, the legacy grouping rewriting "BootOrder" with a
// subtitle per device type (BBS types 0x80 and 0xFF included), a boot that returns to the page,
// "Press any key to continue..." after a failed one, a question beyond the list booting nothing,
// and the reset prompt instead of a boot.
#include <gtest/gtest.h>

#include <filesystem>

#include <TestSupport/PageRun.h>
#include <TestSupport/ScratchFiles.h>
#include <TestSupport/Transcript.h>

namespace {

namespace fs = std::filesystem;
using namespace testbed::test;

// The volume with \hello.efi (the testbed's hello image) that Boot0002 of "hidden" names.
const std::string &Volume() {
  static const std::string Path = [] {
    fs::path Vol = fs::path(testing::TempDir()) / ("bootmanager-volume-" + std::to_string(getpid()));
    fs::create_directories(Vol);
    fs::copy_file(ImagePath("current", "TestbedHelloImage.efi"), Vol / "hello.efi", fs::copy_options::overwrite_existing);
    return RemoveAtExit(Vol.string());
  }();
  return Path;
}

PageRun ShowPage(const std::string &Arguments, const std::string &Keys) {
  return RunPage("BootManagerProbe", Arguments, Keys, "--fs " + Volume());
}

std::string Page(const std::string &Screen) { return PageTop(Screen); }

const std::string kTitle = "┌──────────────────────────────────────────────────────────────────────────────┐\n"
                           "│                                Boot Manager                                  │\n"
                           "└──────────────────────────────────────────────────────────────────────────────┘\n";
const std::string kFooter = "   Use the <↑> and <↓> keys to choose a boot option,\n"
                            "   the <Enter> key to select a boot option, and the\n"
                            "   <Esc> key to exit the Boot Manager Menu.\n";

// "BootOrder" 0003, 0001, 0002 with Boot0001 hidden (and the volume's option the refresh adds):
// 0001 has no line, and the questions 1 and 3 of the first two lines boot
// 0003 (a file no volume holds: the failure text, then the page again after a key) and 0002
// (\hello.efi with its optional data: it runs and the page comes back).
TEST(BootManagerImage, HiddenOptionsTakeAQuestionId) {
  const std::string Hidden = kTitle +
                             "\n"
                             "                                                         Device Path :\n"
                             "   Boot Manager Menu                                     FvFile(A01E5C03-6A0B-4\n"
                             "                                                         E4C-8F1A-2B3C4D5E6F70)\n"
                             "   Third Option\n"
                             "   Second Option\n"
                             "   UEFI Hard Drive\n"
                             "\n" +
                             kFooter;
  PageRun R = ShowPage("hidden", "{ESC}");
  EXPECT_TRANSCRIPT(Hidden, Page(R.Screen));
  EXPECT_TRUE(Has(R.Log, "BootManagerProbe: BootOrder 0003 0001 0002 0000")) << R.Log;

  R = ShowPage("hidden", "{ENTER}");
  EXPECT_TRANSCRIPT("Press any key to continue...\n", Page(R.Screen));
  EXPECT_TRUE(Has(R.Log, "[Bds]Booting Third Option")) << R.Log;
  R = ShowPage("hidden", "{ENTER}x");
  EXPECT_TRANSCRIPT(Hidden, Page(R.Screen));

  R = ShowPage("hidden", "{DOWN}{ENTER}");
  EXPECT_TRUE(Has(R.Log, "[Bds]Booting Second Option") && Has(R.Log, "Image Return Status = Success")) << R.Log;
  EXPECT_FALSE(Has(R.Log, "Booting Hidden Option")) << R.Log;
  EXPECT_TRUE(Has(R.Screen, "Device Path :") && Has(R.Screen, "\\hello.efi")) << R.Screen;
  EXPECT_TRUE(Has(R.Screen, "Second Option") && !Has(R.Screen, "Press any key")) << R.Screen;
}

// A question one past the options (a line of a list that has since shrunk; here 4, past the three
// options of "hidden") boots nothing: the callback succeeds, no option boots, and the page shows
// as before.
TEST(BootManagerImage, QuestionBeyondTheListBootsNothing) {
  PageRun R = ShowPage("hidden beyond", "{ESC}");
  EXPECT_TRUE(Has(R.Log, "BootManagerProbe: question 4 Success")) << R.Log;
  EXPECT_FALSE(Has(R.Log, "[Bds]Booting")) << R.Log;
  EXPECT_TRUE(Has(R.Log, "BootManagerProbe: SendForm Success")) << R.Log;
  EXPECT_TRUE(Has(R.Screen, "Third Option") && !Has(R.Screen, "Press any key")) << R.Screen;
}

// 0001 (legacy hard drive), 0002 (UEFI), 0003 (legacy hard drive), 0004 (legacy CD), 0005 (BBS
// type 0x80), 0006 (0xFF): "BootOrder" becomes 0001, 0003, 0002, 0004, 0005, 0006, the page shows
// each group under its name (the volume's option last, in no group); a legacy option does not boot here (no legacy support) and the
// failure text follows.
TEST(BootManagerImage, LegacyOptionsGrouped) {
  PageRun R = ShowPage("legacy", "{ESC}");
  EXPECT_TRANSCRIPT(kTitle +
                        "\n"
                        "                                                         Device Path :\n"
                        "   Boot Manager Menu                                     BBS(HD,,0x0)\n"
                        "\n"
                        "   Legacy Hard Drive\n"
                        "     Legacy Disk One\n"
                        "     Legacy Disk Two\n"
                        "   UEFI Option\n"
                        "   Legacy CD ROM\n"
                        "     Legacy CD\n"
                        "   Legacy BEV\n"
                        "     Legacy Network Boot\n"
                        "   Legacy Unknown Device\n"
                        "     Legacy Other\n"
                        "   UEFI Hard Drive\n"
                        "\n"
                        "                                                       ↓\n",
                    TextBetween(R.Screen, "", "┌───────────────────────────────────────────────────────────"
                                              "───────────────────┐\n│                         F9"));
  EXPECT_TRUE(Has(R.Log, "BootManagerProbe: BootOrder 0001 0003 0002 0004 0005 0006 0000")) << R.Log;
  EXPECT_EQ(CountOf(R.Log, "[BootManagerDxe] ==== Find Legacy Boot Option  0x"), 5u) << R.Log;

  R = ShowPage("legacy", "{DOWN}{ENTER}");
  EXPECT_TRUE(Has(R.Log, "[Bds]Booting Legacy Disk Two")) << R.Log;
  EXPECT_TRANSCRIPT("Press any key to continue...\n", Page(R.Screen));
}

// After a submitted change that needs a reset, choosing an option shows the reset prompt, which
// takes Enter only, and the machine resets cold instead of booting.
TEST(BootManagerImage, ResetPromptInsteadOfABoot) {
  const std::string Prompt = "                ┌─────────────────────────────────────────────┐\n"
                             "                │Configuration changed. Reset to apply it Now.│\n"
                             "                │            Press ENTER to reset             │\n"
                             "                └─────────────────────────────────────────────┘\n";
  PageRun R = ShowPage("hidden reset", "{ENTER}{F10}y{ESC}{ENTER}x{ESC}");
  EXPECT_TRUE(Has(R.Log, "BootManagerProbe: settings Success")) << R.Log;
  EXPECT_TRANSCRIPT(Prompt, TextAfter(R.Screen, "\n\n\n\n\n\n\n\n\n\n").substr(0, Prompt.size()));
  EXPECT_TRUE(Has(R.Err, "the machine waits for a key")) << R.Err;
  R = ShowPage("hidden reset", "{ENTER}{F10}y{ESC}{ENTER}x{ENTER}");
  EXPECT_TRUE(Has(R.Err, "testbed: ResetSystem cold")) << R.Err;
  EXPECT_FALSE(Has(R.Log, "[Bds]Booting")) << R.Log;
}

}  // namespace
