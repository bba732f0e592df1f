// Debug output and assertions of the current release: level filtering, the exact assertion
// text on port 0x402, the status assertion, and the stop the property mask selects.
#include <gtest/gtest.h>

#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Testbed/Devices.h>

#include <string>

namespace dev = testbed::devices;

namespace {

class DebugLib : public ::testing::Test {
 protected:
  // The tests compare the whole port text, so output of an earlier test must not remain.
  void SetUp() override { dev::ResetDevices(); }
  // The assertion names the file as its build spelled it.
  static std::string File() { return __FILE__; }
};

TEST_F(DebugLib, MessagesAppearOnlyForLevelsInThePrintLevel) {
  struct Case {
    UINTN Level;
    const char *Expected;
  };
  // A message is printed when its level shares at least one bit with the print level 0x8000004F.
  // DEBUG_POOL (0x10) alone shares none, but DEBUG_POOL with DEBUG_INFO (0x50) shares 0x40 and is
  // printed. The port receives "\r\n" for each "\n" in the format.
  static constexpr Case Cases[] = {
      {DEBUG_INFO, "level 40\r\n"},       {DEBUG_ERROR, "level 80000000\r\n"},
      {DEBUG_WARN, "level 2\r\n"},        {DEBUG_INIT, "level 1\r\n"},
      {DEBUG_LOAD, "level 4\r\n"},        {DEBUG_FS, "level 8\r\n"},
      {DEBUG_POOL, ""},                    {DEBUG_VERBOSE, ""},
      {DEBUG_CACHE, ""},                   {DEBUG_NET, ""},
      {DEBUG_POOL | DEBUG_INFO, "level 50\r\n"},
  };
  for (const Case &C : Cases) {
    // Port text accumulates across messages, so each case starts from an empty one.
    dev::ClearDebugPortText();
    DEBUG ((C.Level, "level %x\n", C.Level));
    EXPECT_EQ(dev::DebugPortText(), C.Expected) << std::hex << C.Level;
  }
  EXPECT_EQ(GetDebugErrorLevel(), 0x8000004Fu);
  EXPECT_TRUE(IsDebugLevelEnabled(DEBUG_POOL));  // the fixed level lets every call site ask
}

TEST_F(DebugLib, LongMessagesAreCutAt255Characters) {
  std::string Long(400, 'm');
  DebugMessage(DEBUG_ERROR, "%a", Long.c_str());
  // DebugMessage formats into 256 bytes, and the terminator takes one, leaving 255 of the 400
  // characters.
  EXPECT_EQ(dev::DebugPortText(), std::string(255, 'm'));
}

TEST_F(DebugLib, FailedAssertionWritesItsTextAndStopsOnce) {
  dev::AssertionCatcher Catcher;
  int Value = 1;
  // The line number is taken on the same source line as the assertion; splitting the two
  // statements would make the expected text wrong.
  ASSERT (Value == 2); int Line = __LINE__;
  std::string Expected = "ASSERT " + File() + "(" + std::to_string(Line) + "): Value == 2";
  EXPECT_EQ(dev::DebugPortText(), Expected + "\r\n");
  // A fatal check, since the next line indexes the first caught text.
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_EQ(Catcher.Texts()[0], Expected);
}

TEST_F(DebugLib, AssertionTextShowsNullAndBooleansAsTheFirmwareSpellsThem) {
  dev::AssertionCatcher Catcher;
  VOID *Pointer = NULL;
  ASSERT (Pointer != NULL);
  ASSERT (FALSE);
  ASSERT_EQ(Catcher.Count(), 2u);
  // NULL and FALSE are macros expanded before the condition is turned into text, so the message
  // shows their definitions.
  EXPECT_NE(Catcher.Texts()[0].find("): Pointer != ((void *) 0)"), std::string::npos) << Catcher.Texts()[0];
  EXPECT_NE(Catcher.Texts()[1].find("): ((BOOLEAN)(0==1))"), std::string::npos) << Catcher.Texts()[1];
}

TEST_F(DebugLib, PassingAssertionsAndSuccessfulStatusesPrintNothing) {
  dev::AssertionCatcher Catcher;
  ASSERT (TRUE);
  ASSERT_EFI_ERROR (EFI_SUCCESS);
  // Warning codes lack the high error bit, so EFI_ERROR is false for them and nothing is reported.
  ASSERT_EFI_ERROR (EFI_WARN_STALE_DATA);
  EXPECT_EQ(Catcher.Count(), 0u);
  EXPECT_EQ(dev::DebugPortText(), "");
}

TEST_F(DebugLib, FailedStatusPrintsItsNameThenAsserts) {
  dev::AssertionCatcher Catcher;
  ASSERT_EFI_ERROR (EFI_NOT_FOUND); int Line = __LINE__;
  // Two outputs follow each other: a debug message naming the status, then the assertion itself.
  // Only the second goes through ReportAssertFailure, so the catcher counts one.
  EXPECT_EQ(dev::DebugPortText(), "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\nASSERT " + File() + "(" +
                                      std::to_string(Line) + "): !EFI_ERROR (Status)\r\n");
  EXPECT_EQ(Catcher.Count(), 1u);
}

TEST_F(DebugLib, DebugCodeRunsWhenEnabled) {
  int Ran = 0;
  DEBUG_CODE (Ran++;);
  EXPECT_EQ(Ran, 1);
  // Each query tests its own bit of PcdDebugPropertyMask.
  EXPECT_TRUE(IsAssertEnabled());
  EXPECT_TRUE(IsDebugPrintEnabled());
  EXPECT_TRUE(IsDebugCodeEnabled());
}

TEST_F(DebugLib, AnEngineCheckFailingInsideAMessageIsReportedOnce) {
  // The format is over the length limit: the engine reports it, and the report's own
  // formatting does not re-enter the engine's checks.
  std::string LongFormat(FixedPcdGet32(PcdMaximumAsciiStringLength) + 1, 'f');
  dev::AssertionCatcher Catcher;
  // The catcher lets execution continue after the engine's assertion, so DebugMessage still
  // reaches its port write; the port text below shows that this write adds nothing.
  DebugMessage(DEBUG_ERROR, LongFormat.c_str());
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_EQ(Catcher.Texts()[0].rfind("ASSERT QorPkg/Library/BasePrintLib/PrintLibInternal.cpp(", 0), 0u);
  EXPECT_EQ(dev::DebugPortText(), Catcher.Texts()[0] + "\r\n");  // and the message itself is not printed
}

TEST_F(DebugLib, NullFormatIsAnAssertion) {
  dev::AssertionCatcher Catcher;
  // With the assertion caught, DebugMessage goes on to its own NULL test and returns before
  // formatting, which is why there is just one report.
  DebugMessage(DEBUG_ERROR, NULL);
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_NE(Catcher.Texts()[0].find("DebugLib.cpp("), std::string::npos);
  EXPECT_NE(Catcher.Texts()[0].find("): Format != ((void *) 0)"), std::string::npos);
}

TEST_F(DebugLib, DefaultPropertyMaskStopsInTheDeadLoop) {
  int Breakpoints = 0, DeadLoops = 0;
  dev::SetBreakpointHandler([&] { Breakpoints++; });
  dev::SetDeadLoopHandler([&] { DeadLoops++; });
  ReportAssertFailure("a.c", 7, "x");
  // The handlers capture locals of this test by reference, so they are removed before those locals
  // go out of scope.
  dev::SetBreakpointHandler(nullptr);
  dev::SetDeadLoopHandler(nullptr);
  // ReportAssertFailure tests the breakpoint bit (0x10) first and the dead loop bit (0x20) only if
  // that is clear. 0x2F has 0x20 but not 0x10, so the loop runs once and no breakpoint is hit.
  EXPECT_EQ(FixedPcdGet8(PcdDebugPropertyMask), 0x2F);
  EXPECT_EQ(Breakpoints, 0);
  EXPECT_EQ(DeadLoops, 1);
  EXPECT_EQ(dev::DebugPortText(), "ASSERT a.c(7): x\r\n");
}

}  // namespace
