// Shared by the image tests of ls, cd, mkdir, vol, cp, mv, rm and attrib: the real shell image
// on the `testbed` program, in the release the test is built for, over host folders. The host
// side is read with host tools (the file system, cmp, diff, date, stat). Host test code.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace level2files::test {

using testbed::test::RunShell;
using testbed::test::CountOf;
using testbed::test::Has;
using testbed::test::ShellQuoteForSh;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

inline bool IsOlder() { return std::string(LEVEL_TEST_RELEASE) == "older"; }

// What the shell prints at start-up before a script's own output (RunInTree's machine).
inline const std::string kMap = testbed::test::kOneFolderMappingTable;

// A new, empty host folder for one test.
inline std::string NewFolder(const std::string &Name) {
  std::string Folder = testing::TempDir() + "level2files-" + LEVEL_TEST_RELEASE + "-" + Name;
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  return Folder;
}

// Writes the files of a tree ("dir/name" -> content; a name ending in '/' is a directory).
inline void MakeTree(const std::string &Root, const std::vector<std::pair<std::string, std::string>> &Entries) {
  for (const auto &[Name, Content] : Entries) {
    std::string Path = Root + "/" + Name;
    if (!Name.empty() && Name.back() == '/') {
      std::filesystem::create_directories(Path);
      continue;
    }
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    WriteTextFile(Path, Content);
  }
}

inline std::string ReadHostFile(const std::string &Path) { return testbed::test::ReadFile(Path); }

// The exit code of a host command.
inline int HostRun(const std::string &Command) {
  int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// The first line a host command prints.
inline std::string HostLine(const std::string &Command) {
  std::string Line;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe != nullptr) {
    char Buffer[512];
    if (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
      Line = Buffer;
    }
    pclose(Pipe);
  }
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) {
    Line.pop_back();
  }
  return Line;
}

// `diff -r` of two trees: empty when they are the same.
inline std::string TreeDifference(const std::string &Expected, const std::string &Actual) {
  std::string Command = "diff -r " + ShellQuoteForSh(Expected) + " " + ShellQuoteForSh(Actual) + " 2>&1";
  std::string All;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe != nullptr) {
    char Buffer[512];
    while (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
      All += Buffer;
    }
    pclose(Pipe);
  }
  return All;
}

// The release's shell on Folder as FS0: (and More as further volumes) running Lines as the
// script fs0:\test.nsh with echo off, after "fs0:" and "cd t" (the tree under test lives in t,
// so the script itself is never listed).
inline ShellRunResult RunInTree(const std::string &Folder, const std::vector<std::string> &Lines,
                                const std::string &Keys = "", const std::string &TestbedOptions = "") {
  ShellRunRequest Request;
  Request.Release = LEVEL_TEST_RELEASE;
  Request.Folder = Folder;
  Request.Script = "@echo -off\r\nfs0:\r\ncd t\r\n";
  for (const std::string &Line : Lines) {
    Request.Script += Line + "\r\n";
  }
  Request.Keys = Keys;
  Request.TestbedOptions = TestbedOptions;
  ShellRunResult Run = RunShell(Request);
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
  return Run;
}

// One command line as the shell's start-up command (outside a script: cp asks its question).
inline ShellRunResult RunCommand(const std::string &Folder, const std::string &Command, const std::string &Keys = "",
                                 const std::string &TestbedOptions = "") {
  ShellRunRequest Request;
  Request.Release = LEVEL_TEST_RELEASE;
  Request.Folder = Folder;
  Request.Command = Command;
  Request.Keys = Keys;
  Request.TestbedOptions = TestbedOptions;
  ShellRunResult Run = RunShell(Request);
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
  return Run;
}

// The lines of the transcript that start with Prefix, in order, with the prefix removed and
// trailing blanks cut.
inline std::vector<std::string> Marked(const ShellRunResult &Run, const std::string &Prefix) {
  std::vector<std::string> Found;
  size_t Start = 0;
  while (Start < Run.Out.size()) {
    size_t End = Run.Out.find('\n', Start);
    if (End == std::string::npos) {
      End = Run.Out.size();
    }
    std::string Line = Run.Out.substr(Start, End - Start);
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) {
      Line.pop_back();
    }
    if (Line.compare(0, Prefix.size(), Prefix) == 0) {
      Found.push_back(Line.substr(Prefix.size()));
    }
    Start = End + 1;
  }
  return Found;
}

// The "lasterror" values the script echoed with "echo LE=%lasterror%", in order.
// (lower case: the value is hexadecimal).
inline std::vector<std::string> LastErrors(const ShellRunResult &Run) {
  std::vector<std::string> Values = Marked(Run, "LE=");
  for (std::string &Value : Values) {
    for (char &C : Value) {
      C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    }
  }
  return Values;
}

// Text compared without case (paths keep the case they were typed in).
inline std::string Lower(std::string Text) {
  for (char &C : Text) {
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  }
  return Text;
}
inline bool HasNoCase(const ShellRunResult &Run, const std::string &Text) {
  return Lower(Run.Out).find(Lower(Text)) != std::string::npos;
}

// Runs Lines, then "echo LE=%lasterror%", in Folder, whose tree "t" the refused command must leave
// as it was (a copy is kept in Folder + "-before"): the script prints Message and "lasterror" is
// LastError (hexadecimal, either case), nothing else.
inline void ExpectRefusedLeavesTree(const std::string &Folder, std::vector<std::string> Lines,
                                    const std::string &Message, const std::string &LastError) {
  std::string Before = Folder + "-before";
  std::filesystem::remove_all(Before);
  std::filesystem::create_directories(Before);
  HostRun("cp -a " + ShellQuoteForSh(Folder + "/t") + " " + ShellQuoteForSh(Before + "/t"));
  std::string Last = Lines.back();
  Lines.push_back("echo LE=%lasterror%");
  ShellRunResult Run = RunInTree(Folder, Lines);
  std::string Shown = LastError;
  for (size_t At = 2; At < Shown.size(); At++) {
    Shown[At] = static_cast<char>(std::toupper(static_cast<unsigned char>(Shown[At])));
  }
  EXPECT_TRANSCRIPT(kMap + Message + "\nLE=" + Shown + "\n", Run.Out) << Last;
  EXPECT_EQ(TreeDifference(Before + "/t", Folder + "/t"), "") << Last;
}

// Runs the testbed in a mount namespace of its own where Mount is a tmpfs of Bytes bytes (filled
// from Seed first, copied to Out after the run): a small volume that really runs full. False when
// the machine cannot make one (no user namespaces).
inline bool CanMakeSmallVolume() { return HostRun("unshare -rm true >/dev/null 2>&1") == 0; }

inline ShellRunResult RunWithSmallVolume(const std::string &Folder, const std::string &Mount, size_t Bytes,
                                         const std::string &Seed, const std::string &Out, const std::string &Command) {
  std::filesystem::create_directories(Mount);
  std::filesystem::create_directories(Out);
  std::string Inner = "mount -t tmpfs -o size=" + std::to_string(Bytes) + " tmpfs " + ShellQuoteForSh(Mount) +
                      " && cp -a " + ShellQuoteForSh(Seed + "/.") + " " + ShellQuoteForSh(Mount) +
                      " && \"$0\" \"$@\"; s=$?; cp -a " + ShellQuoteForSh(Mount + "/.") + " " + ShellQuoteForSh(Out) +
                      "; exit $s";
  std::string Images = IsOlder() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  std::string Base = testing::TempDir() + "level2files-small-" + LEVEL_TEST_RELEASE;
  std::string State = Base + ".state";
  std::remove(State.c_str());
  std::string Arguments = std::string("-nostartup -noversion ") + (IsOlder() ? "-_exit" : "-exit");
  for (const std::string &Word : testbed::test::SplitShellWords(Command)) {
    Arguments += " " + ShellQuoteForSh(Word);
  }
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      "unshare -rm sh -c " + ShellQuoteForSh(Inner) + " " + TESTBED_PROGRAM,
      Images + "/Shell.efi " + Arguments,
      "--virtual-clock --fs " + ShellQuoteForSh(Folder) + " --fs " + ShellQuoteForSh(Mount) + " --state " +
          ShellQuoteForSh(State),
      Base);
  ShellRunResult Result;
  Result.Status = WIFEXITED(Run.Status) ? WEXITSTATUS(Run.Status) : -1;
  Result.Out = Run.Out;
  Result.Err = Run.Err;
  Result.Log = Run.Log;
  EXPECT_EQ(Result.Log.find("ASSERT"), std::string::npos) << Result.Log;
  return Result;
}

}  // namespace level2files::test
