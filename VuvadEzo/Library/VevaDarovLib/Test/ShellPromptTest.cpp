// Questions answered from a queue of keys: which keys each kind accepts, what it echoes, the
// answer it gives, and the break.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Testbed/Core.h>
#include <TestbedConsole.h>

namespace shelllib::test {
namespace {

// Console input that hands out the queued characters; once they are gone a read fails, which
// ends the question with that status.
struct KeyQueue {
  // The firmware calls get this member's address through gST->ConIn, so the KeyQueue must stay in
  // place for as long as questions are asked.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input{};
  std::u16string Keys;
  // Read has no context argument of its own and ignores the protocol pointer, so it finds the
  // queue through this one shared slot. Install fills it; a Read before that would go through a
  // null pointer.
  static KeyQueue *&Current() {
    static KeyQueue *Instance = nullptr;
    return Instance;
  }
  static EFI_STATUS EFIAPI Read(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
    gBS->SignalEvent(Current()->Input.WaitForKey);  // a wait clears it; the next wait returns at once
    std::u16string &Keys = Current()->Keys;
    // The event is signalled even on this path, so a question that runs out of keys gets a failing
    // read instead of waiting forever.
    if (Keys.empty()) return EFI_DEVICE_ERROR;
    Key->ScanCode = 0;
    Key->UnicodeChar = Keys.front();
    Keys.erase(0, 1);
    return EFI_SUCCESS;
  }
  EFI_STATUS Install() {
    Current() = this;
    Input.ReadKeyStroke = Read;
    EFI_STATUS Status = gBS->CreateEvent(0, 0, nullptr, nullptr, &Input.WaitForKey);
    // Returning here leaves gST->ConIn as it was, so the console never points at an input without
    // an event to wait for.
    if (EFI_ERROR(Status)) return Status;
    gBS->SignalEvent(Input.WaitForKey);
    gST->ConIn = &Input;
    return EFI_SUCCESS;
  }
};

class ShellPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    Config.Console = testbed::ConsoleKind::Grid;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    // The keys come last because Install needs gBS and gST, which exist only once the machine has
    // started.
    ASSERT_EQ(Keys.Install(), EFI_SUCCESS);
  }

  FakeShell Shell;
  KeyQueue Keys;
};

struct PromptCase {
  const char *What;
  SHELL_PROMPT_KIND Kind;
  std::u16string Keys;
  EFI_STATUS Status;
  SHELL_PROMPT_ANSWER Answer;
  std::string Echo;      // row 0 after the prompt "?"
  // Keys still queued afterwards; this shows that a question stops reading at the key that answers
  // it. With "nY" the n answers, so Y is left and the count is 1.
  size_t KeysLeft;
};

// For "xcy" a yes/no question echoes x and c without accepting them, then takes y, which gives
// "?xcy". The control character 1 is consumed but not echoed, and neither are the keys that answer
// the quit, enter and any-key kinds.
const PromptCase kPromptCases[] = {
    {"yes/no ignores other keys", PromptYesNo, u"xcy", EFI_SUCCESS, AnswerYes, "?xcy", 0},
    {"yes/no, lower-case n", PromptYesNo, u"nY", EFI_SUCCESS, AnswerNo, "?n", 1},
    {"yes/no/cancel", PromptYesNoCancel, u"aC", EFI_SUCCESS, AnswerCancel, "?aC", 0},
    {"yes/no/all/cancel", PromptYesNoAllCancel, u"\x01" u"a", EFI_SUCCESS, AnswerAll, "?a", 0},
    {"quit", PromptQuitContinue, u"qy", EFI_SUCCESS, AnswerQuit, "?", 1},
    {"any other key continues", PromptQuitContinue, u"x", EFI_SUCCESS, AnswerContinue, "?", 0},
    {"enter to continue", PromptEnterToContinue, u"ab\r", EFI_SUCCESS, AnswerContinue, "?ab", 0},
    {"any key", PromptAnyKeyContinue, u"z", EFI_SUCCESS, AnswerContinue, "?", 0},
    {"a failing read ends the question", PromptYesNo, u"x", EFI_DEVICE_ERROR, AnswerNone, "?x", 0},
};

TEST_F(ShellPromptTest, KindsAnswersAndEchoes) {
  for (const PromptCase &Case : kPromptCases) {
    SCOPED_TRACE(Case.What);
    // Each case starts on an empty screen with the cursor at the top, so the checks of row 0 and
    // of cursor row 1 don't depend on the case before.
    gST->ConOut->ClearScreen(gST->ConOut);
    Keys.Keys = Case.Keys;
    VOID *Response = nullptr;
    EXPECT_EQ(ShellPromptAsk(Case.Kind, u"?", &Response), Case.Status);
    // A failed question returns an allocated answer too, AnswerNone, so this holds for every row
    // and the caller has to free it each time.
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*(SHELL_PROMPT_ANSWER *)Response, Case.Answer);
    gBS->FreePool(Response);
    EXPECT_EQ(testbed::ConsoleScreen()->RowText(0), Case.Echo);
    EXPECT_EQ(testbed::ConsoleScreen()->CursorRow(), 1u) << "every question ends with a new line";
    EXPECT_EQ(Keys.Keys.size(), Case.KeysLeft);
  }
}

TEST_F(ShellPromptTest, FreeformTextBreakAndUnknownKind) {
  Keys.Keys = u"abc\r";
  VOID *Response = nullptr;
  EXPECT_EQ(ShellPromptAsk(PromptFreeform, nullptr, &Response), EFI_SUCCESS);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(testbed::Utf8FromUcs2((CHAR16 *)Response), "abc");
  gBS->FreePool(Response);

  Keys.Keys = u"\r";
  Response = nullptr;
  EXPECT_EQ(ShellPromptAsk(PromptFreeform, nullptr, &Response), EFI_SUCCESS);
  EXPECT_EQ(Response, nullptr) << "nothing typed, nothing returned";

  // The break is signalled before the question starts, so it ends with EFI_ABORTED and y stays in
  // the queue. The last question of this test relies on that key.
  Keys.Keys = u"y";
  gBS->SignalEvent(Shell.Shell.ExecutionBreak);
  Response = nullptr;
  EXPECT_EQ(ShellPromptAsk(PromptYesNo, nullptr, &Response), EFI_ABORTED);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(*(SHELL_PROMPT_ANSWER *)Response, AnswerNone);
  gBS->FreePool(Response);
  // CheckEvent clears a signalled event, so a break that is still pending can't abort the
  // questions below.
  gBS->CheckEvent(Shell.Shell.ExecutionBreak);

  EXPECT_EQ(ShellPromptAsk((SHELL_PROMPT_KIND)7, nullptr, nullptr), EFI_UNSUPPORTED);
  // No keys are queued here: the y left by the aborted question answers it. Had that key been
  // consumed, the read would fail and so would the status.
  EXPECT_EQ(ShellPromptAsk(PromptYesNo, nullptr, nullptr), EFI_SUCCESS) << "the answer is freed without Response";
}

}  // namespace
}  // namespace shelllib::test
