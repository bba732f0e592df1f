// The debug port at 0x402: every byte written is kept as written, and copied unchanged to a log
// file when one is set. Reads return 0xE9, the value a present debug port answers with.
#include <cstdio>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

constexpr uint16_t kDebugPort = 0x402;

struct DebugPortState {
  std::string Text;
  std::string LogPath;
  std::FILE *Log = nullptr;
};

DebugPortState &State() {
  static DebugPortState Instance;
  return Instance;
}

void Emit(uint8_t Byte) {
  DebugPortState &Port = State();
  Port.Text.push_back(static_cast<char>(Byte));
  if (Port.Log != nullptr) {
    std::fputc(Byte, Port.Log);
    if (Byte == '\n') {
      std::fflush(Port.Log);
    }
  }
}

}  // namespace

const std::string &DebugPortText() {
  return State().Text;
}

void ClearDebugPortText() {
  State().Text.clear();
}

void SetDebugLogFile(const std::string &Path) {
  DebugPortState &Port = State();
  if (Port.Log != nullptr) {
    std::fclose(Port.Log);
    Port.Log = nullptr;
  }
  Port.LogPath = Path;
  if (!Path.empty()) {
    Port.Log = std::fopen(Path.c_str(), "ab");
  }
}

namespace internal {
void InstallDebugPort(bool ResetState) {
  if (ResetState) {
    State().Text.clear();
  }
  RegisterPorts(kDebugPort, 1,
                PortHandler{[](uint16_t, unsigned) -> uint32_t { return 0xE9; },
                            [](uint16_t, unsigned Width, uint32_t Value) {
                              // A wider write sends its bytes lowest first.
                              for (unsigned Index = 0; Index < Width; Index++) {
                                Emit(static_cast<uint8_t>(Value >> (8 * Index)));
                              }
                            }});
}
}  // namespace internal

}  // namespace testbed::devices
