// Script records and line preparation: argument copies (also past ten), kept lines, the '^:' and
// '#' rules, positional parameters and the refusal of lines that do not fit.
#include "ShellCoreTestSupport.h"

#include "ShellScript.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include <vector>

namespace shellcore::test {
namespace {

using ScriptLineTest = ShellCoreTest;

// Checks how a script's arguments and lines are stored and how one line is made ready to run,
// without running a script. Prepare builds a record from the arguments, passes one line through
// ShellScriptPrepareLine and frees the record, so a table row needs only arguments, a line and the
// expected result. The comment rules are tested on ShellScriptStripComment alone, and the record
// tests call the allocating functions directly. The size counts bytes: 16000 give 8000 CHAR16 in
// each buffer.
constexpr UINTN kBufferSize = 16000;

// Frees the arguments before the array that holds them, and unlinks each line before freeing it,
// because the link lies inside the line. It leaves CommandState and the substitution list alone,
// so it suits only records where both are empty, as in these tests.
void FreeRecord(SCRIPT_RECORD *Script) {
  for (UINTN Index = 0; Index < Script->Argc; Index++) FreePoolBuffer(Script->Argv[Index]);
  if (Script->Argv != nullptr) FreePoolBuffer(Script->Argv);
  while (!IsListEmpty(&Script->Lines)) {
    SCRIPT_LINE *Line = SCRIPT_LINE_FROM_LINK(GetFirstNode(&Script->Lines));
    RemoveListEntry(&Line->Link);
    FreePoolBuffer(Line->CommandLine);
    FreePoolBuffer(Line);
  }
  FreePoolBuffer(Script->ScriptName);
  FreePoolBuffer(Script);
}

struct Prepared {
  EFI_STATUS Status;
  std::u16string Text;
  bool operator==(const Prepared &) const = default;
};
// Lets gtest print a readable value when a comparison fails; the UTF-16 text goes through
// PrintToString because a narrow stream has no output for it.
std::ostream &operator<<(std::ostream &Out, const Prepared &P) {
  return Out << "{" << P.Status << ", " << testing::PrintToString(P.Text) << "}";
}

Prepared Prepare(const std::vector<std::u16string> &Args, const std::u16string &Line) {
  std::vector<const CHAR16 *> Argv;
  for (const std::u16string &Arg : Args) Argv.push_back(Arg.c_str());
  SCRIPT_RECORD *Script = ShellScriptNewRecord(u"fs0:\\t.nsh", Argv.data(), Argv.size());
  EXPECT_NE(Script, nullptr);
  if (Script == nullptr) return {EFI_OUT_OF_RESOURCES, u""};
  // Filled with '?' rather than zeros, so that a missing terminator or an output left unwritten
  // shows up in the text. A refused line is therefore expected to give an empty string, not
  // leftovers.
  std::vector<CHAR16> Buffer(kBufferSize / sizeof(CHAR16), u'?'), Work(kBufferSize / sizeof(CHAR16), u'?');
  Prepared Out{ShellScriptPrepareLine(Script, Line.c_str(), Buffer.data(), Work.data(), kBufferSize), u""};
  Out.Text = Buffer.data();
  FreeRecord(Script);
  return Out;
}

TEST_F(ScriptLineTest, EscapesAndComments) {
  struct Case {
    const char16_t *Line, *Expected;
  };
  const std::vector<Case> Cases = {
      {u"echo a # note", u"echo a "},
      {u"  # note", u"  "},                  // a kept line that runs nothing
      {u"echo ^# sharp", u"echo ^# sharp"},  // '#' stays text, '^' for the command line
      {u"^:label", u":label"},               // the '^' of "^:" goes
      {u"echo a^:b^:c", u"echo a:b:c"},
      {u"echo ^^#x", u"echo ^^#x"},          // "^#" after a '^'
      {u"#", u""},
      {u"plain", u"plain"},
  };
  for (const Case &C : Cases) {
    std::u16string Line = C.Line;
    ShellScriptStripComment(Line.data());
    // The text is read again up to its terminator, because cutting in place leaves the string
    // object's length alone: "echo a # note" still counts 13 characters while its text ends after
    // 7.
    EXPECT_EQ(std::u16string(Line.c_str()), C.Expected) << testing::PrintToString(std::u16string(C.Line));
  }
}

TEST_F(ScriptLineTest, PositionalParameters) {
  struct Case {
    std::vector<std::u16string> Args;
    const char16_t *Line;
    Prepared Expected;
  };
  // One digit is taken after '%', so "%11" is %1 followed by a plain '1' and gives "x1" for the
  // argument x. A number from 1 to 9 without an argument becomes a pair of quotes. The last row
  // passes twelve words, of which %9 picks the one at index 9.
  const std::vector<Case> Cases = {
      {{u"t.nsh", u"one"}, u"echo %0 %1 %2 %9", {EFI_SUCCESS, u"echo t.nsh one \"\" \"\""}},
      {{u"t.nsh", u"\"a b\""}, u"echo %1", {EFI_SUCCESS, u"echo \"a b\""}},  // quotes stay
      {{u"t.nsh", u"x"}, u"echo ^%1", {EFI_SUCCESS, u"echo ^x"}},          // no escape handling
      {{}, u"echo %0 %1", {EFI_SUCCESS, u"echo %0 \"\""}},                  // %0 stays without arguments
      {{u"t.nsh", u"x"}, u"echo %11", {EFI_SUCCESS, u"echo x1"}},
      {{u"t.nsh", u"a"}, u"echo %1 # %2", {EFI_SUCCESS, u"echo a "}},      // the comment goes first
      {{u"t.nsh", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11"},
       u"echo %9 %1",
       {EFI_SUCCESS, u"echo 9 1"}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Prepare(C.Args, C.Line), C.Expected) << testing::PrintToString(std::u16string(C.Line));
  }
}

TEST_F(ScriptLineTest, LinesThatDoNotFitAreRefusedNotCut) {
  const std::u16string Longest(SHELL_SCRIPT_LINE_MAX, u'x');
  // The limit counts characters without the terminator: a line of exactly that length passes, and
  // one more is refused with nothing written.
  EXPECT_EQ(Prepare({}, Longest), (Prepared{EFI_SUCCESS, Longest}));
  EXPECT_EQ(Prepare({}, Longest + u"y"), (Prepared{EFI_BAD_BUFFER_SIZE, u""}));
  // The line fits, its replacement does not.
  const std::u16string Grows = u"echo %1" + std::u16string(SHELL_SCRIPT_LINE_MAX - 10, u'x');
  // Grows is three characters below the limit. Putting the 13 characters of the argument in place
  // of the two of "%1" adds 11 and ends 8 above it.
  EXPECT_EQ(Prepare({u"t.nsh", u"long-argument"}, Grows), (Prepared{EFI_BAD_BUFFER_SIZE, u""}));
  EXPECT_EQ(Prepare({u"t.nsh"}, Grows).Status, EFI_SUCCESS) << "\"\" is two characters: it still fits";
}

TEST_F(ScriptLineTest, RecordsCopyEveryArgument) {
  std::vector<std::u16string> Args;
  // Gives "arga" to "argm", thirteen different texts, so a slot that was skipped or swapped would
  // show.
  for (int Index = 0; Index < 13; Index++) Args.push_back(u"arg" + std::u16string(1, u'a' + Index));
  std::vector<const CHAR16 *> Argv;
  for (const std::u16string &Arg : Args) Argv.push_back(Arg.c_str());
  SCRIPT_RECORD *Script = ShellScriptNewRecord(u"fs0:\\t.nsh", Argv.data(), Argv.size());
  ASSERT_NE(Script, nullptr);
  EXPECT_EQ(Script->Signature, SCRIPT_RECORD_SIGNATURE);
  EXPECT_EQ(std::u16string(Script->ScriptName), u"fs0:\\t.nsh");
  ASSERT_EQ(Script->Argc, Args.size());
  for (UINTN Index = 0; Index < Script->Argc; Index++) {
    ASSERT_NE(Script->Argv[Index], nullptr) << Index;
    EXPECT_NE(Script->Argv[Index], Argv[Index]) << "an own copy";
    EXPECT_EQ(std::u16string(Script->Argv[Index]), Args[Index]);
  }
  EXPECT_TRUE(IsListEmpty(&Script->Lines));
  EXPECT_TRUE(IsListEmpty(&Script->SubstitutionList));
  EXPECT_EQ(Script->CurrentLine, nullptr);

  // The numbers 3 and 5 leave a gap on purpose of the check below: the record keeps the number it
  // is given and does not count its lines.
  ASSERT_EQ(ShellScriptAddLine(Script, 3, u"echo a"), EFI_SUCCESS);
  ASSERT_EQ(ShellScriptAddLine(Script, 5, u"echo b"), EFI_SUCCESS);
  SCRIPT_LINE *First = SCRIPT_LINE_FROM_LINK(GetFirstNode(&Script->Lines));
  EXPECT_EQ(First->LineNumber, 3u);
  EXPECT_EQ(std::u16string(First->CommandLine), u"echo a");
  EXPECT_EQ(First->CommandState, nullptr);
  EXPECT_FALSE(First->FreshEntry);
  EXPECT_EQ(Script->CurrentLine->LineNumber, 5u) << "the line added last";
  FreeRecord(Script);

  SCRIPT_RECORD *Empty = ShellScriptNewRecord(u"x.nsh", nullptr, 0);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Empty->Argv, nullptr);
  EXPECT_EQ(Empty->Argc, 0u);
  FreeRecord(Empty);
}

TEST_F(ScriptLineTest, RecordsRunOutOfMemoryWithoutLeaking) {
  const CHAR16 *Argv[] = {u"t.nsh", u"a", u"b"};
  // The first Succeed allocations work and the next one fails, so the loop breaks the building of
  // the record at five different points. Each time the result must be null and the parts already
  // made must be freed.
  for (int Succeed = 0; Succeed < 5; Succeed++) {
    PoolGuard::SucceedBeforeFailing() = Succeed;
    EXPECT_EQ(ShellScriptNewRecord(u"t.nsh", Argv, 3), nullptr) << Succeed;
    PoolGuard::SucceedBeforeFailing() = -1;
    EXPECT_TRUE(PoolGuard::Live().empty()) << Succeed;
  }
  SCRIPT_RECORD *Script = ShellScriptNewRecord(u"t.nsh", nullptr, 0);
  ASSERT_NE(Script, nullptr);
  for (int Succeed = 0; Succeed < 2; Succeed++) {
    PoolGuard::SucceedBeforeFailing() = Succeed;
    EXPECT_EQ(ShellScriptAddLine(Script, 1, u"echo"), EFI_OUT_OF_RESOURCES);
    PoolGuard::SucceedBeforeFailing() = -1;
  }
  // Neither failed attempt may leave a half-made line linked into the record.
  EXPECT_TRUE(IsListEmpty(&Script->Lines));
  FreeRecord(Script);
}

}  // namespace
}  // namespace shellcore::test
