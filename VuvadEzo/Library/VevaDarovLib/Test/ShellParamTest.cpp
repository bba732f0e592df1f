// The parameter parser over the testbed (its collation compares the flag names): a table of
// command lines against the packages they give, then the getters and duplicates.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>
#include <Testbed/Core.h>

#include <string>
#include <vector>

namespace {

// Feeds word lists to ShellParamParseArgv and reads the resulting package back through the
// getters. Parse leaves its results in Package and Problem, which the tests then inspect. The
// fixture owns the package: Parse frees the previous one and TearDown the last. Flags are looked
// up by name and positional words by index, with the command itself at position 0.
class ShellParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
  }
  // Freeing null is allowed, so this also works after a refused parse.
  void TearDown() override { ShellParamFree(Package); }

  // Argv only borrows the characters of Words, and both are gone when this returns. The tests read
  // the package afterwards, so they depend on it holding its own copies.
  EFI_STATUS Parse(const SHELL_PARAM_CHECK *Table, std::vector<std::u16string> Words, bool Numbers) {
    ShellParamFree(Package);
    // Without the reset, a parse that fails before writing Package would leave the freed pointer
    // there, to be freed again later.
    Package = nullptr;
    Problem.clear();
    std::vector<const CHAR16 *> Argv;
    for (const std::u16string &Word : Words) {
      Argv.push_back(Word.c_str());
    }
    CHAR16 *ProblemParam = nullptr;
    EFI_STATUS Status = ShellParamParseArgv(Table, &Package, &ProblemParam, Argv.data(), Argv.size(), Numbers);
    // The problem text is pool memory handed to the caller, so it is copied and then freed.
    if (ProblemParam != nullptr) {
      Problem = ProblemParam;
      gBS->FreePool(ProblemParam);
    }
    return Status;
  }

  LIST_LINK *Package = nullptr;
  std::u16string Problem;
};

// Keeps a missing value apart from an empty one, which a plain conversion to a string could not
// do.
std::u16string Text(const CHAR16 *Value) { return Value != nullptr ? std::u16string(Value) : u"(null)"; }

// The entry with a null name ends the table. "-s" and "-sfo" share their beginning, so a flag of
// an ordinary type must match by its whole name.
constexpr SHELL_PARAM_CHECK kTable[] = {
    {u"-n", ParamValue},      {u"-s", ParamTimeValue}, {u"-t", ParamValue},    {u"-a", ParamPrefixed},
    {u"-two", ParamTwoValues}, {u"-rest", ParamRestOfLine}, {u"-sfo", ParamFlag}, {u"+x", ParamFlag},
    {nullptr, ParamFlag},
};

struct ParseCase {
  const char *What;
  std::vector<std::u16string> Words;
  // When true, a word such as -5 may be a value or a positional argument instead of being read as
  // a flag.
  bool Numbers;
  EFI_STATUS Status;
  std::u16string Problem;                                   // for EFI_VOLUME_CORRUPTED
  std::vector<std::pair<std::u16string, std::u16string>> Values;  // flag -> value, "(null)" for none
  std::vector<std::u16string> Positions;                    // raw texts from position 0
};

// Listed flags match without regard to case, but a value keeps its own: "-AHS" matches "-a" and
// yields "HS". A caret is removed only before a character that could start a flag, so "^-a"
// becomes "-a" while "^x" stays whole. A value flag doesn't swallow a following flag; it is then
// present without a value. A rest-of-line value ends at a listed flag: in "-rest x -n 1 y" it is
// "x", "-n" takes "1", and "y" becomes positional.
const ParseCase kParseCases[] = {
    {"the command alone", {u"cmd"}, false, EFI_SUCCESS, u"", {}, {u"cmd"}},
    {"value flag with a number", {u"cmd", u"-n", u"5"}, false, EFI_SUCCESS, u"", {{u"-n", u"5"}}, {u"cmd"}},
    {"-5 is a flag without numbers allowed", {u"cmd", u"-n", u"-5"}, false, EFI_VOLUME_CORRUPTED, u"-5", {}, {}},
    {"-5 is the value with numbers allowed", {u"cmd", u"-n", u"-5"}, true, EFI_SUCCESS, u"", {{u"-n", u"-5"}}, {u"cmd"}},
    {"-5 alone is positional with numbers allowed", {u"cmd", u"-5"}, true, EFI_SUCCESS, u"", {}, {u"cmd", u"-5"}},
    {"time flag takes -08:00", {u"cmd", u"-s", u"-08:00"}, true, EFI_SUCCESS, u"", {{u"-s", u"-08:00"}}, {u"cmd"}},
    {"value flag refuses -08:00", {u"cmd", u"-t", u"-08:00"}, true, EFI_VOLUME_CORRUPTED, u"-08:00", {}, {}},
    {"time flag without numbers allowed", {u"cmd", u"-s", u"-08:00"}, false, EFI_VOLUME_CORRUPTED, u"-08:00", {}, {}},
    {"prefixed flag", {u"cmd", u"-ahs"}, false, EFI_SUCCESS, u"", {{u"-a", u"hs"}}, {u"cmd"}},
    {"prefixed flag in upper case", {u"cmd", u"-AHS"}, false, EFI_SUCCESS, u"", {{u"-a", u"HS"}}, {u"cmd"}},
    {"flags collate without case", {u"cmd", u"-SFO", u"-N", u"7"}, false, EFI_SUCCESS, u"", {{u"-sfo", u"(null)"}, {u"-n", u"7"}}, {u"cmd"}},
    {"^-a is positional text -a", {u"cmd", u"^-a", u"^x", u"^/y"}, false, EFI_SUCCESS, u"", {}, {u"cmd", u"-a", u"^x", u"/y"}},
    {"value flag at the end", {u"cmd", u"x", u"-n"}, false, EFI_SUCCESS, u"", {{u"-n", u"(null)"}}, {u"cmd", u"x"}},
    {"value flag before another flag", {u"cmd", u"-n", u"-sfo", u"y"}, false, EFI_SUCCESS, u"",
     {{u"-n", u"(null)"}, {u"-sfo", u"(null)"}}, {u"cmd", u"y"}},
    {"two values join with a space", {u"cmd", u"-two", u"a", u"b", u"c"}, false, EFI_SUCCESS, u"", {{u"-two", u"a b"}}, {u"cmd", u"c"}},
    {"rest of line", {u"cmd", u"-rest", u"x", u"y", u"z"}, false, EFI_SUCCESS, u"", {{u"-rest", u"x y z"}}, {u"cmd"}},
    {"rest of line stops at a listed flag", {u"cmd", u"-rest", u"x", u"-n", u"1", u"y"}, false, EFI_SUCCESS, u"",
     {{u"-rest", u"x"}, {u"-n", u"1"}}, {u"cmd", u"y"}},
    {"duplicate: last value wins", {u"cmd", u"-n", u"1", u"-n", u"2"}, false, EFI_SUCCESS, u"", {{u"-n", u"2"}}, {u"cmd"}},
    {"-? and -b belong to every table", {u"cmd", u"-?", u"-b"}, false, EFI_SUCCESS, u"", {{u"-?", u"(null)"}, {u"-b", u"(null)"}}, {u"cmd"}},
    {"-B is not the fixed -b", {u"cmd", u"-B"}, false, EFI_VOLUME_CORRUPTED, u"-B", {}, {}},
    {"unknown slash and plus flags", {u"cmd", u"/q"}, false, EFI_VOLUME_CORRUPTED, u"/q", {}, {}},
    {"plus flag listed", {u"cmd", u"+X"}, false, EFI_SUCCESS, u"", {{u"+x", u"(null)"}}, {u"cmd"}},
};

TEST_F(ShellParamTest, CommandLinesGiveTheirPackages) {
  for (const ParseCase &Case : kParseCases) {
    SCOPED_TRACE(Case.What);
    // An unexpected status ends the whole test, since the checks below depend on which outcome it
    // was.
    ASSERT_EQ(Parse(kTable, Case.Words, Case.Numbers), Case.Status);
    if (Case.Status != EFI_SUCCESS) {
      EXPECT_EQ(Package, nullptr);
      EXPECT_EQ(Problem, Case.Problem);
      continue;
    }
    ASSERT_NE(Package, nullptr);
    for (const auto &[Flag, Value] : Case.Values) {
      // Presence is checked separately because a flag without a value also gives null from
      // ShellParamGetValue.
      EXPECT_TRUE(ShellParamGetFlag(Package, Flag.c_str())) << testbed::Utf8FromUcs2(Flag.c_str());
      EXPECT_EQ(Text(ShellParamGetValue(Package, Flag.c_str())), Value) << testbed::Utf8FromUcs2(Flag.c_str());
    }
    // The count includes the command but neither flags nor the values they took.
    EXPECT_EQ(ShellParamCount(Package), Case.Positions.size());
    for (size_t Index = 0; Index < Case.Positions.size(); Index++) {
      EXPECT_EQ(Text(ShellParamGetRaw(Package, Index)), Case.Positions[Index]) << Index;
    }
    EXPECT_EQ(ShellParamGetRaw(Package, Case.Positions.size()), nullptr);
  }
}

// Positions read in any order, again, past the end and among flags give their own texts, and a
// new package (which may take the freed one's place) reads its own words.
TEST_F(ShellParamTest, PositionsReadInAnyOrder) {
  // Flags sit between the positional words, so a position is not the same as a place in the list:
  // "b" is word 4 but position 2.
  ASSERT_EQ(Parse(kTable, {u"cmd", u"a", u"-n", u"1", u"b", u"-sfo", u"c", u"d"}, false), EFI_SUCCESS);
  const std::vector<std::u16string> Words = {u"cmd", u"a", u"b", u"c", u"d"};
  // The order repeats a position, steps backwards and goes past the end (5 and 7) before valid
  // reads, so a position remembered from an earlier read must not spoil the next one.
  for (size_t Position : {0, 1, 2, 3, 4, 4, 2, 5, 1, 3, 0, 4, 7, 2}) {
    EXPECT_EQ(Text(ShellParamGetRaw(Package, Position)), Position < Words.size() ? Words[Position] : u"(null)")
        << Position;
  }
  // Each round frees the previous package and uses a new word (w0, w1, w2), so anything remembered
  // from the old package would show up as the wrong text.
  for (int Round = 0; Round < 3; Round++) {
    std::u16string Word = u"w" + std::u16string(1, static_cast<char16_t>(u'0' + Round));
    ASSERT_EQ(Parse(kTable, {u"cmd", Word, u"-sfo", u"x"}, false), EFI_SUCCESS);
    EXPECT_EQ(Text(ShellParamGetRaw(Package, 1)), Word);
    EXPECT_EQ(Text(ShellParamGetRaw(Package, 2)), u"x");
    EXPECT_EQ(ShellParamGetRaw(Package, 3), nullptr);
  }
}

TEST_F(ShellParamTest, NullWordsAndEmptyLines) {
  // Null words are skipped even between a flag and its value: "-n" still takes "4", and only "cmd"
  // is left to count. The parser is called directly because Parse can't pass a null word.
  const CHAR16 *Argv[] = {u"cmd", nullptr, u"-n", nullptr, u"4"};
  ASSERT_EQ(ShellParamParseArgv(kTable, &Package, nullptr, Argv, 5, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Text(ShellParamGetValue(Package, u"-n")), u"4");
  EXPECT_EQ(ShellParamCount(Package), 1u);
  ShellParamFree(Package);
  // Cleared so that TearDown doesn't free the package a second time.
  Package = nullptr;

  // Starts as a non-null marker, to prove that parsing zero words succeeds and stores null.
  LIST_LINK *Empty = reinterpret_cast<LIST_LINK *>(1);
  EXPECT_EQ(ShellParamParseArgv(kTable, &Empty, nullptr, Argv, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Empty, nullptr);
  EXPECT_EQ(ShellParamCount(nullptr), 0u);
  EXPECT_FALSE(ShellParamGetFlag(nullptr, u"-n"));
  EXPECT_EQ(ShellParamGetValue(nullptr, u"-n"), nullptr);
  EXPECT_EQ(ShellParamGetRaw(nullptr, 0), nullptr);
  ShellParamFree(nullptr);
}

TEST_F(ShellParamTest, AbsentFlagsAndPrefixLookups) {
  ASSERT_EQ(Parse(kTable, {u"cmd", u"-a", u"-sfo"}, false), EFI_SUCCESS);
  EXPECT_FALSE(ShellParamGetFlag(Package, u"-n"));
  EXPECT_EQ(ShellParamGetValue(Package, u"-n"), nullptr);
  // A prefixed flag given bare has an empty value, not none.
  EXPECT_EQ(Text(ShellParamGetValue(Package, u"-a")), u"");
  EXPECT_EQ(ShellParamGetValue(Package, u"-sfo"), nullptr);
  // A lookup by the first part of a name must fail, although "-sfo" was given.
  EXPECT_FALSE(ShellParamGetFlag(Package, u"-sf"));
}

TEST_F(ShellParamTest, DuplicatesAreFoundExactly) {
  struct {
    std::vector<std::u16string> Words;
    EFI_STATUS Status;
    std::u16string Duplicate;
  } const Cases[] = {
      {{u"cmd", u"-n", u"1", u"-n", u"2"}, EFI_DEVICE_ERROR, u"-n"},
      {{u"cmd", u"-sfo", u"x", u"-sfo"}, EFI_DEVICE_ERROR, u"-sfo"},
      {{u"cmd", u"-sfo", u"-SFO"}, EFI_SUCCESS, u""},  // exact comparison: different texts
      {{u"cmd", u"x", u"x", u"-n", u"1"}, EFI_SUCCESS, u""},  // positional arguments may repeat
  };
  for (const auto &Case : Cases) {
    // Repeated flags are no parse error; only the separate check below reports them.
    ASSERT_EQ(Parse(kTable, Case.Words, false), EFI_SUCCESS);
    CHAR16 *Param = nullptr;
    EXPECT_EQ(ShellParamCheckDuplicate(Package, &Param), Case.Status);
    // The duplicate's name is a pool copy that the caller frees, and it stays null when nothing
    // repeats.
    EXPECT_EQ(Param != nullptr ? std::u16string(Param) : u"", Case.Duplicate);
    if (Param != nullptr) {
      gBS->FreePool(Param);
    }
    // The name is optional: with no place to store it, the status is the same and there is nothing
    // to free.
    EXPECT_EQ(ShellParamCheckDuplicate(Package, nullptr), Case.Status);
  }
}

}  // namespace
