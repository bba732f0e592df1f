// smbiosview's table access natively, on machines whose SMBIOS tables come from fixture files:
// the walk by handle against dmidecode's reading of the same files, strings, and the damage the
// walk must stop at (string sets past the end, short structures, duplicate handles, a 3.0 table
// whose end structure lies past its maximum size).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/HostCapability.h>
#include <TestSupport/LibraryTest.h>

#include "../SmbiosView/LibSmbiosView.h"
#include "SmbiosFixture.h"

namespace {

using namespace smbios_fixture;
using Entry = std::tuple<unsigned, unsigned, unsigned>;  // handle, type, formatted length

class LibSmbiosViewTest : public testbed::test::LibraryTest {
 protected:
  // A machine with the given dump files as its SMBIOS tables.
  void Start(const std::vector<std::string> &Dumps) {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    for (size_t Index = 0; Index < Dumps.size(); Index++) {
      std::string Path = testing::TempDir() + "smbios-" + QOR_TEST_RELEASE + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::to_string(Index) + ".bin";
      std::ofstream(Path, std::ios::binary | std::ios::trunc) << Dumps[Index];
      Config.SmbiosFiles.push_back(Path);
      Files.push_back(Path);
    }
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor}, Config));
  }
  void TearDown() override {
    SmbiosTableClose();
    Smbios3TableClose();
    LibraryTest::TearDown();
  }
  std::vector<std::string> Files;
};

// Every structure reached from the first handle, in walk order.
std::vector<Entry> Walk(UINT8 (*ByHandle)(UINT16 *, UINT8 **, UINT16 *)) {
  std::vector<Entry> Out;
  UINT16 Handle = kSmbiosNoHandle;
  ByHandle(&Handle, nullptr, nullptr);
  for (int Guard = 0; Handle != kSmbiosNoHandle && Guard < 1000; Guard++) {
    UINT8 *Buffer = nullptr;
    UINT16 Length = 0;
    if (ByHandle(&Handle, &Buffer, &Length) != kSmbiosFound) break;
    Out.emplace_back(Buffer[2] | Buffer[3] << 8, Buffer[0], Buffer[1]);
  }
  return Out;
}

// "Handle 0x0004, DMI type 4, 48 bytes" lines of dmidecode on File.
std::vector<Entry> Dmidecode(const std::string &File, std::string *Text = nullptr) {
  std::vector<Entry> Out;
  std::string All;
  if (FILE *Pipe = popen(("dmidecode --from-dump '" + File + "' 2>&1").c_str(), "r")) {
    char Line[512];
    while (std::fgets(Line, sizeof(Line), Pipe)) All += Line;
    pclose(Pipe);
  }
  std::regex Pattern(R"(Handle 0x([0-9A-F]{4}), DMI type (\d+), (\d+) bytes)");
  for (std::sregex_iterator It(All.begin(), All.end(), Pattern), End; It != End; ++It) {
    Out.emplace_back(std::stoul((*It)[1], nullptr, 16), std::stoul((*It)[2]), std::stoul((*It)[3]));
  }
  if (Text != nullptr) *Text = All;
  return Out;
}

TEST_F(LibSmbiosViewTest, WalksAsDmidecodeReads) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"dmidecode"}));
  std::vector<Structure> Platform = SmallPlatform();
  std::string Table = TableBytes(Platform);
  Start({Dump2(2, 8, Table, static_cast<uint16_t>(Platform.size())), Dump3(3, 1, Table)});
  ASSERT_EQ(SmbiosTableOpen(), EFI_SUCCESS);
  ASSERT_EQ(Smbios3TableOpen(), EFI_SUCCESS);
  ASSERT_EQ(Smbios3MeasureOpened(), EFI_SUCCESS);
  EXPECT_EQ(Smbios3MeasuredCount(), Platform.size());
  std::vector<Entry> Expected = Dmidecode(Files[0]);
  ASSERT_EQ(Expected.size(), Platform.size());
  EXPECT_EQ(Walk(SmbiosStructureByHandle), Expected);
  EXPECT_EQ(Dmidecode(Files[1]), Expected);
  EXPECT_EQ(Walk(Smbios3StructureByHandle), Expected);
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint = nullptr;
  SmbiosEntryPointGet(&EntryPoint);
  ASSERT_NE(EntryPoint, nullptr);
  EXPECT_LT(EntryPoint->TableAddress, 0x100000000ull);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(EntryPoint->AnchorString), 4), "_SM_");
}

TEST_F(LibSmbiosViewTest, StringsAndTheWalkStep) {
  std::vector<Structure> Platform = SmallPlatform();
  Start({Dump2(2, 8, TableBytes(Platform), static_cast<uint16_t>(Platform.size()))});
  ASSERT_EQ(SmbiosTableOpen(), EFI_SUCCESS);
  UINT16 Handle = 0x0001;
  UINT8 *Buffer = nullptr;
  UINT16 Length = 0;
  ASSERT_EQ(SmbiosStructureByHandle(&Handle, &Buffer, &Length), kSmbiosFound);
  EXPECT_EQ(Handle, 0x0002);  // the next structure's
  SMBIOS_STRUCT_REF Ref = Buffer;
  EXPECT_EQ(SmbiosStringAt(&Ref, 0), nullptr);
  EXPECT_STREQ(SmbiosStringAt(&Ref, 1), "Vyr");
  EXPECT_STREQ(SmbiosStringAt(&Ref, 6), "Family-V");
  EXPECT_EQ(SmbiosStringAt(&Ref, 7), nullptr);
  EXPECT_EQ(Ref, Buffer);  // a field lookup never moves the reference
  EXPECT_EQ(SmbiosStringAt(&Ref, kSmbiosWalkStep), nullptr);
  EXPECT_EQ(Ref, Buffer + Length);
  // A structure without strings: string 1 is NULL, the step moves two bytes past its fields.
  Handle = 0x0020;
  ASSERT_EQ(SmbiosStructureByHandle(&Handle, &Buffer, &Length), kSmbiosFound);
  Ref = Buffer;
  EXPECT_EQ(SmbiosStringAt(&Ref, 1), nullptr);
  SmbiosStringAt(&Ref, kSmbiosWalkStep);
  EXPECT_EQ(Ref, Buffer + Buffer[1] + 2);
  // An absent handle, and the start of a walk.
  Handle = 0x7777;
  EXPECT_EQ(SmbiosStructureByHandle(&Handle, &Buffer, &Length), kSmbiosNotFound);
  EXPECT_EQ(Handle, kSmbiosNoHandle);
  SmbiosStructureByHandle(&Handle, nullptr, nullptr);
  EXPECT_EQ(Handle, 0x0000);
}

TEST_F(LibSmbiosViewTest, StopsAtDamageInsideTheTable) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"dmidecode"}));
  std::vector<Structure> Platform = SmallPlatform();
  // The table ends inside the system structure's strings: the walk ends with that structure.
  std::string Table = TableBytes(Platform);
  size_t Cut = TableBytes({Platform[0]}).size() + 0x1B + 5;
  std::string Cropped = Dump2(2, 8, Table, static_cast<uint16_t>(Platform.size()), static_cast<int>(Cut));
  // A structure whose formatted length is below 4 ends the walk before it.
  std::vector<Structure> Short = Platform;
  Short[2].LengthOverride = 3;
  // Duplicate handles: lookups by that handle always find the first.
  std::vector<Structure> Twice = Platform;
  Twice[3].Handle = 0x0001;
  Start({Cropped, Dump3(3, 0, TableBytes(Short)), });
  ASSERT_EQ(SmbiosTableOpen(), EFI_SUCCESS);
  std::vector<Entry> Walked = Walk(SmbiosStructureByHandle);
  ASSERT_EQ(Walked.size(), 2u);
  EXPECT_EQ(std::get<1>(Walked[1]), 1u);
  UINT16 Handle = 0x0001;
  UINT8 *Buffer = nullptr;
  UINT16 Length = 0;
  ASSERT_EQ(SmbiosStructureByHandle(&Handle, &Buffer, &Length), kSmbiosFound);
  SMBIOS_STRUCT_REF Ref = Buffer;
  EXPECT_STREQ(SmbiosStringAt(&Ref, 1), "Vyr");
  EXPECT_EQ(SmbiosStringAt(&Ref, 2), nullptr);  // "Virtual Machine" runs past the end
  std::string Said;
  Dmidecode(Files[0], &Said);
  EXPECT_NE(Said.find("Wrong DMI structures length"), std::string::npos) << Said;

  ASSERT_EQ(Smbios3TableOpen(), EFI_SUCCESS);
  ASSERT_EQ(Smbios3MeasureOpened(), EFI_SUCCESS);
  EXPECT_EQ(Smbios3MeasuredCount(), 2u);
  EXPECT_EQ(Walk(Smbios3StructureByHandle).size(), 2u);
}

TEST_F(LibSmbiosViewTest, DuplicateHandlesAndAFullMaximumSize) {
  std::vector<Structure> Twice = SmallPlatform();
  Twice[3].Handle = 0x0001;
  std::vector<Structure> Platform = SmallPlatform();
  std::string Table = TableBytes(Platform);
  // The structures before the end structure fill the maximum size exactly.
  Start({Dump2(2, 8, TableBytes(Twice), static_cast<uint16_t>(Twice.size())),
         Dump3(3, 0, Table, static_cast<int64_t>(Table.size() - 4))});
  ASSERT_EQ(SmbiosTableOpen(), EFI_SUCCESS);
  UINT16 Handle = 0x0001;
  UINT8 *Buffer = nullptr;
  UINT16 Length = 0;
  ASSERT_EQ(SmbiosStructureByHandle(&Handle, &Buffer, &Length), kSmbiosFound);
  EXPECT_EQ(Buffer[0], 1);  // the first of the two
  ASSERT_EQ(Smbios3TableOpen(), EFI_SUCCESS);
  EXPECT_EQ(Smbios3MeasureOpened(), EFI_INVALID_PARAMETER);
}

}  // namespace
