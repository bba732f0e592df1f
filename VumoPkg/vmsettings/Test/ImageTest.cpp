// vmsettings.efi of each release as a driver of the testbed program, drawn by formpainter under
// the testbed's form browser: the form with the stored preference unset and the graphics
// device's modes, a choice committed into the state file (read back with efivar), and a second
// run over that state file that starts in it and shows it. Each on a machine that connects its
// display controller early (the graphics output is there before vmsettings starts, and the
// entry's own signal of the notification takes it) and on one that connects it late, as a boot
// manager connects the consoles once the drivers have run (the notification takes the graphics
// output when it arrives).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <TestSupport/HostCapability.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace testbed::test;

const std::string kRelease = VMSETTINGS_RELEASE;

struct FormRun {
  int Status = -1;
  std::string Screen;
  std::string Log;
  std::string Err;
};

const char *const kConnects[] = {"early", "late"};

// The state file and efivarfs folder of Name on a machine connecting its display as Connect.
std::string StatePath(const std::string &Name, const std::string &Connect) {
  return testing::TempDir() + "vmsettings-" + kRelease + "-" + Connect + "-" + Name;
}

// The probe with knobvault, formpainter and vmsettings started before it, over the state file
// and efivarfs folder of Name, typing Keys on an 80x25 grid; the display, connected before the
// drivers or after them (Connect), offers three modes.
FormRun RunForm(const std::string &Name, const std::string &Connect, const std::string &Keys) {
  static int Count = 0;
  std::string Base = testing::TempDir() + "vmsettings-" + kRelease + "-" + std::to_string(Count++);
  std::string State = StatePath(Name, Connect);
  std::filesystem::create_directories(State + ".efivarfs");
  WriteTextFile(Base + ".keys", Keys);
  std::remove((Base + ".screen").c_str());
  std::string Options = "--driver knobvault --driver formpainter --driver vmsettings --virtual-clock --grid 80x25"
                        " --screen " + Base + ".screen --keys " + Base + ".keys --state " + State + ".state";
  std::string Machine = Base + ".machine";
  WriteTextFile(Machine, "efivarfs = " + State + ".efivarfs\ngraphics-modes = 640x480,800x600,1024x768\n"
                         "display-connect = " + Connect + "\n");
  Options += " --machine " + Machine;
  ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath(kRelease, "VmsettingsProbe.efi"), Options, Base);
  FormRun Result;
  Result.Status = WIFEXITED(Program.Status) ? WEXITSTATUS(Program.Status) : -1;
  Result.Screen = ScreenRows(ReadFile(Base + ".screen"));
  Result.Log = Program.Log;
  Result.Err = Program.Err;
  return Result;
}

std::string Efivar(const std::string &Folder, const std::string &Name) {
  std::string Command = "EFIVARFS_PATH=" + Folder + "/ efivar --print --name=" + Name + " 2>&1";
  std::string Out;
  if (FILE *Pipe = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Out.append(Buffer, Got);
    pclose(Pipe);
  }
  return Out;
}

TEST(VmsettingsImage, TheFormShowsTheStoredPreferenceAndTheDevicesModes) {
  for (const char *Connect : kConnects) {
    SCOPED_TRACE(Connect);
    std::filesystem::remove(StatePath("fresh", Connect) + ".state");
    FormRun R = RunForm("fresh", Connect, "");
    EXPECT_EQ(R.Status, 3) << R.Err << R.Log;  // waiting for a key when the script ran out
    EXPECT_TRUE(Has(R.Log, "VmsettingsProbe: video 0x0")) << R.Log;
    EXPECT_TRUE(Has(R.Log, "VmsettingsProbe: 1 graphics outputs")) << R.Log;
    EXPECT_TRANSCRIPT(
        "┌──────────────────────────────────────────────────────────────────────────────┐\n"
        "│                                VUMO Settings                                 │\n"
        "└──────────────────────────────────────────────────────────────────────────────┘\n"
        "\n"
        "   Preferred Resolution at    Unset                      You can specify a new\n"
        "   Next Boot                                             preference for the\n"
        "   Change Preferred           <640x480>                  Graphics Console\n"
        "   Resolution for Next Boot                              here. The list is\n"
        "   Commit Changes and Exit                               filtered against the\n"
        "   Discard Changes and Exit                              video RAM size.\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "┌──────────────────────────────────────────────────────────────────────────────┐\n"
        "│                         F9=Reset to Defaults      F10=Save                   │\n"
        "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
        "└──────────────────────────────────────────────────────────────────────────────┘\n"
        "\n",
        R.Screen);
  }
}

TEST(VmsettingsImage, ACommittedChoiceIsStartedInAtTheNextRun) {
  for (const char *Connect : kConnects) {
    SCOPED_TRACE(Connect);
    std::filesystem::remove(StatePath("committed", Connect) + ".state");
    std::filesystem::remove_all(StatePath("committed", Connect) + ".efivarfs");
    // The mode list is highlighted first: 800x600 from its pop-up, then down to the commit action.
    FormRun First = RunForm("committed", Connect, "{ENTER}{DOWN}{ENTER}{DOWN}{ENTER}");
    EXPECT_EQ(First.Status, 0) << First.Err << First.Screen;
    EXPECT_TRUE(Has(First.Log, "VmsettingsProbe: SendForm Success")) << First.Log;
    std::string Stored = Efivar(StatePath("committed", Connect) + ".efivarfs",
                                "7235c51c-0c80-4cab-87ac-3b084a6304b1-PlatformConfig");
    EXPECT_TRUE(Has(Stored, "Non-Volatile")) << Stored;
    EXPECT_TRUE(Has(Stored, "Boot Service Access")) << Stored;
    EXPECT_TRUE(Has(Stored, "Runtime Service Access")) << Stored;
    EXPECT_TRUE(Has(Stored, "20 03 00 00 58 02 00 00")) << Stored;  // 800, 600: 8 bytes
    FormRun Second = RunForm("committed", Connect, "");
    EXPECT_TRUE(Has(Second.Log, "VmsettingsProbe: video 800x600")) << Second.Log;
    EXPECT_TRUE(Has(Second.Screen, "800x600                    You can")) << Second.Screen;
    EXPECT_TRUE(Has(Second.Screen, "<800x600>")) << Second.Screen;
    EXPECT_FALSE(Has(Second.Screen, "Unset")) << Second.Screen;
    // The older release prints no debug line of its own.
    if (kRelease == "older") {
      EXPECT_FALSE(Has(Second.Log, "ExecutePlatformConfig")) << Second.Log;
    }
  }
}

}  // namespace
