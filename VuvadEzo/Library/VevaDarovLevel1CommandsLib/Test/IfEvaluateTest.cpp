// The if expression evaluator and the loop-number helpers on their own, over the testbed (its
// collation compares words without case). Messages go nowhere here: no string package and no
// shell are bound, so only results and statuses are checked.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <string>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>

#include "../Level1Commands.h"

namespace {

// Passes word arrays straight to the functions behind if and for, then compares the status, the
// output arguments and the list they leave. Most tests walk a table with one input and its
// expected answer in each row. Statement texts are cut into words by Split, and the evaluator gets
// pointers into those strings, so the strings have to stay in place until the call returns. The
// fixture starts a new machine before each test, so no test depends on the one run before it.
class IfEvaluateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    // The collation pointer is a global that outlives a test, while the machine is started anew
    // each time. It is cleared before the library's initialisation so that nothing is carried over
    // from an earlier test's machine. A failed ASSERT in SetUp keeps the test body from running.
    gShellCollation = nullptr;
    ASSERT_EQ(ShellCommandLibInit(), EFI_SUCCESS);
  }
};

// Only a space separates words, and a run of spaces gives no empty word because a piece is kept
// only when End > Start. In "a  b" the second space is found with Start and End both 2, so nothing
// is added there. An empty line gives an empty vector.
std::vector<std::u16string> Split(const std::u16string &Line) {
  std::vector<std::u16string> Words;
  size_t Start = 0;
  while (Start < Line.size()) {
    size_t End = Line.find(u' ', Start);
    if (End == std::u16string::npos) {
      End = Line.size();
    }
    if (End > Start) {
      Words.push_back(Line.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Words;
}

// The two flags stand in for /i and /s, which are never among the statement's words here. Result
// is only a filler in rows that expect an error.
struct StatementCase {
  const char *What;
  std::u16string Statement;
  BOOLEAN CaseInsensitive;
  BOOLEAN ForceString;
  EFI_STATUS Status;
  BOOLEAN Result;  // when the status is EFI_SUCCESS
};

// One statement evaluated on its own (connector EndTagNone assigns the result).
TEST_F(IfEvaluateTest, StatementsGiveTheirResultOrASyntaxError) {
  // The numeric rows turn on how the operands are read. As numbers 10 is above 9, but as texts '1'
  // sorts below '9', so /s gives FALSE. -1 has all 64 bits set, so it is below 2 when signed and
  // above 2 when unsigned. With /i, "a gt B" still holds because 'a' (0x61) is above 'B' (0x42) in
  // the case-sensitive order.
  const StatementCase Cases[] = {
      {"equal texts", u"a == a", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"case counts without /i", u"abc eq ABC", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"/i ignores case", u"abc eq ABC", TRUE, FALSE, EFI_SUCCESS, TRUE},
      {"/i: case-sensitive order alone satisfies gt", u"a gt B", TRUE, FALSE, EFI_SUCCESS, TRUE},
      {"signed compare", u"-1 lt 2", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"unsigned compare", u"-1 ult 2", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"unsigned: all ones is largest", u"-1 ugt 2", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"numbers compare as numbers", u"10 gt 9", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"/s compares texts", u"10 gt 9", FALSE, TRUE, EFI_SUCCESS, FALSE},
      {"hexadecimal operand", u"0x10 eq 16", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"ge and le include equal", u"5 ge 5", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"ne", u"5 ne 5", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"uge", u"3 uge 4", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"ule", u"3 ule 4", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"operator read by its start", u"3 gte 2", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"operator without case", u"3 GT 2", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"efierror sets the top bit", u"0x8000000000000008 == efierror(8)", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"pierror", u"pierror(1) == 0xA000000000000001", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"oemerror", u"oemerror(0x2) eq 0xC000000000000002", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"error forms are not the plain number", u"efierror(8) == 8", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"not negates", u"not a == b", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"not of a true statement", u"not a == a", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"a word beginning with not negates", u"nothing == b", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"isint of a number", u"isint(42)", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"isint of a word", u"isint(abc)", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"isint of a negative number", u"isint(-12)", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"hexadecimal-looking texts are texts", u"abc eq ABC", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"a number too large for 64 bits is text, not 0", u"99999999999999999999 == 0", FALSE, FALSE, EFI_SUCCESS,
       FALSE},
      {"a too large number compares as text", u"99999999999999999999 gt 1", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"the largest 64-bit number is a number", u"0xFFFFFFFFFFFFFFFF eq -1", FALSE, FALSE, EFI_SUCCESS, TRUE},
      {"isint of a too large number", u"isint(0x10000000000000000)", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"isint without parentheses", u"isint 5", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"exist with two paths", u"exist a b", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"exists of nothing found (no shell)", u"exists(fs0:\\x.nsh)", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"profile without profiles", u"profile(Driver1)", FALSE, FALSE, EFI_SUCCESS, FALSE},
      {"two words only", u"a ==", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"four words", u"a == b c", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"no operator", u"a is a", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"malformed efierror", u"efierror8 == 1", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"efierror without a number", u"efierror(x) == 1", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"not alone", u"not", FALSE, FALSE, EFI_INVALID_PARAMETER, FALSE},
  };
  for (const StatementCase &Case : Cases) {
    std::vector<std::u16string> Words = Split(Case.Statement);
    std::vector<const CHAR16 *> Pointers;
    for (const std::u16string &Word : Words) {
      // Words is complete before the first pointer is taken; adding to it later could move the
      // strings and leave these pointers dangling.
      Pointers.push_back(Word.c_str());
    }
    BOOLEAN Passing = 2;  // neither TRUE nor FALSE: shows whether it was written
    // Both indexes are inclusive, so a three-word statement is 0 to 2. The table needs at least
    // one word per row, since size() - 1 would wrap around for none.
    EFI_STATUS Status = EvaluateStatement(&Passing, Pointers.data(), 0, Pointers.size() - 1, EndTagNone,
                                          Case.CaseInsensitive, Case.ForceString);
    EXPECT_EQ(Status, Case.Status) << Case.What;
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Passing, Case.Result) << Case.What;
    } else {
      EXPECT_EQ(Passing, 2) << Case.What << ": a failed statement leaves the state alone";
    }
  }
}

TEST_F(IfEvaluateTest, ConnectorsFoldIntoThePassingState) {
  const CHAR16 *True[] = {u"a", u"==", u"a"};
  const CHAR16 *False[] = {u"a", u"==", u"b"};
  // The connector says how the statement's result joins the state held before it: FALSE or TRUE
  // gives TRUE, and FALSE and TRUE stays FALSE. EndTagNone drops the earlier state, which its two
  // rows show by turning it over both ways.
  struct {
    BOOLEAN Before;
    END_TAG_TYPE Connector;
    bool StatementTrue;
    BOOLEAN After;
  } Cases[] = {
      {FALSE, EndTagOr, true, TRUE},    {TRUE, EndTagOr, false, TRUE},   {FALSE, EndTagOr, false, FALSE},
      {TRUE, EndTagAnd, false, FALSE},  {TRUE, EndTagAnd, true, TRUE},   {FALSE, EndTagAnd, true, FALSE},
      {TRUE, EndTagNone, false, FALSE}, {FALSE, EndTagNone, true, TRUE},
  };
  for (const auto &Case : Cases) {
    BOOLEAN Passing = Case.Before;
    ASSERT_EQ(EvaluateStatement(&Passing, Case.StatementTrue ? True : False, 0, 2, Case.Connector, FALSE, FALSE),
              EFI_SUCCESS);
    EXPECT_EQ(Passing, Case.After) << "connector " << Case.Connector << " before " << int(Case.Before);
  }
}

TEST_F(IfEvaluateTest, StatementEndsAtTheNextConnectorWord) {
  // The words are numbered from if at 0 to Then at 12. From word 1 the statement ends at 3 with OR
  // at 4, so the next one starts at Last + 2 = 5, and the one after that at 9. The mixed case of
  // OR and Then shows that connectors match without case.
  std::vector<std::u16string> Words = Split(u"if a == b OR c == d and e == f Then");
  std::vector<const CHAR16 *> Pointers;
  for (const std::u16string &Word : Words) {
    Pointers.push_back(Word.c_str());
  }
  UINTN Last = 0;
  END_TAG_TYPE Connector = EndTagNone;
  ASSERT_TRUE(FindStatementEnd(Pointers.data(), Pointers.size(), 1, &Last, &Connector));
  EXPECT_EQ(Last, 3u);
  EXPECT_EQ(Connector, EndTagOr);
  ASSERT_TRUE(FindStatementEnd(Pointers.data(), Pointers.size(), 5, &Last, &Connector));
  EXPECT_EQ(Last, 7u);
  EXPECT_EQ(Connector, EndTagAnd);
  ASSERT_TRUE(FindStatementEnd(Pointers.data(), Pointers.size(), 9, &Last, &Connector));
  EXPECT_EQ(Last, 11u);
  EXPECT_EQ(Connector, EndTagThen);
  EXPECT_FALSE(FindStatementEnd(Pointers.data(), Pointers.size() - 1, 9, &Last, &Connector)) << "no then";
}

TEST_F(IfEvaluateTest, MatchFragmentComparesTheStartWithoutCase) {
  // On a match the text pointer moves past the fragment and past spaces after it, as "exists  x"
  // leaving "x" shows. Without a match it stays where it was.
  const struct {
    const CHAR16 *Text;
    const CHAR16 *Fragment;
    bool Match;
    const CHAR16 *Rest;
  } Cases[] = {
      {u"EXIST(a)", u"exist", true, u"(a)"},
      {u"exists  x", u"exists", true, u"x"},
      {u"exi", u"exist", false, u"exi"},
      {u"isint", u"isint", true, u""},
      {u"profiles", u"available", false, u"profiles"},
  };
  for (const auto &Case : Cases) {
    const CHAR16 *Text = Case.Text;
    BOOLEAN Match = FALSE;
    ASSERT_EQ(MatchFragment(&Text, Case.Fragment, &Match), EFI_SUCCESS);
    EXPECT_EQ(bool(Match), Case.Match);
    EXPECT_EQ(std::u16string(Text), std::u16string(Case.Rest));
  }
}

TEST_F(IfEvaluateTest, LoopNumbers) {
  // Six digits are accepted and seven are not, but the count stops at a space, so "12 3456789" is
  // valid and reads as 12. Value is compared only in valid rows, so the 0 in the others means
  // nothing.
  const struct {
    const CHAR16 *Text;
    bool Valid;
    INTN Value;
  } Cases[] = {
      {u"1", true, 1},        {u"-3", true, -3},         {u"0x10", true, 16}, {u"123456", true, 123456},
      {u"1234567", false, 0}, {u"12 3456789", true, 12}, {u"-", false, 0},    {u"", false, 0},
      {u"x1", false, 0},      {u"5x", true, -1},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(bool(IsValidLoopNumber(Case.Text)), Case.Valid);
    if (Case.Valid) {
      EXPECT_EQ(LoopNumberValue(Case.Text), Case.Value);
    }
  }
  EXPECT_FALSE(IsValidLoopNumber(nullptr));
}

TEST_F(IfEvaluateTest, LoopVariablesAreSetReplacedAndRemoved) {
  LIST_LINK List;
  InitListHead(&List);
  ASSERT_EQ(SetLoopVariable(u"%a", u"one", &List), EFI_SUCCESS);
  ASSERT_EQ(SetLoopVariable(u"%b", u"x", &List), EFI_SUCCESS);
  // Setting %a again replaces its value, so one removal for each name has to leave the list empty.
  ASSERT_EQ(SetLoopVariable(u"%a", u"two", &List), EFI_SUCCESS);
  EXPECT_TRUE(IsLoopVariableSet(u"%a", &List));
  EXPECT_FALSE(IsLoopVariableSet(u"%A", &List)) << "names are case-sensitive";
  // The entry is read before the removals below take it out of the list.
  SHELL_ALIAS_ENTRY *First = SHELL_ALIAS_ENTRY_FROM_LINK(GetFirstNode(&List));
  EXPECT_EQ(std::u16string(First->Alias), u"%a");
  EXPECT_EQ(std::u16string(First->CommandString), u"two");
  RemoveLoopVariable(u"%a", &List);
  RemoveLoopVariable(u"%b", &List);
  EXPECT_TRUE(IsListEmpty(&List));
}

}  // namespace
