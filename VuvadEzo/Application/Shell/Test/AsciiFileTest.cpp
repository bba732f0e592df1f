// The ASCII adapter over a small fake byte file (and over a variable file, as input redirection
// uses it): narrowing writes, widening reads, and members passed through to the inner file.
#include "ShellCoreTestSupport.h"

#include "ShellFiles.h"

#include <Guid/FileInfo.h>

#include <string>
#include <vector>

namespace shellcore::test {
namespace {

// A byte file in host memory that records which members reached it.
struct FakeFile {
  // Has to stay the first member: Of casts the protocol pointer it is handed straight back to the
  // FakeFile around it.
  EFI_FILE_PROTOCOL File;
  std::string Data;
  // Shared by Read and Write, in bytes, so a read after a write goes on where the write stopped.
  size_t Position = 0;
  size_t WriteLimit = SIZE_MAX;  // bytes a write takes at most
  // Read and Write leave no entry here; their effect shows in Data and Position instead. The other
  // members append their name when called, so a test can compare the exact sequence.
  std::vector<std::string> Calls;

  static FakeFile &Of(EFI_FILE_PROTOCOL *This) { return *reinterpret_cast<FakeFile *>(This); }
  // The members that only record hand back unusual statuses, such as access denied here and no
  // media in Flush. A test can then tell that the adapter returned the inner file's answer and did
  // not make up its own.
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64) {
    Of(This).Calls.push_back("Open");
    return EFI_ACCESS_DENIED;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    Of(This).Calls.push_back("Close");
    return EFI_SUCCESS;
  }
  // A warning, not an error: EFI_ERROR is false for it, so a caller that only tests for errors
  // would lose it.
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    Of(This).Calls.push_back("Delete");
    return EFI_WARN_DELETE_FAILURE;
  }
  // Gives at most what is left and moves Position by that much; at the end of Data it succeeds
  // with a size of 0. With "hello" and a size of 2, it delivers "he" and Position becomes 2.
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    FakeFile &F = Of(This);
    size_t Count = std::min<size_t>(*Size, F.Data.size() - F.Position);
    memcpy(Buffer, F.Data.data() + F.Position, Count);
    F.Position += Count;
    *Size = Count;
    return EFI_SUCCESS;
  }
  // Takes at most WriteLimit bytes and reports the number taken through Size, still with success,
  // as a short write does. The replace overwrites from Position and lengthens Data when the bytes
  // run past its end.
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    FakeFile &F = Of(This);
    *Size = std::min<size_t>(*Size, F.WriteLimit);
    F.Data.replace(F.Position, *Size, static_cast<const char *>(Buffer), *Size);
    F.Position += *Size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    Of(This).Calls.push_back("GetPosition");
    *Position = Of(This).Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    Of(This).Calls.push_back("SetPosition");
    return EFI_DEVICE_ERROR;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *, VOID *) {
    Of(This).Calls.push_back("GetInfo");
    return EFI_VOLUME_CORRUPTED;
  }
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN, VOID *) {
    Of(This).Calls.push_back("SetInfo");
    return EFI_WRITE_PROTECTED;
  }
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
    Of(This).Calls.push_back("Flush");
    return EFI_NO_MEDIA;
  }
  // The initialisers are positional, so they must keep the order in which EFI_FILE_PROTOCOL
  // declares its members.
  FakeFile() : File{EFI_FILE_PROTOCOL_REVISION, Open, Close, Delete, Read, Write, GetPosition, SetPosition, GetInfo,
                    SetInfo, Flush} {}
};
// Guards the cast in Of: a member placed before File would make every callback work on the wrong
// address.
static_assert(offsetof(FakeFile, File) == 0);

class AsciiFileTest : public ShellCoreTest {
 protected:
  // Sends the characters without a terminator, so the size passed is twice the character count.
  // With Size given, the caller gets back the byte count the adapter reported.
  static EFI_STATUS Write(EFI_FILE_PROTOCOL *File, const std::u16string &Text, UINTN *Size = nullptr) {
    UINTN Bytes = Text.size() * sizeof(CHAR16);
    EFI_STATUS Status = File->Write(File, &Bytes, const_cast<char16_t *>(Text.data()));
    if (Size != nullptr) *Size = Bytes;
    return Status;
  }
};

// U+0100 does not fit in a byte and arrives as '?', while U+00FF still fits and arrives as 0xFF.
// The text with an embedded NUL stops there: only "ab" reaches the inner file, yet all five
// characters, 10 bytes, are reported as taken.
TEST_F(AsciiFileTest, WritesReachTheInnerFileAsOneBytePerCharacter) {
  struct Case {
    std::u16string Text;
    std::string Inner;
  } const Cases[] = {
      {u"hi", "hi"},
      {u"h\x0100i\x00FF", "h?i\xFF"},
      {std::u16string(u"ab\0cd", 5), "ab"},
      {u"", ""},
  };
  for (const Case &C : Cases) {
    FakeFile Inner;
    EFI_FILE_PROTOCOL *File = ShellAsciiFileCreate(&Inner.File);
    ASSERT_NE(File, nullptr);
    UINTN Size = 0;
    EXPECT_EQ(Write(File, C.Text, &Size), EFI_SUCCESS);
    EXPECT_EQ(Size, C.Text.size() * sizeof(CHAR16)) << "the whole text was taken";
    EXPECT_EQ(Inner.Data, C.Inner);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

// The inner file takes 2 of the 5 bytes. The caller counts in CHAR16, so the adapter has to report
// 2 characters as 4 bytes, not the inner count of 2.
TEST_F(AsciiFileTest, AShortInnerWriteIsReportedInCharacters) {
  FakeFile Inner;
  Inner.WriteLimit = 2;
  EFI_FILE_PROTOCOL *File = ShellAsciiFileCreate(&Inner.File);
  ASSERT_NE(File, nullptr);
  UINTN Size = 0;
  EXPECT_EQ(Write(File, u"hello", &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Inner.Data, "he");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// Size is the caller's buffer in bytes of CHAR16, so 4 bytes hold two characters and "hello"
// yields "he". The byte 0xE9 becomes U+00E9 with no sign extension. A NUL byte fails the whole
// read, even with good text before it, and an empty file succeeds with size 0.
TEST_F(AsciiFileTest, ReadsWidenBytesAndRefuseANulByte) {
  struct Case {
    std::string Inner;
    UINTN Size;
    EFI_STATUS Status;
    std::u16string Text;
  } const Cases[] = {
      {"hi", 100, EFI_SUCCESS, u"hi"},
      {"hello", 4, EFI_SUCCESS, u"he"},
      {"\xE9", 2, EFI_SUCCESS, u"\x00E9"},
      {std::string("a\0b", 3), 100, EFI_UNSUPPORTED, u""},
      {"", 100, EFI_SUCCESS, u""},
  };
  for (const Case &C : Cases) {
    FakeFile Inner;
    Inner.Data = C.Inner;
    EFI_FILE_PROTOCOL *File = ShellAsciiFileCreate(&Inner.File);
    ASSERT_NE(File, nullptr);
    // One element more than the size asks for, so data() points at real storage for every case.
    std::vector<char16_t> Buffer(C.Size / 2 + 1);
    UINTN Size = C.Size;
    EXPECT_EQ(File->Read(File, &Size, Buffer.data()), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Size, C.Text.size() * sizeof(CHAR16));
      EXPECT_EQ(std::u16string(Buffer.data(), Size / 2), C.Text);
    }
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

// Each call must reach the inner file once, in order, and bring its status back unchanged. Close
// gets a second adapter because Delete already ends the first handle, as the file protocol defines
// it; the expected list shows that Delete does not also call the inner Close.
TEST_F(AsciiFileTest, OtherMembersPassThroughToTheInnerFile) {
  FakeFile Inner;
  EFI_FILE_PROTOCOL *File = ShellAsciiFileCreate(&Inner.File);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Revision, 0x10000u);
  EFI_FILE_PROTOCOL *Opened = nullptr;
  UINT64 Position = 0;
  UINTN Size = 0;
  EXPECT_EQ(File->Open(File, &Opened, const_cast<CHAR16 *>(u"x"), EFI_FILE_MODE_READ, 0), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(File->SetPosition(File, 3), EFI_DEVICE_ERROR);
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, 0, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(File->Flush(File), EFI_NO_MEDIA);
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(Inner.Calls, (std::vector<std::string>{"Open", "GetPosition", "SetPosition", "GetInfo", "SetInfo",
                                                   "Flush", "Delete"}));

  FakeFile Second;
  File = ShellAsciiFileCreate(&Second.File);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Second.Calls, (std::vector<std::string>{"Close"}));
  // Without an inner file there is no adapter, so a failed inner create can be passed straight in
  // and caught by one null check.
  EXPECT_EQ(ShellAsciiFileCreate(nullptr), nullptr);
}

TEST_F(AsciiFileTest, OutOfMemoryInReadOrWrite) {
  FakeFile Inner;
  Inner.Data = "abc";
  EFI_FILE_PROTOCOL *File = ShellAsciiFileCreate(&Inner.File);
  ASSERT_NE(File, nullptr);
  // Set only after the adapter exists, so that the allocations made inside Read and Write are the
  // ones that fail. It goes back to -1 before the final checks and the Close.
  PoolGuard::SucceedBeforeFailing() = 0;
  char16_t Buffer[8];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Write(File, u"x"), EFI_OUT_OF_RESOURCES);
  PoolGuard::SucceedBeforeFailing() = -1;
  EXPECT_EQ(Inner.Data, "abc");
  // The failed read must not have consumed anything: had the inner file been read before the
  // allocation failed, Position would no longer be 0.
  EXPECT_EQ(Inner.Position, 0u);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// Redirected input from a variable through the adapter: the size-0 probe must answer
// EFI_BUFFER_TOO_SMALL while there is data, and the value then reads as characters.
TEST_F(AsciiFileTest, AVariableReadThroughTheAdapter) {
  Put(u"in", std::u16string(u"\x6261\x0064", 2), kVolatile);  // the bytes "abd" and a NUL byte
  Put(u"text", std::u16string(u"\x6968", 1), kVolatile);      // the bytes "hi"
  // The inner file is not kept in a variable, so closing the adapter is the only way this test
  // releases it.
  EFI_FILE_PROTOCOL *File = ShellAsciiFileCreate(ShellEnvFileCreate(u"text"));
  ASSERT_NE(File, nullptr);
  UINTN Size = 0;
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The two stored bytes widen to two characters, so the size needed is 4 bytes, not the 2 bytes
  // the variable holds.
  EXPECT_EQ(Size, 4u);
  char16_t Buffer[8] = {};
  Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer, Size / 2), u"hi");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);

  File = ShellAsciiFileCreate(ShellEnvFileCreate(u"in"));
  ASSERT_NE(File, nullptr);
  Size = sizeof(Buffer);
  // The value ends in a NUL byte, the high half of U+0064 in little-endian order, and that one
  // byte is enough to refuse the read.
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

}  // namespace
}  // namespace shellcore::test
