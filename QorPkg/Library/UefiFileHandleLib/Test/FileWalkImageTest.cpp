// The file-walk image of both releases on the `testbed` program: a host directory as its file
// system (--fs), its listing through ConsolePrint and its pop-up on the screen grid.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::ReadFile;

// Runs the built image in a separate process, once per release, and compares the final screen with
// the expected text. The parameter is the release's name: it selects the image, keeps the working
// files of the runs apart and decides whether a debug line must appear in the log.
class FileWalkImageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FileWalkImageTest, ListsTheHostDirectoryAndShowsThePopUp) {
  std::string Base = testing::TempDir() + "/filewalk-" + GetParam();
  // Remains of an earlier run would add entries to the listing.
  std::filesystem::remove_all(Base);
  std::filesystem::create_directories(Base + "/tree/alpha/deep");
  std::ofstream(Base + "/tree/Beta.txt") << "beta!";
  // Opening the stream is enough to create the file, which gives the entry of size 0.
  std::ofstream(Base + "/tree/gamma.TXT");
  std::ofstream(Base + "/tree/alpha/Nested.bin") << std::string(300, 'n');
  std::ofstream(Base + "/tree/alpha/deep/z.txt") << "z";
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, testbed::test::ImagePath(GetParam(), "UefiFileWalkImage.efi"),
                              "--fs " + Base + "/tree --grid 80x25 --screen " + Base + ".screen", Base);
  // The exit code has a meaning only if the process ended normally.
  ASSERT_TRUE(WIFEXITED(Run.Status));
  EXPECT_EQ(WEXITSTATUS(Run.Status), 0) << Run.Out << Run.Err;

  std::string Text = testbed::test::ScreenRows(ReadFile(Base + ".screen"));
  while (!Text.empty() && Text.back() == '\n') {
    Text.pop_back();  // the empty rows below the box
  }
  std::string Bar;
  // 80 columns less the two corners leave 78.
  for (int Index = 0; Index < 78; Index++) {
    Bar += "─";
  }
  std::string Digits;
  // The box cuts the 100 digits to 75 and adds "...", which fills the 78 columns.
  for (int Index = 0; Index < 75; Index++) {
    Digits += char('0' + Index % 10);
  }
  // The listing takes rows 0 to 6. The box of 4 rows is centred in 25, so it starts at row 10 and
  // three rows stay empty. The 14-character title leaves 64 columns, 32 on each side.
  const std::string Expected =
      "\\alpha\\                <DIR>\n"
      "\\alpha\\deep\\           <DIR>\n"
      "\\alpha\\deep\\z.txt      1\n"
      "\\alpha\\Nested.bin      300\n"
      "\\Beta.txt              5\n"
      "\\gamma.TXT             0\n"
      "Walked 6 entries: Success\n"
      "\n\n\n"
      "┌" + Bar + "┐\n"
      "│" + std::string(32, ' ') + "File walk done" + std::string(32, ' ') + "│\n"
      "│" + Digits + "...│\n"
      "└" + Bar + "┘";
  EXPECT_EQ(Text, Expected);
  // The older release is built without debug prints.
  EXPECT_EQ(Run.Log.find("FileWalkImage: 6 entries") != std::string::npos, GetParam() == "current");
}

// The release names also become the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Releases, FileWalkImageTest, ::testing::Values("current", "older"),
                         [](const ::testing::TestParamInfo<std::string> &Info) { return Info.param; });

}  // namespace
