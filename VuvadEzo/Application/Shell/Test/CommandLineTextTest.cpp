// The text steps of command-line processing: trimming, unescaped search, parameter splitting with
// quotes and '^', '#' comments, and the removal of variables that were not replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shell.h"

namespace {

// Makes UCS-2 text printable for comparisons and failure messages. Each unit outside 0x20 to 0x7E
// becomes one '?', so the length is kept: a tab left behind by trimming shows up as "ls?" and
// still differs from "ls". Two different unprintable characters do compare equal here.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) Out += (C >= 0x20 && C < 0x7F) ? static_cast<char>(C) : '?';
  return Out;
}

// Works on its own copy because trimming edits the text in place. The result is rebuilt from the
// pointer up to the first NUL, since Text.size() still holds the length from before the trim.
std::u16string Trimmed(std::u16string Text) {
  CHAR16 *Pointer = Text.data();
  EXPECT_EQ(ShellTrimSpaces(&Pointer), EFI_SUCCESS);
  EXPECT_EQ(Pointer, Text.data()) << "the text stays where it is";
  return std::u16string(Pointer);
}

TEST(ShellTrimSpaces, RemovesSpacesAndTabsAtBothEnds) {
  struct Case {
    const char16_t *In;
    const char16_t *Out;
  } const Cases[] = {
      {u"", u""},           {u"   ", u""},         {u"ls", u"ls"},           {u"  ls", u"ls"},
      {u"ls \t ", u"ls"},   {u"\t ls -b\t", u"ls -b"}, {u"a  b", u"a  b"}, {u"\t\t", u""},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Narrow(Trimmed(C.In)), Narrow(C.Out)) << Narrow(C.In);
  }
  // Null is refused at both levels: a pointer to a null text, and no pointer at all.
  CHAR16 *Null = nullptr;
  EXPECT_EQ(ShellTrimSpaces(&Null), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellTrimSpaces(nullptr), EFI_INVALID_PARAMETER);
}

TEST(ShellFindFirstOf, SkipsCharactersAfterTheEscape) {
  struct Case {
    const char16_t *Text;
    const char16_t *Set;
    // Zero turns escaping off. In "a^ b c" with '^' the blank at offset 2 is skipped and the one
    // at 4 is found; in a^"b with 0 the caret is an ordinary character, so it can itself be the
    // match (offset 1), and the quote after it is found at 2.
    CHAR16 Escape;
    int Offset;  // of the result (the length when the NUL is returned)
  } const Cases[] = {
      {u"a b", u" ", u'^', 1},      {u"a^ b c", u" ", u'^', 4}, {u"^ ", u" ", u'^', 2},
      {u" x", u" ", u'^', 0},       {u"ab\"c", u" \"", u'^', 2}, {u"abc", u" \"", u'^', 3},
      {u"a^\"b", u"^\"", 0, 1},     {u"a^\"b", u"\"", 0, 2},     {u"", u" ", u'^', 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ShellFindFirstOf(C.Text, C.Set, C.Escape) - C.Text, C.Offset) << Narrow(C.Text);
  }
}

// A caret hides only the occurrence that begins right after it. In "a^%b%" the '%' at offset 2 is
// passed over and the one at 4 is returned, while with IgnoreEscaped FALSE the escaped "%x%" in
// "^%x%" is found at 1.
TEST(ShellFindUnescaped, SkipsOccurrencesAfterACaret) {
  struct Case {
    const char16_t *Text;
    const char16_t *Target;
    BOOLEAN IgnoreEscaped;
    int Offset;  // -1: not found
  } const Cases[] = {
      {u"%x%", u"%x%", TRUE, 0},     {u"^%x% %x%", u"%x%", TRUE, 5}, {u"^%x%", u"%x%", TRUE, -1},
      {u"^%x%", u"%x%", FALSE, 1},   {u"abc", u"%", TRUE, -1},       {u"a^%b%", u"%", TRUE, 4},
  };
  for (const Case &C : Cases) {
    CHAR16 *Found = ShellFindUnescaped(C.Text, C.Target, C.IgnoreEscaped);
    EXPECT_EQ(Found == nullptr ? -1 : Found - C.Text, C.Offset) << Narrow(C.Text);
  }
  EXPECT_EQ(ShellFindUnescaped(nullptr, u"x", TRUE), nullptr);
}

// Every parameter of a line, as ShellNextParameter hands them out.
struct Split {
  EFI_STATUS Status;  // of the call that ended the walk
  std::vector<std::string> Parameters;
};

// Walks a private copy of the line, as the walker needs writable text. The call moves Walker on
// and reuses Buffer for each parameter, so the text is copied out before the next round. The '#'
// filler is not zero, so a parameter ends only where the call itself wrote a NUL. The size is
// passed in bytes, not characters.
Split SplitAll(const char16_t *Line, BOOLEAN StripQuotes, UINTN BufferChars = 64) {
  std::u16string Text(Line);
  std::vector<CHAR16> Storage(BufferChars, u'#');
  CHAR16 *Buffer = Storage.data();
  CHAR16 *Walker = Text.data();
  Split Out;
  for (;;) {
    Out.Status = ShellNextParameter(&Walker, &Buffer, BufferChars * sizeof(CHAR16), StripQuotes);
    if (Out.Status != EFI_SUCCESS) return Out;
    Out.Parameters.push_back(Narrow(Buffer));
  }
}

TEST(ShellNextParameter, SplitsAtSpacesOutsideQuotesAndRemovesEscapes) {
  struct Case {
    const char16_t *Line;
    BOOLEAN StripQuotes;
    // Running out of text ends the walk with EFI_INVALID_PARAMETER, which is the normal end here.
    // EFI_NOT_FOUND means an unclosed quote; parameters before it have already been handed out, as
    // "echo" is in the unclosed case.
    EFI_STATUS EndStatus;
    // Quotes group blanks but do not split a word: x"a b"y is the single parameter "xa by". An
    // empty pair of quotes still yields an empty parameter, which must not be mistaken for the end
    // of the line. A caret with nothing after it is dropped.
    std::vector<std::string> Parameters;
  } const Cases[] = {
      {u"ls -b", TRUE, EFI_INVALID_PARAMETER, {"ls", "-b"}},
      {u"  ls   -b  ", TRUE, EFI_INVALID_PARAMETER, {"ls", "-b"}},
      {u"echo \"a b\" c", TRUE, EFI_INVALID_PARAMETER, {"echo", "a b", "c"}},
      {u"echo \"a b\" c", FALSE, EFI_INVALID_PARAMETER, {"echo", "\"a b\"", "c"}},
      {u"echo x\"a b\"y", TRUE, EFI_INVALID_PARAMETER, {"echo", "xa by"}},
      {u"echo ^# sharp", TRUE, EFI_INVALID_PARAMETER, {"echo", "#", "sharp"}},
      {u"echo a^ b", TRUE, EFI_INVALID_PARAMETER, {"echo", "a b"}},
      {u"echo ^\"a b", TRUE, EFI_INVALID_PARAMETER, {"echo", "\"a", "b"}},
      {u"echo ^^", TRUE, EFI_INVALID_PARAMETER, {"echo", "^"}},
      {u"echo a^", TRUE, EFI_INVALID_PARAMETER, {"echo", "a"}},
      {u"echo \"\"", TRUE, EFI_INVALID_PARAMETER, {"echo", ""}},
      {u"\"unclosed arg", TRUE, EFI_NOT_FOUND, {}},
      {u"echo \"unclosed", TRUE, EFI_NOT_FOUND, {"echo"}},
      {u"", TRUE, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &C : Cases) {
    Split Got = SplitAll(C.Line, C.StripQuotes);
    EXPECT_EQ(Got.Status, C.EndStatus) << Narrow(C.Line);
    EXPECT_EQ(Got.Parameters, C.Parameters) << Narrow(C.Line);
  }
}

TEST(ShellNextParameter, BoundsTheCopyByTheBuffer) {
  // Four characters leave room for three and the NUL, so "abcdefgh" is cut to "abc". The walker
  // still passes the whole word: the next parameter is "xy", not the rest "defgh".
  Split Got = SplitAll(u"abcdefgh xy", TRUE, 4);
  EXPECT_EQ(Got.Parameters, (std::vector<std::string>{"abc", "xy"}));

  CHAR16 Storage[8];
  CHAR16 *Buffer = Storage;
  CHAR16 *NoBuffer = nullptr;
  std::u16string Text = u"ls";
  CHAR16 *Walker = Text.data();
  CHAR16 *NoText = nullptr;
  // Each call makes one thing null: the walker's address, the text, the buffer's address, then the
  // buffer.
  EXPECT_EQ(ShellNextParameter(nullptr, &Buffer, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellNextParameter(&NoText, &Buffer, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellNextParameter(&Walker, nullptr, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellNextParameter(&Walker, &NoBuffer, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
}

// The result points at the blank or NUL after the parameter, with quotes and carets still counted.
// In "a^" b" c the escaped quote at offset 3 does not close the quotation, the one at 6 does, and
// the end is 7.
TEST(ShellFindParameterEnd, EndsAtTheFirstSpaceOutsideQuotes) {
  struct Case {
    const char16_t *Text;
    int Offset;  // -1: NULL (unclosed quote)
  } const Cases[] = {
      {u"ls -b", 2}, {u"\"a b\" c", 5}, {u"a\"b c\"d e", 7}, {u"a^ b c", 4}, {u"\"a b", -1}, {u"abc", 3},
      {u"\"a^\" b\" c", 7},
  };
  for (const Case &C : Cases) {
    CHAR16 *End = ShellFindParameterEnd(C.Text);
    EXPECT_EQ(End == nullptr ? -1 : End - C.Text, C.Offset) << Narrow(C.Text);
  }
}

// The cut leaves the blank before the '#' and the caret of "^#" in place; ShellNextParameter
// removes carets later. Were the caret dropped here, a later step could no longer tell an escaped
// character from a plain one. A lone "^" at the end has nothing to escape and stays.
TEST(ShellStripComments, CutsAtTheFirstUnescapedSharp) {
  struct Case {
    const char16_t *In;
    const char16_t *Out;
  } const Cases[] = {
      {u"ls # list", u"ls "},          {u"# only", u""},           {u"echo ^# sharp", u"echo ^# sharp"},
      {u"echo ^#a #b", u"echo ^#a "},  {u"no comment", u"no comment"}, {u"a#b#c", u"a"},
      {u"^", u"^"},
  };
  for (const Case &C : Cases) {
    std::u16string Text(C.In);
    ShellStripComments(Text.data());
    // The cut shows only through c_str(), which stops at the new NUL; the string object keeps its
    // old size.
    EXPECT_EQ(Narrow(Text.c_str()), Narrow(C.Out)) << Narrow(C.In);
  }
}

TEST(ShellIsValidVariableName, LettersDigitsAndUnderscoreNotStartingWithADigit) {
  struct Case {
    const char16_t *Name;
    BOOLEAN Valid;
  } const Cases[] = {
      {u"x", TRUE},  {u"path", TRUE}, {u"_a1", TRUE}, {u"A_Z", TRUE}, {u"1", FALSE},
      {u"1a", FALSE}, {u"a b", FALSE}, {u"a-b", FALSE}, {u"", FALSE}, {u"a.b", FALSE},
  };
  for (const Case &C : Cases) {
    // The length goes in as a separate argument, and the empty name, with length 0, is invalid.
    EXPECT_EQ(ShellIsValidVariableName(C.Name, std::u16string(C.Name).size()), C.Valid) << Narrow(C.Name);
  }
}

// Names written between two '%' that were not replaced go outside quotes; quoted text, invalid
// names and lone percents stay.
TEST(ShellStripUnreplacedVariables, RemovesUnquotedValidNames) {
  // Only the name and its two percents go, never the blanks around them: removing %y% from the
  // last line leaves two blanks before the quote. In "%1 %2" the text between the percents is "1
  // ", which is no valid name, so both stay.
  struct Case {
    const char16_t *In;
    const char16_t *Out;
  } const Cases[] = {
      {u"echo %nosuch%", u"echo "},
      {u"echo a%x%b%y%c", u"echo abc"},
      {u"echo \"%nosuch%\"", u"echo \"%nosuch%\""},
      {u"echo \"q\" %x%", u"echo \"q\" "},
      {u"echo \"a%b\" %c%", u"echo \"a%b\" "},
      {u"echo %a\"b%\"", u"echo %a\"b%\""},
      {u"echo 50%", u"echo 50%"},
      {u"echo %1 %2", u"echo %1 %2"},
      {u"echo %1%", u"echo %1%"},
      {u"echo ^%x^%", u"echo ^%x^%"},
      {u"echo %a b% %c%", u"echo %a b% "},
      {u"echo %%", u"echo %%"},
      // An opening quote that is never closed quotes the rest of the line: nothing more goes.
      {u"echo \"open %x%", u"echo \"open %x%"},
      {u"echo %y% \"open %x%", u"echo  \"open %x%"},
  };
  for (const Case &C : Cases) {
    std::u16string Text(C.In);
    ShellStripUnreplacedVariables(Text.data());
    EXPECT_EQ(Narrow(Text.c_str()), Narrow(C.Out)) << Narrow(C.In);
  }
  // A null text has no result to compare; the check is that the call returns.
  ShellStripUnreplacedVariables(nullptr);
}

TEST(ShellIsScriptOnlyCommand, NamesTheFlowControlCommands) {
  // Case does not matter, but the whole name must match, so "forx" below is refused.
  for (const char16_t *Name : {u"for", u"endfor", u"if", u"else", u"endif", u"goto", u"IF", u"GoTo"}) {
    EXPECT_TRUE(ShellIsScriptOnlyCommand(Name)) << Narrow(Name);
  }
  for (const char16_t *Name : {u"echo", u"ls", u"forx", u"", u"exit", u"shift"}) {
    EXPECT_FALSE(ShellIsScriptOnlyCommand(Name)) << Narrow(Name);
  }
  EXPECT_FALSE(ShellIsScriptOnlyCommand(nullptr));
}

}  // namespace
