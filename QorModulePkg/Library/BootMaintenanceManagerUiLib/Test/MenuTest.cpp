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
  // A path whose text is empty (only the end node) has an empty name.
  EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  CHAR16 *Empty = BmmFileNameFromDevicePath(&End);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Empty[0], u'\0');
  FreePoolBuffer(Empty);

  const char16_t *Config = u"GUID=00&NAME=00&PATH=00&OFFSET=0004&WIDTH=0004&VALUE=00000001&OFFSET=0a66&WIDTH=00c8&VALUE=00";
  EXPECT_EQ(BmmFindOffsetInConfig(Config, 4), Config + std::u16string(Config).find(u"&OFFSET=0004"));
  EXPECT_EQ(BmmFindOffsetInConfig(Config, 0xA66), Config + std::u16string(Config).find(u"&OFFSET=0a66"));
  EXPECT_EQ(BmmFindOffsetInConfig(Config, 0x65C), nullptr);
}

// Form-set opcodes searched for a class: the last form set naming it wins; the walk ends at an
// opcode under 2 bytes or past the buffer; class GUIDs are read only inside their opcode.
TEST(BmmClassFormSets, OpcodeWalk) {
  const EFI_GUID Class = BOOT_MAINTENANCE_FORMSET_CLASS_GUID;
  const EFI_GUID Other = FRONT_PAGE_FORMSET_CLASS_GUID;
  auto FormSet = [](UINT8 Id, UINT16 Title, std::vector<EFI_GUID> Classes, UINT8 ClaimedCount) {
    std::vector<UINT8> Op(23, 0);
    Op[0] = EFI_IFR_FORM_SET_OP;
    Op[2] = Id;
    Op[18] = UINT8(Title);
    Op[19] = UINT8(Title >> 8);
    Op[20] = UINT8(Title + 1);
    Op[22] = ClaimedCount;
    for (const EFI_GUID &G : Classes) {
      const UINT8 *B = reinterpret_cast<const UINT8 *>(&G);
      Op.insert(Op.end(), B, B + 16);
    }
    Op[1] = UINT8(Op.size());
    return Op;
  };
  auto Join = [](std::vector<std::vector<UINT8>> Parts) {
    std::vector<UINT8> All;
    for (auto &P : Parts) All.insert(All.end(), P.begin(), P.end());
    return All;
  };
  struct Case {
    const char *What;
    std::vector<UINT8> OpCodes;
    BOOLEAN Found;
    UINT16 Title;
  } Cases[] = {
      {"second of two", Join({FormSet(1, 10, {Other}, 1), FormSet(2, 20, {Other, Class}, 2)}), TRUE, 20},
      {"last of two wins", Join({FormSet(1, 10, {Class}, 1), FormSet(2, 20, {Class}, 1)}), TRUE, 20},
      {"none has it", FormSet(1, 10, {Other}, 1), FALSE, 0},
      {"zero-length opcode ends", Join({{EFI_IFR_END_OP, 0}, FormSet(1, 10, {Class}, 1)}), FALSE, 0},
      {"count beyond the opcode", FormSet(1, 10, {}, 3), FALSE, 0},
      {"opcode past the buffer", [&] {
         auto Op = FormSet(1, 10, {Class}, 1);
         Op.resize(30);
         return Op;
       }(), FALSE, 0},
  };
  for (const Case &C : Cases) {
    std::vector<UINT8> Bytes = C.OpCodes;  // exactly the bytes: an overrun reaches the sanitizer
    EFI_STRING_ID Title = 0, Help = 0;
    EFI_GUID Guid = {};
    EXPECT_EQ(BmmFindClassFormSetInOpCodes(Bytes.data(), Bytes.size(), &Class, &Title, &Help, &Guid), C.Found) << C.What;
    EXPECT_EQ(Title, C.Title) << C.What;
  }
}

}  // namespace
