// The ACPI table and SDT protocol stand-ins: tables kept byte for byte (a wrong checksum too),
// a fresh key each, uninstall by key, GetAcpiTable by index in installation order, a table
// from a machine file installed first, and machines without either protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/AcpiTable.h>
#include <Testbed/Core.h>

namespace {

std::vector<UINT8> TableOf(const char *Signature, UINT32 Length, UINT8 Checksum) {
  std::vector<UINT8> Table(Length, 0x11);
  std::memcpy(Table.data(), Signature, 4);
  std::memcpy(Table.data() + 4, &Length, 4);
  Table[9] = Checksum;
  return Table;
}

struct Machine {
  EFI_ACPI_TABLE_PROTOCOL *Tables = nullptr;
  EFI_ACPI_SDT_PROTOCOL *Sdt = nullptr;
};

Machine Start(bool Table, bool Sdt, const std::vector<std::string> &Files = {}) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.AcpiTableProtocol = Table;
  Config.AcpiSdtProtocol = Sdt;
  Config.AcpiTableFiles = Files;
  EXPECT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  Machine M;
  Bs->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, reinterpret_cast<VOID **>(&M.Tables));
  Bs->LocateProtocol(&gEfiAcpiSdtProtocolGuid, nullptr, reinterpret_cast<VOID **>(&M.Sdt));
  return M;
}

TEST(AcpiTables, TablesAreKeptAsGivenUnderFreshKeysAndReadByIndex) {
  std::string File = testing::TempDir() + "acpi-foreign-" + std::to_string(getpid()) + ".aml";
  std::vector<UINT8> Foreign = TableOf("NFIT", 120, 0x42);
  std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char *>(Foreign.data()), Foreign.size());
  Machine M = Start(true, true, {File});
  std::remove(File.c_str());
  ASSERT_NE(M.Tables, nullptr);
  ASSERT_NE(M.Sdt, nullptr);
  std::vector<UINT8> Ssdt = TableOf("SSDT", 64, 0x99);  // a checksum that does not add up
  UINTN First = 0, Second = 0;
  ASSERT_EQ(M.Tables->InstallAcpiTable(M.Tables, Ssdt.data(), Ssdt.size(), &First), EFI_SUCCESS);
  ASSERT_EQ(M.Tables->InstallAcpiTable(M.Tables, Ssdt.data(), Ssdt.size(), &Second), EFI_SUCCESS);
  EXPECT_NE(First, Second);
  // A length field that disagrees with the size handed over, or a table shorter than its header.
  UINTN Key = 0;
  EXPECT_EQ(M.Tables->InstallAcpiTable(M.Tables, Ssdt.data(), Ssdt.size() - 1, &Key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Tables->InstallAcpiTable(M.Tables, Ssdt.data(), 8, &Key), EFI_INVALID_PARAMETER);

  // Index order is installation order, the machine file's table first; the bytes are the caller's.
  const std::vector<UINT8> *Expected[] = {&Foreign, &Ssdt, &Ssdt};
  std::vector<UINTN> Keys;
  for (UINTN Index = 0; Index < 3; Index++) {
    SCOPED_TRACE(Index);
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    ASSERT_EQ(M.Sdt->GetAcpiTable(Index, &Table, &Version, &Key), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(reinterpret_cast<UINT8 *>(Table), reinterpret_cast<UINT8 *>(Table) + Table->Length),
              *Expected[Index]);
    Keys.push_back(Key);
  }
  EXPECT_EQ(Keys[1], First);
  EXPECT_EQ(Keys[2], Second);
  EFI_ACPI_SDT_HEADER *Table = nullptr;
  EFI_ACPI_TABLE_VERSION Version = 0;
  EXPECT_EQ(M.Sdt->GetAcpiTable(3, &Table, &Version, &Key), EFI_NOT_FOUND);

  // Uninstall by key: the other copy stays, a key used up or never given is not found.
  ASSERT_EQ(M.Tables->UninstallAcpiTable(M.Tables, First), EFI_SUCCESS);
  EXPECT_EQ(M.Tables->UninstallAcpiTable(M.Tables, First), EFI_NOT_FOUND);
  EXPECT_EQ(M.Tables->UninstallAcpiTable(M.Tables, 0x7777), EFI_NOT_FOUND);
  ASSERT_EQ(testbed::AcpiTables().size(), 2u);
  EXPECT_EQ(testbed::AcpiTables()[1].Key, Second);
  EXPECT_EQ(testbed::AcpiTables()[1].Bytes, Ssdt);
}

TEST(AcpiTables, EitherProtocolCanBeLeftOut) {
  Machine TableOnly = Start(true, false);
  EXPECT_NE(TableOnly.Tables, nullptr);
  EXPECT_EQ(TableOnly.Sdt, nullptr);
  Machine SdtOnly = Start(false, true);
  EXPECT_EQ(SdtOnly.Tables, nullptr);
  EXPECT_NE(SdtOnly.Sdt, nullptr);
  Machine Neither = Start(false, false);
  EXPECT_EQ(Neither.Tables, nullptr);
  EXPECT_EQ(Neither.Sdt, nullptr);
}

}  // namespace
