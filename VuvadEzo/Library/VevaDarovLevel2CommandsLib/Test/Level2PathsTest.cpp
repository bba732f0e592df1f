// The path and text helpers shared by the level-2 commands, and the local-time conversion of ls,
// natively over the testbed's pool with a small stand-in for the shell protocol.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>
#include <Testbed/Core.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Level2CommandsInternal.h"

namespace {

// The current directory and the names that open; every name asked for is noted.
struct PathShell {
  EFI_SHELL_PROTOCOL Shell{};
  std::u16string Cwd;
  bool HasCwd = true;
  std::set<std::u16string> Existing;
  std::vector<std::u16string> Attempts;

  static PathShell *&Current() {
    static PathShell *Instance = nullptr;
    return Instance;
  }
  static CONST CHAR16 *EFIAPI GetCurDir(CONST CHAR16 *) {
    return Current()->HasCwd ? reinterpret_cast<CONST CHAR16 *>(Current()->Cwd.c_str()) : nullptr;
  }
  static EFI_STATUS EFIAPI OpenFileByName(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64) {
    Current()->Attempts.push_back(Name);
    if (Current()->Existing.count(Name) == 0) {
      return EFI_NOT_FOUND;
    }
    *Handle = reinterpret_cast<SHELL_FILE_HANDLE>(&Current()->Shell);
    return EFI_SUCCESS;
  }
};

class Level2PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    PathShell::Current() = &Fake;
    Fake.Shell.GetCurDir = PathShell::GetCurDir;
    Fake.Shell.OpenFileByName = PathShell::OpenFileByName;
    gShellProtocol = &Fake.Shell;
  }
  void TearDown() override { gShellProtocol = nullptr; }

  // The helper's result as a string ("<null>" for NULL), freed.
  static std::u16string Take(CHAR16 *Text) {
    std::u16string Copy = Text != nullptr ? std::u16string(reinterpret_cast<char16_t *>(Text)) : u"<null>";
    Level2Free(Text);
    return Copy;
  }

  PathShell Fake;
};

TEST_F(Level2PathsTest, MakeFullPathAnchorsRelativePathsAtTheCurrentDirectory) {
  struct Case {
    const char16_t *Cwd;
    const char16_t *Path;
    const char16_t *Expected;
  };
  const Case Cases[] = {
      {u"fs0:\\x", u"a\\b", u"fs0:\\x\\a\\b"},
      // A leading '\' is still relative to the current directory, not to the volume's root.
      {u"fs0:\\x", u"\\a", u"fs0:\\x\\a"},
      {u"fs0:\\", u"a", u"fs0:\\a"},
      {u"fs0:\\x\\y", u"..\\z", u"fs0:\\x\\z"},
      {u"fs0:\\x", u".\\a\\.\\b", u"fs0:\\x\\a\\b"},
      // A path with a volume keeps its text, less dots and trailing '*'.
      {u"fs0:\\x", u"fs1:\\dir\\**", u"fs1:\\dir\\"},
      {u"fs0:\\x", u"fs1:", u"fs1:"},
      {u"fs0:\\x", u"fs1:/a/../b", u"fs1:\\b"},
      {u"fs0:\\x", u"*", u"fs0:\\x\\"},
  };
  for (const Case &Row : Cases) {
    Fake.Cwd = Row.Cwd;
    EXPECT_EQ(Take(MakeFullPath(reinterpret_cast<CONST CHAR16 *>(Row.Path))), Row.Expected)
        << "cwd " << std::string(Row.Cwd, Row.Cwd + std::char_traits<char16_t>::length(Row.Cwd));
  }
  Fake.HasCwd = false;
  EXPECT_EQ(Take(MakeFullPath(u"a")), u"<null>");
  EXPECT_EQ(Take(MakeFullPath(u"fs2:\\a")), u"fs2:\\a");
  EXPECT_EQ(Take(MakeFullPath(nullptr)), u"<null>");
}

// Resolving never climbs out of a volume: ".." at a volume's root stays at that root, and the
// volume name is kept.
TEST_F(Level2PathsTest, ResolvePathKeepsTheVolumeAtItsRoot) {
  const std::pair<const char16_t *, const char16_t *> Cases[] = {
      {u"fs1:\\..", u"fs1:\\"},
      {u"fs1:\\a\\..\\..\\b", u"fs1:\\b"},
      {u"..\\..\\..\\x", u"fs0:\\x"},
      {u"\\..", u"fs0:\\"},
      {u"a\\..", u"fs0:\\dir\\sub\\"},
      // Text before the volume's ':' is part of its name, not an item ".." could take away.
      {u"x\\fs1:\\..", u"x\\fs1:\\"},
  };
  Fake.Cwd = u"fs0:\\dir\\sub";
  for (const auto &[Path, Expected] : Cases) {
    EXPECT_EQ(Take(Level2ResolvePath(reinterpret_cast<CONST CHAR16 *>(Path))), Expected)
        << std::string(Path, Path + std::char_traits<char16_t>::length(Path));
  }
}

TEST_F(Level2PathsTest, StripQuotesDeletesQuotesWithoutLookingAtTheNextCharacter) {
  struct Case {
    const char16_t *Text;
    const char16_t *Expected;
  };
  const Case Cases[] = {
      {u"\"my file.txt\"", u"my file.txt"},
      {u"\"\"", u"\""},
      {u"\"\"\"\"", u"\"\""},
      {u"a\"\"b", u"a\"b"},
      // A quote at the very end: the scan stops at the terminator that moved into its place.
      {u"name\"", u"name"},
      {u"\"", u""},
      {u"", u""},
      {u"plain", u"plain"},
  };
  for (const Case &Row : Cases) {
    CHAR16 *Clean = nullptr;
    ASSERT_EQ(StripQuotes(reinterpret_cast<CONST CHAR16 *>(Row.Text), &Clean), EFI_SUCCESS);
    EXPECT_EQ(Take(Clean), Row.Expected);
  }
  CHAR16 *Clean = nullptr;
  EXPECT_EQ(StripQuotes(nullptr, &Clean), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StripQuotes(u"a", nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Level2PathsTest, CompareCharsNoCaseGivesTheFirstDifference) {
  CONST CHAR16 *Source = u"FS0:\\Dir";
  EXPECT_EQ(CompareCharsNoCase(Source, u"fs0:\\dIR", 8), nullptr);
  EXPECT_EQ(CompareCharsNoCase(Source, u"fs1:\\dir", 8), Source + 2);
  EXPECT_EQ(CompareCharsNoCase(Source, u"fs0:\\dix", 8), Source + 7);
  // Only Count characters are compared.
  EXPECT_EQ(CompareCharsNoCase(Source, u"fs0:xxxx", 4), nullptr);
  EXPECT_EQ(CompareCharsNoCase(Source, u"zzz", 0), nullptr);
}

TEST_F(Level2PathsTest, CheckParentDirectoriesOpensEachParentFromTheVolumeDown) {
  struct Case {
    const char16_t *Path;
    std::vector<std::u16string> Existing;
    EFI_STATUS Expected;
    std::vector<std::u16string> Attempts;
  };
  const Case Cases[] = {
      {u"fs0:\\a\\b\\c", {u"fs0:\\a", u"fs0:\\a\\b"}, EFI_SUCCESS, {u"fs0:\\a", u"fs0:\\a\\b"}},
      // The first missing parent is the answer; nothing below it is tried.
      {u"fs0:\\a\\b\\c", {u"fs0:\\a\\b"}, EFI_NOT_FOUND, {u"fs0:\\a"}},
      // A file at the root has only the volume as parent, which is not opened.
      {u"fs0:\\file", {}, EFI_SUCCESS, {}},
      {u"fs0:", {}, EFI_SUCCESS, {}},
      {u"a\\b", {u"a"}, EFI_SUCCESS, {u"a"}},
      {u"\\a\\b", {u"\\a"}, EFI_SUCCESS, {u"\\a"}},
  };
  for (const Case &Row : Cases) {
    Fake.Existing = std::set<std::u16string>(Row.Existing.begin(), Row.Existing.end());
    Fake.Attempts.clear();
    EXPECT_EQ(CheckParentDirectories(reinterpret_cast<CONST CHAR16 *>(Row.Path)), Row.Expected);
    EXPECT_EQ(Fake.Attempts, Row.Attempts);
  }
}

// ---- Records from the file system ----

// A directory or volume whose reads and information come from a table: each read hands out the
// next record as its bytes (a short record is a broken file system's).
struct RecordFile {
  EFI_FILE_PROTOCOL File{};
  std::vector<std::vector<uint8_t>> Records;
  size_t Next = 0;
  EFI_STATUS ReadStatus = EFI_SUCCESS;
  std::vector<uint8_t> VolumeRecord;

  static RecordFile *From(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<RecordFile *>(This); }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    RecordFile *Self = From(This);
    if (EFI_ERROR(Self->ReadStatus)) {
      return Self->ReadStatus;
    }
    if (Self->Next == Self->Records.size()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    const std::vector<uint8_t> &Record = Self->Records[Self->Next++];
    if (Record.size() > *Size) {
      *Size = Record.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(Record.begin(), Record.end(), static_cast<uint8_t *>(Buffer));
    *Size = Record.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64) {
    From(This)->Next = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size, VOID *Buffer) {
    const std::vector<uint8_t> &Record = From(This)->VolumeRecord;
    if (*Size < Record.size()) {
      *Size = Record.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(Record.begin(), Record.end(), static_cast<uint8_t *>(Buffer));
    *Size = Record.size();
    return EFI_SUCCESS;
  }
  RecordFile() {
    File.Read = Read;
    File.SetPosition = SetPosition;
    File.GetInfo = GetInfo;
  }
  SHELL_FILE_HANDLE Handle() { return reinterpret_cast<SHELL_FILE_HANDLE>(&File); }
};

// A directory entry record named Name (Size counts the name and its terminator).
std::vector<uint8_t> Entry(const std::u16string &Name) {
  std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2, 0);
  reinterpret_cast<EFI_FILE_INFO *>(Record.data())->Size = Record.size();
  std::copy(Name.begin(), Name.end(), reinterpret_cast<char16_t *>(Record.data() + SIZE_OF_EFI_FILE_INFO));
  return Record;
}

TEST_F(Level2PathsTest, IsDirectoryEmptyPassesOverOnlyDotAndDotDot) {
  struct Case {
    const char *What;
    std::vector<std::vector<uint8_t>> Records;
    EFI_STATUS ReadStatus;
    BOOLEAN Empty;
  };
  std::vector<uint8_t> Short = Entry(u"x");
  Short.resize(40);
  const Case Cases[] = {
      {"nothing at all", {}, EFI_SUCCESS, TRUE},
      {"dot entries", {Entry(u"."), Entry(u"..")}, EFI_SUCCESS, TRUE},
      {"a dot-named file", {Entry(u"."), Entry(u".."), Entry(u".hidden")}, EFI_SUCCESS, FALSE},
      {"a name like ..x", {Entry(u"..x")}, EFI_SUCCESS, FALSE},
      {"a file", {Entry(u"."), Entry(u"a.txt")}, EFI_SUCCESS, FALSE},
      {"a record shorter than its fixed part", {Entry(u"."), Short}, EFI_SUCCESS, FALSE},
      {"a name too long for the buffer", {Entry(std::u16string(300, u'n'))}, EFI_SUCCESS, FALSE},
      {"a read error", {Entry(u".")}, EFI_DEVICE_ERROR, FALSE},
  };
  for (const Case &Row : Cases) {
    RecordFile Directory;
    Directory.Records = Row.Records;
    Directory.ReadStatus = Row.ReadStatus;
    EXPECT_EQ(IsDirectoryEmpty(Directory.Handle()), Row.Empty) << Row.What;
  }
}

TEST_F(Level2PathsTest, VolumeInformationIsTerminatedAndChecked) {
  // A label that fills the record to its last byte, without a terminator of its own.
  RecordFile Volume;
  std::u16string Label = u"NOEND";
  Volume.VolumeRecord.assign(SIZE_OF_EFI_FILE_SYSTEM_INFO + Label.size() * 2, 0xAB);
  auto *Fixed = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Volume.VolumeRecord.data());
  Fixed->Size = Volume.VolumeRecord.size();
  Fixed->VolumeSize = 1000;
  std::copy(Label.begin(), Label.end(),
            reinterpret_cast<char16_t *>(Volume.VolumeRecord.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO));
  EFI_FILE_SYSTEM_INFO *Info = Level2GetVolumeInfo(Volume.Handle());
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Info->VolumeLabel)), Label);
  EXPECT_EQ(Info->VolumeSize, 1000u);
  Level2Free(Info);
  // A record shorter than the fixed part is refused.
  Volume.VolumeRecord.resize(SIZE_OF_EFI_FILE_SYSTEM_INFO - 4);
  EXPECT_EQ(Level2GetVolumeInfo(Volume.Handle()), nullptr);
}

// ---- Local time of file times, checked against coreutils' date ----

// Runs a command and returns its first output line.
std::string FirstLine(const std::string &Command) {
  std::string Line;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return Line;
  }
  char Buffer[128];
  if (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
    Line = Buffer;
  }
  pclose(Pipe);
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) {
    Line.pop_back();
  }
  return Line;
}

// What date makes of the wall time T in UEFI zone Zone (local = UTC - zone) seen from LocalZone.
std::string DateSays(int Year, int Month, int Day, int Hour, int Minute, int Zone, int LocalZone) {
  char Text[64];
  snprintf(Text, sizeof(Text), "%04d-%02d-%02d %02d:%02d:00", Year, Month, Day, Hour, Minute);
  std::string Epoch = FirstLine(std::string("date -u -d '") + Text + "' +%s");
  long long Seconds = std::stoll(Epoch) + static_cast<long long>(Zone - LocalZone) * 60;
  return FirstLine("date -u -d @" + std::to_string(Seconds) + " '+%Y-%m-%d %H:%M'");
}

TEST_F(Level2PathsTest, ConvertToLocalZoneAgreesWithDate) {
  struct Case {
    int Year, Month, Day, Hour, Minute, Zone, LocalZone;
  };
  const Case Cases[] = {
      {2024, 6, 15, 12, 0, -60, 0},      // one hour back
      {2024, 3, 1, 0, 30, -60, 0},       // into 29 February of a leap year
      {2023, 3, 1, 0, 30, -60, 0},       // into 28 February
      {1900, 3, 1, 0, 30, -60, 0},       // 1900 is not a leap year
      {2000, 3, 1, 0, 30, -60, 0},       // 2000 is
      {2023, 12, 31, 23, 30, 0, -60},    // into the next year
      {2024, 1, 1, 0, 15, 0, 60},        // back into the previous year
      {2024, 2, 28, 22, 0, -120, 300},   // forwards... and back across the leap day
      {2024, 2, 29, 23, 59, 0, -1},      // one minute into March
      {2024, 4, 30, 23, 0, 0, -90},      // a 30-day month
      {2024, 7, 31, 1, 0, 1440, -1440},  // the widest zones: two days forward
      {2024, 8, 1, 1, 0, -1440, 1440},   // and two days back
      {2024, 5, 10, 10, 10, 330, 330},   // the same zone: unchanged
  };
  for (const Case &Row : Cases) {
    EFI_TIME Time = {};
    Time.Year = Row.Year;
    Time.Month = Row.Month;
    Time.Day = Row.Day;
    Time.Hour = Row.Hour;
    Time.Minute = Row.Minute;
    Time.TimeZone = Row.Zone;
    ConvertToLocalZone(&Time, Row.LocalZone);
    char Got[32];
    snprintf(Got, sizeof(Got), "%04d-%02d-%02d %02d:%02d", Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute);
    EXPECT_EQ(Got, DateSays(Row.Year, Row.Month, Row.Day, Row.Hour, Row.Minute, Row.Zone, Row.LocalZone))
        << Row.Year << "-" << Row.Month << "-" << Row.Day << " " << Row.Hour << ":" << Row.Minute << " zone " << Row.Zone
        << " seen from " << Row.LocalZone;
    EXPECT_EQ(Time.TimeZone, Row.Zone) << "the record keeps its own zone";
  }
}

}  // namespace
