// The image runner: run one image with the `testbed` program and collect what it left behind.
// ./fw builds every image, so a missing image fails the test (ImagePath). Host test code (header
// only); image tests (qor_image_test) get TESTBED_PROGRAM, QOR_IMAGES_CURRENT_DIR and
// QOR_IMAGES_OLDER_DIR from the build.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testbed::test {

inline std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

inline bool FileExists(const std::string &Path) {
  struct stat Info;
  return stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

#if defined(QOR_IMAGES_CURRENT_DIR) && defined(QOR_IMAGES_OLDER_DIR)
// The folder of the images of Release ("current" or "older").
inline std::string ImagesDirectory(const std::string &Release) {
  return Release == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
}

// The path of image Name (e.g. "Shell.efi") of Release; a missing image fails the test.
inline std::string ImagePath(const std::string &Release, const std::string &Name) {
  std::string Path = ImagesDirectory(Release) + "/" + Name;
  if (!FileExists(Path)) {
    ADD_FAILURE() << Path << " is not built (./fw builds every image)";
  }
  return Path;
}
#endif

// What the DXE phase wrote to the debug port: the log after the machine's early phase, whose
// foundation ends with "DXE IPL Entry" as it hands over (the current release; the older one
// prints nothing there), so that a test compares its image's own lines whole.
inline std::string DxePhaseLog(const std::string &Log) {
  size_t At = Log.rfind("DXE IPL Entry");
  if (At == std::string::npos) {
    return Log;
  }
  size_t End = Log.find('\n', At);
  return End == std::string::npos ? std::string() : Log.substr(End + 1);
}

struct ProgramRun {
  int Status = -1;  // the program's status as std::system gives it
  std::string Out;  // standard output (the console)
  std::string Err;  // standard error (the testbed's own messages)
  std::string Log;  // the debug port
};

// Runs `<Program> --debug-log <Base>.log <Options> <Image>` with no input, bounded to 60 s, and
// keeps its output in <Base>.out and <Base>.err. Image may carry the image's arguments. The
// testbed appends to its debug log (a persistent run keeps its history), so a stale log of an
// earlier run is removed first: each run starts a fresh log.
inline ProgramRun RunImage(const std::string &Program, const std::string &Image, const std::string &Options,
                           const std::string &Base) {
  std::remove((Base + ".log").c_str());
  std::string Command = "timeout 60 " + Program + " --debug-log " + Base + ".log " + Options +
                        (Options.empty() ? "" : " ") + Image + " >" + Base + ".out 2>" + Base + ".err </dev/null";
  ProgramRun Run;
  Run.Status = std::system(Command.c_str());
  Run.Out = ReadFile(Base + ".out");
  Run.Err = ReadFile(Base + ".err");
  Run.Log = ReadFile(Base + ".log");
  return Run;
}

}  // namespace testbed::test
