// The menu records and the small text helpers of the boot maintenance manager, natively on a
// testbed machine.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>

namespace {

class BmmLibrary : public testbed::test::LibraryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor})); }
};

// Entries are made for the kinds that have a context, found by position and freed with the menu.
TEST_F(BmmLibrary, MenuEntriesOfEachKind) {
  for (UINTN Kind : {BMM_UNUSED_CONTEXT_SELECT, UINTN{6}, UINTN{9}}) {
    EXPECT_EQ(BmmCreateMenuEntry(Kind), nullptr) << Kind;
  }
  for (UINTN Kind : {BMM_LOAD_CONTEXT_SELECT, BMM_CONSOLE_CONTEXT_SELECT, BMM_FILE_CONTEXT_SELECT,
                     BMM_HANDLE_CONTEXT_SELECT, BMM_TERMINAL_CONTEXT_SELECT}) {
    BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(Kind);
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Entry->ContextKind, Kind);
    Entry->OptionNumber = Kind;
    InsertAtListTail(&DriverHandleMenu.Head, &Entry->Link);
    DriverHandleMenu.MenuNumber++;
  }
  EXPECT_EQ(BmmGetMenuEntry(&DriverHandleMenu, 3)->OptionNumber, BMM_HANDLE_CONTEXT_SELECT);
  BmmFreeMenu(&DriverHandleMenu);
  EXPECT_EQ(DriverHandleMenu.MenuNumber, 0u);
  EXPECT_TRUE(IsListEmpty(&DriverHandleMenu.Head));
}

TEST_F(BmmLibrary, FileNameAndOffsets) {
  struct Case {
    const char16_t *Path;
    const char16_t *Name;
  } Cases[] = {
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x1234,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI", u"BOOTX64.EFI"},
      {u"\\shell.efi", u"shell.efi"},
  };
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(C.Path);
    ASSERT_NE(Path, nullptr);
    CHAR16 *Name = BmmFileNameFromDevicePath(Path);
    ASSERT_NE(Name, nullptr);
    EXPECT_EQ(std::u16string(Name), std::u16string(C.Name));
    FreePoolBuffer(Name);
    FreePoolBuffer(Path);
  }
  EXPECT_EQ(BmmFileNameFromDevicePath(nullptr), nullptr);

  const char16_t *Config = u"GUID=00&NAME=00&PATH=00&OFFSET=0004&WIDTH=0004&VALUE=00000001&OFFSET=0a66&WIDTH=00c8&VALUE=00";
  EXPECT_EQ(BmmFindOffsetInConfig(Config, 4), Config + std::u16string(Config).find(u"&OFFSET=0004"));
  EXPECT_EQ(BmmFindOffsetInConfig(Config, 0xA66), Config + std::u16string(Config).find(u"&OFFSET=0a66"));
  EXPECT_EQ(BmmFindOffsetInConfig(Config, 0x65C), nullptr);
}

}  // namespace
