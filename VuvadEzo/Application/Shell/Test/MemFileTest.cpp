// The pipe's memory file, in its UCS-2 and ASCII forms: reads, writes, positions, growth, the
// unsupported members and running out of memory.
#include "ShellCoreTestSupport.h"

#include "ShellFiles.h"

#include <Guid/FileInfo.h>

#include <vector>

namespace shellcore::test {
namespace {

// Drives the memory file through its protocol members, and through the record behind them where a
// test needs the data or buffer size. Each test creates its own file and closes it at the end.
// Text goes in through Write as UCS-2 and comes back through ReadAll as raw bytes, which Bytes
// makes comparable with a literal. Reads and writes share one position, so the order of calls
// within a test matters.
class MemFileTest : public ShellCoreTest {
 protected:
  // The cast adjusts no pointer, so it relies on the protocol standing at the very start of
  // SHELL_MEM_FILE.
  static SHELL_MEM_FILE *Record(EFI_FILE_PROTOCOL *File) { return reinterpret_cast<SHELL_MEM_FILE *>(File); }
  static EFI_STATUS Write(EFI_FILE_PROTOCOL *File, const std::u16string &Text, UINTN *Size = nullptr) {
    // The count is in bytes and leaves out the terminating NUL: u"hi" gives 4.
    UINTN Bytes = Text.size() * sizeof(CHAR16);
    EFI_STATUS Status = File->Write(File, &Bytes, const_cast<char16_t *>(Text.data()));
    if (Size != nullptr) *Size = Bytes;
    return Status;
  }
  static std::vector<UINT8> ReadAll(EFI_FILE_PROTOCOL *File) {
    // Must stay larger than any file tested here, or the read is cut short; the growth test needs
    // the most, 9562 bytes.
    std::vector<UINT8> Buffer(100000);
    UINTN Size = Buffer.size();
    // Reading from 0 includes the mark of a UCS-2 file. The read then leaves the position behind
    // the data, so a test that wants to write elsewhere must set it again.
    EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
    EXPECT_EQ(File->Read(File, &Size, Buffer.data()), EFI_SUCCESS);
    Buffer.resize(Size);
    return Buffer;
  }
  static std::vector<UINT8> Bytes(const std::u16string &Text) {
    const UINT8 *At = reinterpret_cast<const UINT8 *>(Text.data());
    return std::vector<UINT8>(At, At + Text.size() * sizeof(CHAR16));
  }
};

TEST_F(MemFileTest, TheMembersEveryMemoryFileShares) {
  for (BOOLEAN Unicode : {TRUE, FALSE}) {
    EFI_FILE_PROTOCOL *File = ShellMemFileCreate(Unicode);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(File->Revision, 0x10000u);
    EFI_FILE_PROTOCOL *Opened = nullptr;
    EXPECT_EQ(File->Open(File, &Opened, const_cast<CHAR16 *>(u"x"), EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, 0, nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
    // Delete must leave the record allocated, since Close still uses it on the next line.
    EXPECT_EQ(File->Delete(File), EFI_SUCCESS);  // the pipe code closes it
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

TEST_F(MemFileTest, UnicodeFileStartsWithTheMarkAndReadsBackWhatWasWritten) {
  EFI_FILE_PROTOCOL *File = ShellMemFileCreate(TRUE);
  ASSERT_NE(File, nullptr);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 2u);
  UINT8 Buffer[16];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u) << "nothing written yet";
  // The position already stands at 2, yet the limit is the data size, which does not count the
  // mark before the first write.
  EXPECT_EQ(File->SetPosition(File, 1), EFI_INVALID_PARAMETER) << "beyond the data, which is still empty";
  ASSERT_EQ(Write(File, u"hi"), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), Bytes(u"\xFEFFhi"));
  // The mark and two characters make 6 bytes: 6, the end itself, is a valid position and 7 is not.
  EXPECT_EQ(File->SetPosition(File, 7), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->SetPosition(File, 6), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(MemFileTest, UnicodeWriteAfterTheMarkAndOverwritingEndsTheFile) {
  EFI_FILE_PROTOCOL *File = ShellMemFileCreate(TRUE);
  ASSERT_NE(File, nullptr);
  ASSERT_EQ(Write(File, u"hello"), EFI_SUCCESS);
  // 2 bytes of mark plus 5 characters of 2 bytes.
  EXPECT_EQ(Record(File)->DataSize, 12u);
  EXPECT_EQ(ReadAll(File), Bytes(u"\xFEFFhello"));
  // Offset 4 lies behind the mark and the 'h', so the 'E' replaces "ello" as a whole.
  ASSERT_EQ(File->SetPosition(File, 4), EFI_SUCCESS);
  ASSERT_EQ(Write(File, u"E"), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), Bytes(u"\xFEFFhE")) << "a write ends the file behind it";

  // Reads of a given size walk through the data.
  ASSERT_EQ(File->SetPosition(File, 2), EFI_SUCCESS);
  UINT8 Buffer[2];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 4u);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(MemFileTest, UnicodeFileGrowsAndKeepsItsData) {
  EFI_FILE_PROTOCOL *File = ShellMemFileCreate(TRUE);
  ASSERT_NE(File, nullptr);
  std::u16string Expected = u"\xFEFF";
  for (int I = 0; I < 40; I++) {
    // Lengths run from 100 to 139 and neighbouring chunks differ in letter, so a block lost or
    // shifted while the buffer grows shows in the comparison.
    std::u16string Chunk(100 + I, static_cast<char16_t>(u'a' + I % 26));
    ASSERT_EQ(Write(File, Chunk), EFI_SUCCESS);
    Expected += Chunk;
  }
  EXPECT_EQ(ReadAll(File), Bytes(Expected));
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// ASCII: one byte per character, '?' for a character above 0xFF, and the position moves by the
// bytes stored, also when the text ends early at a NUL.
TEST_F(MemFileTest, AsciiWritesNarrowAndAdvanceByWhatTheyStored) {
  // The cases run in order on one file, so each Data holds the earlier writes too.
  struct Case {
    std::u16string Text;
    std::string Data;  // the file's data after the write
  } const Cases[] = {
      {u"abc", "abc"},
      {std::u16string(u"d\0zz", 4), "abcd"},
      {u"\x263A\x00E9!", "abcd?\xE9!"},
      {u"", "abcd?\xE9!"},
  };
  EFI_FILE_PROTOCOL *File = ShellMemFileCreate(FALSE);
  ASSERT_NE(File, nullptr);
  for (const Case &C : Cases) {
    UINTN Size = 0;
    ASSERT_EQ(Write(File, C.Text, &Size), EFI_SUCCESS);
    // The size reported stays that of the text passed in, not of the bytes stored: the four
    // characters with the NUL report 8 but add only the 'd'.
    EXPECT_EQ(Size, C.Text.size() * sizeof(CHAR16));
    EXPECT_EQ(Record(File)->DataSize, C.Data.size());
    UINT64 Position = 0;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    EXPECT_EQ(Position, C.Data.size());
    std::vector<UINT8> Data = ReadAll(File);
    EXPECT_EQ(std::string(Data.begin(), Data.end()), C.Data);
    ASSERT_EQ(File->SetPosition(File, C.Data.size()), EFI_SUCCESS);
  }
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(MemFileTest, OutOfMemoryLeavesTheFileUnchanged) {
  // One allocation gets through and the next fails, so creation stops halfway and must return
  // null.
  PoolGuard::SucceedBeforeFailing() = 1;
  EXPECT_EQ(ShellMemFileCreate(TRUE), nullptr) << "the mark cannot be allocated";
  PoolGuard::SucceedBeforeFailing() = -1;

  for (BOOLEAN Unicode : {TRUE, FALSE}) {
    EFI_FILE_PROTOCOL *File = ShellMemFileCreate(Unicode);
    ASSERT_NE(File, nullptr);
    ASSERT_EQ(Write(File, u"keep"), EFI_SUCCESS);
    // A copy by value, because the calls that follow work on the live record.
    SHELL_MEM_FILE Before = *Record(File);
    std::vector<UINT8> Data = ReadAll(File);
    ASSERT_EQ(File->SetPosition(File, Before.Position), EFI_SUCCESS);
    PoolGuard::SucceedBeforeFailing() = 0;
    // Long enough that neither form can hold it without a new allocation.
    EXPECT_EQ(Write(File, std::u16string(2000, u'x')), EFI_OUT_OF_RESOURCES);
    PoolGuard::SucceedBeforeFailing() = -1;
    EXPECT_EQ(Record(File)->Position, Before.Position);
    EXPECT_EQ(Record(File)->DataSize, Before.DataSize);
    // A capacity raised before the allocation succeeded would let a later write run past the old
    // buffer.
    EXPECT_EQ(Record(File)->BufferSize, Before.BufferSize);
    EXPECT_EQ(ReadAll(File), Data);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

}  // namespace
}  // namespace shellcore::test
