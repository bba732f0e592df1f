// Test helper: run one image with the `testbed` program and collect what it left behind. Host
// test code (header only).
#pragma once

#include <sys/wait.h>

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

struct ProgramRun {
  int Status = -1;  // the program's status as std::system gives it
  std::string Out;  // standard output (the console)
  std::string Err;  // standard error (the testbed's own messages)
  std::string Log;  // the debug port
};

// Runs `<Program> --debug-log <Base>.log <Options> <Image>` with no input, bounded to 60 s, and
// keeps its output in <Base>.out and <Base>.err.
inline ProgramRun RunImage(const std::string &Program, const std::string &Image, const std::string &Options,
                           const std::string &Base) {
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
