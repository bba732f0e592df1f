// Ctrl-C typed while ls -r or cp -r works through a tree of 400 files, in the real shell at its
// prompt: the command stops with SHELL_ABORTED ("lasterror" 0x15) before it is through, the next
// prompt clears the break and the same command then runs to its end. The key script's {POLLS n}
// lands the key in the middle of the work (the commands move no machine clock).
#include "Level2FileImageSupport.h"

namespace level2files::test {
namespace {

namespace fs = std::filesystem;

// t\d00 ... t\d19, each with f00.txt ... f19.txt.
void MakeWideTree(const std::string &Folder) {
  std::vector<std::pair<std::string, std::string>> Entries;
  for (int Dir = 0; Dir < 20; Dir++) {
    for (int File = 0; File < 20; File++) {
      char Name[32];
      std::snprintf(Name, sizeof(Name), "t/d%02d/f%02d.txt", Dir, File);
      Entries.push_back({Name, std::string(100, 'x')});
    }
  }
  MakeTree(Folder, Entries);
}

size_t FilesUnder(const std::string &Path) {
  size_t Count = 0;
  if (!fs::exists(Path)) return 0;
  for (const auto &Entry : fs::recursive_directory_iterator(Path)) Count += Entry.is_regular_file() ? 1 : 0;
  return Count;
}

struct BreakCase {
  const char *Command;      // run at FS0:\ with Ctrl-C typed Pause after its Enter
  const char *Again;        // the same work at the next prompt (cp without questions)
  const char *Destination;  // the existing folder cp writes into ("" for ls)
  const char *Pause;        // key-script steps before the Ctrl-C
  bool Partly;              // some of the work is done before the break
};

// The lines of the listing, or the files the copy wrote.
size_t Done(const BreakCase &Case, const std::string &Folder, const ShellRunResult &Run) {
  return *Case.Destination != 0 ? FilesUnder(Folder + "/" + Case.Destination) : CountOf(Run.Out, ".txt\r\n");
}

TEST(BreakImageTest, CtrlCStopsALongCommandAndTheNextPromptClearsIt) {
  // Ctrl-C at the command's first poll (while cp still gathers its sources) and after 100 polls
  // (the command checks its break event between files: the key lands in the middle of the tree).
  const BreakCase Cases[] = {
      {"ls -r t", "ls -r t", "", "", false},
      {"cp -r t u", "cp -r -q t u", "u", "", false},
      {"ls -r t", "ls -r t", "", "{POLLS 100}", true},
      {"cp -r t u", "cp -r -q t u", "u", "{POLLS 100}", true},
  };
  for (const BreakCase &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Command) + " " + Case.Pause);
    std::string Folder = NewFolder("break");
    MakeWideTree(Folder);
    MakeTree(Folder, {{"u/", ""}});
    std::string Broken = std::string("fs0:{ENTER}") + Case.Command + "{ENTER}" + Case.Pause + "{CTRL-C}echo LE=%lasterror%{ENTER}";
    ShellRunRequest Request;
    Request.Release = LEVEL_TEST_RELEASE;
    Request.Folder = Folder;
    Request.Keys = Broken;
    ShellRunResult Run = RunShell(Request);
    ASSERT_EQ(LastErrors(Run), std::vector<std::string>{"0x15"}) << Run.Out;
    size_t Count = Done(Case, Folder, Run);
    EXPECT_LT(Count, 400u) << "the command ran to its end\n" << Run.Out;
    EXPECT_EQ(Count > 0, Case.Partly) << Count << "\n" << Run.Out;
    // The break belongs to the line it was typed for: the same work at the next prompt runs to
    // its end.
    fs::remove_all(Folder + "/u");
    MakeTree(Folder, {{"u/", ""}});
    Request.Keys = Broken + Case.Again + "{ENTER}echo LE=%lasterror%{ENTER}";
    Run = RunShell(Request);
    EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0x15", "0x0"})) << Run.Out;
    EXPECT_GE(Done(Case, Folder, Run), 400u) << Run.Out;
  }
}

}  // namespace
}  // namespace level2files::test
