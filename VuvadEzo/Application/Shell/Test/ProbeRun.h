// Image tests of pipes, scripts and help: the real shell of the release under test runs on the
// `testbed` program with a fresh FS0 folder that holds the probe image as probe.efi (a reader of
// standard input with a help page, Probe/ShellProbe.cpp). Host test code.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <TestSupport/ShellRun.h>

namespace shellcore::test {

using testbed::test::Has;

inline bool IsOlderRelease() { return std::string(SHELL_TEST_RELEASE) == "older"; }

// The message a failing script line gets, with its line number (the older release has only the
// command-error message).
inline std::string ScriptError(const std::string &Status, int LineNumber) {
  if (IsOlderRelease()) return "Command Error Status: " + Status;
  return "Script Error Status: " + Status + " (line number " + std::to_string(LineNumber) + ")";
}

// A new FS0 folder named after the test (or Name) with probe.efi in its root.
inline std::string ProbeFolder(std::string Name = "") {
  if (Name.empty()) {
    const testing::TestInfo *Info = testing::UnitTest::GetInstance()->current_test_info();
    Name = std::string(Info->test_suite_name()) + "-" + Info->name();
  }
  for (char &C : Name) {
    if (C == '/') C = '-';
  }
  std::string Folder = testing::TempDir() + "probe-" + SHELL_TEST_RELEASE + "-" + Name;
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  std::string Images = IsOlderRelease() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  std::filesystem::copy_file(Images + "/ShellTestProbe.efi", Folder + "/probe.efi");
  return Folder;
}

inline testbed::test::ShellRunResult RunInProbeFolder(const std::string &Folder, const std::string &Command,
                                                      const std::string &Script = "") {
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = Folder;
  Request.Command = Command;
  Request.Script = Script;
  return testbed::test::RunShell(Request);
}

// Empty when the shell runs a program end to end; else what went wrong. Asked once per test
// program: a shell that cannot start the probe would let every test wait for the run's time-out.
inline const std::string &ShellProblem() {
  static const std::string Problem = [] {
    testbed::test::ShellRunResult Run = RunInProbeFolder(ProbeFolder("preflight"), "probe -n ready");
    if (Run.Status == 0 && Has(Run, "probe ready none []")) return std::string();
    return "the shell did not run probe.efi (testbed status " + std::to_string(Run.Status) + ")\n" + Run.Out +
           Run.Err + Run.Log.substr(0, 2000);
  }();
  return Problem;
}

// Fails the test at once when the shell cannot run the probe at all.
#define REQUIRE_WORKING_SHELL()                                 \
  do {                                                          \
    if (!ShellProblem().empty()) FAIL() << ShellProblem();      \
  } while (0)

// Fails the test at once when the shell does not know Command (it prints its not-recognised
// message for it): every command the tests use is built into the shell.
#define REQUIRE_COMMAND(Run, Command)                                                     \
  do {                                                                                    \
    if (Has(Run, "'" Command "' is not recognized")) FAIL() << Command " is missing";     \
  } while (0)

}  // namespace shellcore::test
