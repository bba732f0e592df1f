// Scratch files of a test or benchmark program under testing::TempDir(): each path given to
// RemoveAtExit (a file or a whole tree) goes when the program ends, so that runs leave nothing
// behind in the temporary folder every program shares. Host tools that would leave files in
// /tmp of their own accord are run so that they do not (kJlha, UseOwnTmuxFolder). Host code
// (header only).
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testbed::test {

// Path, removed with everything below it when the program exits normally.
inline const std::string &RemoveAtExit(const std::string &Path) {
  static std::vector<std::string> *Paths = nullptr;
  if (Paths == nullptr) {
    Paths = new std::vector<std::string>();
    std::atexit([] {
      for (const std::string &Each : *Paths) {
        std::error_code Ignored;
        std::filesystem::remove_all(Each, Ignored);
      }
    });
  }
  if (std::find(Paths->begin(), Paths->end(), Path) == Paths->end()) {
    Paths->push_back(Path);
  }
  return Path;
}

// jlha, the Java LHA archiver, and lha (which Debian's jlha-utils provides as well) as command
// words for /bin/sh: without the Java machine's performance-data folder (/tmp/hsperfdata_<user>),
// which every Java start would leave behind. The Java machine says so on standard error.
inline constexpr char kJlha[] = "JAVA_TOOL_OPTIONS=-XX:-UsePerfData jlha";
inline constexpr char kLha[] = "JAVA_TOOL_OPTIONS=-XX:-UsePerfData lha";

// tmux keeps its servers' sockets under $TMUX_TMPDIR/tmux-<uid>/ (/tmp by default, beside every
// other run's, and "tmux" without -L shares one server with them): a program that starts tmux
// calls this first, and its servers live in a folder of its own, removed at exit. The folder is
// in /tmp because a socket's path is limited to 107 bytes.
inline void UseOwnTmuxFolder() {
  static bool Done = false;
  if (Done) {
    return;
  }
  Done = true;
  char Template[] = "/tmp/qor-tmux-XXXXXX";
  if (mkdtemp(Template) != nullptr) {
    setenv("TMUX_TMPDIR", Template, 1);
    RemoveAtExit(Template);
  }
}

}  // namespace testbed::test
