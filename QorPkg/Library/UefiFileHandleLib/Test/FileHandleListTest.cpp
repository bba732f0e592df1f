// Directory listing: host directories of the testbed, and a fake directory with names longer
// than the entry buffer and failing reads.
#include "FileHandleTestSupport.h"

#include <set>

namespace uefilib::test {
namespace {

// Every name of the listing, in order; the buffer is gone at the end.
std::vector<std::u16string> List(EFI_FILE_HANDLE Dir, EFI_STATUS *Failure = nullptr) {
  std::vector<std::u16string> Names;
  EFI_FILE_INFO *Entry = nullptr;
  EFI_STATUS Status = FileHandleFindFirstFile(Dir, &Entry);
  if (EFI_ERROR(Status)) {
    if (Failure != nullptr) {
      *Failure = Status;
    }
    EXPECT_EQ(Entry, nullptr);
    return Names;
  }
  BOOLEAN NoFile = FALSE;
  while (!NoFile) {
    Names.push_back(Entry->FileName);
    Status = FileHandleFindNextFile(Dir, &Entry, &NoFile);
    if (EFI_ERROR(Status)) {
      if (Failure != nullptr) {
        *Failure = Status;
      }
      FreePoolBuffer(Entry);
      return Names;
    }
  }
  EXPECT_EQ(Entry, nullptr);
  return Names;
}

TEST_F(HostVolumeTest, ListsEveryEntryThenEnds) {
  std::vector<std::u16string> Names = List(Root);
  EXPECT_EQ(std::set<std::u16string>(Names.begin(), Names.end()), (std::set<std::u16string>{u"a", u"c.bin", u"d.txt"}));
  EXPECT_EQ(Names.size(), 3u);
  // Below the root "." and ".." come first; a second listing starts again from the top.
  EFI_FILE_HANDLE A = Open(u"a");
  EXPECT_EQ(List(A).size(), 4u);
  std::vector<std::u16string> Again = List(A);
  ASSERT_EQ(Again.size(), 4u);
  EXPECT_EQ(Again[0], u".");
  EXPECT_EQ(Again[1], u"..");
  EXPECT_EQ(std::set<std::u16string>(Again.begin() + 2, Again.end()), (std::set<std::u16string>{u"b.txt", u"empty"}));
}

TEST_F(HostVolumeTest, ARegularFileIsNoDirectoryAndNothingIsAllocated) {
  EFI_FILE_HANDLE File = Open(u"d.txt");
  EFI_FILE_INFO *Entry = reinterpret_cast<EFI_FILE_INFO *>(1);
  EXPECT_EQ(FileHandleFindFirstFile(File, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, nullptr);
  EXPECT_TRUE(PoolGuard::Live().empty());
  EXPECT_EQ(FileHandleIsDirectory(File), EFI_NOT_FOUND);
  EXPECT_EQ(FileHandleIsDirectory(Root), EFI_SUCCESS);
}

TEST_F(UefiLibTest, AnEmptyDirectoryHasNoFirstEntry) {
  FakeDirectory Dir;
  EFI_STATUS Failure = EFI_SUCCESS;
  EXPECT_TRUE(List(&Dir.File, &Failure).empty());
  EXPECT_EQ(Failure, EFI_NOT_FOUND);
}

// A name longer than the 602-byte buffer holds grows the buffer and is read again: the listing
// goes on past it.
TEST_F(UefiLibTest, NamesLongerThanTheBufferGrowIt) {
  FakeDirectory Dir;
  const std::u16string Long(400, u'n');
  const std::u16string Longer(700, u'm');
  Dir.Names = {u"first", Long, u"short", Longer, u"last"};
  EXPECT_EQ(List(&Dir.File), Dir.Names);
  // Every read offers at least the buffer's own size; the grown reads offer what was asked.
  for (UINTN Offered : Dir.OfferedSizes) {
    EXPECT_GE(Offered, FILE_HANDLE_FIND_BUFFER_SIZE);
  }
  EXPECT_NE(std::find(Dir.OfferedSizes.begin(), Dir.OfferedSizes.end(),
                      SIZE_OF_EFI_FILE_INFO + (Longer.size() + 1) * sizeof(CHAR16)),
            Dir.OfferedSizes.end());
}

TEST_F(UefiLibTest, AFailingReadIsReturned) {
  for (size_t FailAt : {0u, 2u}) {
    FakeDirectory Dir;
    Dir.Names = {u"x", u"y", u"z"};
    Dir.FailAt = FailAt;
    EFI_STATUS Failure = EFI_SUCCESS;
    EXPECT_EQ(List(&Dir.File, &Failure).size(), FailAt);
    EXPECT_EQ(Failure, EFI_DEVICE_ERROR);
  }
}

TEST_F(UefiLibTest, ListingRefusesMissingArguments) {
  FakeDirectory Dir;
  EFI_FILE_INFO *Entry = nullptr;
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ(FileHandleFindFirstFile(nullptr, &Entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleFindFirstFile(&Dir.File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleFindNextFile(&Dir.File, &Entry, &NoFile), EFI_INVALID_PARAMETER);  // no buffer
  EXPECT_EQ(FileHandleFindNextFile(&Dir.File, nullptr, &NoFile), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Dir.OfferedSizes.empty());
}

}  // namespace
}  // namespace uefilib::test
