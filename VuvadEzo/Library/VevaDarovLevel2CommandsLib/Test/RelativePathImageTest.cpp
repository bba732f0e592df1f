// Relative paths with "." and ".." items in cp's destination, mkdir's directories and the file
// lists of type, cp and rm, in the real shell: a\..\b below the current directory is b there,
// never a\b (the path clean-up works from the volume down, so a relative text has to be made
// full before it is cleaned).
#include "Level2FileImageSupport.h"

namespace level2files::test {
namespace {

namespace fs = std::filesystem;

TEST(RelativePathImageTest, DotItemsResolveBelowTheCurrentDirectory) {
  struct Row {
    const char *Command;
    const char *Made;     // what must exist under t afterwards
    const char *NotMade;  // where the item must not have gone
  };
  const Row Rows[] = {
      {"cp x.txt a\\..\\y.txt", "y.txt", "a/y.txt"},
      {"cp x.txt a\\..\\b", "b/x.txt", "a/b"},
      {"cp -r a a\\..\\b\\..\\c", "c/a/in.txt", "a/c"},
      {"mkdir a\\..\\d", "d", "a/d"},
      {"mkdir .\\a\\..\\e f\\..\\g", "g", "f/g"},
      {"mkdir a\\..\\a\\h", "a/h", "a/a"},
  };
  for (const Row &R : Rows) {
    std::string Folder = NewFolder("relative-dots");
    MakeTree(Folder, {{"t/x.txt", "x"}, {"t/a/in.txt", "i"}, {"t/b/", ""}, {"t/c/", ""}});
    ShellRunResult Run = RunInTree(Folder, {R.Command, "echo LE=%lasterror%"});
    EXPECT_TRUE(Has(Run, "LE=0x0")) << R.Command << "\n" << Run.Out;
    EXPECT_TRUE(fs::exists(Folder + "/t/" + R.Made)) << R.Command << "\n" << Run.Out;
    EXPECT_FALSE(fs::exists(Folder + "/t/" + R.NotMade)) << R.Command << "\n" << Run.Out;
  }
}

// The same texts as sources: the file list of a\..\x.txt is the x.txt below the current
// directory, so rm deletes that one and leaves a\x.txt alone.
TEST(RelativePathImageTest, FileListsOfDotItemsNameTheFileMeant) {
  std::string Folder = NewFolder("relative-lists");
  MakeTree(Folder, {{"t/x.txt", "top"}, {"t/a/x.txt", "inner"}, {"t/a/y.txt", "y"}, {"t/b/", ""}});
  ShellRunResult Run = RunInTree(Folder, {"type a\\..\\x.txt", "cp a/../a/y.txt b", "cd b",
                                          "rm ..\\a\\..\\x.txt", "echo LE=%lasterror%"});
  EXPECT_TRUE(Has(Run, "top")) << Run.Out;
  EXPECT_FALSE(Has(Run, "inner")) << Run.Out;
  EXPECT_TRUE(Has(Run, "Deleting 'FS0:\\t\\x.txt'")) << Run.Out;
  EXPECT_TRUE(Has(Run, "LE=0x0")) << Run.Out;
  EXPECT_FALSE(fs::exists(Folder + "/t/x.txt")) << Run.Out;
  EXPECT_EQ(ReadHostFile(Folder + "/t/a/x.txt"), "inner");
  EXPECT_EQ(ReadHostFile(Folder + "/t/b/y.txt"), "y");
}

}  // namespace
}  // namespace level2files::test
