// ls's reading of a file list as its folders are read, natively over the testbed's pool with a
// stand-in shell protocol whose search gives the directories of a pattern and whose directories
// are records in memory: the order and full names of the entries, the duplicate removal across
// directories, the rule that a list none of whose entries opens is not found, and the set of
// names the listing keeps.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Guid/FileInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>
#include <Testbed/Core.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Level2CommandsInternal.h"

namespace {

std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) Out += static_cast<char>(*Text);
  return Out;
}

std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

struct FakeEntry {
  std::string Name;
  UINT64 Attribute;
};

// A directory of the stand-in: its name (empty for the root), its parent and its entries.
struct FakeDirectory {
  std::string Name;
  FakeDirectory *Parent;
  std::vector<FakeEntry> Entries;
};

// An open directory: the protocol first, so that a handle is the record.
struct OpenDirectory {
  EFI_FILE_PROTOCOL File;
  FakeDirectory *Directory;
  size_t Position;
};

struct ListShell {
  EFI_SHELL_PROTOCOL Shell{};
  std::map<std::u16string, FakeDirectory *> Directories;  // by the full name that opens them
  std::map<std::u16string, std::vector<std::u16string>> Searches;  // directory pattern -> full names found
  std::set<std::u16string> Unopenable;
  std::vector<std::string> Opened;    // entries opened (not directories)
  std::vector<std::string> Searched;  // the patterns FindFiles was given
  int OpenDirectories = 0;

  static ListShell *&Current() {
    static ListShell *Instance = nullptr;
    return Instance;
  }

  static EFI_FILE_INFO *NewInfo(const std::string &Name, UINT64 Attribute) {
    UINTN Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
    auto *Info = static_cast<EFI_FILE_INFO *>(AllocateZeroedPool(Size));
    Info->Size = Size;
    Info->Attribute = Attribute;
    for (size_t At = 0; At < Name.size(); At++) Info->FileName[At] = static_cast<CHAR16>(Name[At]);
    return Info;
  }

  static OpenDirectory *Open(FakeDirectory *Directory) {
    auto *Handle = new OpenDirectory{};
    Handle->File.Revision = EFI_FILE_PROTOCOL_REVISION;
    Handle->File.Open = DirOpen;
    Handle->File.Close = DirClose;
    Handle->File.Read = DirRead;
    Handle->File.SetPosition = DirSetPosition;
    Handle->File.GetInfo = DirGetInfo;
    Handle->Directory = Directory;
    Current()->OpenDirectories++;
    return Handle;
  }
  static EFI_STATUS EFIAPI DirOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64, UINT64) {
    FakeDirectory *Directory = reinterpret_cast<OpenDirectory *>(This)->Directory;
    std::string Text = Narrow(Name);
    if (Text == "..") Directory = Directory->Parent;
    if ((Text != "." && Text != "..") || Directory == nullptr) return EFI_NOT_FOUND;
    *New = &Open(Directory)->File;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DirClose(EFI_FILE_PROTOCOL *This) {
    delete reinterpret_cast<OpenDirectory *>(This);
    Current()->OpenDirectories--;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DirSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    reinterpret_cast<OpenDirectory *>(This)->Position = static_cast<size_t>(Position);
    return EFI_SUCCESS;
  }
  static EFI_STATUS Give(EFI_FILE_INFO *Info, UINTN *Size, VOID *Buffer) {
    EFI_STATUS Status = EFI_SUCCESS;
    if (*Size < Info->Size) {
      Status = EFI_BUFFER_TOO_SMALL;
    } else {
      CopyMem(Buffer, Info, static_cast<UINTN>(Info->Size));
    }
    *Size = static_cast<UINTN>(Info->Size);
    FreePoolBuffer(Info);
    return Status;
  }
  static EFI_STATUS EFIAPI DirRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    auto *Handle = reinterpret_cast<OpenDirectory *>(This);
    if (Handle->Position == Handle->Directory->Entries.size()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    const FakeEntry &Entry = Handle->Directory->Entries[Handle->Position];
    EFI_STATUS Status = Give(NewInfo(Entry.Name, Entry.Attribute), Size, Buffer);
    Handle->Position += EFI_ERROR(Status) ? 0 : 1;
    return Status;
  }
  static EFI_STATUS EFIAPI DirGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size, VOID *Buffer) {
    return Give(NewInfo(reinterpret_cast<OpenDirectory *>(This)->Directory->Name, EFI_FILE_DIRECTORY), Size, Buffer);
  }

  static EFI_STATUS EFIAPI OpenFileByName(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64) {
    ListShell *Self = Current();
    auto Directory = Self->Directories.find(Name);
    if (Directory != Self->Directories.end() && Self->Unopenable.count(Name) == 0) {
      *Handle = reinterpret_cast<SHELL_FILE_HANDLE>(Open(Directory->second));
      return EFI_SUCCESS;
    }
    Self->Opened.push_back(Narrow(Name));
    if (Self->Unopenable.count(Name) != 0) return EFI_ACCESS_DENIED;
    *Handle = reinterpret_cast<SHELL_FILE_HANDLE>(&Self->Shell);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE Handle) {
    if (Handle != reinterpret_cast<SHELL_FILE_HANDLE>(&Current()->Shell)) {
      auto *File = reinterpret_cast<EFI_FILE_PROTOCOL *>(Handle);
      File->Close(File);
    }
    return EFI_SUCCESS;
  }
  // The directories the stand-in's search finds for a pattern, as nodes of a file list.
  static EFI_STATUS EFIAPI FindFiles(CONST CHAR16 *Pattern, EFI_SHELL_FILE_INFO **List) {
    ListShell *Self = Current();
    Self->Searched.push_back(Narrow(Pattern));
    auto Found = Self->Searches.find(Pattern);
    if (Found == Self->Searches.end()) return EFI_NOT_FOUND;
    *List = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    InitListHead(&(*List)->Link);
    for (const std::u16string &Name : Found->second) {
      auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
      Node->FullName = static_cast<CHAR16 *>(AllocateCopyPool((Name.size() + 1) * sizeof(CHAR16), Name.c_str()));
      InsertAtListTail(&(*List)->Link, &Node->Link);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **List) {
    while (!IsListEmpty(&(*List)->Link)) {
      auto *Node = BASE_CR(GetFirstNode(&(*List)->Link), EFI_SHELL_FILE_INFO, Link);
      RemoveListEntry(&Node->Link);
      FreePoolBuffer(const_cast<CHAR16 *>(Node->FullName));
      FreePoolBuffer(Node);
    }
    FreePoolBuffer(*List);
    *List = nullptr;
    return EFI_SUCCESS;
  }
};

// What a read gave: "found" when the list was found, then each entry's full name and file name
// (those of the list of every entry after "all").
struct Taken {
  std::vector<std::string> Events;
  size_t StopAfter = SIZE_MAX;

  static VOID EFIAPI Found(VOID *Context, SHELL_FILE_HANDLE FirstOpened) {
    static_cast<Taken *>(Context)->Events.push_back(FirstOpened != nullptr ? "found" : "found without a handle");
  }
  static BOOLEAN Note(VOID *Context, const std::string &Event) {
    auto *Self = static_cast<Taken *>(Context);
    Self->Events.push_back(Event);
    return Self->Events.size() < Self->StopAfter;
  }
  static BOOLEAN EFIAPI Take(VOID *Context, CONST CHAR16 *FullName, CONST CHAR16 *FileName, EFI_FILE_INFO *Info) {
    return Note(Context, Narrow(FullName) + " " + Narrow(FileName));
  }
  static BOOLEAN EFIAPI TakeAll(VOID *Context, CONST CHAR16 *FullName, CONST CHAR16 *FileName, EFI_FILE_INFO *Info) {
    return Note(Context, "all " + Narrow(FullName) + " " + Narrow(FileName));
  }
};

class LsEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    gShellCollation = nullptr;
    ASSERT_EQ(ShellCommandLibInit(), EFI_SUCCESS);  // wildcards and case as the shell compares them
    ListShell::Current() = &Fake;
    Fake.Shell.OpenFileByName = ListShell::OpenFileByName;
    Fake.Shell.CloseFile = ListShell::CloseFile;
    Fake.Shell.FindFiles = ListShell::FindFiles;
    Fake.Shell.FreeFileList = ListShell::FreeFileList;
    gShellProtocol = &Fake.Shell;
    // fs0:\ holds d1 and D2, each with "." and ".." and files; the search for fs0:\d*\ finds
    // both, and that for fs0:\ the root.
    Root = {"", nullptr, {{"d1", EFI_FILE_DIRECTORY}, {"D2", EFI_FILE_DIRECTORY}, {"top.txt", 0}}};
    D1 = {"d1", &Root, {{".", EFI_FILE_DIRECTORY}, {"..", EFI_FILE_DIRECTORY}, {"b.txt", 0}, {"a.bin", 0},
                        {"B.TXT", 0}, {"c.txt", 0}}};
    D2 = {"D2", &Root, {{".", EFI_FILE_DIRECTORY}, {"..", EFI_FILE_DIRECTORY}, {"a.txt", 0}}};
    Fake.Directories = {{u"fs0:\\", &Root}, {u"FS0:\\d1", &D1}, {u"FS0:\\D2", &D2}};
    Fake.Searches = {{u"fs0:\\d*\\", {u"FS0:\\d1", u"FS0:\\D2"}}, {u"fs0:\\", {u"fs0:\\"}}};
  }
  void TearDown() override {
    EXPECT_EQ(Fake.OpenDirectories, 0);  // every directory the reading opened was closed
    gShellProtocol = nullptr;
  }

  std::vector<std::string> Read(const char16_t *SearchPath, EFI_STATUS Expected = EFI_SUCCESS,
                                bool FoundExpected = true, size_t StopAfter = SIZE_MAX, const char16_t *AllPath = nullptr,
                                bool AllFoundExpected = false) {
    Taken Result;
    Result.StopAfter = StopAfter;
    BOOLEAN ListFound = !FoundExpected;
    BOOLEAN AllFound = !AllFoundExpected;
    EXPECT_EQ(LsReadFileList(reinterpret_cast<CONST CHAR16 *>(SearchPath), reinterpret_cast<CONST CHAR16 *>(AllPath),
                             Taken::Found, Taken::Take, Taken::TakeAll, &Result, &ListFound, &AllFound),
              Expected);
    EXPECT_EQ(ListFound != FALSE, FoundExpected);
    EXPECT_EQ(AllFound != FALSE, AllFoundExpected);
    return Result.Events;
  }

  ListShell Fake;
  FakeDirectory Root, D1, D2;
};

// The directory part goes to the shell's search (quotes gone, dots resolved); each directory it
// finds is read in its order with the last element as the pattern; the full names are the
// directory's path with the map name; ".." of the second directory (fs0:\ again) and B.TXT
// after b.txt go as duplicates, without case.
TEST_F(LsEntriesTest, EntriesComeInTheListsOrderOncePerFullName) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Read(u"fs0:\\x\\..\\\"d*\"\\*"),
            (V{"found", "fs0:\\d1\\ .", "fs0:\\ ..", "fs0:\\d1\\b.txt b.txt", "fs0:\\d1\\a.bin a.bin",
               "fs0:\\d1\\c.txt c.txt", "fs0:\\D2\\ .", "fs0:\\D2\\a.txt a.txt"}));
  EXPECT_EQ(Fake.Searched, V{"fs0:\\d*\\"});
  EXPECT_EQ(Fake.Opened, V{"fs0:\\d1\\"});  // only until one entry opens
  EXPECT_EQ(Read(u"fs0:\\d*\\*.TXT"),
            (V{"found", "fs0:\\d1\\b.txt b.txt", "fs0:\\d1\\c.txt c.txt", "fs0:\\D2\\a.txt a.txt"}));
  EXPECT_EQ(Read(u"fs0:\\*"), (V{"found", "fs0:\\d1 d1", "fs0:\\D2 D2", "fs0:\\top.txt top.txt"}));
  // A path that names a directory itself is the shell's search alone.
  EXPECT_EQ(Read(u"fs0:\\"), (V{"found", "fs0:\\ "}));
  // Nothing found, nothing to match, no map name: a list that is not found.
  EXPECT_EQ(Read(u"fs0:\\none\\*", EFI_SUCCESS, false), V{});
  EXPECT_EQ(Read(u"fs0:\\d*\\*.zz", EFI_SUCCESS, false), V{});
  EXPECT_EQ(Read(u"d*\\*", EFI_SUCCESS, false), V{});
  // The entry that asks to stop is the last one taken.
  EXPECT_EQ(Read(u"fs0:\\*", EFI_ABORTED, true, 2), (V{"found", "fs0:\\d1 d1"}));
}

// Entries that do not open wait for the first one that does and are then taken in their places;
// when none opens the list is not found and none is taken.
TEST_F(LsEntriesTest, AListIsFoundOnlyWhenOneOfItsEntriesOpens) {
  using V = std::vector<std::string>;
  Fake.Unopenable = {u"fs0:\\d1\\", u"fs0:\\", u"fs0:\\d1\\b.txt"};
  EXPECT_EQ(Read(u"fs0:\\d*\\*.txt"),
            (V{"found", "fs0:\\d1\\b.txt b.txt", "fs0:\\d1\\c.txt c.txt", "fs0:\\D2\\a.txt a.txt"}));
  EXPECT_EQ(Fake.Opened, (V{"fs0:\\d1\\b.txt", "fs0:\\d1\\B.TXT"}));
  Fake.Unopenable.insert(
      {u"fs0:\\d1\\B.TXT", u"fs0:\\d1\\a.bin", u"fs0:\\d1\\c.txt", u"fs0:\\D2\\", u"fs0:\\D2\\a.txt"});
  EXPECT_EQ(Read(u"fs0:\\d*\\*", EFI_SUCCESS, false), V{});
}

// With -r's list of every entry: read in the same pass when it searches the same directories
// (each entry to that list first, once per full name; the shown list is found at its own first
// entry that opens), else after the shown list; what is noted stands only when the list is found.
TEST_F(LsEntriesTest, TheListOfEveryEntryIsReadAlong) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Read(u"fs0:\\d*\\*.txt", EFI_SUCCESS, true, SIZE_MAX, u"fs0:\\d*\\*", true),
            (V{"all fs0:\\d1\\ .", "all fs0:\\ ..", "found", "all fs0:\\d1\\b.txt b.txt", "fs0:\\d1\\b.txt b.txt",
               "all fs0:\\d1\\a.bin a.bin", "all fs0:\\d1\\c.txt c.txt", "fs0:\\d1\\c.txt c.txt", "all fs0:\\D2\\ .",
               "all fs0:\\D2\\a.txt a.txt", "fs0:\\D2\\a.txt a.txt"}));
  EXPECT_EQ(Fake.Searched, V{"fs0:\\d*\\"});
  EXPECT_EQ(Fake.Opened, (V{"fs0:\\d1\\", "fs0:\\d1\\b.txt"}));
  Fake.Searched.clear();
  EXPECT_EQ(Read(u"fs0:\\d*\\*.txt", EFI_SUCCESS, true, SIZE_MAX, u"fs0:\\*", true),
            (V{"found", "fs0:\\d1\\b.txt b.txt", "fs0:\\d1\\c.txt c.txt", "fs0:\\D2\\a.txt a.txt", "all fs0:\\d1 d1",
               "all fs0:\\D2 D2", "all fs0:\\top.txt top.txt"}));
  EXPECT_EQ(Fake.Searched, (V{"fs0:\\d*\\", "fs0:\\"}));
  // No entry opens: neither list is found, the shown one takes nothing.
  Fake.Unopenable = {u"fs0:\\d1\\", u"fs0:\\", u"fs0:\\d1\\b.txt", u"fs0:\\d1\\B.TXT", u"fs0:\\d1\\a.bin",
                     u"fs0:\\d1\\c.txt", u"fs0:\\D2\\", u"fs0:\\D2\\a.txt"};
  V Events = Read(u"fs0:\\d*\\*.txt", EFI_SUCCESS, false, SIZE_MAX, u"fs0:\\d*\\*", false);
  auto OfTheShownList = [](const std::string &Event) { return Event.rfind("all ", 0) != 0; };
  EXPECT_EQ(std::count_if(Events.begin(), Events.end(), OfTheShownList), 0);
}

// Names compare without case, a name longer than a block of the set is kept whole, and many
// names stay apart.
TEST_F(LsEntriesTest, TheNameSetKeepsEachNameOnceWithoutCase) {
  LS_NAME_SET Set = {};
  auto Add = [&](const std::u16string &Name) {
    BOOLEAN IsNew = FALSE;
    EXPECT_EQ(LsNameSetAdd(&Set, reinterpret_cast<CONST CHAR16 *>(Name.c_str()), &IsNew), EFI_SUCCESS);
    return IsNew != FALSE;
  };
  std::u16string Long = u"FS0:\\" + std::u16string(3 * kLsNameBlockChars, u'l');
  EXPECT_TRUE(Add(u"FS0:\\a.txt"));
  EXPECT_FALSE(Add(u"fs0:\\A.TXT"));
  EXPECT_TRUE(Add(Long));
  for (int Index = 0; Index < 10000; Index++) {
    EXPECT_TRUE(Add(Wide("FS0:\\dir\\file" + std::to_string(Index) + ".txt")));
  }
  for (int Index = 0; Index < 10000; Index += 7) {
    EXPECT_FALSE(Add(Wide("fs0:\\DIR\\FILE" + std::to_string(Index) + ".TXT")));
  }
  std::u16string LongUpper = Long;
  for (char16_t &Char : LongUpper) Char = Char == u'l' ? u'L' : Char;
  EXPECT_FALSE(Add(LongUpper));
  EXPECT_FALSE(Add(u"fs0:\\a.txt"));
  EXPECT_TRUE(Add(u"FS0:\\a.txt2"));
  LsNameSetFree(&Set);
}

}  // namespace
