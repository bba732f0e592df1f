// `./fw run` as a person uses it: started in a terminal (a tmux pane), the shell prompts, a typed
// mapping change and command show their output and the next prompt, "exit" ends the shell and
// the terminal is back in cooked mode with echo afterwards.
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
#include <TestSupport/ScratchFiles.h>

namespace {

std::string Capture(const std::string &Command) {
  std::string Output;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Output;
  char Buffer[4096];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Output.append(Buffer, Got);
  pclose(Pipe);
  return Output;
}

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The build's root (the folder holding host/, current/ and older/).
std::string BuildRoot() {
  std::string Images = QOR_IMAGES_CURRENT_DIR;
  return Images.substr(0, Images.rfind("/current/images"));
}

class TmuxSession {
 public:
  explicit TmuxSession(std::string Name) : Name_(std::move(Name)) {}
  ~TmuxSession() { std::system(("tmux kill-session -t " + Name_ + " 2>/dev/null").c_str()); }

  bool Start(const std::string &Command) {
    std::string Line = "tmux new-session -d -x 100 -y 30 -s " + Name_ + " '" + Command + "'";
    return std::system(Line.c_str()) == 0;
  }
  void Key(const std::string &Name) { std::system(("tmux send-keys -t " + Name_ + " " + Name).c_str()); }
  void Type(const std::string &Text) {
    std::system(("tmux send-keys -t " + Name_ + " -l '" + Text + "'").c_str());
    std::system(("tmux send-keys -t " + Name_ + " Enter").c_str());
  }
  std::string Screen() { return Capture("tmux capture-pane -p -t " + Name_ + " 2>/dev/null"); }
  // Waits (up to a minute of real time) until the pane shows Text; the pane's text either way.
  bool WaitFor(const std::string &Text, std::string *Seen = nullptr) {
    std::string Last;
    for (int Try = 0; Try < 600; Try++) {
      Last = Screen();
      if (Last.find(Text) != std::string::npos) {
        if (Seen != nullptr) *Seen = Last;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (Seen != nullptr) *Seen = Last;
    return false;
  }

 private:
  std::string Name_;
};

class FwRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed::test::ToolsInstalled({"tmux"}));
    testbed::test::UseOwnTmuxFolder();
    Folder = testing::TempDir() + "fwrun-" + std::to_string(getpid());
    std::system(("mkdir -p " + Folder).c_str());
    std::ofstream(Folder + "/hello.txt") << "hi\n";
  }

  // The shell in a pane through `./fw run FOLDER [OPTIONS]` started in Where; when it ends the pane
  // records the terminal's settings and stays open.
  std::string FwRunCommand(const std::string &Done, const std::string &Where, const std::string &Arguments) {
    return "cd " + Where + " && QOR_BUILD_DIR=" + BuildRoot() + " QOR_FW_NO_BUILD=1 " + FW_SCRIPT + " run " +
           Arguments + "; stty -a > " + Done + "; echo FW-RUN-ENDED; sleep 60";
  }

  std::string Folder;
};

TEST_F(FwRunTest, PromptsRunsTypedLinesAndRestoresTheTerminal) {
  std::string Done = Folder + "/stty.txt";
  TmuxSession Session("qor-fwrun-" + std::to_string(getpid()));
  ASSERT_TRUE(Session.Start(FwRunCommand(Done, Folder, ". -nostartup")));

  std::string Screen;
  ASSERT_TRUE(Session.WaitFor("Shell>", &Screen)) << Screen;

  Session.Type("fs0:");
  EXPECT_TRUE(Session.WaitFor("FS0:\\>", &Screen)) << Screen;

  Session.Type("echo hello-from-tmux");
  EXPECT_TRUE(Session.WaitFor("\nhello-from-tmux", &Screen)) << Screen;

  Session.Type("nosuchcommand");
  EXPECT_TRUE(Session.WaitFor("'nosuchcommand' is not recognized as an internal or external command", &Screen))
      << Screen;

  Session.Type("exit");
  ASSERT_TRUE(Session.WaitFor("FW-RUN-ENDED", &Screen)) << Screen;
  std::string Settings = ReadText(Done);
  EXPECT_NE(Settings.find(" icanon"), std::string::npos) << Settings;
  EXPECT_NE(Settings.find(" echo "), std::string::npos) << Settings;
  EXPECT_EQ(Settings.find("-icanon"), std::string::npos) << Settings;
}

// The folder given on the command line is FS0:, and its startup.nsh runs after the count-down
// (any key but ESC starts it at once).
TEST_F(FwRunTest, RunsTheFoldersStartupScript) {
  std::ofstream(Folder + "/startup.nsh") << "echo from-startup-nsh\r\n";
  std::string Done = Folder + "/stty2.txt";
  TmuxSession Session("qor-fwrun2-" + std::to_string(getpid()));
  ASSERT_TRUE(Session.Start(FwRunCommand(Done, "/", Folder)));

  std::string Screen;
  ASSERT_TRUE(Session.WaitFor("Press ESC", &Screen)) << Screen;
  Session.Key("Space");
  EXPECT_TRUE(Session.WaitFor("\nfrom-startup-nsh", &Screen)) << Screen;
  ASSERT_TRUE(Session.WaitFor("Shell>", &Screen)) << Screen;
  Session.Type("exit");
  ASSERT_TRUE(Session.WaitFor("FW-RUN-ENDED", &Screen)) << Screen;
  EXPECT_EQ(ReadText(Done).find("-icanon"), std::string::npos);
}

// hexedit as a person works it in the terminal: a file opened, two digits typed over its first
// byte, saved with F2 under its own name, the editor left with Ctrl-Q.
TEST_F(FwRunTest, HexeditEditsAndSavesAFile) {
  std::ofstream(Folder + "/t.bin", std::ios::binary) << std::string("\xab\xcd\x1f", 3);
  std::string Done = Folder + "/stty3.txt";
  TmuxSession Session("qor-fwrun3-" + std::to_string(getpid()));
  ASSERT_TRUE(Session.Start(FwRunCommand(Done, Folder, ". -nostartup")));
  std::string Screen;
  ASSERT_TRUE(Session.WaitFor("Shell>", &Screen)) << Screen;
  Session.Type("fs0:");
  ASSERT_TRUE(Session.WaitFor("FS0:\\>", &Screen)) << Screen;
  Session.Type("hexedit t.bin");
  ASSERT_TRUE(Session.WaitFor("UEFI HEXEDIT t.bin", &Screen)) << Screen;
  EXPECT_TRUE(Session.WaitFor("00000000 ab cd 1f", &Screen)) << Screen;
  Session.Key("4");
  Session.Key("1");
  EXPECT_TRUE(Session.WaitFor("00000000 41 cd 1f", &Screen)) << Screen;
  EXPECT_TRUE(Session.WaitFor("Modified", &Screen)) << Screen;
  Session.Key("F2");
  ASSERT_TRUE(Session.WaitFor("File to Save: [t.bin]", &Screen)) << Screen;
  Session.Key("Enter");
  EXPECT_TRUE(Session.WaitFor("1 Lines Wrote", &Screen)) << Screen;
  Session.Key("C-q");
  ASSERT_TRUE(Session.WaitFor("FS0:\\>", &Screen)) << Screen;
  Session.Type("exit");
  ASSERT_TRUE(Session.WaitFor("FW-RUN-ENDED", &Screen)) << Screen;
  EXPECT_EQ(ReadText(Folder + "/t.bin"), std::string("\x41\xcd\x1f", 3));
}

}  // namespace
