// Where a command line's pipe is: the first '|' that is neither escaped nor inside double quotes,
// and the ASCII mark right after it.
#include "ShellCoreTestSupport.h"

#include "ShellPipe.h"

#include <vector>

namespace shellcore::test {
namespace {

TEST(PipeTextTest, FirstUnquotedUnescapedBar) {
  struct Case {
    const char16_t *Line;
    int Position;  // -1: no pipe
  };
  const std::vector<Case> Cases = {
      {u"ls | more", 3},
      {u"ls|more", 2},
      {u"ls |", 3},
      {u"| more", 0},
      {u"echo \"a|b\"", -1},
      {u"echo a^|b", -1},
      {u"echo \"a|b\" | more", 11},
      {u"echo \"a|b|c\"", -1},            // every bar inside one pair of quotes
      {u"echo \"x\" \"y|z\" w | v", 17},
      {u"echo ^\"a|b\"", 8},              // an escaped quote opens nothing
      {u"echo \"unclosed | x", 15},        // an unclosed quote protects nothing
      {u"no pipe here", -1},
      {u"", -1},
  };
  for (const Case &C : Cases) {
    const CHAR16 *Bar = ShellFindPipe(C.Line);
    int Position = Bar == nullptr ? -1 : static_cast<int>(Bar - C.Line);
    EXPECT_EQ(Position, C.Position) << testing::PrintToString(std::u16string(C.Line));
    EXPECT_EQ(ShellHasPipe(C.Line), C.Position >= 0) << testing::PrintToString(std::u16string(C.Line));
  }
  EXPECT_EQ(ShellFindPipe(nullptr), nullptr);
}

TEST(PipeTextTest, AsciiMark) {
  struct Case {
    const char16_t *AfterBar;
    UINTN Length;
  };
  const std::vector<Case> Cases = {
      {u"a more", 1}, {u"a", 1}, {u" a more", 0}, {u"ab", 0}, {u"A more", 0}, {u"", 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ShellPipeAsciiMarkLength(C.AfterBar), C.Length) << testing::PrintToString(std::u16string(C.AfterBar));
  }
}

}  // namespace
}  // namespace shellcore::test
