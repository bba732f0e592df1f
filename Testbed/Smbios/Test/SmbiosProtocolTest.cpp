// The SMBIOS protocol of a machine with fixture tables: GetNext from 0xFFFE over every record or
// one type, in table order, back to 0xFFFE at the end; the records are the table's bytes, and
// their strings and memory ranges read as `dmidecode --from-dump` reads the same files; short
// records are served as they are, broken ones end the walk, duplicate handles are served once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>
#include <TestSupport/HostCapability.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/ScratchFiles.h>
#include <TestSupport/SmbiosFixture.h>

namespace {

using namespace smbios_fixture;

std::string WriteDump(const std::string &Name, const std::string &Bytes) {
  std::string Path = testbed::test::RemoveAtExit(testing::TempDir() + "smbios-protocol-" + std::to_string(getpid()) + "-" + Name);
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
  return Path;
}

std::string Command(const std::string &Line) {
  std::string Out;
  if (FILE *Pipe = popen((Line + " 2>&1").c_str(), "r")) {
    char Buffer[512];
    while (std::fgets(Buffer, sizeof(Buffer), Pipe)) Out += Buffer;
    pclose(Pipe);
  }
  return Out;
}

// The record's string Number, as a consumer reads it: after the formatted area, "" for 0 or a
// number beyond the set.
std::string RecordString(const EFI_SMBIOS_TABLE_HEADER *Record, UINT8 Number) {
  const char *At = reinterpret_cast<const char *>(Record) + Record->Length;
  for (UINT8 Index = 1; Number != 0 && *At != 0; Index++) {
    if (Index == Number) return At;
    At += std::strlen(At) + 1;
  }
  return "";
}

UINT64 Le(const EFI_SMBIOS_TABLE_HEADER *Record, size_t Offset, int Count) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Record);
  UINT64 Value = 0;
  for (int Index = Count - 1; Index >= 0; Index--) Value = Value << 8 | Bytes[Offset + Index];
  return Value;
}

// A range's size as dmidecode writes it: in the largest unit that divides it.
std::string SizeText(UINT64 Bytes) {
  const char *Units[] = {"bytes", "kB", "MB", "GB", "TB"};
  int Unit = 0;
  while (Unit < 4 && Bytes % 1024 == 0) Bytes /= 1024, Unit++;
  return std::to_string(Bytes) + " " + Units[Unit];
}

class SmbiosProtocolTest : public testbed::test::LibraryTest {
 protected:
  void Start(const std::vector<std::string> &Dumps) {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    for (size_t Index = 0; Index < Dumps.size(); Index++) {
      Files.push_back(WriteDump(std::to_string(Count++) + ".bin", Dumps[Index]));
      Config.SmbiosFiles.push_back(Files.back());
    }
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor}, Config));
    Smbios = nullptr;
    gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Smbios));
  }

  // GetNext from 0xFFFE until it fails, of Type or of any type.
  std::vector<EFI_SMBIOS_TABLE_HEADER *> Walk(const EFI_SMBIOS_TYPE *Type = nullptr) {
    std::vector<EFI_SMBIOS_TABLE_HEADER *> Records;
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TYPE Wanted = Type != nullptr ? *Type : 0;
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    while (Smbios->GetNext(Smbios, &Handle, Type != nullptr ? &Wanted : nullptr, &Record, nullptr) == EFI_SUCCESS) {
      EXPECT_EQ(Handle, Record->Handle);
      Records.push_back(Record);
      if (Records.size() > 64) break;
    }
    EXPECT_EQ(Handle, SMBIOS_HANDLE_PI_RESERVED);
    return Records;
  }

  static std::vector<UINT16> Handles(const std::vector<EFI_SMBIOS_TABLE_HEADER *> &Records) {
    std::vector<UINT16> Out;
    for (const EFI_SMBIOS_TABLE_HEADER *Record : Records) Out.push_back(Record->Handle);
    return Out;
  }

  // The handles dmidecode lists for File.
  static std::vector<UINT16> DmidecodeHandles(const std::string &File) {
    std::string Text = Command("dmidecode --from-dump '" + File + "'");
    std::vector<UINT16> Out;
    std::regex Pattern(R"(Handle 0x([0-9A-F]{4}), DMI type \d+)");
    for (std::sregex_iterator It(Text.begin(), Text.end(), Pattern), End; It != End; ++It) {
      Out.push_back(static_cast<UINT16>(std::stoul((*It)[1], nullptr, 16)));
    }
    return Out;
  }

  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  std::vector<std::string> Files;
  static inline int Count = 0;
};

TEST_F(SmbiosProtocolTest, WalksEveryRecordAndOneType) {
  std::vector<Structure> Platform = BannerPlatform();
  Start({Dump2(2, 8, TableBytes(Platform), static_cast<uint16_t>(Platform.size()))});
  ASSERT_NE(Smbios, nullptr);
  EXPECT_EQ(Smbios->MajorVersion, 2);
  EXPECT_EQ(Smbios->MinorVersion, 8);
  std::vector<EFI_SMBIOS_TABLE_HEADER *> All = Walk();
  ASSERT_EQ(All.size(), Platform.size());
  for (size_t Index = 0; Index < Platform.size(); Index++) {
    std::string Bytes = StructureBytes(Platform[Index]);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(All[Index]), Bytes.size()), Bytes) << "record " << Index;
  }
  EFI_SMBIOS_TYPE Processor = 4;
  EXPECT_EQ(Handles(Walk(&Processor)), (std::vector<UINT16>{4, 5, 6}));
  EFI_SMBIOS_TYPE Absent = 42;
  EXPECT_TRUE(Walk(&Absent).empty());

  // A walk goes on from any record's handle; a handle no record has is not found.
  EFI_SMBIOS_HANDLE Handle = 0x0005;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  EFI_HANDLE Producer = reinterpret_cast<EFI_HANDLE>(1);
  ASSERT_EQ(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, &Producer), EFI_SUCCESS);
  EXPECT_EQ(Handle, 0x0006);
  EXPECT_EQ(Producer, nullptr);
  Handle = 0x0777;
  EXPECT_EQ(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Smbios->GetNext(Smbios, nullptr, nullptr, &Record, nullptr), EFI_INVALID_PARAMETER);
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Smbios->Add(Smbios, nullptr, &Handle, All[0]), EFI_UNSUPPORTED);
  EXPECT_EQ(Smbios->Remove(Smbios, 0x0001), EFI_UNSUPPORTED);
}

// The strings and ranges a banner takes, through GetNext, are what dmidecode reads from the same
// file, in both entry-point kinds.
TEST_F(SmbiosProtocolTest, ReadsAsDmidecodeReads) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"dmidecode"}));
  std::vector<Structure> Platform = BannerPlatform();
  std::string Table = TableBytes(Platform);
  for (const std::string &Dump : {Dump2(2, 8, Table, static_cast<uint16_t>(Platform.size())), Dump3(3, 2, Table)}) {
    Start({Dump});
    ASSERT_NE(Smbios, nullptr);
    const std::string Dmi = "dmidecode --from-dump '" + Files.back() + "' ";
    std::string Product, Processors, Firmware;
    std::vector<std::string> Ranges;
    for (EFI_SMBIOS_TABLE_HEADER *Record : Walk()) {
      const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Record);
      if (Record->Type == 0) Firmware = RecordString(Record, Bytes[5]) + "\n";
      if (Record->Type == 1) Product = RecordString(Record, Bytes[5]) + "\n";
      if (Record->Type == 4) Processors += RecordString(Record, Bytes[0x10]) + "\n";
      if (Record->Type == 19) {
        bool Extended = Le(Record, 4, 4) == 0xFFFFFFFF;
        UINT64 Start = Extended ? Le(Record, 0x0F, 8) : Le(Record, 4, 4) << 10;
        UINT64 End = Extended ? Le(Record, 0x17, 8) : (Le(Record, 8, 4) << 10) + 1023;
        Ranges.push_back(SizeText(End + 1 - Start));
      }
    }
    EXPECT_EQ(Command(Dmi + "-s system-product-name"), Product);
    EXPECT_EQ(Command(Dmi + "-s processor-version"), Processors);
    EXPECT_EQ(Command(Dmi + "-s bios-version"), Firmware);
    std::string Memory = Command(Dmi + "-t 19");
    std::vector<std::string> Listed;
    std::regex Pattern("Range Size: ([^\n]+)");
    for (std::sregex_iterator It(Memory.begin(), Memory.end(), Pattern), End; It != End; ++It) Listed.push_back((*It)[1]);
    EXPECT_EQ(Listed, Ranges) << Memory;
    EXPECT_EQ(Ranges, (std::vector<std::string>{"2 GB", "2 GB"}));
    TearDown();
  }
}

// Short records are served with their own length; a record under 4 bytes or a string set the
// table cuts off ends the walk where dmidecode stops too (a cut record is left out).
TEST_F(SmbiosProtocolTest, ShortAndBrokenRecords) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"dmidecode"}));
  std::vector<Structure> Short = {Shortened(SystemInformation(0x0001, "Cut"), 5),
                                  Shortened(ProcessorInformation(0x0004, "Cut CPU", 2600, true), 0x16),
                                  Shortened(MemoryRange(0x0013, 0, 0x1FFFFF), 0x0F), EndOfTable()};
  Start({Dump2(2, 8, TableBytes(Short), static_cast<uint16_t>(Short.size()))});
  std::vector<EFI_SMBIOS_TABLE_HEADER *> Records = Walk();
  ASSERT_EQ(Handles(Records), (std::vector<UINT16>{0x0001, 0x0004, 0x0013, 0xFEFF}));
  EXPECT_EQ(Records[0]->Length, 5);
  EXPECT_EQ(Records[1]->Length, 0x16);
  EXPECT_EQ(RecordString(Records[1], 3), "Cut CPU");
  EXPECT_EQ(Records[2]->Length, 0x0F);
  EXPECT_EQ(DmidecodeHandles(Files.back()), Handles(Records));
  TearDown();

  std::vector<Structure> Broken = BannerPlatform();
  Broken[3].LengthOverride = 2;
  Start({Dump2(2, 8, TableBytes(Broken), static_cast<uint16_t>(Broken.size()))});
  EXPECT_EQ(Handles(Walk()), (std::vector<UINT16>{0x0000, 0x0001, 0x0004}));
  EXPECT_EQ(DmidecodeHandles(Files.back()), (std::vector<UINT16>{0x0000, 0x0001, 0x0004}));
  TearDown();

  std::vector<Structure> Platform = BannerPlatform();
  std::string Table = TableBytes(Platform);
  size_t Cut = TableBytes({Platform[0], Platform[1]}).size() + 0x1A + 3;  // inside processor 4's strings
  Start({Dump2(2, 8, Table, static_cast<uint16_t>(Platform.size()), static_cast<int>(Cut))});
  // dmidecode still shows the cut record's formatted part before it stops; the protocol leaves
  // it out, as a reader of its strings would leave the table.
  EXPECT_EQ(Handles(Walk()), (std::vector<UINT16>{0x0000, 0x0001}));
  EXPECT_EQ(DmidecodeHandles(Files.back()), (std::vector<UINT16>{0x0000, 0x0001, 0x0004}));
}

// A handle met twice (in one table, or in a 2.x and a 3.0 table of the same records) and the
// reserved handle 0xFFFE are served once and never, so a walk by handle ends.
TEST_F(SmbiosProtocolTest, EachHandleOnce) {
  std::vector<Structure> Platform = BannerPlatform();
  Platform[3].Handle = 0x0004;
  Platform[4].Handle = SMBIOS_HANDLE_PI_RESERVED;
  std::string Table = TableBytes(Platform);
  Start({Dump2(2, 8, Table, static_cast<uint16_t>(Platform.size())), Dump3(3, 2, Table)});
  EXPECT_EQ(Smbios->MajorVersion, 2);
  EXPECT_EQ(Handles(Walk()), (std::vector<UINT16>{0x0000, 0x0001, 0x0004, 0x0013, 0x0014, 0xFEFF}));
}

// A machine without SMBIOS files has no protocol.
TEST_F(SmbiosProtocolTest, NoTablesNoProtocol) {
  Start({});
  EXPECT_EQ(Smbios, nullptr);
}

}  // namespace
