// The file protocol over a host directory: create, write, read back, rename, delete, listings,
// positions, attributes, sizes and labels, and what a read-only volume refuses.
#include <fcntl.h>

#include "StorageTestSupport.h"

namespace {

using namespace storagetest;

// Works on a real directory from both sides: changes go in through protocol handles and are
// checked on the host, or are made on the host and looked up through the protocol. A typical test
// mounts the volume, opens files from the root handle, and changes names, sizes, attributes and
// times by fetching an information record, editing it and setting it back. Handles hold state of
// their own, a position and a path, and several checks depend on what an earlier call left there.
// Delete ends a handle whether or not the file goes, so no Close follows it.
TEST_F(VolumeTest, RoundTripThroughTheFileProtocol) {
  EFI_FILE_PROTOCOL *Root = Mount();
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(Root, u"Hello.TXT", kCreate, &File), EFI_SUCCESS);
  EXPECT_EQ(File->Revision, EFI_FILE_PROTOCOL_REVISION);
  ASSERT_EQ(Write(File, "hello, world"), EFI_SUCCESS);
  ASSERT_EQ(File->Flush(File), EFI_SUCCESS);
  ASSERT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Dir / "Hello.TXT"), "hello, world");  // the case given is kept

  ASSERT_EQ(Open(Root, u"\\HELLO.txt", kRead, &File), EFI_SUCCESS);  // looked up without case
  EXPECT_EQ(ReadAll(File), "hello, world");
  std::vector<UINT8> Record = GetInfo(File, gEfiFileInfoGuid);
  ASSERT_FALSE(Record.empty());
  // FileSize counts bytes of content: "hello, world" is 5 + 1 + 1 + 5 = 12, with no terminator
  // stored.
  EXPECT_EQ(Info(Record)->FileSize, 12u);
  EXPECT_EQ(std::u16string(Info(Record)->FileName), u"Hello.TXT");
  EXPECT_EQ(Info(Record)->Attribute & EFI_FILE_DIRECTORY, 0u);
  File->Close(File);

  // Into a new directory under a new name.
  EFI_FILE_PROTOCOL *Sub;
  ASSERT_EQ(Open(Root, u"Sub Dir", kCreate, &Sub, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  EXPECT_TRUE(fs::is_directory(Dir / "Sub Dir"));
  ASSERT_EQ(Open(Root, u"hello.txt", kReadWrite, &File), EFI_SUCCESS);
  // A target that starts with a backslash is a path from the volume's root, so this moves the file
  // as well as renaming it. Its folder is matched without case: "\sub dir" finds "Sub Dir", while
  // the last part is taken as spelt.
  std::vector<UINT8> Moved = Renamed(GetInfo(File, gEfiFileInfoGuid), u"\\sub dir\\Renamed.txt");
  ASSERT_EQ(SetInfo(File, Moved), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Dir / "Hello.TXT"));
  EXPECT_EQ(ReadHost(Dir / "Sub Dir" / "Renamed.txt"), "hello, world");
  Record = GetInfo(File, gEfiFileInfoGuid);
  EXPECT_EQ(std::u16string(Info(Record)->FileName), u"Renamed.txt");  // the handle follows
  // This handle has not read or written yet, so it still stands at position 0 and the move did not
  // change that. Five bytes replace "hello" and the remaining ", world" stays: a write does not
  // truncate.
  ASSERT_EQ(Write(File, "HELLO"), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Dir / "Sub Dir" / "Renamed.txt"), "HELLO, world");

  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Dir / "Sub Dir" / "Renamed.txt"));
  // The file had to go first, since a directory that still has entries is not deleted.
  EXPECT_EQ(Sub->Delete(Sub), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Dir / "Sub Dir"));
  Root->Close(Root);
}

// Names looked up without case come from a folder's kept listing: it follows what the file
// protocol creates, renames and deletes, and a change made on the host beside it.
TEST_F(VolumeTest, LookupsWithoutCaseFollowEveryChange) {
  fs::create_directories(Dir / "d");
  WriteHost(Dir / "d" / "first.txt", "1");
  EFI_FILE_PROTOCOL *Root = Mount();
  // Gives the status alone and closes whatever was opened, so the checks below leave no handle
  // behind. The pointer is not set here: the test against null needs the Open helper to write it
  // on failure too.
  auto Opens = [&](const std::u16string &Name) {
    EFI_FILE_PROTOCOL *File;
    EFI_STATUS Status = Open(Root, Name, kRead, &File);
    if (File != nullptr) {
      File->Close(File);
    }
    return Status;
  };
  // The names asked for differ in case from those on the host, so an exact host lookup on a
  // case-sensitive file system cannot answer them and the listing has to.
  EXPECT_EQ(Opens(u"d\\FIRST.TXT"), EFI_SUCCESS);  // lists "d"
  EXPECT_EQ(Opens(u"d\\NEW.TXT"), EFI_NOT_FOUND);
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(Root, u"d\\new.txt", kCreate, &File), EFI_SUCCESS);
  EXPECT_EQ(Opens(u"d\\NEW.TXT"), EFI_SUCCESS);  // made through the protocol
  // A target without a leading backslash stays in the file's own folder: "d\new.txt" becomes
  // "d\moved.txt". The old name must then be gone from the listing and the new one present, which
  // the next two lookups check.
  std::vector<UINT8> Moved = Renamed(GetInfo(File, gEfiFileInfoGuid), u"moved.txt");
  ASSERT_EQ(SetInfo(File, Moved), EFI_SUCCESS);
  EXPECT_EQ(Opens(u"d\\NEW.TXT"), EFI_NOT_FOUND);
  EXPECT_EQ(Opens(u"d\\MOVED.TXT"), EFI_SUCCESS);
  ASSERT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_EQ(Opens(u"d\\MOVED.TXT"), EFI_NOT_FOUND);
  // Made on the host: the folder's times change (set here, as a tick of the host clock would).
  WriteHost(Dir / "d" / "Outside.txt", "o");
  // The first entry, the access time, is left alone; the second sets the modification time to
  // 2000000000 seconds. That differs from the time at which the folder was listed even if the host
  // made the file within the same clock tick, when the times alone would show no change.
  struct timespec Later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Dir / "d").c_str(), Later, 0), 0);
  EXPECT_EQ(Opens(u"d\\OUTSIDE.TXT"), EFI_SUCCESS);
  // Two names equal without case: the first by host name is found, and after its deletion the
  // other.
  WriteHost(Dir / "d" / "Twin", "A");
  WriteHost(Dir / "d" / "twin", "b");
  // Null times set the folder to the current time, away from the fixed value given above, so that
  // the twins made on the host are noticed as well.
  ASSERT_EQ(utimensat(AT_FDCWD, (Dir / "d").c_str(), nullptr, 0), 0);
  ASSERT_EQ(Open(Root, u"d\\TWIN", kReadWrite, &File), EFI_SUCCESS);
  std::vector<UINT8> Record = GetInfo(File, gEfiFileInfoGuid);
  // "Twin" comes before "twin" because 'T' is 0x54 and 't' is 0x74. The name asked for, "TWIN",
  // matches neither exactly, so the order alone decides.
  EXPECT_EQ(std::u16string(Info(Record)->FileName), u"Twin");
  ASSERT_EQ(File->Delete(File), EFI_SUCCESS);
  ASSERT_EQ(Open(Root, u"d\\TWIN", kRead, &File), EFI_SUCCESS);
  Record = GetInfo(File, gEfiFileInfoGuid);
  EXPECT_EQ(std::u16string(Info(Record)->FileName), u"twin");
  File->Close(File);
  Root->Close(Root);
}

// An open file has to survive the renaming of a folder above it: reads, writes and relative opens
// go on through the old handle. File is opened relative to Folder, not to the root, and both
// handles stay open across the rename.
TEST_F(VolumeTest, RenamedDirectoryKeepsItsOpenFiles) {
  fs::create_directories(Dir / "old");
  WriteHost(Dir / "old" / "f.txt", "content");
  EFI_FILE_PROTOCOL *Root = Mount();
  EFI_FILE_PROTOCOL *Folder, *File, *Up;
  ASSERT_EQ(Open(Root, u"old", kReadWrite, &Folder), EFI_SUCCESS);
  ASSERT_EQ(Open(Folder, u"f.txt", kReadWrite, &File), EFI_SUCCESS);
  std::vector<UINT8> Moved = Renamed(GetInfo(Folder, gEfiFileInfoGuid), u"New");
  ASSERT_EQ(SetInfo(Folder, Moved), EFI_SUCCESS);
  EXPECT_TRUE(fs::exists(Dir / "New" / "f.txt"));
  // Same length as the old content, so the whole file is replaced and the host shows that the
  // write reached the file in its new place, not one made again under "old".
  ASSERT_EQ(Write(File, "CONTENT"), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Dir / "New" / "f.txt"), "CONTENT");
  ASSERT_EQ(Open(File, u"..", kRead, &Up), EFI_SUCCESS);  // the file's path moved along
  std::vector<UINT8> Record = GetInfo(Up, gEfiFileInfoGuid);
  EXPECT_EQ(std::u16string(Info(Record)->FileName), u"New");
  // A directory cannot move into itself.
  Moved = Renamed(GetInfo(Folder, gEfiFileInfoGuid), u"\\New\\Inner");
  // The target lies below the folder being moved, so carrying it out would cut the folder off from
  // the root. The refusal must leave the tree as it was, hence the check on the file that follows.
  EXPECT_TRUE(EFI_ERROR(SetInfo(Folder, Moved)));
  EXPECT_TRUE(fs::exists(Dir / "New" / "f.txt"));
  Up->Close(Up);
  File->Close(File);
  Folder->Close(Folder);
  Root->Close(Root);
}

// Compares the exact status of each open, since a caller acts differently on a missing name and on
// a bad argument. Read, read with write, and read with write and create are the mode combinations
// accepted here. Dots are resolved on the way: "a\.\b\..\b\f.txt" goes to a, b, back to a, b again
// and then the file.
TEST_F(VolumeTest, OpenNamesAndModes) {
  fs::create_directories(Dir / "a" / "b");
  WriteHost(Dir / "a" / "b" / "f.txt", "x");
  EFI_FILE_PROTOCOL *Root = Mount();
  struct Case {
    std::u16string Name;
    UINT64 Mode;
    EFI_STATUS Expected;
  } const Cases[] = {
      {u"a\\b\\f.txt", kRead, EFI_SUCCESS},
      {u"A\\B\\F.TXT", kReadWrite, EFI_SUCCESS},
      {u"a\\.\\b\\..\\b\\f.txt", kRead, EFI_SUCCESS},
      {u"a\\b\\", kRead, EFI_SUCCESS},
      {u"\\", kRead, EFI_SUCCESS},
      {u"", kRead, EFI_SUCCESS},
      {u"missing.txt", kRead, EFI_NOT_FOUND},
      {u"a\\missing\\f.txt", kCreate, EFI_NOT_FOUND},   // no directory is made on the way
      {u"a\\b\\f.txt\\x", kRead, EFI_NOT_FOUND},        // a file has no entries
      {u"a\\b\\f.txt\\x", kCreate, EFI_NOT_FOUND},
      {u"a\\b\\made.txt", kCreate, EFI_SUCCESS},         // its folder spelt as on the host
      {u"A\\B\\Other.txt", kCreate, EFI_SUCCESS},        // and spelt otherwise
      {u"a\\b\\f.txt", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
      {u"a\\b\\f.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, EFI_INVALID_PARAMETER},
      {u"bad:name", kCreate, EFI_INVALID_PARAMETER},
      {u"bad*name", kCreate, EFI_INVALID_PARAMETER},
  };
  // The rows share one volume and run in order, but none opens a file that an earlier row made, so
  // rows can be added or moved freely as long as that holds.
  for (const Case &C : Cases) {
    EFI_FILE_PROTOCOL *File;
    EXPECT_EQ(Open(Root, C.Name, C.Mode, &File), C.Expected) << Narrow(C.Name);
    if (File != nullptr) {
      File->Close(File);
    }
  }
  // The second create spelt its folders "A\B"; finding the file under "a/b" shows that it went
  // into the existing folder and not into a new one beside it.
  EXPECT_TRUE(fs::exists(Dir / "a" / "b" / "made.txt"));
  EXPECT_TRUE(fs::exists(Dir / "a" / "b" / "Other.txt"));
  EFI_FILE_PROTOCOL *File;
  EXPECT_EQ(Open(Root, u"x", kCreate, &File, 0x40), EFI_INVALID_PARAMETER);  // not an attribute

  // Relative to a file: "." is the file itself, ".." its directory.
  EFI_FILE_PROTOCOL *Leaf, *Up;
  ASSERT_EQ(Open(Root, u"a\\b\\f.txt", kRead, &Leaf), EFI_SUCCESS);
  ASSERT_EQ(Open(Leaf, u"..", kRead, &Up), EFI_SUCCESS);
  std::vector<UINT8> Record = GetInfo(Up, gEfiFileInfoGuid);
  // From the handle of "a\b\f.txt" one step up is "b"; a file handle thus serves as a starting
  // point just as a directory does.
  EXPECT_EQ(std::u16string(Info(Record)->FileName), u"b");
  EXPECT_EQ(Open(Root, u"..", kRead, &File), EFI_NOT_FOUND);  // nothing above the root
  Record = GetInfo(Root, gEfiFileInfoGuid);
  EXPECT_EQ(std::u16string(Info(Record)->FileName), u"");  // the root's name is empty
  Up->Close(Up);
  Leaf->Close(Leaf);
  Root->Close(Root);
}

TEST_F(VolumeTest, DirectoryListingOneRecordPerRead) {
  fs::create_directories(Dir / "docs");
  const std::u16string LongName = u"A rather long file name, with spaces and more than eight characters.text";
  // The iterator copy narrows each UTF-16 unit to one char, which holds because the name is plain
  // ASCII; the next name is not and is therefore written as UTF-8 bytes.
  WriteHost(Dir / "docs" / storagetest::fs::path(std::string(LongName.begin(), LongName.end())), "1");
  WriteHost(Dir / "docs" / "\xc3\x9cnicode \xe2\x82\xac.txt", "22");  // "Ünicode €.txt"
  fs::create_directories(Dir / "docs" / "inner");
  EFI_FILE_PROTOCOL *Root = Mount();
  EFI_FILE_PROTOCOL *Docs;
  ASSERT_EQ(Open(Root, u"docs", kRead, &Docs), EFI_SUCCESS);

  std::vector<std::u16string> Names = List(Docs);
  // The expected order goes by name, not by creation, as "inner" was made last: 'A' (0x41) comes
  // before 'i' (0x69), and that before U+00DC. The dot entries lead.
  std::vector<std::u16string> Expected = {u".", u"..", LongName, u"inner", u"\u00dcnicode \u20ac.txt"};
  EXPECT_EQ(Names, Expected);
  UINTN Size = 0;
  // At the end a directory read succeeds with a size of 0. A record still to come would not fit in
  // the 0 bytes offered, so success here proves that there is none.
  EXPECT_EQ(Docs->Read(Docs, &Size, nullptr), EFI_SUCCESS);  // stays at the end
  EXPECT_EQ(Size, 0u);

  // A directory has no byte offsets: position 0 rewinds the listing, which then gives the same
  // names again, and other values are refused.
  EXPECT_EQ(Docs->SetPosition(Docs, 1), EFI_UNSUPPORTED);
  UINT64 Position;
  EXPECT_EQ(Docs->GetPosition(Docs, &Position), EFI_UNSUPPORTED);
  ASSERT_EQ(Docs->SetPosition(Docs, 0), EFI_SUCCESS);
  EXPECT_EQ(List(Docs), Expected);

  EXPECT_EQ(List(Root), std::vector<std::u16string>({u"docs"}));  // no "." or ".." at the root
  UINTN Bytes = 4;
  char Data[4];
  // Docs was opened for reading, yet the answer is "unsupported" and not "access denied": being a
  // directory counts before the handle's mode.
  EXPECT_EQ(Docs->Write(Docs, &Bytes, Data), EFI_UNSUPPORTED);
  Docs->Close(Docs);
  Root->Close(Root);
}

TEST_F(VolumeTest, PositionsAndSizes) {
  WriteHost(Dir / "data.bin", "0123456789");
  EFI_FILE_PROTOCOL *Root = Mount();
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(Root, u"data.bin", kReadWrite, &File), EFI_SUCCESS);
  // All ones is a request for the end of the file, not an offset. With ten bytes the position
  // becomes 10, and the two bytes written next make the file 12 long.
  ASSERT_EQ(File->SetPosition(File, 0xFFFFFFFFFFFFFFFFULL), EFI_SUCCESS);
  UINT64 Position = 0;
  ASSERT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 10u);
  ASSERT_EQ(Write(File, "AB"), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Dir / "data.bin"), "0123456789AB");
  EXPECT_EQ(ReadAll(File), "");  // at the end: 0 bytes
  // Moving past the end succeeds; the read is what fails. Position 20 lies beyond the 12 bytes,
  // whereas a read at exactly 12 gave success with 0 bytes just above.
  ASSERT_EQ(File->SetPosition(File, 20), EFI_SUCCESS);
  UINTN Size = 4;
  char Buffer[4];
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_DEVICE_ERROR);  // beyond the end
  ASSERT_EQ(File->SetPosition(File, 3), EFI_SUCCESS);
  Size = 4;
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  // Four bytes from offset 3 of "0123456789AB" are "3456".
  EXPECT_EQ(std::string(Buffer, Size), "3456");

  // Truncate and extend through the information record.
  std::vector<UINT8> Record = GetInfo(File, gEfiFileInfoGuid);
  // The rest of the record goes back as it was read, so the size is the one change asked for. From
  // 12 bytes down to 4 keeps "0123"; then 6 adds two zero bytes, not the old "45".
  Info(Record)->FileSize = 4;
  ASSERT_EQ(SetInfo(File, Record), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Dir / "data.bin"), "0123");
  Info(Record)->FileSize = 6;
  ASSERT_EQ(SetInfo(File, Record), EFI_SUCCESS);
  // The explicit length is needed: without it the string would end at the first zero byte and
  // compare as "0123".
  EXPECT_EQ(ReadHost(Dir / "data.bin"), std::string("0123\0\0", 6));
  File->Close(File);
  Root->Close(Root);
}

TEST_F(VolumeTest, AttributesAndTimes) {
  EFI_FILE_PROTOCOL *Root = Mount();
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(Root, u"locked.txt", kCreate, &File, EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN), EFI_SUCCESS);
  ASSERT_EQ(Write(File, "kept"), EFI_SUCCESS);  // the creating handle may still write
  File->Close(File);
  // The read-only attribute is carried by the host's permissions: the owner's write bit is off,
  // although the handle that created the file could still write after it was set.
  EXPECT_EQ(fs::status(Dir / "locked.txt").permissions() & fs::perms::owner_write, fs::perms::none);

  EXPECT_EQ(Open(Root, u"locked.txt", kReadWrite, &File), EFI_ACCESS_DENIED);
  ASSERT_EQ(Open(Root, u"locked.txt", kRead, &File), EFI_SUCCESS);
  std::vector<UINT8> Record = GetInfo(File, gEfiFileInfoGuid);
  // Archive was not asked for at creation but is reported with the other two.
  EXPECT_EQ(Info(Record)->Attribute, EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE);
  UINTN Size = 1;
  EXPECT_EQ(File->Write(File, &Size, Record.data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);  // closed, not deleted
  EXPECT_TRUE(fs::exists(Dir / "locked.txt"));

  // Attributes change through a read-only handle; a rename needs a writable one.
  ASSERT_EQ(Open(Root, u"locked.txt", kRead, &File), EFI_SUCCESS);
  Record = GetInfo(File, gEfiFileInfoGuid);
  // Attributes are replaced as a whole, not added to: leaving out read-only and hidden clears
  // them, and the host's write bit returns.
  Info(Record)->Attribute = EFI_FILE_ARCHIVE;
  ASSERT_EQ(SetInfo(File, Record), EFI_SUCCESS);
  EXPECT_NE(fs::status(Dir / "locked.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // Built from the record just set, so the new name is the one difference and the refusal can come
  // from nothing else.
  std::vector<UINT8> Moved = Renamed(Record, u"other.txt");
  EXPECT_EQ(SetInfo(File, Moved), EFI_ACCESS_DENIED);
  Info(Record)->Attribute = EFI_FILE_ARCHIVE | EFI_FILE_DIRECTORY;
  EXPECT_EQ(SetInfo(File, Record), EFI_ACCESS_DENIED);  // a file stays a file
  Info(Record)->Attribute = 0x80;
  EXPECT_EQ(SetInfo(File, Record), EFI_INVALID_PARAMETER);
  File->Close(File);

  // Times: the modification time set is the one read back.
  ASSERT_EQ(Open(Root, u"locked.txt", kReadWrite, &File), EFI_SUCCESS);
  // The file is writable again only because the attributes were cleared above; this same open was
  // denied earlier in the test.
  Record = GetInfo(File, gEfiFileInfoGuid);
  EFI_TIME Time = {};
  Time.Year = 2021;
  Time.Month = 6;
  Time.Day = 15;
  Time.Hour = 12;
  Time.Minute = 30;
  Time.Second = 5;
  Info(Record)->ModificationTime = Time;
  ASSERT_EQ(SetInfo(File, Record), EFI_SUCCESS);
  Record = GetInfo(File, gEfiFileInfoGuid);
  EXPECT_EQ(Info(Record)->ModificationTime.Year, 2021);
  EXPECT_EQ(Info(Record)->ModificationTime.Minute, 30);
  // Months run from 1 to 12. A record with an impossible time is refused as a bad argument.
  Info(Record)->ModificationTime.Month = 13;
  EXPECT_EQ(SetInfo(File, Record), EFI_INVALID_PARAMETER);

  // A name that another file has, and a bad record size.
  WriteHost(Dir / "Taken.txt", "");
  // Fetches a fresh record, because Record now holds month 13 and would be refused for that before
  // the name counted. "TAKEN.TXT" collides with "Taken.txt" since names are compared without case.
  Moved = Renamed(GetInfo(File, gEfiFileInfoGuid), u"TAKEN.TXT");
  EXPECT_EQ(SetInfo(File, Moved), EFI_ACCESS_DENIED);
  // Ten bytes cannot hold even the fixed part of the record, so the size is refused whatever the
  // buffer contains.
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, 10, Moved.data()), EFI_BAD_BUFFER_SIZE);
  File->Close(File);
  Root->Close(Root);
}

TEST_F(VolumeTest, DeleteOfANonEmptyDirectoryFails) {
  fs::create_directories(Dir / "full");
  WriteHost(Dir / "full" / "x", "");
  EFI_FILE_PROTOCOL *Root = Mount();
  EFI_FILE_PROTOCOL *Full;
  ASSERT_EQ(Open(Root, u"full", kReadWrite, &Full), EFI_SUCCESS);
  // Failure is a warning status, not an error one, so a check with EFI_ERROR would miss it;
  // callers have to compare with the value itself.
  EXPECT_EQ(Full->Delete(Full), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(Dir / "full" / "x"));
  EXPECT_EQ(Root->Delete(Root), EFI_WARN_DELETE_FAILURE);  // the root is never deleted (and is closed)
  EXPECT_TRUE(fs::exists(Dir));
}

TEST_F(VolumeTest, FileSystemInformationAndLabel) {
  fs::path Named = Top / "BOOTDISK";
  fs::create_directories(Named);
  // Dir is changed before mounting because the label expected below is the directory's own name,
  // which is used as Mount is given no label here.
  Dir = Named;
  EFI_FILE_PROTOCOL *Root = Mount();
  std::vector<UINT8> Record = GetInfo(Root, gEfiFileSystemInfoGuid);
  // The label follows the fixed part, so the smallest record has 2 more bytes for an empty label's
  // terminator.
  ASSERT_GE(Record.size(), SIZE_OF_EFI_FILE_SYSTEM_INFO + 2);
  auto *Info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Record.data());
  EXPECT_EQ(Info->Size, Record.size());
  EXPECT_FALSE(Info->ReadOnly);
  EXPECT_GT(Info->VolumeSize, 0u);
  EXPECT_LE(Info->FreeSpace, Info->VolumeSize);
  EXPECT_GT(Info->BlockSize, 0u);
  EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)), u"BOOTDISK");

  std::u16string NewLabel = u"QOR VOLUME";
  // The size is in bytes and includes the terminator: ten characters give (10 + 1) * 2 = 22.
  ASSERT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, (NewLabel.size() + 1) * 2, NewLabel.data()),
            EFI_SUCCESS);
  std::vector<UINT8> Label = GetInfo(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Label.data())), NewLabel);
  Record = GetInfo(Root, gEfiFileSystemInfoGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)), NewLabel);

  UINTN Small = 3;
  EXPECT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Small, Record.data()), EFI_BUFFER_TOO_SMALL);
  // The call writes back the size it needs. Record was fetched again after the label changed, so
  // its size already counts the longer label.
  EXPECT_EQ(Small, Record.size());
  EFI_GUID Unknown = {1, 2, 3, {4}};
  // Small now holds the full size, so the unknown GUID is the one thing left to refuse.
  EXPECT_EQ(Root->GetInfo(Root, &Unknown, &Small, Record.data()), EFI_UNSUPPORTED);
  Root->Close(Root);
}

TEST_F(VolumeTest, ReadOnlyVolumeRefusesChanges) {
  WriteHost(Dir / "keep.txt", "keep");
  EFI_FILE_PROTOCOL *Root = Mount(true, "RO");
  EFI_FILE_PROTOCOL *File;
  EXPECT_EQ(Open(Root, u"keep.txt", kReadWrite, &File), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Open(Root, u"new.txt", kCreate, &File), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Open(Root, u"keep.txt", kRead, &File), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), "keep");
  std::vector<UINT8> Record = GetInfo(File, gEfiFileInfoGuid);
  // The record is unchanged, yet setting it is still refused: the volume's state decides, not
  // whether anything would differ.
  EXPECT_EQ(SetInfo(File, Record), EFI_WRITE_PROTECTED);
  EXPECT_EQ(File->Flush(File), EFI_WRITE_PROTECTED);
  // As on a writable volume, a delete that cannot be done gives the warning and ends the handle,
  // so File is not closed again.
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(ReadHost(Dir / "keep.txt"), "keep");
  std::vector<UINT8> Fs = GetInfo(Root, gEfiFileSystemInfoGuid);
  EXPECT_TRUE(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Fs.data())->ReadOnly);
  std::u16string Label = u"X";
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, 4, Label.data()), EFI_WRITE_PROTECTED);
  EXPECT_FALSE(fs::exists(Dir / "new.txt"));
  Root->Close(Root);
}

}  // namespace
