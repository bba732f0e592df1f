// Scratch files of a test or benchmark program under testing::TempDir(): each path given to
// RemoveAtExit (a file or a whole tree) goes when the program ends, so that runs leave nothing
// behind in the temporary folder every program shares. Host code (header only).
#pragma once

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

}  // namespace testbed::test
