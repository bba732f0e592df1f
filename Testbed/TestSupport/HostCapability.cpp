// Tools on PATH: a test that needs a tool ./fw installs fails without it.
#include <TestSupport/HostCapability.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testbed::test {

// Searches the PATH folders in order with access() and stops at the first executable match; the
// gtest helper below runs that search for each name and reports the misses together in one
// failure.
bool ProgramOnPath(const std::string &Name) {
  if (Name.find('/') != std::string::npos) {
    return access(Name.c_str(), X_OK) == 0;
  }
  const char *Path = std::getenv("PATH");
  std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
  size_t Start = 0;
  // With <=, a trailing ':' still yields its empty last entry: for "/bin:" Start reaches 5, the
  // size, and substr gives "".
  while (Start <= Folders.size()) {
    size_t End = Folders.find(':', Start);
    if (End == std::string::npos) {
      End = Folders.size();
    }
    std::string Folder = Folders.substr(Start, End - Start);
    // By POSIX convention an empty PATH entry means the current folder.
    if (Folder.empty()) {
      Folder = ".";
    }
    if (access((Folder + "/" + Name).c_str(), X_OK) == 0) {
      return true;
    }
    Start = End + 1;
  }
  return false;
}

::testing::AssertionResult ToolsInstalled(std::initializer_list<std::string> Names) {
  std::string Missing;
  for (const std::string &Name : Names) {
    if (!ProgramOnPath(Name)) {
      Missing += (Missing.empty() ? "" : ", ") + Name;
    }
  }
  if (Missing.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not installed: " << Missing
                                       << " (./fw installs the packages the tests need)";
}

}  // namespace testbed::test
