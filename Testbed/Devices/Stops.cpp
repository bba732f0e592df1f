// Breakpoint, dead loop and halt. Natively none of them stops: a breakpoint or dead loop is a
// failed assertion (recorded, and reported through the stop reporter), a halt returns.
#include <cstdio>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

struct StopState {
  StopHandler Breakpoint;
  StopHandler DeadLoop;
  StopHandler Halt;
  StopReporter Reporter = nullptr;
  uint64_t Halts = 0;
  std::vector<std::string> Assertions;
  size_t DebugTextSeen = 0;  // debug-port text before this offset was looked at already
};

StopState &State() {
  static StopState Instance;
  return Instance;
}

// The newest "ASSERT ..." line written to the debug port since the last stop, without its
// line end; Fallback when there is none.
std::string LatestAssertion(const char *Fallback) {
  StopState &Stops = State();
  const std::string &Text = DebugPortText();
  size_t From = Stops.DebugTextSeen <= Text.size() ? Stops.DebugTextSeen : 0;
  Stops.DebugTextSeen = Text.size();
  size_t At = Text.rfind("ASSERT ");
  if (At == std::string::npos || At < From) {
    return Fallback;
  }
  size_t End = Text.find('\n', At);
  std::string Line = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
  if (!Line.empty() && Line.back() == '\r') {
    Line.pop_back();
  }
  return Line;
}

void FailedAssertion(const char *Fallback) {
  std::string Text = LatestAssertion(Fallback);
  State().Assertions.push_back(Text);
  if (State().Reporter != nullptr) {
    State().Reporter(Text);
  } else {
    std::fprintf(stderr, "firmware stopped: %s\n", Text.c_str());
  }
}

StopHandler Swap(StopHandler &Slot, StopHandler Handler) {
  StopHandler Previous = std::move(Slot);
  Slot = std::move(Handler);
  return Previous;
}

}  // namespace

StopReporter SetStopReporter(StopReporter Reporter) {
  StopReporter Previous = State().Reporter;
  State().Reporter = Reporter;
  return Previous;
}

StopHandler SetBreakpointHandler(StopHandler Handler) {
  return Swap(State().Breakpoint, std::move(Handler));
}

StopHandler SetDeadLoopHandler(StopHandler Handler) {
  return Swap(State().DeadLoop, std::move(Handler));
}

StopHandler SetHaltHandler(StopHandler Handler) {
  return Swap(State().Halt, std::move(Handler));
}

void Breakpoint() {
  StopHandler Handler = State().Breakpoint;
  if (Handler) {
    Handler();
  } else {
    FailedAssertion("breakpoint");
  }
}

void DeadLoop() {
  StopHandler Handler = State().DeadLoop;
  if (Handler) {
    Handler();
  } else {
    FailedAssertion("dead loop");
  }
}

void Halt() {
  if (internal::ApHalt()) {
    return;
  }
  State().Halts++;
  StopHandler Handler = State().Halt;
  if (Handler) {
    Handler();
  }
}

uint64_t HaltCount() {
  return State().Halts;
}

const std::vector<std::string> &RecordedAssertions() {
  return State().Assertions;
}

void ClearRecordedAssertions() {
  State().Assertions.clear();
}

AssertionCatcher::AssertionCatcher() {
  // Only stops after this point count.
  State().DebugTextSeen = DebugPortText().size();
  PreviousBreakpoint_ = SetBreakpointHandler([this] { Texts_.push_back(LatestAssertion("breakpoint")); });
  PreviousDeadLoop_ = SetDeadLoopHandler([this] { Texts_.push_back(LatestAssertion("dead loop")); });
}

AssertionCatcher::~AssertionCatcher() {
  SetBreakpointHandler(std::move(PreviousBreakpoint_));
  SetDeadLoopHandler(std::move(PreviousDeadLoop_));
}

namespace internal {
void ResetStops() {
  StopReporter Reporter = State().Reporter;
  State() = StopState{};
  State().Reporter = Reporter;
}
}  // namespace internal

}  // namespace testbed::devices
