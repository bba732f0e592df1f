// rm and attrib in the real shell: questions answered by key scripts, the guards, and the trees
// and attributes left behind as the host sees them (diff -r, stat). What a script prints is
// compared whole (the folders are listed in name order).
#include "Level2FileImageSupport.h"

namespace level2files::test {
namespace {

namespace fs = std::filesystem;

bool Writable(const std::string &Path) {
  return (fs::status(Path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// The line a cancelled delete (SHELL_ABORTED) adds as it ends the script at LineNumber.
std::string Aborted(int LineNumber) {
  return IsOlder() ? "Command Error Status: Aborted\n"
                   : "Script Error Status: Aborted (line number " + std::to_string(LineNumber) + ")\n";
}

std::string Deleted(const std::string &Path) { return "Deleting 'FS0:\\t\\" + Path + "'\nDelete successful.\n"; }
std::string Question(const std::string &Path, const std::string &Typed) {
  return "Remove Subtree 'FS0:\\t\\" + Path + "' [y/n]?" + Typed + "\n";
}

TEST(RemoveImageTest, FilesQuietAndTrees) {
  std::string Folder = NewFolder("rm-files");
  MakeTree(Folder, {{"t/a.txt", "a"}, {"t/b.txt", "b"}, {"t/keep.txt", "k"}});
  ShellRunResult Run = RunInTree(Folder, {"rm a.txt", "echo LE=%lasterror%", "echo QUIET", "del -q b.txt",
                                          "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT(kMap + Deleted("a.txt") + "LE=0x0\nQUIET\nLE=0x0\n", Run.Out);
  std::string Expected = NewFolder("rm-files-expected");
  MakeTree(Expected, {{"keep.txt", "k"}});
  EXPECT_EQ(TreeDifference(Expected, Folder + "/t"), "");
}

TEST(RemoveImageTest, NonEmptyDirectoriesAsk) {
  struct Case {
    const char *Keys;
    std::string Printed;
    bool TreeGone;
  };
  // tree holds a file and two non-empty subdirectories: one question for tree, one for each. A
  // cancelled delete (SHELL_ABORTED) ends the script.
  const Case Cases[] = {
      {"y{WAIT 100}y{WAIT 100}y",
       Question("tree", "y") + Deleted("tree\\empty") + Deleted("tree\\f.txt") + Question("tree\\one", "y") +
           Deleted("tree\\one\\x.txt") + Deleted("tree\\one") + Question("tree\\two", "y") +
           Deleted("tree\\two\\y.txt") + Deleted("tree\\two") + Deleted("tree") + "LE=0x0\n",
       true},
      {"n", Question("tree", "n") + Aborted(4), false},
      // A key that is no answer is shown and passed over.
      {"Y{WAIT 100}x{WAIT 100}n",
       Question("tree", "Y") + Deleted("tree\\empty") + Deleted("tree\\f.txt") + Question("tree\\one", "xn") + Aborted(4),
       false},
  };
  for (const Case &Row : Cases) {
    std::string Folder = NewFolder("rm-tree");
    MakeTree(Folder, {{"t/tree/f.txt", "f"}, {"t/tree/one/x.txt", "x"}, {"t/tree/two/y.txt", "y"},
                      {"t/tree/empty/", ""}, {"t/other.txt", "o"}});
    ShellRunResult Run = RunInTree(Folder, {"rm tree", "echo LE=%lasterror%"}, Row.Keys);
    EXPECT_TRANSCRIPT(kMap + Row.Printed, Run.Out) << Row.Keys;
    EXPECT_EQ(fs::exists(Folder + "/t/tree"), !Row.TreeGone) << Row.Keys;
    EXPECT_TRUE(fs::exists(Folder + "/t/other.txt"));
  }
  // A directory holding only a dot-named file is not empty: it is asked about (quiet: not).
  std::string Folder = NewFolder("rm-dotfile");
  MakeTree(Folder, {{"t/d/.hidden", "h"}, {"t/q/.hidden", "h"}});
  ShellRunResult Run = RunInTree(Folder, {"rm -q q", "echo LE=%lasterror%", "rm d"}, "n");
  EXPECT_TRANSCRIPT(kMap + "LE=0x0\n" + Question("d", "n") + Aborted(6), Run.Out);
  EXPECT_TRUE(fs::exists(Folder + "/t/d/.hidden"));
  EXPECT_FALSE(fs::exists(Folder + "/t/q"));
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
      {{"cd d\\sub", "rm FS0:\\T\\D\\SUB"}, "Delete error.  Invalid target 'FS0:\\t\\d\\sub'", "0x2"},
      // The consistent name of the same volume.
      {{"cd d\\sub", "rm hd0a1:\\t\\d"}, "Delete error.  Invalid target 'FS0:\\t\\d'", "0x2"},
      // A name with wildcard characters is guarded as the name it is.
      {{"cd w[1]", "rm fs0:\\t\\w*"}, "Delete error.  Invalid target 'FS0:\\t\\w[1]'", "0x2"},
      {{"rm none.txt"}, "rm: File not found - 'none.txt'", "0xE"},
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
  EXPECT_TRANSCRIPT(kMap + "LE=0xF\n", Run.Out);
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
  EXPECT_TRANSCRIPT(kMap +
                        "SHOW\n"
                        "Attrib: D     .\n"
                        "Attrib: D     ..\n"
                        "Attrib:  A    a.txt\n"
                        "Attrib:  A  R ro.txt\n"
                        "Attrib: D     sub\n"
                        "LE=0x0\n"
                        "LE=0x0\n"
                        "AFTER\n"
                        "Attrib:   SH  a.txt\n"
                        "LE=0x0\n"
                        "LE=0x0\n"
                        "attrib: Parameters conflict.\nLE=0x2\n"
                        "attrib: Cannot open file - 'none.txt'\nLE=0xE\n"
                        "attrib: Too few arguments.\nLE=0x2\n",
                    Run.Out);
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
  EXPECT_TRANSCRIPT(kMap +
                        "Delete error: Warning Delete Failure\nLE=0xF\n"
                        "Delete error: Warning Delete Failure\nLE=0xF\n"
                        "LE=0x0\n"
                        "LE=0x0\n"
                        "rm: File not found - 'dangling'\nLE=0xE\n"
                        "alive\n",
                    Run.Out);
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
