// cd, mkdir and vol in the real shell, the results read back from the host (the folder itself,
// stat -f for the volume's size).
#include "Level2FileImageSupport.h"

namespace level2files::test {
namespace {

TEST(DirectoryImageTest, CdForms) {
  std::string Folder = NewFolder("cd");
  MakeTree(Folder, {{"t/a/b/", ""}, {"t/x/", ""}, {"t/file.txt", "f"}, {"x2/", ""}});
  struct Case {
    const char *Command;
    const char *Cwd;       // what "cd" prints afterwards
    const char *Message;   // printed by the command ("" for none)
    const char *LastError;
  };
  // Each case starts in FS0:\t\a\b.
  const Case Cases[] = {
      {"cd", "FS0:\\t\\a\\b", "", "0x0"},
      {"cd ..", "FS0:\\t\\a", "", "0x0"},
      {"cd..", "FS0:\\t\\a", "", "0x0"},
      {"cd ..\\..\\x", "FS0:\\t\\x", "", "0x0"},
      {"cd \\x2", "FS0:\\x2", "", "0x0"},
      {"cd\\", "FS0:", "", "0x0"},
      {"cd \\", "FS0:", "", "0x0"},
      // A word that starts with '/' is a flag to the parser.
      {"cd /x2", "FS0:\\t\\a\\b", "cd: Unknown flag - '/x2'", "0x2"},
      {"cd ..\\..\\..\\..", "FS0:", "", "0x0"},
      {"cd .", "FS0:\\t\\a\\b", "", "0x0"},
      {"cd fs0:\\t\\x", "FS0:\\t\\x", "", "0x0"},
      {"cd FS0:\\T\\X", "FS0:\\t\\x", "", "0x0"},
      {"cd fs0:..", "FS0:\\t\\a", "", "0x0"},
      {"cd \"..\"", "FS0:\\t\\a", "", "0x0"},
      {"cd fs1:\\x", "FS0:\\t\\a\\b", "cd: No mapping found.", "0xe"},
      {"cd -x", "FS0:\\t\\a\\b", "cd: Unknown flag - '-x'", "0x2"},
      {"cd ..\\..\\file.txt", "FS0:\\t\\a\\b", "cd: 'FS0:\\t\\file.txt' is not a directory.", "0xe"},
      {"cd nowhere", "FS0:\\t\\a\\b", "is not a directory.", "0xe"},
      {"cd a b", "FS0:\\t\\a\\b", "cd: Too many arguments.", "0x2"},
  };
  for (const Case &Row : Cases) {
    ShellRunResult Run = RunInTree(Folder, {"cd a\\b", Row.Command, "echo LE=%lasterror%", "echo CWD", "cd"});
    SCOPED_TRACE(std::string(Row.Command) + "\n" + Run.Out);
    if (*Row.Message != '\0') {
      EXPECT_TRUE(Has(Run, Row.Message));
    }
    EXPECT_EQ(LastErrors(Run), std::vector<std::string>{Row.LastError});
    std::string Out = Lower(Run.Out);
    size_t Mark = Out.find("cwd");
    ASSERT_NE(Mark, std::string::npos);
    EXPECT_EQ(Out.substr(Mark), "cwd\r\n" + Lower(Row.Cwd) + "\r\n");
  }
  // "cd -x" also prints the current directory, as "cd" alone does.
  ShellRunResult Run = RunInTree(Folder, {"cd a\\b", "echo MARK", "cd -x"});
  EXPECT_TRUE(Has(Run, "FS0:\\t\\a\\b\r\n")) << Run.Out;
}

TEST(DirectoryImageTest, MkdirMakesMissingParents) {
  std::string Folder = NewFolder("mkdir");
  MakeTree(Folder, {{"t/", ""}});
  ShellRunResult Run = RunInTree(Folder, {"mkdir a\\b\\c", "echo LE=%lasterror%", "md fs0:\\t\\single",
                                          "echo LE=%lasterror%", "mkdir x x", "echo LE=%lasterror%", "mkdir",
                                          "echo LE=%lasterror%"});
  SCOPED_TRACE(Run.Out);
  namespace fs = std::filesystem;
  if (IsOlder()) {
    // The older release creates only the named directory, whose parent must exist.
    EXPECT_TRUE(Has(Run, "Directory 'a\\b\\c' unable to create."));
    EXPECT_FALSE(fs::exists(Folder + "/t/a"));
    EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0xf", "0x0", "0x2", "0x2"}));
  } else {
    EXPECT_TRUE(fs::is_directory(Folder + "/t/a/b/c"));
    EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0x0", "0x0", "0x2", "0x2"}));
  }
  EXPECT_TRUE(fs::is_directory(Folder + "/t/single"));
  EXPECT_TRUE(fs::is_directory(Folder + "/t/x"));
  EXPECT_EQ(CountOf(Run.Out, "Directory 'x' already exists."), 1u);
  EXPECT_TRUE(Has(Run, "mkdir: Too few arguments."));
}

TEST(DirectoryImageTest, VolShowsSetsAndDeletesTheLabel) {
  std::string Folder = NewFolder("vol");
  MakeTree(Folder, {{"t/sub/", ""}});
  ShellRunResult Run = RunInTree(Folder, {"vol -n NEWLABEL", "echo LE=%lasterror%", "vol fs0:\\t\\sub", "vol -d",
                                          "echo LE=%lasterror%", "echo AFTER", "vol"});
  SCOPED_TRACE(Run.Out);
  EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0x0", "0x0"}));
  EXPECT_GE(CountOf(Run.Out, "Volume NEWLABEL (rw)"), 2u);
  size_t After = Run.Out.find("AFTER");
  ASSERT_NE(After, std::string::npos);
  EXPECT_NE(Run.Out.find("Volume  (rw)", After), std::string::npos);
  // The total is the host file system's: blocks times block size.
  std::string Blocks = HostLine("stat -f -c '%b %S' " + ShellQuoteForSh(Folder));
  uint64_t Count = std::stoull(Blocks.substr(0, Blocks.find(' ')));
  uint64_t Size = std::stoull(Blocks.substr(Blocks.find(' ') + 1));
  EXPECT_TRUE(Has(Run, std::to_string(Count * Size) + " bytes total disk space")) << Count * Size;
  EXPECT_TRUE(Has(Run, "bytes available on disk"));

  struct Case {
    const char *Command;
    const char *Message;
  };
  const Case Refused[] = {
      {"vol -n ABCDEFGHIJKL", "vol: Bad value - 'ABCDEFGHIJKL' for flag - '-n'"},
      {"vol -n a:b", "vol: Invalid argument - 'a:b'"},
      {"vol -n \"a b\"", "vol: Invalid argument - 'a b'"},
      {"vol -d -n x", "vol: Flags conflict with - '-d' and '-n'"},
      {"vol -n", "vol: Missing argument for flag - '-n'"},
      {"vol fs0: fs1:", "vol: Too many arguments."},
      {"vol -z", "vol: Unknown flag - '-z'"},
  };
  for (const Case &Row : Refused) {
    ShellRunResult Refusal = RunInTree(Folder, {Row.Command, "echo LE=%lasterror%"});
    EXPECT_TRUE(Has(Refusal, Row.Message)) << Row.Command << "\n" << Refusal.Out;
    EXPECT_EQ(LastErrors(Refusal), std::vector<std::string>{"0x2"}) << Row.Command;
    EXPECT_FALSE(Has(Refusal, "Volume ")) << Row.Command;
  }
}

TEST(DirectoryImageTest, HelpTextsOfTheCommands) {
  std::string Folder = NewFolder("help");
  MakeTree(Folder, {{"t/", ""}});
  struct Case {
    const char *Command;
    const char *Name;  // the NAME line of its help text
  };
  const Case Cases[] = {
      {"attrib", "Displays or changes the attributes of files or directories."},
      {"cd", "Displays or changes the current directory."},
      {"cp", "Copies one or more files or directories to another location."},
      {"mkdir", "Creates one or more directories."},
      {"mv", "Moves one or more files or directories, or renames one."},
      {"rm", "Deletes one or more files or directories."},
      {"ls", "Lists the contents of a directory or file information."},
      {"vol", "Displays or changes the label of a volume."},
  };
  std::vector<std::string> Lines;
  for (const Case &Row : Cases) {
    Lines.push_back(std::string("help ") + Row.Command);
  }
  ShellRunResult Run = RunInTree(Folder, Lines);
  for (const Case &Row : Cases) {
    EXPECT_TRUE(Has(Run, Row.Name)) << Row.Command << "\n" << Run.Out;
  }
}

}  // namespace
}  // namespace level2files::test
