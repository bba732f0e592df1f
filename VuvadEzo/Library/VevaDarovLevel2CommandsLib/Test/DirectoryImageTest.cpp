// cd, mkdir and vol in the real shell, the results read back from the host (the folder itself,
// stat -f for the volume's size).
#include "Level2FileImageSupport.h"

#include <regex>

namespace level2files::test {
namespace {

TEST(DirectoryImageTest, CdForms) {
  std::string Folder = NewFolder("cd");
  MakeTree(Folder, {{"t/a/b/", ""}, {"t/x/", ""}, {"t/file.txt", "f"}, {"x2/", ""}});
  struct Case {
    const char *Command;
    const char *Printed;  // what the command prints
    const char *LastError;
    const char *Cwd;      // what "cd" prints afterwards (a typed path keeps its case)
  };
  // Each case starts in FS0:\t\a\b. A refused flag also prints the current directory, as "cd"
  // alone does.
  const Case Cases[] = {
      {"cd", "FS0:\\t\\a\\b\n", "0x0", "FS0:\\t\\a\\b"},
      {"cd ..", "", "0x0", "FS0:\\t\\a"},
      {"cd..", "", "0x0", "FS0:\\t\\a"},
      {"cd ..\\..\\x", "", "0x0", "FS0:\\t\\x"},
      {"cd \\x2", "", "0x0", "FS0:\\x2"},
      {"cd\\", "", "0x0", "FS0:"},
      {"cd \\", "", "0x0", "FS0:"},
      // A word that starts with '/' is a flag to the parser.
      {"cd /x2", "cd: Unknown flag - '/x2'\nFS0:\\t\\a\\b\n", "0x2", "FS0:\\t\\a\\b"},
      {"cd ..\\..\\..\\..", "", "0x0", "FS0:"},
      {"cd .", "", "0x0", "FS0:\\t\\a\\b"},
      {"cd fs0:\\t\\x", "", "0x0", "FS0:\\t\\x"},
      {"cd FS0:\\T\\X", "", "0x0", "FS0:\\T\\X"},
      {"cd fs0:..", "", "0x0", "FS0:\\t\\a"},
      {"cd \"..\"", "", "0x0", "FS0:\\t\\a"},
      {"cd fs1:\\x", "cd: No mapping found.\n", "0xE", "FS0:\\t\\a\\b"},
      {"cd -x", "cd: Unknown flag - '-x'\nFS0:\\t\\a\\b\n", "0x2", "FS0:\\t\\a\\b"},
      {"cd ..\\..\\file.txt", "cd: 'FS0:\\t\\file.txt' is not a directory.\n", "0xE", "FS0:\\t\\a\\b"},
      {"cd nowhere", "cd: 'FS0:\\t\\a\\b\\nowhere' is not a directory.\n", "0xE", "FS0:\\t\\a\\b"},
      {"cd a b", "cd: Too many arguments.\n", "0x2", "FS0:\\t\\a\\b"},
  };
  for (const Case &Row : Cases) {
    ShellRunResult Run = RunInTree(Folder, {"cd a\\b", Row.Command, "echo LE=%lasterror%", "echo CWD", "cd"});
    EXPECT_TRANSCRIPT(kMap + Row.Printed + "LE=" + Row.LastError + "\nCWD\n" + Row.Cwd + "\n", Run.Out) << Row.Command;
  }
}

TEST(DirectoryImageTest, MkdirMakesMissingParents) {
  std::string Folder = NewFolder("mkdir");
  MakeTree(Folder, {{"t/", ""}});
  ShellRunResult Run = RunInTree(Folder, {"mkdir a\\b\\c", "echo LE=%lasterror%", "md fs0:\\t\\single",
                                          "echo LE=%lasterror%", "mkdir x x", "echo LE=%lasterror%", "mkdir",
                                          "echo LE=%lasterror%"});
  namespace fs = std::filesystem;
  // The older release creates only the named directory, whose parent must exist.
  std::string First = IsOlder() ? "Directory 'a\\b\\c' unable to create.\nLE=0xF\n" : "LE=0x0\n";
  EXPECT_TRANSCRIPT(kMap + First +
                        "LE=0x0\n"
                        "Directory 'x' already exists.\nLE=0x2\n"
                        "mkdir: Too few arguments.\nLE=0x2\n",
                    Run.Out);
  EXPECT_EQ(fs::is_directory(Folder + "/t/a/b/c"), !IsOlder());
  EXPECT_EQ(fs::exists(Folder + "/t/a"), !IsOlder());
  EXPECT_TRUE(fs::is_directory(Folder + "/t/single"));
  EXPECT_TRUE(fs::is_directory(Folder + "/t/x"));
}

TEST(DirectoryImageTest, VolShowsSetsAndDeletesTheLabel) {
  std::string Folder = NewFolder("vol");
  MakeTree(Folder, {{"t/sub/", ""}});
  ShellRunResult Run = RunInTree(Folder, {"vol -n NEWLABEL", "echo LE=%lasterror%", "vol fs0:\\t\\sub", "vol -d",
                                          "echo LE=%lasterror%", "echo AFTER", "vol"});
  // The total is the host file system's (blocks times block size), and so is the free space,
  // which other programs change as the test runs: it is left out of the comparison.
  std::string Blocks = HostLine("stat -f -c '%b %S' " + ShellQuoteForSh(Folder));
  uint64_t Count = std::stoull(Blocks.substr(0, Blocks.find(' ')));
  uint64_t Size = std::stoull(Blocks.substr(Blocks.find(' ') + 1));
  auto Volume = [&](const std::string &Label) {
    return "Volume " + Label + " (rw)\n" + std::to_string(Count * Size) +
           " bytes total disk space\n# bytes available on disk\n4096 bytes in each allocation unit\n";
  };
  std::string Shown = std::regex_replace(Run.Out, std::regex("[0-9]+ bytes available on disk"), "# bytes available on disk");
  EXPECT_TRANSCRIPT(kMap + Volume("NEWLABEL") + "LE=0x0\n" + Volume("NEWLABEL") + Volume("") + "LE=0x0\nAFTER\n" +
                        Volume(""),
                    Shown);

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
    EXPECT_TRANSCRIPT(kMap + Row.Message + "\nLE=0x2\n", Refusal.Out) << Row.Command;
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
