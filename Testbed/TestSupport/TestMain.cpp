// The main of every native test. It runs the tests and then holds their skips to the rule: a
// test may skip only for a host capability the machine may lack (QOR_SKIP_WITHOUT_HOST_CAPABILITY);
// any other skip (a missing image, command or tool, which ./fw builds or installs) fails the
// program. When every test passed and some skipped for a host capability, the last lines say so
// with QOR_HOST_SKIP_MARKER, which ctest's SKIP_REGULAR_EXPRESSION turns into "skipped" and
// ./fw test lists at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Testbed/Devices.h>
#include <TestSupport/HostCapability.h>

namespace {

// A firmware stop (a failed assertion, a dead loop) inside a test fails that test.
void ReportStop(const std::string &Text) {
  if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    ADD_FAILURE() << "firmware stopped: " << Text;
  } else {
    std::fprintf(stderr, "firmware stopped: %s\n", Text.c_str());
  }
}

struct Skip {
  std::string Test;
  std::string Reason;
  bool ForHostCapability;
};

class SkipRecorder : public ::testing::EmptyTestEventListener {
 public:
  std::vector<Skip> Skips;
  std::string Current = "(set-up)";

  // GoogleTest reports a result while it holds its own lock, so the running test's name is kept
  // from its start rather than asked for then.
  void OnTestStart(const ::testing::TestInfo &Info) override {
    Current = std::string(Info.test_suite_name()) + "." + Info.name();
  }
  void OnTestEnd(const ::testing::TestInfo &) override { Current = "(set-up)"; }

  void OnTestPartResult(const ::testing::TestPartResult &Result) override {
    if (!Result.skipped()) {
      return;
    }
    const std::string &Test = Current;
    std::string Reason = Result.message() != nullptr ? Result.message() : "";
    if (Reason.rfind("Skipped\n", 0) == 0) {
      Reason.erase(0, std::strlen("Skipped\n"));
    }
    bool ForHostCapability = Reason.rfind(testbed::test::kHostCapabilityMissing, 0) == 0;
    if (ForHostCapability) {
      Reason.erase(0, std::strlen(testbed::test::kHostCapabilityMissing));
    }
    Skips.push_back({Test, Reason.empty() ? "(no reason given)" : Reason, ForHostCapability});
  }
};

std::string ProgramName(const char *Path) {
  const char *Slash = std::strrchr(Path, '/');
  return Slash != nullptr ? Slash + 1 : Path;
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testbed::devices::SetStopReporter(ReportStop);
  std::string Program = ProgramName(argv[0]);
  SkipRecorder *Recorder = new SkipRecorder;  // the listener list owns it
  ::testing::UnitTest::GetInstance()->listeners().Append(Recorder);
  int Result = RUN_ALL_TESTS();

  bool Refused = false;
  for (const Skip &Entry : Recorder->Skips) {
    if (!Entry.ForHostCapability) {
      std::fprintf(stderr, "qor-test: %s skipped, which only a missing host capability may do: %s\n",
                   Entry.Test.c_str(), Entry.Reason.c_str());
      Refused = true;
    }
  }
  if (Refused) {
    std::fprintf(stderr, "qor-test: a missing image, command or tool is a failure (./fw builds and installs them)\n");
    return 1;
  }
  if (Result != 0) {
    return Result;
  }
  std::fflush(stderr);
  for (const Skip &Entry : Recorder->Skips) {
    std::printf("%s: %s %s: %s\n", QOR_HOST_SKIP_MARKER, Program.c_str(), Entry.Test.c_str(), Entry.Reason.c_str());
  }
  std::fflush(stdout);
  return 0;
}
