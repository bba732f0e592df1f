// edit on real terminals: a session of `./fw run` in a tmux pane, typed as a person would (the
// file saved and the shell's prompt back), and the testbed's terminal output of an edit run on a
// pseudo-terminal rendered by python3-pyte, which must equal the grid of the same keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <TestSupport/HostCapability.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/ScratchFiles.h>
#include <TestSupport/ShellRun.h>

namespace {

using namespace testbed::test;

std::string Output(const std::string &Command) {
  std::string Text;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Text;
  char Buffer[4096];
  for (size_t Got; (Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Text.append(Buffer, Got);
  pclose(Pipe);
  return Text;
}

std::string Bytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Rows without trailing blanks, the empty rows at the bottom cut.
std::string Trimmed(const std::string &Text) {
  std::stringstream In(Text);
  std::string Row;
  std::string Out;
  std::string Blank;
  while (std::getline(In, Row)) {
    while (!Row.empty() && Row.back() == ' ') Row.pop_back();
    if (Row.empty()) {
      Blank += "\n";
      continue;
    }
    Out += Blank + Row + "\n";
    Blank.clear();
  }
  return Out;
}

// The build's root (the folder holding host/, current/ and older/).
std::string BuildRoot() {
  std::string Images = QOR_IMAGES_CURRENT_DIR;
  return Images.substr(0, Images.rfind("/current/images"));
}

class TmuxPane {
 public:
  explicit TmuxPane(std::string Name) : Name_(std::move(Name)) {}
  ~TmuxPane() { std::system(("tmux kill-session -t " + Name_ + " 2>/dev/null").c_str()); }
  bool Start(const std::string &Command) {
    return std::system(("tmux new-session -d -x 80 -y 25 -s " + Name_ + " '" + Command + "'").c_str()) == 0;
  }
  void Keys(const std::string &Names) { std::system(("tmux send-keys -t " + Name_ + " " + Names).c_str()); }
  void Text(const std::string &Text) { std::system(("tmux send-keys -t " + Name_ + " -l '" + Text + "'").c_str()); }
  std::string Screen() { return Output("tmux capture-pane -p -t " + Name_ + " 2>/dev/null"); }
  // Waits (up to a minute of real time) until the pane shows Text.
  bool WaitFor(const std::string &Text, std::string *Seen) {
    for (int Try = 0; Try < 600; Try++) {
      *Seen = Screen();
      if (Seen->find(Text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string Name_;
};

TEST(EditTerminal, FwRunSessionInTmux) {
  ASSERT_TRUE(ToolsInstalled({"tmux"}));
  testbed::test::UseOwnTmuxFolder();
  std::string Folder = testing::TempDir() + "edit-tmux-" + std::to_string(getpid());
  std::system(("rm -rf " + Folder + " && mkdir -p " + Folder).c_str());
  TmuxPane Pane("qor-edit-" + std::to_string(getpid()));
  ASSERT_TRUE(Pane.Start("cd " + Folder + " && QOR_BUILD_DIR=" + BuildRoot() + " QOR_FW_NO_BUILD=1 " + FW_SCRIPT +
                         " run . -nostartup; echo FW-RUN-ENDED; sleep 60"));
  std::string Screen;
  ASSERT_TRUE(Pane.WaitFor("Shell>", &Screen)) << Screen;
  Pane.Text("fs0:");
  Pane.Keys("Enter");
  ASSERT_TRUE(Pane.WaitFor("FS0:\\>", &Screen)) << Screen;
  Pane.Text("edit notes.txt");
  Pane.Keys("Enter");
  ASSERT_TRUE(Pane.WaitFor("UEFI EDIT notes.txt", &Screen)) << Screen;
  EXPECT_NE(Screen.find("UNICODE"), std::string::npos) << Screen;
  Pane.Text("first line");
  Pane.Keys("Enter");
  Pane.Text("100% second");
  Pane.Keys("Home Right Right Right BSpace");
  // The pane catches up key by key: wait for the text after the last key, then for its position
  // (the cursor passes 2,3 on its way right too).
  ASSERT_TRUE(Pane.WaitFor("\n10% second", &Screen)) << Screen;
  ASSERT_TRUE(Pane.WaitFor(" 2,3 ", &Screen)) << Screen;
  Pane.Keys("F2");
  ASSERT_TRUE(Pane.WaitFor("File to Save: [notes.txt]", &Screen)) << Screen;
  Pane.Keys("Enter");
  ASSERT_TRUE(Pane.WaitFor("2 Lines Wrote", &Screen)) << Screen;
  Pane.Keys("C-q");
  ASSERT_TRUE(Pane.WaitFor("FS0:\\>", &Screen)) << Screen;
  EXPECT_EQ(Screen.find("UEFI EDIT"), std::string::npos) << Screen;
  Pane.Text("exit");
  Pane.Keys("Enter");
  ASSERT_TRUE(Pane.WaitFor("FW-RUN-ENDED", &Screen)) << Screen;
  EXPECT_EQ(Output("iconv -f UTF-16LE -t UTF-8 " + Folder + "/notes.txt"), "\xEF\xBB\xBF" "first line\r\n10% second");
}

TEST(EditTerminal, PyteRendersTheGridsScreen) {
  std::string Base = testing::TempDir() + "edit-pyte-" + std::to_string(getpid());
  std::system(("rm -rf " + Base + ".fs && mkdir -p " + Base + ".fs").c_str());
  WriteTextFile(Base + ".fs/p.txt", "plain line\r\n100% sure\r\nlast line, longer than the others\r\n");
  WriteTextFile(Base + ".nsh", "@echo -off\r\nfs0:\r\nedit p.txt\r\n");
  std::system(("cp " + Base + ".nsh " + Base + ".fs/run.nsh").c_str());
  WriteTextFile(Base + ".keys", "{DOWN}{END} 50%{INS}{HOME}X{CTRL-F}line{ENTER}");
  std::string Testbed = std::string(TESTBED_PROGRAM) + " --fs " + Base + ".fs --state " + Base + ".state" +
                        " --virtual-clock --keys " + Base + ".keys";
  std::string Shell = ImagePath("current", "Shell.efi") + " -nostartup -noversion -exit fs0:\\\\run.nsh";
  std::system((Testbed + " --grid 80x25 --screen " + Base + ".screen " + Shell + " >/dev/null 2>&1").c_str());
  std::string Grid = Trimmed(ScreenRows(Bytes(Base + ".screen")));
  ASSERT_NE(Grid.find("Find Next (Yes/No) ?"), std::string::npos) << Grid;
  ASSERT_NE(Grid.find("\nX00% sure 50%\n"), std::string::npos) << Grid;
  std::string Rendered = Output("/usr/bin/python3 " + std::string(EDIT_TEST_DIR) + "/PyteScreen.py 80 25 " + Testbed +
                                " " + Shell);
  EXPECT_EQ(Trimmed(Rendered), Grid);
}

}  // namespace
