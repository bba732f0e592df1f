// rm and attrib in the real shell: questions answered by key scripts, the guards, and the trees
// and attributes left behind as the host sees them (diff -r, stat).
#include "Level2FileImageSupport.h"

namespace level2files::test {
namespace {

namespace fs = std::filesystem;

bool Writable(const std::string &Path) {
  return (fs::status(Path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

TEST(RemoveImageTest, FilesQuietAndTrees) {
  std::string Folder = NewFolder("rm-files");
  MakeTree(Folder, {{"t/a.txt", "a"}, {"t/b.txt", "b"}, {"t/keep.txt", "k"}});
  ShellRunResult Run = RunInTree(Folder, {"rm a.txt", "echo LE=%lasterror%", "echo QUIET", "del -q b.txt",
                                          "echo LE=%lasterror%"});
  SCOPED_TRACE(Run.Out);
  EXPECT_TRUE(Has(Run, "Deleting 'FS0:\\t\\a.txt'\r\nDelete successful.\r\n"));
  size_t Quiet = Run.Out.find("QUIET");
  ASSERT_NE(Quiet, std::string::npos);
  EXPECT_EQ(Run.Out.find("Delet", Quiet), std::string::npos);
  EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0x0", "0x0"}));
  std::string Expected = NewFolder("rm-files-expected");
  MakeTree(Expected, {{"keep.txt", "k"}});
  EXPECT_EQ(TreeDifference(Expected, Folder + "/t"), "");
}

TEST(RemoveImageTest, NonEmptyDirectoriesAsk) {
  struct Case {
    const char *Keys;
    int Questions;
    bool TreeGone;
    const char *LastError;
  };
  // tree holds a file and two non-empty subdirectories: one question for tree, one for each.
  const Case Cases[] = {
      {"y{WAIT 100}y{WAIT 100}y", 3, true, "0x0"},
      {"n", 1, false, "0x15"},
      {"Y{WAIT 100}x{WAIT 100}n", 2, false, "0x15"},
  };
  for (const Case &Row : Cases) {
    std::string Folder = NewFolder("rm-tree");
    MakeTree(Folder, {{"t/tree/f.txt", "f"}, {"t/tree/one/x.txt", "x"}, {"t/tree/two/y.txt", "y"},
                      {"t/tree/empty/", ""}, {"t/other.txt", "o"}});
    ShellRunResult Run = RunInTree(Folder, {"rm tree", "echo LE=%lasterror%"}, Row.Keys);
    SCOPED_TRACE(std::string(Row.Keys) + "\n" + Run.Out);
    EXPECT_EQ(static_cast<int>(CountOf(Run.Out, "Remove Subtree '")), Row.Questions);
    EXPECT_TRUE(Has(Run, "Remove Subtree 'FS0:\\t\\tree' [y/n]?"));
    EXPECT_EQ(fs::exists(Folder + "/t/tree"), !Row.TreeGone);
    EXPECT_TRUE(fs::exists(Folder + "/t/other.txt"));
    // A cancelled delete (SHELL_ABORTED) ends the script.
    if (std::string(Row.LastError) == "0x15") {
      EXPECT_TRUE(Has(Run, "Error Status: Aborted"));
    } else {
      EXPECT_EQ(LastErrors(Run), std::vector<std::string>{Row.LastError});
    }
  }
  // A directory holding only a dot-named file is not empty: it is asked about (quiet: not).
  std::string Folder = NewFolder("rm-dotfile");
  MakeTree(Folder, {{"t/d/.hidden", "h"}, {"t/q/.hidden", "h"}});
  ShellRunResult Run = RunInTree(Folder, {"rm -q q", "echo LE=%lasterror%", "rm d"}, "n");
  EXPECT_EQ(CountOf(Run.Out, "Remove Subtree 'FS0:\\t\\d' [y/n]?"), 1u) << Run.Out;
  EXPECT_TRUE(fs::exists(Folder + "/t/d/.hidden"));
  EXPECT_FALSE(fs::exists(Folder + "/t/q"));
  EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0x0"}));
}

TEST(RemoveImageTest, GuardsAndTheFirstFailure) {
  struct Case {
    std::vector<std::string> Lines;
    const char *Message;
    const char *LastError;
  };
  const Case Cases[] = {
      {{"rm fs0:\\"}, "Delete error.  Invalid target 'fs0:\\'", "0x2"},
      {{"cd d\\sub", "rm fs0:\\t\\d"}, "Delete error.  Invalid target 'FS0:\\t\\d'", "0x2"},
      {{"cd d\\sub", "rm FS0:\\T\\D\\SUB"}, "Delete error.  Invalid target", "0x2"},
      // The consistent name of the same volume.
      {{"cd d\\sub", "rm hd0a1:\\t\\d"}, "Delete error.  Invalid target", "0x2"},
      // A name with wildcard characters is guarded as the name it is.
      {{"cd w[1]", "rm fs0:\\t\\w*"}, "Delete error.  Invalid target 'FS0:\\t\\w[1]'", "0x2"},
      {{"rm none.txt"}, "rm: File not found - 'none.txt'", "0xe"},
      {{"rm"}, "rm: Too few arguments.", "0x2"},
      {{"rm -x a"}, "rm: Unknown flag - '-x'", "0x2"},
  };
  for (const Case &Row : Cases) {
    std::string Folder = NewFolder("rm-guards");
    MakeTree(Folder, {{"t/d/sub/x.txt", "x"}, {"t/w[1]/y.txt", "y"}});
    ExpectRefusedLeavesTree(Folder, Row.Lines, Row.Message, Row.LastError);
  }
  // An entry that cannot be deleted stops its own tree; the arguments after it are still
  // deleted, and the first failure is the command's result. (Read-only files do not even open
  // for writing on this file system.)
  std::string Folder = NewFolder("rm-readonly");
  MakeTree(Folder, {{"t/tree/ro.txt", "r"}, {"t/b.txt", "b"}, {"t/c.txt", "c"}});
  fs::permissions(Folder + "/t/tree/ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ShellRunResult Run = RunInTree(Folder, {"rm -q tree b.txt c.txt", "echo LE=%lasterror%"});
  EXPECT_EQ(LastErrors(Run), std::vector<std::string>{"0xf"}) << Run.Out;
  EXPECT_TRUE(fs::exists(Folder + "/t/tree/ro.txt"));
  EXPECT_FALSE(fs::exists(Folder + "/t/b.txt"));
  EXPECT_FALSE(fs::exists(Folder + "/t/c.txt"));
}

TEST(AttribImageTest, ShowSetAndClear) {
  std::string Folder = NewFolder("attrib");
  MakeTree(Folder, {{"t/a.txt", "a"}, {"t/ro.txt", "r"}, {"t/sub/", ""}});
  fs::permissions(Folder + "/t/ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ShellRunResult Run = RunInTree(Folder, {"echo SHOW", "attrib", "echo LE=%lasterror%",
                                          "attrib +h +s -a a.txt", "echo LE=%lasterror%",
                                          "echo AFTER", "attrib a.txt",
                                          "attrib -r +h ro.txt", "echo LE=%lasterror%",
                                          "attrib +r a.txt", "echo LE=%lasterror%",
                                          "attrib +r -r a.txt", "echo LE=%lasterror%",
                                          "attrib -a none.txt", "echo LE=%lasterror%",
                                          "attrib +h", "echo LE=%lasterror%"});
  SCOPED_TRACE(Run.Out);
  size_t Show = Run.Out.find("SHOW");
  ASSERT_NE(Show, std::string::npos);
  EXPECT_NE(Run.Out.find("Attrib:  A    a.txt", Show), std::string::npos);
  EXPECT_NE(Run.Out.find("Attrib:  A  R ro.txt", Show), std::string::npos);
  EXPECT_NE(Run.Out.find("Attrib: D     sub", Show), std::string::npos);
  size_t After = Run.Out.find("AFTER");
  ASSERT_NE(After, std::string::npos);
  EXPECT_NE(Run.Out.find("Attrib:   SH  a.txt", After), std::string::npos);
  EXPECT_TRUE(Has(Run, "attrib: Parameters conflict."));
  EXPECT_TRUE(Has(Run, "attrib: Cannot open file - 'none.txt'"));
  EXPECT_TRUE(Has(Run, "attrib: Too few arguments."));
  EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0x0", "0x0", "0x0", "0x0", "0x2", "0xe", "0x2"}));
  // Read-only is the host's write permission: cleared on ro.txt, set on a.txt.
  EXPECT_TRUE(Writable(Folder + "/t/ro.txt"));
  EXPECT_FALSE(Writable(Folder + "/t/a.txt"));
}

// Host links inside the volume: a delete never goes through one. rm of a link to a file or to an
// empty folder removes the link and leaves what it leads to; rm of a link to a full folder, or of
// a file reached through such a link, is refused and the folder keeps every file; a dangling link
// is not there for the shell and stays on the host.
TEST(RemoveImageTest, LinksAreRemovedAsLinksNeverThroughThem) {
  std::string Folder = NewFolder("rm-links");
  MakeTree(Folder, {{"t/target/x.txt", "x"}, {"t/target/y.txt", "y"}, {"t/empty/", ""}, {"t/file.txt", "f"}});
  fs::create_directory_symlink("target", Folder + "/t/dirlink");
  fs::create_directory_symlink("empty", Folder + "/t/emptylink");
  fs::create_symlink("file.txt", Folder + "/t/filelink");
  fs::create_symlink("missing", Folder + "/t/dangling");
  ShellRunResult Run = RunInTree(Folder, {"rm -q dirlink", "echo LE=%lasterror%", "rm -q dirlink\\x.txt",
                                          "echo LE=%lasterror%", "rm -q emptylink", "echo LE=%lasterror%",
                                          "rm -q filelink", "echo LE=%lasterror%", "rm -q dangling",
                                          "echo LE=%lasterror%", "echo alive"});
  SCOPED_TRACE(Run.Out);
  EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0xf", "0xf", "0x0", "0x0", "0xe"}));
  EXPECT_TRUE(Has(Run, "alive"));
  EXPECT_EQ(ReadHostFile(Folder + "/t/target/x.txt"), "x");
  EXPECT_EQ(ReadHostFile(Folder + "/t/target/y.txt"), "y");
  EXPECT_TRUE(fs::is_symlink(Folder + "/t/dirlink"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Folder + "/t/emptylink")));
  EXPECT_TRUE(fs::is_directory(Folder + "/t/empty"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Folder + "/t/filelink")));
  EXPECT_EQ(ReadHostFile(Folder + "/t/file.txt"), "f");
  EXPECT_TRUE(fs::is_symlink(Folder + "/t/dangling"));
}

}  // namespace
}  // namespace level2files::test
