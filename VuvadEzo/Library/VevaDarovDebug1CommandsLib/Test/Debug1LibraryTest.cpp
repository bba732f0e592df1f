// The Debug-1 library's configuration-table lookup over the testbed's system table: the entry of
// a GUID that is there, and an absent GUID leaving the output alone.
#include <gtest/gtest.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>

#include "../Debug1Commands.h"

namespace {

TEST(Debug1LibraryTest, ConfigurationTableLookup) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 32ull << 20;
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  ASSERT_EQ(UefiBootServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
  static EFI_GUID Present = {0x9a1c2f44, 0x5b0e, 0x4d61, {0x8e, 0x2a, 0x11, 0x3c, 0x70, 0x5d, 0x9f, 0x02}};
  static EFI_GUID Absent = {0x9a1c2f44, 0x5b0e, 0x4d61, {0x8e, 0x2a, 0x11, 0x3c, 0x70, 0x5d, 0x9f, 0x03}};
  static int Marker;
  ASSERT_EQ(gBS->InstallConfigurationTable(&Present, &Marker), EFI_SUCCESS);

  VOID *Table = nullptr;
  EXPECT_EQ(Debug1GetConfigurationTable(&Present, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &Marker);
  VOID *Untouched = &Table;
  EXPECT_EQ(Debug1GetConfigurationTable(&Absent, &Untouched), EFI_NOT_FOUND);
  EXPECT_EQ(Untouched, static_cast<VOID *>(&Table));
}

}  // namespace
