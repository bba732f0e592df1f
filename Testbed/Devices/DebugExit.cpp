// The debug-exit device at 0xF4 (four ports): writing a value v ends the run with the exit code
// (v << 1) | 1, as the emulator's device does, so a firmware can tell its test runner pass or
// fail. Reads answer all ones (nothing to read).
#include <cstdio>
#include <cstdlib>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

DebugExitHandler &Handler() {
  static DebugExitHandler Instance;
  return Instance;
}

}  // namespace

DebugExitHandler SetDebugExitHandler(DebugExitHandler NewHandler) {
  DebugExitHandler Previous = std::move(Handler());
  Handler() = std::move(NewHandler);
  return Previous;
}

void InstallDebugExit() {
  RegisterPorts(kDebugExitPort, 4, PortHandler{nullptr, [](uint16_t, unsigned, uint32_t Value) {
                                                 const int Code = static_cast<int>((Value << 1) | 1);
                                                 if (Handler()) {
                                                   Handler()(Code);
                                                   return;
                                                 }
                                                 std::fflush(nullptr);
                                                 std::exit(Code);
                                               }});
}

}  // namespace testbed::devices
