// Growing strings and replacing text, over the testbed's pool.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>
#include <Testbed/Core.h>

#include <string>
#include <vector>

namespace {

class ShellStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    // The constructor sets gBS, which the pool calls need. A fatal failure here keeps the test
    // body from running.
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
  }
};

TEST_F(ShellStringTest, AppendGrowWithSize) {
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  // A count of 0 appends the whole source. The assertion takes Text by reference, so it compares
  // the returned pointer with the one the call has just stored.
  ASSERT_EQ(ShellStrAppendGrow(&Text, &Size, u"abc", 0), Text);
  EXPECT_EQ(std::u16string(Text), u"abc");
  EXPECT_EQ(Size, 12u);  // 4 x 3 bytes
  // The count of 2 takes only "de" from the source. Five characters and the terminator are exactly
  // 12 bytes, so the size must not move.
  ShellStrAppendGrow(&Text, &Size, u"defgh", 2);
  EXPECT_EQ(std::u16string(Text), u"abcde");
  EXPECT_EQ(Size, 12u);  // "abcde" and its terminator fit the first 12 bytes
  ShellStrAppendGrow(&Text, &Size, u"f", 0);
  EXPECT_EQ(Size, 16u);  // 14 bytes needed: one step of 4
  // Many small appends keep the text whole.
  std::u16string Expected = u"abcdef";
  // An append may move the buffer, so Text has to be read again after each call. At the end there
  // are 6 + 600 characters, which need at least 1214 bytes with the terminator; the size may be
  // larger because growth goes in steps.
  for (int Index = 0; Index < 200; Index++) {
    ASSERT_NE(ShellStrAppendGrow(&Text, &Size, u"xyz", 0), nullptr);
    Expected += u"xyz";
  }
  EXPECT_EQ(std::u16string(Text), Expected);
  EXPECT_GE(Size, (Expected.size() + 1) * 2);
  // NULL source changes nothing; an empty source keeps the string.
  EXPECT_EQ(ShellStrAppendGrow(&Text, &Size, nullptr, 0), Text);
  EXPECT_EQ(ShellStrAppendGrow(&Text, &Size, u"", 0), Text);
  EXPECT_EQ(std::u16string(Text), Expected);
  FreePoolBuffer(Text);

  // A size of 0 means no string yet, whatever the pointer holds.
  CHAR16 Stale[] = u"stale";
  Text = Stale;
  Size = 0;
  ShellStrAppendGrow(&Text, &Size, u"new", 0);
  EXPECT_EQ(std::u16string(Text), u"new");
  // Stale is an array on the stack, so the result has to be a fresh pool buffer, or the free below
  // would be given memory that the pool never handed out.
  EXPECT_NE(Text, Stale);
  FreePoolBuffer(Text);

  // An empty source into nothing gives an empty string, not a NULL write.
  Text = nullptr;
  Size = 0;
  ASSERT_NE(ShellStrAppendGrow(&Text, &Size, u"", 0), nullptr);
  EXPECT_EQ(std::u16string(Text), u"");
  FreePoolBuffer(Text);
}

TEST_F(ShellStringTest, AppendGrowWithoutSizeCopies) {
  CHAR16 *Text = nullptr;
  // Without a size the capacity isn't known to the caller, but the count still limits the copy: 3
  // of the 6 characters arrive.
  ShellStrAppendGrow(&Text, nullptr, u"abcdef", 3);
  EXPECT_EQ(std::u16string(Text), u"abc");
  // With a string already there it is kept, not lost.
  ShellStrAppendGrow(&Text, nullptr, u"XY", 0);
  EXPECT_EQ(std::u16string(Text), u"abcXY");
  FreePoolBuffer(Text);
}

struct ReplaceCase {
  const char *What;
  const char16_t *Source, *Find, *Replace;
  // SkipPreCaret leaves a match alone when a caret stands right before it. Parameter puts quotes
  // around the replacement when it contains a space.
  bool SkipPreCaret, Parameter;
  UINTN Size;  // bytes
  EFI_STATUS Status;
  // A nullptr means that the call fails and the text in the buffer is not compared.
  const char16_t *Result;
};

// Sizes count the terminator: "aXYc" takes 5 x 2 = 10 bytes, so 10 fits and 9 doesn't. The quoted
// "a b" takes 12 bytes and fails in 10, although it would fit without its quotes. In the colour
// row the replacement itself contains the target, and the result shows that inserted text isn't
// searched again.
const ReplaceCase kReplaceCases[] = {
    {"every occurrence", u"a%1b%1", u"%1", u"XY", false, false, 64, EFI_SUCCESS, u"aXYbXY"},
    {"colour escapes", u"%Hname%N", u"%H", u"%%H", false, false, 64, EFI_SUCCESS, u"%%Hname%N"},
    {"case-sensitive", u"aBb", u"b", u"c", false, false, 64, EFI_SUCCESS, u"aBc"},
    {"caret skips", u"^%1 %1", u"%1", u"v", true, false, 64, EFI_SUCCESS, u"^%1 v"},
    {"caret ignored", u"^%1 %1", u"%1", u"v", false, false, 64, EFI_SUCCESS, u"^v v"},
    {"match at the start has no caret", u"%1x", u"%1", u"v", true, false, 64, EFI_SUCCESS, u"vx"},
    {"parameter with a space is quoted", u"echo %1", u"%1", u"a b", false, true, 64, EFI_SUCCESS, u"echo \"a b\""},
    {"parameter without a space is not", u"echo %1", u"%1", u"ab", false, true, 64, EFI_SUCCESS, u"echo ab"},
    {"empty replacement", u"a--b", u"-", u"", false, false, 64, EFI_SUCCESS, u"ab"},
    {"exact fit", u"abc", u"b", u"XY", false, false, 10, EFI_SUCCESS, u"aXYc"},
    {"one byte short", u"abc", u"b", u"XY", false, false, 9, EFI_BUFFER_TOO_SMALL, nullptr},
    {"quotes must fit", u"%1", u"%1", u"a b", false, true, 10, EFI_BUFFER_TOO_SMALL, nullptr},
    {"no room at all", u"a", u"b", u"c", false, false, 0, EFI_BUFFER_TOO_SMALL, nullptr},
    {"empty source", u"", u"b", u"c", false, false, 64, EFI_INVALID_PARAMETER, nullptr},
    {"empty target", u"abc", u"", u"c", false, false, 64, EFI_INVALID_PARAMETER, nullptr},
};

TEST_F(ShellStringTest, ReplaceCopy) {
  for (const ReplaceCase &Case : kReplaceCases) {
    SCOPED_TRACE(Case.What);
    // The 8 extra cells lie beyond the size passed to the call and are filled with a marker, so a
    // write past the end shows up. They also keep the buffer non-empty for the case with size 0.
    std::vector<CHAR16> Buffer(Case.Size / 2 + 8, u'#');
    EXPECT_EQ(ShellStrReplaceCopy(Case.Source, Buffer.data(), Case.Size, Case.Find, Case.Replace, Case.SkipPreCaret,
                                  Case.Parameter),
              Case.Status);
    if (Case.Result != nullptr) {
      EXPECT_EQ(std::u16string(Buffer.data()), Case.Result);
    }
    // Nothing is written past NewSize.
    for (size_t Index = (Case.Size + 1) / 2; Index < Buffer.size(); Index++) {
      ASSERT_EQ(Buffer[Index], u'#') << Index;
    }
  }
  CHAR16 Out[8];
  // Each of these four calls passes one null pointer and is otherwise valid, so each refusal comes
  // from that argument alone.
  EXPECT_EQ(ShellStrReplaceCopy(nullptr, Out, sizeof Out, u"a", u"b", FALSE, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellStrReplaceCopy(u"a", nullptr, sizeof Out, u"a", u"b", FALSE, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellStrReplaceCopy(u"a", Out, sizeof Out, nullptr, u"b", FALSE, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellStrReplaceCopy(u"a", Out, sizeof Out, u"a", nullptr, FALSE, FALSE), EFI_INVALID_PARAMETER);
}

}  // namespace
