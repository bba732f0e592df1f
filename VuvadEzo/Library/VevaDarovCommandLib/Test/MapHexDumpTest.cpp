// Map names over the testbed's volumes (default names in the order of the device paths' texts,
// consistent names, block devices, the "path" variable, refreshing) and the hex dump lines.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Core.h>
#include <TestSupport/PoolGuard.h>

#include <unistd.h>

#include <filesystem>

namespace shelllib::test {
namespace {

namespace fs = std::filesystem;

// Builds the map list over a testbed machine whose volumes are temporary directories, and checks
// the text of hex dumps. A map test calls Start with its number of volumes, lets the library fill
// its global list, then reads that list through Maps as plain strings. TearDown releases the
// library's state before asking the pool guard for leftovers, so a test need not free the maps it
// made. The hex dump fixture starts a smaller machine and compares printed text with appended
// text.
class MapListTest : public ::testing::Test {
 protected:
  void Start(int Volumes) {
    // The process id and the test's name keep the directories of tests running at the same time
    // apart.
    Top = fs::temp_directory_path() / ("maps-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run with the same name would otherwise bring its old contents
    // into the volumes.
    fs::remove_all(Top);
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    for (int Index = 0; Index < Volumes; Index++) {
      fs::path Dir = Top / ("vol" + std::to_string(Index));
      fs::create_directories(Dir);
      Config.FileSystems.push_back({Dir.string(), false, ""});
    }
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    // The guard goes in once gBS is set and before the library's setup, so that what the setup
    // allocates is already watched.
    testbed::test::PoolGuard::Install(gBS);
    ASSERT_EQ(ShellCommandLibSetup(gImageHandle, gST), EFI_SUCCESS);
  }
  void TearDown() override {
    // The teardown has to come before the check: the map entries live until then and would be
    // counted as leaks.
    ShellCommandLibTeardown(gImageHandle, gST);
    EXPECT_TRUE(testbed::test::PoolGuard::Live().empty()) << "map entries leaked";
    fs::remove_all(Top);
  }
  static std::string Text(const CHAR16 *Value) { return Value ? testbed::Utf8FromUcs2(Value) : "(null)"; }
  static std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    CHAR16 *Value = DevicePathToText(Path, FALSE, FALSE);
    std::string Out = Text(Value);
    // The text is a pool buffer owned by the caller; if kept, it would show up in the leak check
    // of TearDown.
    if (Value != nullptr) gBS->FreePool(Value);
    return Out;
  }
  struct Map {
    std::string Name, Path;
  };
  // Names and path texts are copied in list order, so a test can still compare them after a
  // rebuild has freed the entries.
  static std::vector<Map> Maps() {
    std::vector<Map> Out;
    for (LIST_LINK *Link = GetFirstNode(&gShellMapList); !IsHeadNode(&gShellMapList, Link);
         Link = GetNextNode(&gShellMapList, Link)) {
      SHELL_MAP_ENTRY *Entry = SHELL_MAP_ENTRY_FROM_LINK(Link);
      Out.push_back({Text(Entry->MapName), PathText(Entry->DevicePath)});
    }
    return Out;
  }
  static std::string Lower(std::string Value) {
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char &C : Value) C = (char)tolower((unsigned char)C);
    return Value;
  }

  // Frees every map entry (through the destructor) and sets the library up again.
  static void CommandLibFreeAll() {
    ShellCommandLibTeardown(gImageHandle, gST);
    ASSERT_EQ(ShellCommandLibSetup(gImageHandle, gST), EFI_SUCCESS);
  }

  fs::path Top;
  FakeShell Shell;
};

TEST_F(MapListTest, DefaultAndConsistentNamesOfTwoVolumes) {
  Start(2);
  ASSERT_EQ(ShellCommandCreateInitialMaps(), EFI_SUCCESS);
  std::vector<Map> All = Maps();
  std::vector<Map> Fs, Consistent, Blk;
  // rfind with position 0 can match only at the start, so this is a prefix test; a name with
  // neither prefix counts as a consistent name.
  for (const Map &Entry : All) {
    (Entry.Name.rfind("FS", 0) == 0 ? Fs : Entry.Name.rfind("BLK", 0) == 0 ? Blk : Consistent).push_back(Entry);
  }
  ASSERT_EQ(Fs.size(), 2u);
  EXPECT_EQ(Fs[0].Name, "FS0:");
  EXPECT_EQ(Fs[1].Name, "FS1:");
  // Both texts are lowered first, so that letter case cannot decide the expected order.
  EXPECT_LT(Lower(Fs[0].Path), Lower(Fs[1].Path)) << "names follow the device paths' texts";
  // Each volume's consistent name follows its default name and names the same path.
  ASSERT_EQ(Consistent.size(), 2u);
  EXPECT_EQ(All[1].Path, All[0].Path);
  EXPECT_NE(All[1].Name.find(':'), std::string::npos);
  for (size_t Index = 0; Index < Blk.size(); Index++) EXPECT_EQ(Blk[Index].Name, "BLK" + std::to_string(Index) + ":");
  // The lookup ignores case: "fs1:" finds the entry named "FS1:".
  EXPECT_EQ(Text(ShellCommandFindMap(u"fs1:")->MapName), "FS1:");
  EXPECT_EQ(ShellCommandFindMap(u"FS1"), nullptr) << "the ':' belongs to the name";

  // Each volume adds three directories, tools, boot and root, in the order of the FS numbers, so
  // two volumes give six entries. The older release puts the current directory in front.
  std::string Expected = QOR_RELEASE_OLDER ? ".\\;" : "";
  Expected += "FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\";
  EXPECT_EQ(testbed::Utf8FromUcs2((const CHAR16 *)Shell.Env[u"path"].c_str()), Expected);

  // Rebuilding starts again at FS0: and finds the current map again through "cwd".
  gShellCurrentMap = ShellCommandFindMap(u"FS1:");
  Shell.Env[u"cwd"] = u"fs1:\\dir";
  ASSERT_EQ(ShellCommandCreateInitialMaps(), EFI_SUCCESS);
  EXPECT_EQ(Maps().front().Name, "FS0:");
  // The same count as before shows that the rebuild replaced the entries and did not add to them.
  EXPECT_EQ(Maps().size(), All.size());
  ASSERT_NE(gShellCurrentMap, nullptr) << "found again, never left pointing at a freed entry";
  EXPECT_EQ(Text(gShellCurrentMap->MapName), "FS1:");
  // A "cwd" without a colon names no map. The current map, set to FS0: here, must end as null in
  // both releases, though only the newer one reports an error.
  gShellCurrentMap = ShellCommandFindMap(u"FS0:");
  Shell.Env[u"cwd"] = u"nocolon";
  EXPECT_EQ(ShellCommandCreateInitialMaps(), QOR_RELEASE_OLDER ? EFI_SUCCESS : EFI_UNSUPPORTED);
  EXPECT_EQ(gShellCurrentMap, nullptr);
}

TEST_F(MapListTest, NamesCountersAndRefresh) {
  Start(1);
  // Each type has its own counter: two BLK names give 0 and 1, and the first FS name still gets 0.
  // The caller owns the returned name.
  CHAR16 *Name = ShellCommandNewMapName(MappingTypeBlk);
  EXPECT_EQ(Text(Name), "BLK0:");
  gBS->FreePool(Name);
  Name = ShellCommandNewMapName(MappingTypeBlk);
  EXPECT_EQ(Text(Name), "BLK1:");
  gBS->FreePool(Name);
  Name = ShellCommandNewMapName(MappingTypeFs);
  EXPECT_EQ(Text(Name), "FS0:");
  gBS->FreePool(Name);
  EXPECT_EQ(ShellCommandNewMapName(MappingTypeMax), nullptr);

  // The fake shell knows no map yet: the volume gets the next FS name and its consistent name.
  ASSERT_EQ(ShellCommandRefreshMaps(), EFI_SUCCESS);
  // FS0: was drawn from the counter above although no map bears it, so the volume's default name
  // is FS1:.
  ASSERT_EQ(Shell.SetMapCalls.size(), 2u);
  EXPECT_EQ(testbed::Utf8FromUcs2((const CHAR16 *)Shell.SetMapCalls[0].second.c_str()), "FS1:");
  EXPECT_EQ(Shell.SetMapCalls[0].first, Shell.SetMapCalls[1].first);
  EXPECT_EQ(Shell.Env.count(u"path"), 0u) << "refreshing leaves \"path\" alone";
}

// Repeats one call while allowing one more successful allocation each round, so that each
// allocation in it gets its turn to fail. A failing round must leave "path" as it was; the first
// successful round must show the whole new text and ends the loop.
TEST_F(MapListTest, PathIsWholeOrUnchangedWhenMemoryIsShort) {
  Start(1);
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(testbed::FirmwareImageHandle());
  // A lone end node, 4 bytes long, is a valid empty device path; it stands in when the firmware's
  // handle has no path.
  static const EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  const EFI_DEVICE_PATH_PROTOCOL *Device = Path != nullptr ? Path : &End;
  const std::u16string Old = u"fs9:\\";
  const std::u16string New = Old + u";FSX:\\efi\\tools\\;FSX:\\efi\\boot\\;FSX:\\";
  for (int Succeed = 0;; Succeed++) {
    SCOPED_TRACE(Succeed);
    // Each round starts from an empty map list, so nothing from the round before affects the
    // number of allocations.
    CommandLibFreeAll();
    Shell.Env[u"path"] = Old;
    testbed::test::PoolGuard::SucceedBeforeFailing() = Succeed;
    EFI_STATUS Status = ShellCommandAddMap(u"FSX:", Device, 0, TRUE);
    // The limit covers just the call under test; it is lifted before the next round's setup has to
    // allocate.
    testbed::test::PoolGuard::SucceedBeforeFailing() = -1;
    if (Status == EFI_SUCCESS) {
      EXPECT_TRUE(Shell.Env[u"path"] == New);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(Shell.Env[u"path"] == Old) << "no half-built path";
    // Bounds the loop: if the call still fails with 20 allocations allowed, the test stops here
    // and does not run on forever.
    ASSERT_LT(Succeed, 20);
  }
}

TEST_F(MapListTest, MachineWithoutStorage) {
  Start(0);
  EXPECT_EQ(ShellCommandCreateInitialMaps(), EFI_NOT_FOUND);
  EXPECT_TRUE(Maps().empty());
  EXPECT_EQ(ShellCommandRefreshMaps(), EFI_SUCCESS);
}

class HexDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    Shell.Redirected = true;
  }
  // Starting from a null buffer makes the library allocate the text, which is copied and then
  // freed here.
  static std::string Append(UINTN Indent, UINTN Offset, std::vector<uint8_t> Data) {
    CHAR16 *Text = ShellHexDumpAppend(nullptr, Indent, Offset, Data.size(), Data.data());
    std::string Out = Text != nullptr ? testbed::Utf8FromUcs2(Text) : "(null)";
    if (Text != nullptr) gBS->FreePool(Text);
    return Out;
  }
  FakeShell Shell;
};

TEST_F(HexDumpTest, LinesOfSixteenBytes) {
  std::vector<uint8_t> Data;
  for (int Index = 0; Index < 20; Index++) Data.push_back((uint8_t)Index);
  // Twenty bytes make a full line and a line of four. The second offset is 0x100 + 16 = 0x110, and
  // its missing bytes are padded so that the character columns line up.
  const std::string Expected =
      "  00000100: 00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F  *................*\r\n"
      "  00000110: 10 11 12 13                                      *....*\r\n";
  ShellHexDump(2, 0x100, Data.size(), Data.data());
  EXPECT_EQ(Shell.OutputText(), Expected);
  EXPECT_EQ(Append(2, 0x100, Data), Expected);
  // With no bytes nothing is allocated and the null buffer comes back.
  EXPECT_EQ(Append(0, 0, {}), "(null)");
}

TEST_F(HexDumpTest, CharacterRangesOfTheTwoDumps) {
  // Dump shows 0x20-0x7E, Append only 0x20-0x7A; a '%' is data, not a colour code; the '-'
  // follows the eighth byte even when the line ends there.
  std::vector<uint8_t> Data = {'A', '{', '~', 0x7F, '%', 'N', ' ', 0x1F};
  ShellHexDump(0, 0, Data.size(), Data.data());
  EXPECT_EQ(Shell.OutputText(),
            "00000000: 41 7B 7E 7F 25 4E 20 1F-                         *A{~.%N .*\r\n");
  EXPECT_EQ(Append(0, 0, Data), "00000000: 41 7B 7E 7F 25 4E 20 1F-                         *A...%N .*\r\n");

  // Appending keeps what the buffer held.
  CHAR16 *Text = ShellHexDumpAppend(nullptr, 0, 0, 1, Data.data());
  // The returned pointer takes the place of the one passed in, and only the last one is freed.
  // Indent 1 and offset 16 give " 00000010:".
  Text = ShellHexDumpAppend(Text, 1, 16, 1, Data.data() + 1);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(testbed::Utf8FromUcs2(Text),
            "00000000: 41                                               *A*\r\n"
            " 00000010: 7B                                               *.*\r\n");
  gBS->FreePool(Text);
}

}  // namespace
}  // namespace shelllib::test
