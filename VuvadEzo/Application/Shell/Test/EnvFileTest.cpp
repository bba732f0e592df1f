// The variable file: appending writes with the attributes chosen at creation, reads from a read
// offset with the size probe, positions, GetInfo with the value's size, Close cutting one CR LF,
// Delete, and a failed write.
#include "ShellCoreTestSupport.h"

#include "ShellFiles.h"

#include <Guid/FileInfo.h>

#include <vector>

namespace shellcore::test {
namespace {

// Drives the file protocol over a single shell variable by calling its function pointers, then
// checks the result in the UEFI variable (Stored) and in the in-memory list (Cached). Data goes in
// through Write or directly through Put, and comes out through Read, GetInfo or those two views.
// Sizes and positions are bytes of UCS-2 text without a terminator, so five characters count as
// 10. Each test ends a handle exactly once, with Close or Delete, even where that call returns an
// error.
class EnvFileTest : public ShellCoreTest {
 protected:
  static EFI_STATUS Write(EFI_FILE_PROTOCOL *File, const std::u16string &Text) {
    UINTN Size = Text.size() * sizeof(CHAR16);
    return File->Write(File, &Size, const_cast<char16_t *>(Text.data()));
  }
  // Reads with a buffer of Size bytes; the bytes read as characters.
  static EFI_STATUS Read(EFI_FILE_PROTOCOL *File, UINTN Size, std::u16string *Text, UINTN *Got = nullptr) {
    // Dividing by 2 and adding one leaves room for an odd Size and gives the size-0 probe a real
    // buffer.
    std::vector<char16_t> Buffer(Size / 2 + 1);
    EFI_STATUS Status = File->Read(File, &Size, Buffer.data());
    // Copied out on failure too, because a size-0 probe returns the bytes still unread together
    // with EFI_BUFFER_TOO_SMALL; Text is set only on success.
    if (Got != nullptr) *Got = Size;
    if (Status == EFI_SUCCESS) *Text = std::u16string(Buffer.data(), Size / sizeof(CHAR16));
    return Status;
  }
};

TEST_F(EnvFileTest, CreationNeedsANameAndGivesARevisionOneFile) {
  EXPECT_EQ(ShellEnvFileCreate(nullptr), nullptr);
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"v");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Revision, 0x10000u);
  EFI_FILE_PROTOCOL *Opened = nullptr;
  EXPECT_EQ(File->Open(File, &Opened, const_cast<CHAR16 *>(u"x"), EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, 0, nullptr), EFI_UNSUPPORTED);
  // Delete ends the handle even with EFI_NOT_FOUND, so no Close follows.
  EXPECT_EQ(File->Delete(File), EFI_NOT_FOUND);  // nothing was written
}

// The writer's attributes come from the variable as it was at creation.
TEST_F(EnvFileTest, WritesAppendWithTheAttributesChosenAtCreation) {
  struct Case {
    const char *What;
    std::optional<Variable> Before;
    std::optional<Variable> After;
  } const Cases[] = {
      {"missing", std::nullopt, Variable{u"abcd", kVolatile}},
      {"volatile", Variable{u"0", kVolatile}, Variable{u"0abcd", kVolatile}},
      {"non-volatile", Variable{u"0", kNonVolatile}, Variable{u"0abcd", kNonVolatile}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Size 0 deletes what the previous case left. Without this the non-volatile case would put its
    // value over a volatile variable, and SetVariable refuses a change of attributes. The status
    // is ignored because the first case has nothing to delete.
    gRT->SetVariable(const_cast<CHAR16 *>(u"v"), &gShellEnvVarGuid, 0, 0, nullptr);
    if (C.Before) Put(u"v", C.Before->Value, C.Before->Attributes);
    EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"v");
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(Write(File, u"ab"), EFI_SUCCESS);
    EXPECT_EQ(Write(File, u"cd"), EFI_SUCCESS);
    // The second write adds to the first: "0", then "0ab", then "0abcd". The list must hold the
    // whole joined value too, although Put wrote the "0" to the variable alone.
    EXPECT_EQ(Stored(u"v"), C.After);
    EXPECT_EQ(Cached(u"v"), C.After);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

// Close puts the value back without one trailing CR LF; a value that is only CR LF ends empty,
// which leaves no variable.
TEST_F(EnvFileTest, CloseCutsOneTrailingLineEnd) {
  struct Case {
    std::u16string Value;
    std::optional<std::u16string> After;
  } const Cases[] = {
      {u"abc\r\n\r\n", u"abc\r\n"},
      {u"a\r\n", u"a"},
      {u"\r\n", std::nullopt},
      {u"ab", u"ab"},
      {u"ab\n", u"ab\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Value.begin(), C.Value.end()));
    EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"out");
    ASSERT_NE(File, nullptr);
    ASSERT_EQ(Write(File, C.Value), EFI_SUCCESS);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    std::optional<Variable> Expected;
    // The variable did not exist when the file was created, so whatever Close leaves is volatile.
    if (C.After) Expected = Variable{*C.After, kVolatile};
    EXPECT_EQ(Stored(u"out"), Expected);
    EXPECT_EQ(Cached(u"out"), Expected);
    // Writes append, so a leftover "abc\r\n" would become the start of the next case's value. This
    // call bypasses the list, which is why the entry is removed separately.
    gRT->SetVariable(const_cast<CHAR16 *>(u"out"), &gShellEnvVarGuid, 0, 0, nullptr);
    ShellEnvCacheRemove(u"out");
  }
}

TEST_F(EnvFileTest, CloseOfAVanishedVariableIsNotFoundAndStillFreesTheFile) {
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"gone");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Close(File), EFI_NOT_FOUND);
}

// Reading the way redirected input does: a size-0 probe, then small reads that move on through
// the value, then end of file.
TEST_F(EnvFileTest, ReadsMoveThroughTheValueFromAReadOffset) {
  Put(u"in", u"hello", kVolatile);
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"in");
  ASSERT_NE(File, nullptr);
  // The steps share one handle, so each starts where the one before stopped. "hello" is 10 bytes:
  // reading 4 gives "he" and leaves 6, which the next probe reports without moving. At the end
  // even a size-0 read succeeds with 0 bytes, which tells end of file from data still waiting.
  struct Step {
    UINTN Size;
    EFI_STATUS Status;
    UINTN Got;
    std::u16string Text;
    UINT64 Position;
  } const Steps[] = {
      {0, EFI_BUFFER_TOO_SMALL, 10, u"", 0},
      {4, EFI_SUCCESS, 4, u"he", 4},
      {0, EFI_BUFFER_TOO_SMALL, 6, u"", 4},
      {100, EFI_SUCCESS, 6, u"llo", 10},
      {100, EFI_SUCCESS, 0, u"", 10},
      {0, EFI_SUCCESS, 0, u"", 10},
  };
  for (const Step &S : Steps) {
    std::u16string Text;
    UINTN Got = 0;
    EXPECT_EQ(Read(File, S.Size, &Text, &Got), S.Status);
    EXPECT_EQ(Got, S.Got);
    EXPECT_EQ(Text, S.Text);
    // 99 is no expected position, so a GetPosition that succeeds without storing anything is
    // caught.
    UINT64 Position = 99;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    EXPECT_EQ(Position, S.Position);
  }
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(EnvFileTest, ReadOfAMissingVariableIsNotFound) {
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"none");
  ASSERT_NE(File, nullptr);
  std::u16string Text;
  // A missing variable must not look like an empty one: the probe gives an error, not end of file.
  EXPECT_EQ(Read(File, 0, &Text), EFI_NOT_FOUND);
  EXPECT_EQ(Read(File, 10, &Text), EFI_NOT_FOUND);
  EXPECT_EQ(File->Close(File), EFI_NOT_FOUND);
}

TEST_F(EnvFileTest, SetPositionStaysWithinTheValue) {
  Put(u"in", u"hello", kVolatile);
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"in");
  ASSERT_NE(File, nullptr);
  // Rows run in order on one handle. 10 is the end of the value and allowed, 11 is refused and
  // leaves the position at 10, and MAX_UINT64 means the end, so it also gives 10.
  struct Case {
    UINT64 Set;
    EFI_STATUS Status;
    UINT64 Position;
  } const Cases[] = {{4, EFI_SUCCESS, 4}, {10, EFI_SUCCESS, 10}, {11, EFI_INVALID_PARAMETER, 10},
                     {MAX_UINT64, EFI_SUCCESS, 10}, {0, EFI_SUCCESS, 0}};
  for (const Case &C : Cases) {
    EXPECT_EQ(File->SetPosition(File, C.Set), C.Status);
    UINT64 Position = 99;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    EXPECT_EQ(Position, C.Position);
  }
  // Byte 6 lies after three characters, so "lo" remains.
  ASSERT_EQ(File->SetPosition(File, 6), EFI_SUCCESS);
  std::u16string Text;
  EXPECT_EQ(Read(File, 100, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"lo");
  EXPECT_EQ(File->GetPosition(File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(EnvFileTest, GetInfoGivesTheValueSize) {
  Put(u"in", u"hello", kNonVolatile);
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"in");
  ASSERT_NE(File, nullptr);
  // sizeof counts the name's terminator: three characters, 6 bytes, after the fixed part of the
  // record.
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + sizeof(u"in");
  UINTN Size = 0;
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Needed);
  // EFI_FILE_INFO holds 64-bit fields, and a plain byte array has no such alignment.
  alignas(8) UINT8 Buffer[256];
  Size = sizeof(Buffer);
  ASSERT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer), EFI_SUCCESS);
  const EFI_FILE_INFO *Info = reinterpret_cast<const EFI_FILE_INFO *>(Buffer);
  EXPECT_EQ(Size, Needed);
  EXPECT_EQ(Info->Size, Needed);
  EXPECT_EQ(Info->FileSize, 10u);
  EXPECT_EQ(std::u16string(Info->FileName), u"in");
  ASSERT_EQ(Write(File, u"!"), EFI_SUCCESS);
  // Size still holds Needed from the call before, which is enough because the name has not
  // changed. Info points into Buffer and so sees the new FileSize: six characters, 12 bytes.
  ASSERT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Info->FileSize, 12u);
  EXPECT_EQ(File->GetInfo(File, &gShellEnvVarGuid, &Size, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(EnvFileTest, DeleteRemovesTheVariableAndItsListEntry) {
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"d");
  ASSERT_NE(File, nullptr);
  ASSERT_EQ(Write(File, u"x"), EFI_SUCCESS);
  // Shows that the entry existed, so that its absence after Delete means something.
  ASSERT_TRUE(Cached(u"d"));
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"d"), std::nullopt);
  EXPECT_EQ(Cached(u"d"), std::nullopt);
}

// The UEFI variable keeps its value when SetVariable fails; so must the in-memory list.
TEST_F(EnvFileTest, AFailedWriteLeavesTheOldValueEverywhere) {
  ASSERT_EQ(ShellEnvSetInternal(u"w", u"old", TRUE), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"w");
  ASSERT_NE(File, nullptr);
  // Makes the next SetVariable call fail, which is the one inside Write. The count is used up
  // there, so the later Close works normally.
  SetVariableFault::FailCount() = 1;
  EXPECT_EQ(Write(File, u"new"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Stored(u"w"), (Variable{u"old", kVolatile}));
  EXPECT_EQ(Cached(u"w"), (Variable{u"old", kVolatile}));
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);

  File = ShellEnvFileCreate(u"fresh");
  ASSERT_NE(File, nullptr);
  SetVariableFault::FailCount() = 1;
  EXPECT_EQ(Write(File, u"new"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Stored(u"fresh"), std::nullopt);
  EXPECT_EQ(Cached(u"fresh"), std::nullopt);
  // Unlike "w" above, "fresh" never came into being, so Close finds no variable.
  EXPECT_EQ(File->Close(File), EFI_NOT_FOUND);
}

TEST_F(EnvFileTest, WriteOutOfMemoryChangesNothing) {
  ASSERT_EQ(ShellEnvSetInternal(u"w", u"old", TRUE), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"w");
  ASSERT_NE(File, nullptr);
  // Fails the first, second and third pool allocation of Write in turn. The bound depends on how
  // many Write makes: with fewer than three, the last pass would succeed and the test would fail.
  for (int Allowed = 0; Allowed < 3; Allowed++) {
    PoolGuard::SucceedBeforeFailing() = Allowed;
    EXPECT_EQ(Write(File, u"new"), EFI_OUT_OF_RESOURCES);
    // Lifts the limit before the checks, so that only Write meets the forced failure.
    PoolGuard::SucceedBeforeFailing() = -1;
    EXPECT_EQ(Stored(u"w"), (Variable{u"old", kVolatile}));
    EXPECT_EQ(Cached(u"w"), (Variable{u"old", kVolatile}));
  }
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

}  // namespace
}  // namespace shellcore::test
