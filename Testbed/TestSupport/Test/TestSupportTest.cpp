// The skip rule end to end: the probe program run with one or more of its cases, its exit status
// and the marker line ctest turns into "skipped"; and `./fw test` over a small ctest tree, which
// must list the host-capability skips at the end and fail on any other skip. Also the transcript
// helpers and the pool guard.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <TestSupport/FuzzMachine.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/Transcript.h>

namespace {

using testbed::test::Has;
using testbed::test::ReadFile;

// Spelled out here, not built from QOR_HOST_SKIP_MARKER, so a changed macro text shows up in
// HostCapabilitySkipIsMarked. The final ": " is the separator TestMain prints between the marker
// and the program name.
constexpr char kMarker[] = "qor-test: skipped for lack of a host capability: ";

// Exit stays -1 for a command that did not end by exiting, so it can be mistaken neither for
// success nor for a real exit status. Out holds standard output and standard error in one text.
struct Outcome {
  int Exit = -1;
  std::string Out;
};

// Base goes into the shell line unquoted, so it must be a plain path whose directory already
// exists; the log is Base plus ".out".
Outcome RunShellCommand(const std::string &Command, const std::string &Base) {
  // The output redirection comes before 2>&1, so both streams land in the same file. With
  // /dev/null as input, a command that reads its input sees the end at once instead of waiting.
  int Status = std::system((Command + " >" + Base + ".out 2>&1 </dev/null").c_str());
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ReadFile(Base + ".out")};
}

Outcome RunProbe(const std::string &Filter) {
  // A filter holds ':' and '.', so its hash names the log file instead. Different filters thus get
  // logs of their own, and running the same filter again overwrites its log.
  std::string Base = testing::TempDir() + "probe-" + std::to_string(std::hash<std::string>{}(Filter));
  return RunShellCommand(std::string(SKIP_RULE_PROBE) + " --gtest_filter='" + Filter + "'", Base);
}

TEST(SkipRule, PassingTestsPassWithoutMarker) {
  Outcome Run = RunProbe("Probe.Passes:Probe.NeedsInstalledTool");
  EXPECT_EQ(Run.Exit, 0) << Run.Out;
  EXPECT_FALSE(Has(Run.Out, kMarker)) << Run.Out;
}

// The last case puts a permitted skip beside a refused one: TestMain returns 1 before it reaches
// the loop that prints markers, so the permitted skip must stay unmarked too.
TEST(SkipRule, MissingImageToolOrSkipFails) {
  struct Case {
    const char *Filter;
    const char *Says;
  } Cases[] = {
      {"Probe.SkipsForMissingImage", "Probe.SkipsForMissingImage skipped, which only a missing host capability may do"},
      {"Probe.AsksForMissingImage", "NoSuchImage.efi is not built"},
      {"Probe.NeedsMissingTool", "not installed: qor-no-such-peer-tool"},
      {"Probe.Passes:Probe.LacksHostCapability:Probe.SkipsForMissingImage", "image not built: Missing.efi"},
  };
  for (const Case &C : Cases) {
    Outcome Run = RunProbe(C.Filter);
    EXPECT_NE(Run.Exit, 0) << C.Filter << "\n" << Run.Out;
    EXPECT_TRUE(Has(Run.Out, C.Says)) << C.Filter << "\n" << Run.Out;
    EXPECT_FALSE(Has(Run.Out, kMarker)) << C.Filter << ": the marker would make ctest report a skip\n" << Run.Out;
  }
}

TEST(SkipRule, HostCapabilitySkipIsMarked) {
  Outcome Run = RunProbe("Probe.Passes:Probe.LacksHostCapability");
  EXPECT_EQ(Run.Exit, 0) << Run.Out;
  // TestMain prints marker, program, test and reason as "%s: %s %s: %s". The program is the last
  // part of argv[0], and the reason comes without GoogleTest's "Skipped" line and the
  // host-capability prefix.
  EXPECT_TRUE(Has(Run.Out, std::string(kMarker) + "TestSupportSkipRuleProbe Probe.LacksHostCapability: no tap device (probe)\n"))
      << Run.Out;
}

// The skip itself is permitted here, but RUN_ALL_TESTS returns non-zero and main passes that on
// before printing markers. A marker would let ctest show the failure as a skip.
TEST(SkipRule, FailureBesideHostCapabilitySkipFailsUnmarked) {
  Outcome Run = RunProbe("Probe.LacksHostCapability:Probe.FailsAfterSkipElsewhere");
  EXPECT_NE(Run.Exit, 0) << Run.Out;
  EXPECT_FALSE(Has(Run.Out, kMarker)) << Run.Out;
}

// `./fw test` (without building) over a ctest tree of three probe runs, each with the marker as
// its skip expression, the way qor_test registers tests.
Outcome FwTest(const std::string &Name, const std::string &Tests) {
  std::string Build = testing::TempDir() + "fwtest-" + Name;
  // Starts from an empty tree, so a test file or log left by an earlier run cannot affect this
  // one.
  std::filesystem::remove_all(Build);
  std::filesystem::create_directories(Build + "/host");
  std::string Text;
  // Each line is a ctest name, one space and a probe filter: "plain Probe.Passes" registers a test
  // "plain" that runs Probe.Passes.
  for (const std::string &Line : testbed::test::Lines(Tests)) {
    size_t Space = Line.find(' ');
    std::string Test = Line.substr(0, Space);
    std::string Filter = Line.substr(Space + 1);
    // The bracket quotes [=[ ]=] make CMake take the name literally. SKIP_RULE_PROBE is joined to
    // its neighbours by the compiler, so it must be defined as a string literal.
    Text += "add_test([=[" + Test + "]=] \"" SKIP_RULE_PROBE "\" \"--gtest_filter=" + Filter + "\")\n";
    Text += "set_tests_properties([=[" + Test + "]=] PROPERTIES SKIP_REGULAR_EXPRESSION \"" QOR_HOST_SKIP_MARKER "\")\n";
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command below reads it.
  std::ofstream(Build + "/host/CTestTestfile.cmake") << Text;
  return RunShellCommand("QOR_FW_NO_BUILD=1 QOR_JOBS=1 QOR_BUILD_DIR=" + Build + " " FW_SCRIPT " test", Build + "/fw");
}

TEST(FwTest, ListsHostCapabilitySkipsAtTheEnd) {
  Outcome Run = FwTest("skips", "plain Probe.Passes\nnotap Probe.Passes:Probe.LacksHostCapability\n");
  EXPECT_EQ(Run.Exit, 0) << Run.Out;
  EXPECT_TRUE(Has(Run.Out, "notap (Skipped)")) << Run.Out;
  // TextAfter runs to the end of the output, so this also proves that nothing follows the list.
  // Each entry is the marker line with the marker replaced by two spaces.
  EXPECT_EQ(testbed::test::TextAfter(Run.Out, "Skipped for lack of a host capability:\n"),
            "  TestSupportSkipRuleProbe Probe.LacksHostCapability: no tap device (probe)\n")
      << Run.Out;
}

TEST(FwTest, FailsOnSkipForMissingImage) {
  Outcome Run = FwTest("image", "plain Probe.Passes\nnoimage Probe.SkipsForMissingImage\n");
  EXPECT_NE(Run.Exit, 0) << Run.Out;
  EXPECT_TRUE(Has(Run.Out, "noimage (Failed)")) << Run.Out;
  EXPECT_FALSE(Has(Run.Out, "Skipped for lack of a host capability")) << Run.Out;
}

TEST(Transcript, ComparesWholeAndNamesTheFirstDifference) {
  EXPECT_TRUE(testbed::test::SameTranscript("a\nb\n", "a\r\nb\r\n"));
  ::testing::AssertionResult Differs = testbed::test::SameTranscript("a\nb\nc\n", "a\nB\nc\n");
  EXPECT_FALSE(Differs);
  EXPECT_TRUE(Has(Differs.message(), "transcripts differ at line 2:\n  expected: \"b\"\n  actual:   \"B\"")) << Differs.message();
  // Equal up to the end of the shorter text is not enough: an extra line is a difference.
  EXPECT_FALSE(testbed::test::SameTranscript("a\n", "a\nmore\n"));
  EXPECT_EQ(testbed::test::TextAfter("boot\n--8<--\nx\n", "--8<--\n"), "x\n");
  // The marker appears in the result with its own line end, hence the line break before ">".
  EXPECT_EQ(testbed::test::TextAfter("boot\n", "--8<--\n"), "<no --8<--\n>");
  EXPECT_EQ(testbed::test::TextBetween("[a]x[b]", "[a]", "[b]"), "x");
  EXPECT_EQ(testbed::test::LinesStartingWith("L=1\r\nX\nL=2\n", "L="), (std::vector<std::string>{"1", "2"}));
  // "ab" is found at 0 and 2; the search resumes after each match, and the lone "a" at the end
  // does not count.
  EXPECT_EQ(testbed::test::CountOf("abab a", "ab"), 2u);
}

}  // namespace

namespace {

TEST(PoolGuard, SeesLeaksCountsAndFailsOnDemand) {
  ASSERT_TRUE(testbed::test::StartLibraryMachine(testbed::test::LibraryMachineConfig(), {}));
  using testbed::test::PoolGuard;
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  PoolGuard::Install(Bs);
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Buffer), EFI_SUCCESS);
  // The 16-byte buffer is still held, so the guard must report it until FreePool below.
  EXPECT_FALSE(PoolGuard::NothingLeaked());
  EXPECT_EQ(PoolGuard::Allocations(), 1u);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_TRUE(PoolGuard::NothingLeaked());
  // A reference to the number of allocations still allowed to succeed; 0 makes the very next one
  // fail.
  PoolGuard::SucceedBeforeFailing() = 0;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Buffer), EFI_OUT_OF_RESOURCES);
  PoolGuard::Uninstall(Bs);
  EXPECT_NE(Bs->AllocatePool, PoolGuard::TrackedAllocatePool);
}

TEST(PoolGuard, RefusesBuffersItDidNotHandOutWhenAsked) {
  using testbed::test::PoolGuard;
  // A zeroed table of its own, with no library machine started. UseMallocPool has to come before
  // Install, so that the guard has pool services to wrap.
  EFI_BOOT_SERVICES Bs{};
  testbed::test::UseMallocPool(&Bs);
  PoolGuard::Install(&Bs, PoolGuard::Unknown::Refuse);
  // A stack address never came from the pool. Refuse must answer with an error here instead of
  // passing it on to be freed.
  int NotPool = 0;
  EXPECT_EQ(Bs.FreePool(&NotPool), EFI_INVALID_PARAMETER);
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_INVALID_PARAMETER) << "a second free is refused";
  // Left allocated on purpose, to give FreeLeft something to release.
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  EXPECT_FALSE(PoolGuard::NothingLeaked());
  PoolGuard::FreeLeft();
  EXPECT_TRUE(PoolGuard::NothingLeaked());
  PoolGuard::Uninstall(&Bs);
}

}  // namespace
