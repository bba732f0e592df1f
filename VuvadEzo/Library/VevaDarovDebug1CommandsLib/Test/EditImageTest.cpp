// edit in the real shell image on the testbed, in the release the test is built for: grid
// consoles driven by key scripts, whole screens where the keys run out, the files compared
// afterwards (cmp, dos2unix, iconv).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

struct EditRun {
  ShellRunResult Run;
  std::string Folder;
};

// Runs "edit Arguments" in FS0: holding Files (a name ending in '/' is a directory), with Keys typed into it; "[%lasterror%]" follows
// on the screen once the editor has ended.
EditRun RunEdit(const std::string &Name, const std::string &Arguments, const std::string &Keys,
                const std::map<std::string, std::string> &Files = {}, const std::string &Grid = "80x25",
                const std::string &Options = "") {
  EditRun Result;
  Result.Folder = testing::TempDir() + "edit-" + EDIT_TEST_RELEASE + "-" + Name;
  std::system(("rm -rf '" + Result.Folder + "'").c_str());
  mkdir(Result.Folder.c_str(), 0755);
  for (const auto &[File, Bytes] : Files) {
    if (File.back() == '/') {
      mkdir((Result.Folder + "/" + File).c_str(), 0755);  // a directory
    } else {
      testbed::test::WriteTextFile(Result.Folder + "/" + File, Bytes);
    }
  }
  ShellRunRequest Request;
  Request.Release = EDIT_TEST_RELEASE;
  Request.Folder = Result.Folder;
  Request.Grid = Grid;
  Request.Keys = Keys;
  Request.TestbedOptions = Options;
  Request.Script = "@echo -off\r\nfs0:\r\nedit " + Arguments + "\r\necho [%lasterror%]\r\n";
  Result.Run = RunShell(Request);
  return Result;
}

std::string ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Bytes;
  Bytes << In.rdbuf();
  return Bytes.str();
}

std::string Output(const std::string &Command) {
  std::string Text;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Text;
  char Chunk[512];
  for (size_t Got; (Got = fread(Chunk, 1, sizeof(Chunk), Pipe)) > 0;) Text.append(Chunk, Got);
  pclose(Pipe);
  return Text;
}

// Row Index (0 = the title bar) of the screen's text.
std::string Row(const ShellRunResult &Run, size_t Index) {
  std::stringstream Rows(Run.Screen);
  std::string Line;
  for (size_t At = 0; std::getline(Rows, Line); At++) {
    if (At == Index) return Line;
  }
  return "";
}

std::string Screen(const std::vector<std::string> &Rows) {
  std::string Text;
  for (const std::string &Line : Rows) Text += Line + "\n";
  return Text;
}

// The editor's status row on an 80-column screen: position, message, insert mode.
std::string StatusRow(const std::string &Position, const std::string &Message, const char *Mode = "INS") {
  std::string Left = " " + Position + "       " + Message;
  Left.resize(59, ' ');
  return Left + "|" + Mode + "|   Help: Ctrl-E";
}

std::string TitleRow(const std::string &Name, const char *Type, bool ReadOnly = false, bool Modified = false) {
  std::string Text = "UEFI EDIT " + Name;
  Text.resize(10 + 23, ' ');
  Text += Type;
  Text += ReadOnly ? "ReadOnly   " : "           ";
  if (Modified) Text += "Modified";
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

constexpr char kAscii[] = "     ASCII     ";
constexpr char kUnicode[] = "     UNICODE   ";

// The screen with the title, the text rows and the status row of a 25-row console.
std::string EditorScreen(const std::string &Title, const std::vector<std::string> &Text, const std::string &Status) {
  std::vector<std::string> Rows = {Title};
  Rows.insert(Rows.end(), Text.begin(), Text.end());
  Rows.resize(24);
  Rows.push_back(Status);
  return Screen(Rows);
}

// ---- screens ----

TEST(EditImageTest, NewFileIsAnEmptyUcs2Buffer) {
  EditRun Edit = RunEdit("new", "", "");
  EXPECT_EQ(Edit.Run.Status, 3) << Edit.Run.Err;
  EXPECT_EQ(testbed::test::ScreenText(Edit.Run),
            EditorScreen(TitleRow("NewFile0.txt", kUnicode), {}, StatusRow("1,1", "0 Lines Read")));
  // The next free name is NewFile1.txt; it is saved as UCS-2.
  Edit = RunEdit("new-save", "", "ab{F2}{ENTER}{CTRL-Q}", {{"NewFile0.txt", "x"}});
  EXPECT_EQ(ReadBytes(Edit.Folder + "/NewFile1.txt"), std::string("\xFF\xFE" "a\0b\0", 6));
  EXPECT_EQ(ReadBytes(Edit.Folder + "/NewFile0.txt"), "x");
  EXPECT_EQ(Row(Edit.Run, 0), "[0x0]");
}

TEST(EditImageTest, ShowsTheTextWithPercentSignsAndKeys) {
  EditRun Edit = RunEdit("show", "a.txt", "{DOWN}{END}XY{F11}", {{"a.txt", "Hello world\nsecond line 100%\r\nthird"}});
  EXPECT_EQ(testbed::test::ScreenText(Edit.Run),
            EditorScreen(TitleRow("a.txt", kAscii, false, true), {"Hello world", "second line 100%XY", "third"},
                         StatusRow("2,19", "Unknown Command")));
}

TEST(EditImageTest, HelpScreenUntilCtrlW) {
  std::map<std::string, std::string> Files = {{"a.txt", "text\n"}};
  EditRun Edit = RunEdit("help", "a.txt", "{CTRL-E}", Files);
  std::vector<std::string> Help = {
      " Help",
      "",
      " Control Key   Function Key   Command",
      " -----------   ------------   -----------------",
      " Ctrl-G        F1             Go To Line",
      " Ctrl-S        F2             Save File",
      " Ctrl-Q        F3             Exit",
      " Ctrl-F        F4             Search",
      " Ctrl-R        F5             Search/Replace",
      " Ctrl-K        F6             Cut Line",
      " Ctrl-U        F7             Paste Line",
      " Ctrl-O        F8             Open File",
      " Ctrl-T        F9             File Type",
      "",
      " Use Ctrl-W to exit this help",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      " -----------   ------------   -----------------",
  };
  EXPECT_EQ(testbed::test::ScreenText(Edit.Run), EditorScreen(TitleRow("a.txt", kAscii), Help, StatusRow("1,1", "2 Lines Read")));
  // Other keys leave the help; Ctrl-W redraws the editor.
  Edit = RunEdit("help-back", "a.txt", "{CTRL-E}x{ESC}{CTRL-W}", Files);
  EXPECT_EQ(testbed::test::ScreenText(Edit.Run),
            EditorScreen(TitleRow("a.txt", kAscii), {"text"}, StatusRow("1,1", "")));
}

TEST(EditImageTest, FunctionKeysAndTheFileTypeSwitch) {
  std::map<std::string, std::string> Files = {{"a.txt", "ab\r\n"}};
  // F10 switches like F9; F12 is no command.
  EditRun Edit = RunEdit("f10", "a.txt", "{F10}{F12}", Files);
  EXPECT_EQ(Row(Edit.Run, 0), TitleRow("a.txt", kUnicode, false, true));
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("1,1", "Unknown Command"));
  // The other encoding is what the next save writes.
  Edit = RunEdit("type-save", "a.txt", "{F9}{F2}{ENTER}{CTRL-Q}", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/a.txt"), std::string("\xFF\xFE" "a\0b\0\r\0\n\0", 10));
  EXPECT_EQ(Output("dos2unix -i '" + Edit.Folder + "/a.txt'"), "       1       0       0  UTF-16LE  text    " + Edit.Folder + "/a.txt\n");
  EXPECT_EQ(Output("iconv -f UTF-16LE -t UTF-8 '" + Edit.Folder + "/a.txt'"), "\xEF\xBB\xBF" "ab\r\n");
  EXPECT_EQ(Row(Edit.Run, 0), "[0x0]");
}

TEST(EditImageTest, WideAndNarrowConsoles) {
  std::map<std::string, std::string> Files = {{"a.txt", std::string(250, 'w') + "\n%"}};
  EditRun Edit = RunEdit("wide", "a.txt", "{END}", Files, "240x40");
  EXPECT_EQ(Row(Edit.Run, 1), std::string(239, 'w'));  // the window moved right to the cursor
  EXPECT_EQ(Row(Edit.Run, 2), "");
  std::string Status = Row(Edit.Run, 39);
  EXPECT_EQ(Status.substr(0, 12), " 1,251      ");
  EXPECT_EQ(Status.substr(219), "|INS|   Help: Ctrl-E");
  Edit = RunEdit("narrow", "a.txt", "{DOWN}", Files, "40x25");
  EXPECT_EQ(Row(Edit.Run, 0), "UEFI EDIT a.txt                       AS");
  EXPECT_EQ(Row(Edit.Run, 1), std::string(40, 'w'));
  EXPECT_EQ(Row(Edit.Run, 2), "%");
  EXPECT_EQ(Row(Edit.Run, 24), " 2,1               |INS|   Help: Ctrl-E");
}

// ---- files ----

TEST(EditImageTest, LineEndsAndEncodingsRoundTrip) {
  // Each line keeps its own end; an inserted line takes the last end above it.
  EditRun Edit = RunEdit("mixed", "m.txt", "{END}{ENTER}y{DOWN}{END}{ENTER}x{F2}{ENTER}{CTRL-Q}",
                         {{"m.txt", "one\ntwo\r\nthree"}});
  EXPECT_EQ(ReadBytes(Edit.Folder + "/m.txt"), "one\ny\ntwo\r\nx\r\nthree");
  EXPECT_EQ(Output("cd '" + Edit.Folder + "' && dos2unix -i m.txt"), "       2       2       0  no_bom    text    m.txt\n");
  EXPECT_EQ(Row(Edit.Run, 0), "[0x0]");
  // The 8-byte UCS-2 example, switched away and back (modified, same encoding), saves byte for byte.
  const std::string Ucs2("\xFF\xFE" "A\0\r\0\n\0", 8);
  Edit = RunEdit("ucs2", "u.txt", "{F9}{F9}{F2}{ENTER}{CTRL-Q}", {{"u.txt", Ucs2}});
  EXPECT_EQ(ReadBytes(Edit.Folder + "/u.txt"), Ucs2);
  EXPECT_EQ(Output("cd '" + Edit.Folder + "' && dos2unix -i u.txt"), "       1       0       0  UTF-16LE  text    u.txt\n");
  EXPECT_EQ(Output("iconv -f UTF-16LE -t UTF-8 '" + Edit.Folder + "/u.txt'"), "\xEF\xBB\xBF" "A\r\n");
  // FE FF is no mark: an ASCII file of two characters.
  Edit = RunEdit("fe-ff", "b.txt", "", {{"b.txt", "\xFE\xFF"}});
  EXPECT_EQ(Row(Edit.Run, 0), TitleRow("b.txt", kAscii));
  EXPECT_EQ(Row(Edit.Run, 1), "\xC3\xBE\xC3\xBF");
}

TEST(EditImageTest, FailuresBeforeTheKeyLoop) {
  struct Case {
    const char *Arguments;
    std::map<std::string, std::string> Files;
    const char *Expected;
  };
  const Case Cases[] = {
      {"a b", {}, "edit: Too many arguments.\n[0x2]\n"},
      {"-x", {}, "edit: Unknown flag - '-x'\n[0x2]\n"},
      {"odd.txt", {{"odd.txt", std::string("\xFF\xFE" "A", 3)}}, "edit: File Format Wrong\n[0x3]\n"},
      {"dir", {{"dir/", ""}}, "edit: Directory Can Not Be Edited\n[0x3]\n"},
      {"a?b", {}, "edit: Invalid File Name\n[0x3]\n"},
  };
  for (const Case &C : Cases) {
    EditRun Edit = RunEdit("fail", C.Arguments, "", C.Files);
    // The editor clears the screen when it ends; a refused command line leaves the shell's text.
    std::string Text = testbed::test::ScreenText(Edit.Run);
    std::string Expected = C.Expected;
    EXPECT_EQ(Text.substr(Text.size() > Expected.size() ? Text.size() - Expected.size() : 0), Expected) << C.Arguments;
  }
}

TEST(EditImageTest, WithoutACurrentDirectoryStartsInTheFirstOfPath) {
  // "path" from its fourth character, cut at the first ';' and after the first '\': fs0:\. A path
  // without those cut points changes nothing, and the file cannot be found.
  struct Case {
    const char *Path;
    const char *Expected;
  };
  const Case Cases[] = {
      {".\\;fs0:\\efi\\;fs0:\\", "FS0:\n[0x0]\n"},
      {".\\;", "edit: Invalid File Name or Current-working-directory\ncd: Current directory not specified.\n[0x3]\n"},
      {".\\;fs0:", "edit: Invalid File Name or Current-working-directory\ncd: Current directory not specified.\n[0x3]\n"},
  };
  for (const Case &C : Cases) {
    ShellRunRequest Request;
    Request.Release = EDIT_TEST_RELEASE;
    Request.Folder = testing::TempDir() + "edit-" + EDIT_TEST_RELEASE + "-path";
    mkdir(Request.Folder.c_str(), 0755);
    testbed::test::WriteTextFile(Request.Folder + "/a.txt", "a");
    Request.Grid = "80x25";
    Request.Keys = "{CTRL-Q}";
    Request.Script = std::string("@echo -off\r\nset path \"") + C.Path + "\"\r\nedit a.txt\r\nset r %lasterror%\r\ncd\r\necho [%r%]\r\n";
    ShellRunResult Run = RunShell(Request);
    std::string Text = testbed::test::ScreenText(Run);
    std::string Expected = C.Expected;
    EXPECT_EQ(Text.substr(Text.size() > Expected.size() ? Text.size() - Expected.size() : 0), Expected) << C.Path;
  }
}

// ---- commands ----

TEST(EditImageTest, SearchDoesNotWrap) {
  std::map<std::string, std::string> Files = {{"s.txt", "abc\nfoo abc\nabc"}};
  // From line 2: the match there, the next on line 3, then none (line 1 is never searched again).
  EditRun Edit = RunEdit("search", "s.txt", "{DOWN}{CTRL-F}abc{ENTER}y{F4}abc{ENTER}y", Files);
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("3,1", "Search String Not Found"));
  // Esc and No end the search where it is.
  Edit = RunEdit("search-no", "s.txt", "{CTRL-F}foo{ENTER}n{CTRL-F}{ESC}", Files);
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("2,1", ""));
  // The question itself, with the cursor on the match.
  Edit = RunEdit("search-ask", "s.txt", "{CTRL-F}abc{ENTER}y", Files);
  EXPECT_EQ(Row(Edit.Run, 24), "Find Next (Yes/No) ?");
}

TEST(EditImageTest, ReplaceAnswers) {
  std::map<std::string, std::string> Files = {{"r.txt", "aXa aXa\naXa aXa"}};
  // Yes with an empty replacement, Find Next, No (skipped), Find Next, then All for the rest.
  EditRun Edit = RunEdit("replace", "r.txt", "{CTRL-R}X{ENTER}{ENTER}yyNyA{F2}{ENTER}{CTRL-Q}", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/r.txt"), "aa aXa\naa aa");
  // Cancel, Esc at the replacement, and an answer that is no choice (asked again).
  Edit = RunEdit("replace-cancel", "r.txt", "{CTRL-R}X{ENTER}Z{ENTER}qc{F5}X{ENTER}{ESC}{CTRL-Q}", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/r.txt"), "aXa aXa\naXa aXa");
  EXPECT_EQ(Row(Edit.Run, 0), "[0x0]");
  // A match that is not there.
  Edit = RunEdit("replace-none", "r.txt", "{F5}nothing{ENTER}Z{ENTER}", Files);
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("1,1", "Search String Not Found"));
}

TEST(EditImageTest, CutAndTwoPastes) {
  std::map<std::string, std::string> Files = {{"c.txt", "l1\nl2\nl3"}};
  EditRun Edit = RunEdit("paste", "c.txt", "{CTRL-U}", Files);
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("1,1", "No Line to Paste"));
  Edit = RunEdit("cut", "c.txt", "{CTRL-K}{F7}{CTRL-U}", Files);
  EXPECT_EQ(testbed::test::ScreenText(Edit.Run),
            EditorScreen(TitleRow("c.txt", kAscii, false, true), {"l1", "l1", "l2", "l3"}, StatusRow("1,1", "")));
  Edit = RunEdit("cut-save", "c.txt", "{DOWN}{DOWN}{F6}{UP}{F7}{F2}{ENTER}{CTRL-Q}", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/c.txt"), "l1\nl3\nl2\n");
}

TEST(EditImageTest, GoToLine) {
  std::map<std::string, std::string> Files = {{"g.txt", "1\n2\n3"}};
  struct Case {
    const char *Keys;
    std::string Status;
  };
  const Case Cases[] = {
      {"{CTRL-G}0{ENTER}", StatusRow("1,1", "No Such Line")},
      {"{CTRL-G}4{ENTER}", StatusRow("1,1", "No Such Line")},
      {"{F1}x{ENTER}", StatusRow("1,1", "No Such Line")},
      {"{END}{CTRL-G}3{ENTER}", StatusRow("3,1", "")},
      {"{DOWN}{F1}{ENTER}", StatusRow("2,1", "")},
  };
  for (const Case &C : Cases) {
    EditRun Edit = RunEdit("goto", "g.txt", C.Keys, Files);
    EXPECT_EQ(Row(Edit.Run, 24), C.Status) << C.Keys;
  }
}

TEST(EditImageTest, OpenAndExitAskAboutChanges) {
  std::map<std::string, std::string> Files = {{"a.txt", "a"}, {"b.txt", "b"}};
  // Open after a change: No discards it, the other file is shown.
  EditRun Edit = RunEdit("open-no", "a.txt", "Z{CTRL-O}n{ENTER}b.txt{ENTER}", Files);
  EXPECT_EQ(Row(Edit.Run, 0), TitleRow("b.txt", kAscii));
  EXPECT_EQ(Row(Edit.Run, 1), "b");
  EXPECT_EQ(ReadBytes(Edit.Folder + "/a.txt"), "a");
  // Yes saves it first; Cancel stays; an invalid name keeps the file.
  Edit = RunEdit("open-yes", "a.txt", "Z{F8}y{ENTER}b.txt{ENTER}{CTRL-Q}", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/a.txt"), "Za");
  Edit = RunEdit("open-cancel", "a.txt", "Z{F8}c", Files);
  EXPECT_EQ(Row(Edit.Run, 0), TitleRow("a.txt", kAscii, false, true));
  Edit = RunEdit("open-invalid", "a.txt", "{F8}a|b{ENTER}", Files);
  EXPECT_EQ(Row(Edit.Run, 1), "a");
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("1,1", "Invalid File Name"));
  // Exit after a change: Cancel stays, No leaves without saving, Yes saves.
  Edit = RunEdit("exit-cancel", "a.txt", "Z{CTRL-Q}{ESC}", Files);
  EXPECT_EQ(Row(Edit.Run, 0), TitleRow("a.txt", kAscii, false, true));
  Edit = RunEdit("exit-no", "a.txt", "Z{CTRL-Q}N", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/a.txt"), "a");
  EXPECT_EQ(Row(Edit.Run, 0), "[0x0]");
  Edit = RunEdit("exit-yes", "a.txt", "Z{F3}Y", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/a.txt"), "Za");
  EXPECT_EQ(Row(Edit.Run, 0), "[0x0]");
}

TEST(EditImageTest, SaveToAnotherName) {
  std::map<std::string, std::string> Files = {{"a.txt", "a"}, {"b.txt", "b"}};
  // A new name is saved to; an existing one after the overwrite question.
  EditRun Edit = RunEdit("save-new", "a.txt", "Z{F2}{BS}{BS}{BS}{BS}{BS}c.txt{ENTER}{CTRL-Q}", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/c.txt"), "Za");
  EXPECT_EQ(ReadBytes(Edit.Folder + "/a.txt"), "a");
  Edit = RunEdit("save-yes", "a.txt", "Z{F2}b.txt{ENTER}y{CTRL-Q}", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/b.txt"), "Za");
  EXPECT_EQ(Row(Edit.Run, 0), "[0x0]");
  Edit = RunEdit("save-no", "a.txt", "Z{F2}B.TXT{ENTER}n", Files);
  EXPECT_EQ(ReadBytes(Edit.Folder + "/b.txt"), "b");
  EXPECT_EQ(Row(Edit.Run, 0), TitleRow("a.txt", kAscii, false, true));
  // The prompt of a long name is cut to 50 characters.
  std::string Long = std::string(60, 'n') + ".txt";
  Edit = RunEdit("save-prompt", Long, "{F2}", {{Long, "x"}});
  EXPECT_EQ(Row(Edit.Run, 24), "File to Save: [" + std::string(31, 'n') + "...]");
  Edit = RunEdit("save-invalid", "a.txt", "Z{F2}*{ENTER}", Files);
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("1,2", "Invalid File Name"));
}

TEST(EditImageTest, ReadOnlyFilesAreNotChanged) {
  EditRun Edit = RunEdit("ro", "r.txt", "", {{"r.txt", "ro\n"}});
  chmod((Edit.Folder + "/r.txt").c_str(), 0444);
  struct Case {
    const char *Keys;
    const char *Status;
  };
  const Case Cases[] = {
      {"x", "Read Only File Can Not Be Modified"},
      {"{F9}", "Read Only File Can Not Be Modified"},
      {"{CTRL-K}", "Read Only File Can Not Be Modified"},
      {"{F2}{ENTER}", "Access Denied"},
  };
  for (const Case &C : Cases) {
    ShellRunRequest Request;
    Request.Release = EDIT_TEST_RELEASE;
    Request.Folder = Edit.Folder;
    Request.Grid = "80x25";
    Request.Keys = C.Keys;
    Request.Script = "@echo -off\r\nfs0:\r\nedit r.txt\r\n";
    ShellRunResult Run = RunShell(Request);
    EXPECT_EQ(Row(Run, 0), TitleRow("r.txt", kAscii, true)) << C.Keys;
    EXPECT_EQ(Row(Run, 1), "ro") << C.Keys;
    EXPECT_EQ(Row(Run, 24).substr(0, 11 + strlen(C.Status)), std::string(" 1,1       ") + C.Status) << C.Keys;
  }
  EXPECT_EQ(ReadBytes(Edit.Folder + "/r.txt"), "ro\n");
}

TEST(EditImageTest, PointerMovesTheCellAndTheLeftButtonTheCursor) {
  std::map<std::string, std::string> Files = {{"p.txt", "one\ntwo\nthree\nfour"}};
  // 8 counts a millimetre: 100 counts are 100 x 80 / 400 = 20 columns, 40 counts 40 x 25 / 400
  // = 2 rows (the rest carried). The button puts the cursor under the pointer: line 3, but at most
  // one past the line's end.
  EditRun Edit = RunEdit("pointer", "p.txt", "{POINTER 100 40}{POINTER 0 0 L}", Files, "80x25", "--pointer 8,8");
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("3,6", ""));
  Edit = RunEdit("pointer-click", "p.txt", "{POINTER 8 40 L}", Files, "80x25", "--pointer 8,8");
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("3,2", ""));
  // Movements too small for a cell add up.
  Edit = RunEdit("pointer-carry", "p.txt", "{POINTER 3 10}{POINTER 3 10}{POINTER 0 0 L}", Files, "80x25",
                 "--pointer 8,8");
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("2,2", ""));
  // An axis of resolution 0 is one the device lacks: it moves nothing.
  Edit = RunEdit("pointer-axis", "p.txt", "{POINTER 100 40 L}", Files, "80x25", "--pointer 8,0");
  EXPECT_EQ(Row(Edit.Run, 24), StatusRow("1,4", ""));
}

}  // namespace
