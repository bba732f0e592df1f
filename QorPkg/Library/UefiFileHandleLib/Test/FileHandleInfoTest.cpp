// Information records, sizes, the wrappers' argument checks, full file names and the prepend
// helper.
#include "FileHandleTestSupport.h"

#include <Library/BaseLib.h>

namespace uefilib::test {
namespace {

// Checks the file-handle wrappers against two kinds of files: real host files, where a change made
// through one call is read back through another, and a fake whose calls can be made to fail. The
// host tests share the directory that their fixture builds for each test, so they may change sizes
// and attributes freely. The fake records each read offered to it, which shows whether a refused
// argument got as far as a read. The prepend helper is tested apart from any file, with and
// without a capacity.
TEST_F(HostVolumeTest, InformationAndSizes) {
  EFI_FILE_HANDLE File = Open(u"c.bin", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  EFI_FILE_INFO *Info = FileHandleGetInfo(File);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FileSize, 1000u);
  EXPECT_EQ(Text(Info->FileName), u"c.bin");
  EXPECT_EQ(Info->Attribute & EFI_FILE_DIRECTORY, 0u);
  // The record written back with its own size: the hidden bit sticks.
  Info->Attribute |= EFI_FILE_HIDDEN;
  EXPECT_EQ(FileHandleSetInfo(File, Info), EFI_SUCCESS);
  FreePoolBuffer(Info);
  // A fresh record is fetched, because the old one would show the bit whether or not the file
  // system kept it.
  Info = FileHandleGetInfo(File);
  ASSERT_NE(Info, nullptr);
  EXPECT_NE(Info->Attribute & EFI_FILE_HIDDEN, 0u);
  FreePoolBuffer(Info);

  UINT64 Size = 0;
  EXPECT_EQ(FileHandleGetSize(File, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 1000u);
  EXPECT_EQ(FileHandleSetSize(File, 10), EFI_SUCCESS);
  EXPECT_EQ(FileHandleGetSize(File, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 10u);
  // The host's own view of the file confirms the cut, independently of the library's answer.
  EXPECT_EQ(std::filesystem::file_size(Directory + "/c.bin"), 10u);

  // Reading, writing and positions go straight through.
  UINT64 Position = 99;
  EXPECT_EQ(FileHandleSetPosition(File, 4), EFI_SUCCESS);
  EXPECT_EQ(FileHandleGetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 4u);
  char Bytes[4] = {'w', 'x', 'y', 'z'};
  UINTN Count = sizeof(Bytes);
  EXPECT_EQ(FileHandleWrite(File, &Count, Bytes), EFI_SUCCESS);
  EXPECT_EQ(FileHandleFlush(File), EFI_SUCCESS);
  EXPECT_EQ(FileHandleSetPosition(File, 0), EFI_SUCCESS);
  char Back[10] = {};
  Count = sizeof(Back);
  EXPECT_EQ(FileHandleRead(File, &Count, Back), EFI_SUCCESS);
  // The file is down to 10 bytes of 'x', and the write at position 4 replaces bytes 4 to 7, so two
  // of the old bytes remain behind it.
  EXPECT_EQ(std::string(Back, Count), "xxxxwxyzxx");
}

// The first group passes no handle at all; the second passes a working handle and leaves out one
// other argument at a time. The fake's other slots are null pointers, so a call through
// GetPosition or SetInfo would crash the test instead of returning a status.
TEST_F(UefiLibTest, NullArgumentsNeverReachTheProtocol) {
  UINTN Size = 1;
  UINT64 Value = 0;
  char Byte = 0;
  EXPECT_EQ(FileHandleGetInfo(nullptr), nullptr);
  EXPECT_EQ(FileHandleSetInfo(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleRead(nullptr, &Size, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleWrite(nullptr, &Size, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleClose(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleDelete(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleFlush(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleSetPosition(nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleGetPosition(nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleIsDirectory(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleGetSize(nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleSetSize(nullptr, 0), EFI_INVALID_PARAMETER);
  CHAR16 *Name = nullptr;
  EXPECT_EQ(FileHandleGetFileName(nullptr, &Name), EFI_INVALID_PARAMETER);

  FakeDirectory Dir;  // only Read, SetPosition and GetInfo answer
  EXPECT_EQ(FileHandleRead(&Dir.File, nullptr, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleRead(&Dir.File, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleGetPosition(&Dir.File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleGetSize(&Dir.File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleSetInfo(&Dir.File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleGetFileName(&Dir.File, nullptr), EFI_INVALID_PARAMETER);
  // Read notes the offered size before anything else, so an empty list proves that neither refused
  // read was passed on.
  EXPECT_TRUE(Dir.OfferedSizes.empty());
}

// Stands in for the fake's own GetInfo, which would answer with a directory record.
EFI_STATUS EFIAPI FailingGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *, VOID *) { return EFI_DEVICE_ERROR; }

// FileHandleGetInfo can only return a null pointer, so the reason is lost there, while the size
// calls pass the driver's status on. The directory check reports the absent record as an invalid
// parameter.
TEST_F(UefiLibTest, UnreadableRecordsGiveDeviceErrors) {
  FakeDirectory Dir;
  Dir.File.GetInfo = FailingGetInfo;
  UINT64 Size = 0;
  EXPECT_EQ(FileHandleGetInfo(&Dir.File), nullptr);
  EXPECT_EQ(FileHandleGetSize(&Dir.File, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(FileHandleSetSize(&Dir.File, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(FileHandleIsDirectory(&Dir.File), EFI_INVALID_PARAMETER);
}

// A directory's name ends in "\" and a file's does not. The path with ".." shows that the result
// comes from the opened file's place in the tree and not from the text used to open it.
TEST_F(HostVolumeTest, FullNamesFromTheRoot) {
  struct Case {
    const char16_t *Path;
    const char16_t *Expected;
  };
  const Case Cases[] = {
      {u"a\\b.txt", u"\\a\\b.txt"},
      {u"a", u"\\a\\"},
      {u"a\\empty", u"\\a\\empty\\"},
      {u"d.txt", u"\\d.txt"},
      {u"a\\..\\d.txt", u"\\d.txt"},
  };
  for (const Case &C : Cases) {
    CHAR16 *Name = nullptr;
    EXPECT_EQ(FileHandleGetFileName(Open(C.Path), &Name), EFI_SUCCESS) << testbed::Utf8FromUcs2(C.Path);
    EXPECT_EQ(Text(Name), C.Expected);
    if (Name != nullptr) {
      FreePoolBuffer(Name);
    }
  }
  CHAR16 *Name = nullptr;
  // The root's record has an empty name, so the walk ends at once with the single separator.
  EXPECT_EQ(FileHandleGetFileName(Root, &Name), EFI_SUCCESS);
  EXPECT_EQ(Text(Name), u"\\");
  FreePoolBuffer(Name);
}

TEST_F(UefiLibTest, StrGrowPrependGrowsAndKeepsTheString) {
  // With a capacity: grown in steps of the count.
  CHAR16 *String = nullptr;
  UINTN Capacity = 0;
  ASSERT_NE(StrGrowPrepend(&String, &Capacity, u"tail", 0), nullptr);
  EXPECT_EQ(Text(String), u"tail");
  // Four characters and a terminator take 10 bytes, and one step of the count, also 10, covers
  // them.
  EXPECT_EQ(Capacity, 10u);
  ASSERT_NE(StrGrowPrepend(&String, &Capacity, u"\\", 0), nullptr);
  EXPECT_EQ(Text(String), u"\\tail");
  // The string now needs 12 bytes; one step of 4 takes the capacity from 10 to 14, so it may
  // exceed the need.
  EXPECT_GE(Capacity, StrSize(String));
  // A count takes only part of the text (count - 2 bytes of characters).
  ASSERT_NE(StrGrowPrepend(&String, &Capacity, u"abcdef", 3 * sizeof(CHAR16)), nullptr);
  EXPECT_EQ(Text(String), u"ab\\tail");
  FreePoolBuffer(String);

  // Without a capacity the buffer is exactly what is needed, and the existing string stays.
  String = static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"end"), u"end"));
  CHAR16 *Old = String;
  ASSERT_NE(StrGrowPrepend(&String, nullptr, u"the ", 0), nullptr);
  // The new buffer is allocated while the old one is still held, so the two addresses must differ.
  EXPECT_NE(String, Old);  // the old buffer was given back
  EXPECT_EQ(Text(String), u"the end");
  FreePoolBuffer(String);
  String = nullptr;
  ASSERT_NE(StrGrowPrepend(&String, nullptr, u"only", 0), nullptr);
  EXPECT_EQ(Text(String), u"only");
  FreePoolBuffer(String);
}

}  // namespace
}  // namespace uefilib::test
