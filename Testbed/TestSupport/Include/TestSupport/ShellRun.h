// The shell runner: run the real shell image on the `testbed` program and collect what it left
// behind. Host test code (header only) for image tests (qor_image_test), which get
// TESTBED_PROGRAM, QOR_IMAGES_CURRENT_DIR and QOR_IMAGES_OLDER_DIR from the build. A missing
// Shell.efi fails the test.
//
//   testbed::test::ShellRunRequest Request;
//   Request.Folder = testing::TempDir() + "echo";
//   Request.Command = "echo hello";
//   testbed::test::ShellRunResult Run = testbed::test::RunShell(Request);
//   EXPECT_TRANSCRIPT("hello\n", Run.Out);
//
// The machine runs on the virtual clock unless TestbedOptions says "--no-virtual-clock" (the
// startup count-down and a shell that waits for keys then take no real time).
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

namespace testbed::test {

struct ShellRunRequest {
  std::string Release = "current";  // "current" or "older"
  std::string Folder;               // host folder served as FS0: (created when missing)
  std::string Command;              // startup command line; the shell ends after it (-exit;
                                    // "-_exit" in the older release)
  std::string Script;               // when set: written to Folder/test.nsh, Command defaults to
                                    // "fs0:\test.nsh"
  std::string Keys;                 // key-script text (Testbed/Console/README.md format)
  std::string Grid;                 // e.g. "80x25": grid console, Screen filled at exit
  std::string ShellOptions = "-nostartup -noversion";
  std::string TestbedOptions;       // more testbed options (--disk, --fs, --virtual-clock...)
  std::string State;                // variables state file ("" = a fresh one per run)
  std::string Image = "Shell.efi";  // the shell image of the release's image directory
};

struct ShellRunResult {
  int Status = -1;     // the testbed's exit code: 0 when the shell returned EFI_SUCCESS, 1 for
                       // another status, 2 usage error, 3 key script ran out, 124 timeout
  std::string Out;     // console transcript (UTF-8, no colour codes); empty with a grid
  std::string Screen;  // grid text rows (with Grid)
  std::string Log;     // debug port
  std::string Err;     // the testbed's own messages
};

// Quotes Word for /bin/sh.
inline std::string ShellQuoteForSh(const std::string &Word) {
  std::string Quoted = "'";
  for (char C : Word) {
    if (C == '\'') {
      Quoted += "'\\''";
    } else {
      Quoted += C;
    }
  }
  return Quoted + "'";
}

// Splits a shell command line into words at spaces outside double quotes. The shell puts double
// quotes back around an argument that holds a space when it joins the startup command again, so
// such a word loses its own quotes here; a word without a space keeps its text as typed (quotes,
// '^' and all), so that the line the shell runs is the line given.
inline std::vector<std::string> SplitShellWords(const std::string &Line) {
  std::vector<std::string> Words;
  std::string Raw;
  std::string Unquoted;
  bool InQuotes = false;
  bool HasSpace = false;
  auto Flush = [&] {
    if (!Raw.empty()) {
      Words.push_back(HasSpace ? Unquoted : Raw);
    }
    Raw.clear();
    Unquoted.clear();
    HasSpace = false;
  };
  for (char C : Line) {
    if (C == ' ' && !InQuotes) {
      Flush();
      continue;
    }
    Raw += C;
    if (C == '"') {
      InQuotes = !InQuotes;
    } else {
      Unquoted += C;
      HasSpace = HasSpace || C == ' ';
    }
  }
  Flush();
  return Words;
}

// The shell splits its own load options like any command line ('^' protects the next character,
// quotes are removed), so every '^' and '"' of a word is protected once more.
inline std::string ProtectForShellArgv(const std::string &Word) {
  std::string Protected;
  for (char C : Word) {
    if (C == '^' || C == '"') {
      Protected += '^';
    }
    Protected += C;
  }
  return Protected;
}

inline void WriteTextFile(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
}

// The text rows of a screen dump (the part before the attribute section).
inline std::string ScreenRows(const std::string &Dump) {
  size_t End = Dump.find("--- attributes ---");
  return End == std::string::npos ? Dump : Dump.substr(0, End);
}

// What RunShell starts for a request: the testbed's options and the image with its arguments,
// and the runner's own paths. Planning creates the folder and writes the script and key files.
struct ShellRunPlan {
  std::string Base;     // prefix of the runner's own files
  std::string Folder;   // the folder served as FS0:
  std::string State;    // the variables state file
  std::string Options;  // the testbed's options
  std::string Image;    // the shell image and its arguments
};

inline ShellRunPlan PlanShellRun(const ShellRunRequest &Request) {
  static int RunCount = 0;
  std::string Base = testing::TempDir() + "shellrun-" + std::to_string(getpid()) + "-" + std::to_string(RunCount++);
  std::string Folder = Request.Folder.empty() ? Base + ".fs" : Request.Folder;
  mkdir(Folder.c_str(), 0755);

  std::string Command = Request.Command;
  if (!Request.Script.empty()) {
    WriteTextFile(Folder + "/test.nsh", Request.Script);
    if (Command.empty()) {
      Command = "fs0:\\test.nsh";
    }
  }
  std::string State = Request.State;
  if (State.empty()) {
    State = Base + ".state";
    std::remove(State.c_str());
  }

  std::string Options = "--fs " + ShellQuoteForSh(Folder) + " --state " + ShellQuoteForSh(State);
  if (Request.TestbedOptions.find("--no-virtual-clock") == std::string::npos &&
      Request.TestbedOptions.find("--virtual-clock") == std::string::npos) {
    Options += " --virtual-clock";
  }
  if (!Request.Keys.empty()) {
    WriteTextFile(Base + ".keys", Request.Keys);
    Options += " --keys " + ShellQuoteForSh(Base + ".keys");
  }
  if (!Request.Grid.empty()) {
    Options += " --grid " + Request.Grid + " --screen " + ShellQuoteForSh(Base + ".screen");
    std::remove((Base + ".screen").c_str());
  }
  std::string Extra = Request.TestbedOptions;
  for (size_t At; (At = Extra.find("--no-virtual-clock")) != std::string::npos;) {
    Extra.erase(At, sizeof("--no-virtual-clock") - 1);
  }
  if (!Extra.empty()) {
    Options += " " + Extra;
  }

  std::string Arguments = Request.ShellOptions;
  if (!Command.empty()) {
    Arguments += Request.Release == "older" ? " -_exit" : " -exit";
    for (const std::string &Word : SplitShellWords(Command)) {
      Arguments += " " + ShellQuoteForSh(ProtectForShellArgv(Word));
    }
  }
  return ShellRunPlan{Base, Folder, State, Options, ImagePath(Request.Release, Request.Image) + " " + Arguments};
}

inline ShellRunResult RunShell(const ShellRunRequest &Request) {
  ShellRunPlan Plan = PlanShellRun(Request);
  const std::string &Base = Plan.Base;
  const std::string &Folder = Plan.Folder;
  const std::string &State = Plan.State;
  ProgramRun Run = RunImage(TESTBED_PROGRAM, Plan.Image, Plan.Options, Base);

  ShellRunResult Result;
  Result.Status = WIFEXITED(Run.Status) ? WEXITSTATUS(Run.Status) : -1;
  Result.Out = Run.Out;
  Result.Err = Run.Err;
  Result.Log = Run.Log;
  if (!Request.Grid.empty()) {
    Result.Screen = ScreenRows(ReadFile(Base + ".screen"));
  }
  // The runner's own files go once read, and so do the folder and the state file it made itself
  // (those a request names stay for the test).
  for (const char *Suffix : {".out", ".err", ".log", ".keys", ".screen"}) {
    std::remove((Base + Suffix).c_str());
  }
  if (Request.State.empty()) {
    std::remove(State.c_str());
  }
  if (Request.Folder.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }
  return Result;
}

// Whether the console transcript holds Text.
inline bool Has(const ShellRunResult &Run, const std::string &Text) { return Has(Run.Out, Text); }

// The mapping table the shell prints at start-up on RunShell's machine (one folder, no disk, no
// TestbedOptions that add devices), "\r\n" line ends as the console has them.
inline constexpr char kOneFolderMappingTable[] =
    "Mapping table\r\n"
    "      FS0: Alias(s):HD0a1:;BLK1:\r\n"
    "          PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\r\n"
    "     BLK0: Alias(s):\r\n"
    "          PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)\r\n";

// A script whose own output is compared whole echoes kScriptMarker first (after "@echo -off");
// ScriptOutput is what the shell printed after that line, without the start-up text (the mapping
// table) before it.
inline constexpr char kScriptMarker[] = "==script==";

inline std::string ScriptOutput(const ShellRunResult &Run) {
  return TextAfter(Run.Out, std::string(kScriptMarker) + "\r\n");
}

// The screen's text rows (with Grid) without the empty rows at the bottom.
inline std::string ScreenText(const ShellRunResult &Run) {
  std::string Text = Run.Screen;
  while (Text.size() >= 2 && Text.compare(Text.size() - 2, 2, "\n\n") == 0) Text.pop_back();
  return Text;
}

}  // namespace testbed::test
