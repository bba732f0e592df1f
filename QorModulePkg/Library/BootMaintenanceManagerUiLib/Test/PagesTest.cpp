// The pages made at run time over the constructed library on a testbed machine: menus longer
// than the form data's 100 entries (101 boot options, 101 driver options, 101 consoles) through
// the orders, the delete and order pages, the console checks and their commit; the driver-handle
// page (0x100F) and the description page (0x1010) a handle's goto opens through the callback.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolText.h>

#include "BmmFormItems.h"
#include "BmmTestPcd.h"
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <PlatformPcdTokens.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

EFI_STATUS EFIAPI DxePcdLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using bmmtest::FormItem;
using testbed::test::TakeText;

constexpr UINT8 kUntouched = 0xA5;

class BmmPages : public testbed::test::LibraryTest {
 protected:
  void Start(bool DriverModel) {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.Console = testbed::ConsoleKind::Grid;
    Config.VirtualClock = true;
    Config.DriverModel = DriverModel;
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor, UefiHiiServicesLibConstructor, DxeHobLibConstructor,
                              DxeReportStatusCodeLibConstructor},
                             Config));
    bmmtest::gPcdValues = {{PcdToken(PcdBootTimeout), 5}};
    ASSERT_EQ(bmmtest::InstallPcd(), EFI_SUCCESS);
    ASSERT_EQ(DxePcdLibConstructor(gImageHandle, gST), EFI_SUCCESS);
  }

  // Options 0 .. Count-1 of a kind ("Boot" or "Driver"), active, listed in their order variable.
  void SeedOptions(const std::u16string &Prefix, UINT16 Count) {
    std::vector<UINT16> Numbers;
    for (UINT16 Number = 0; Number < Count; Number++) {
      std::string Digits = std::to_string(Number);
      std::u16string Path = u"\\EFI\\opt" + std::u16string(Digits.begin(), Digits.end()) + u".efi";
      std::u16string Description = Prefix + u" option " + std::u16string(Digits.begin(), Digits.end());
      EFI_DEVICE_PATH_PROTOCOL *FilePath = TextToDevicePath(Path.c_str());
      ASSERT_NE(FilePath, nullptr);
      BOOT_MANAGER_LOAD_OPTION Option;
      LOAD_OPTION_TYPE Type = Prefix == u"Boot" ? LoadOptionTypeBoot : LoadOptionTypeDriver;
      ASSERT_EQ(EfiBootManagerInitLoadOption(&Option, Number, Type, LOAD_OPTION_ACTIVE, (CHAR16 *)Description.c_str(),
                                             FilePath, nullptr, 0),
                EFI_SUCCESS);
      ASSERT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_SUCCESS);
      EfiBootManagerFreeLoadOption(&Option);
      FreePoolBuffer(FilePath);
      Numbers.push_back(Number);
    }
    std::u16string Order = Prefix + u"Order";
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Order.c_str(), &gEfiGlobalVariableGuid, 7, Numbers.size() * 2, Numbers.data()),
              EFI_SUCCESS);
  }

  void Construct() {
    ASSERT_TRUE(ConstructGuarded(BootMaintenanceManagerUiLibConstructor, BootMaintenanceManagerUiLibDestructor));
    Private = mBmmCallbackInfo;
  }

  EFI_STATUS Callback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question) {
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    return BmmCallback(&Private->ConfigAccess, Action, Question, EFI_IFR_TYPE_BOOLEAN, &Value, &Request);
  }

  // The form data as it stands, extracted whole and routed back: the browser's submit.
  EFI_STATUS Submit() {
    EFI_STRING Progress = nullptr, Results = nullptr;
    EXPECT_EQ(BmmExtractConfig(&Private->ConfigAccess, nullptr, &Progress, &Results), EFI_SUCCESS);
    std::u16string Config = TakeText(Results);
    return BmmRouteConfig(&Private->ConfigAccess, (EFI_STRING)Config.c_str(), &Progress);
  }

  // Runs Action over form data of kUntouched bytes (Action may set fields it needs first) and
  // returns the offsets outside [Offset, Offset + Width) whose bytes it changed.
  template <typename Action>
  std::vector<UINTN> ChangedOutside(UINTN Offset, UINTN Width, Action Act) {
    auto *Bytes = reinterpret_cast<UINT8 *>(&Private->BmmFakeNvData);
    std::memset(Bytes, kUntouched, sizeof(BMM_FAKE_NV_DATA));
    Act(Private->BmmFakeNvData);
    std::vector<UINTN> Changed;
    for (UINTN At = 0; At < sizeof(BMM_FAKE_NV_DATA); At++) {
      if ((At < Offset || At >= Offset + Width) && Bytes[At] != kUntouched) Changed.push_back(At);
    }
    return Changed;
  }

  std::vector<FormItem> Items(EFI_FORM_ID FormId) { return bmmtest::FormItemsOf(Private->BmmHiiHandle, FormId); }

  BMM_CALLBACK_DATA *Private = nullptr;
};

std::vector<UINT32> OneTo(UINT32 Last) {
  std::vector<UINT32> Values(Last);
  std::iota(Values.begin(), Values.end(), 1);
  return Values;
}

// The check boxes QuestionBase + 0 .. 99 of a page with a commit, then its two actions.
std::vector<FormItem> HundredCheckBoxes(EFI_QUESTION_ID QuestionBase, UINT8 Flags = 0) {
  std::vector<FormItem> Items;
  for (UINT64 Index = 0; Index < BMM_MAX_MENU_ENTRIES; Index++) {
    Items.push_back({EFI_IFR_CHECKBOX_OP, QuestionBase + Index, Flags});
  }
  Items.push_back({EFI_IFR_ACTION_OP, KEY_VALUE_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK});
  Items.push_back({EFI_IFR_ACTION_OP, KEY_VALUE_NO_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK});
  return Items;
}

// An ordered list of 100 containers holding the values 1 .. 100, then the two actions.
void ExpectHundredInOrder(const std::vector<FormItem> &Page, EFI_QUESTION_ID Question) {
  ASSERT_EQ(Page.size(), 1 + BMM_MAX_MENU_ENTRIES + 2);
  EXPECT_EQ(Page[0].OpCode, EFI_IFR_ORDERED_LIST_OP);
  EXPECT_EQ(Page[0].Id, Question);
  EXPECT_EQ(Page[0].MaxContainers, BMM_MAX_MENU_ENTRIES);
  for (UINTN Index = 0; Index < BMM_MAX_MENU_ENTRIES; Index++) {
    EXPECT_EQ(Page[1 + Index], (FormItem{EFI_IFR_ONE_OF_OPTION_OP, Index + 1, 0})) << Index;
  }
  EXPECT_EQ(Page[101].Id, KEY_VALUE_SAVE_AND_EXIT);
  EXPECT_EQ(Page[102].Id, KEY_VALUE_NO_SAVE_AND_EXIT);
}

// 101 boot and 101 driver options: the orders of the form data hold the first 100 and nothing
// past them; the delete pages, reached through their gotos, show the first 100 (no assertion
// stops them) and clear nothing past them; the order pages hold 100 values.
TEST_F(BmmPages, OptionMenusOfMoreThanAHundred) {
  Start(false);
  SeedOptions(u"Boot", 101);
  SeedOptions(u"Driver", 101);
  Construct();
  ASSERT_EQ(BootOptionMenu.MenuNumber, 101u);
  ASSERT_EQ(DriverOptionMenu.MenuNumber, 101u);
  BMM_FAKE_NV_DATA &Saved = Private->SavedNvData;
  EXPECT_EQ(std::vector<UINT32>(Saved.BootOptionOrder, Saved.BootOptionOrder + 100), OneTo(100));
  EXPECT_EQ(std::vector<UINT32>(Saved.DriverOptionOrder, Saved.DriverOptionOrder + 100), OneTo(100));
  EXPECT_EQ(ChangedOutside(BMM_DATA_BootOptionOrder_OFFSET, BMM_DATA_BootOptionOrder_WIDTH,
                           [&](BMM_FAKE_NV_DATA &) { BmmFillBootOptionOrder(Private); }),
            std::vector<UINTN>{});
  EXPECT_EQ(ChangedOutside(BMM_DATA_DriverOptionOrder_OFFSET, BMM_DATA_DriverOptionOrder_WIDTH,
                           [&](BMM_FAKE_NV_DATA &) { BmmFillDriverOptionOrder(Private); }),
            std::vector<UINTN>{});

  // The delete pages clear the unmarked checks of the first 100 entries only.
  struct DeletePage {
    EFI_QUESTION_ID Goto;
    EFI_FORM_ID Form;
    EFI_QUESTION_ID QuestionBase;
    UINTN DelOffset, MarkOffset;
  } const DeletePages[] = {
      {Q_BOOT_DEL, FORM_BOOT_DEL, BOOT_OPTION_DEL_QUESTION_ID, BMM_DATA_BootOptionDel_OFFSET,
       BMM_DATA_BootOptionDelMark_OFFSET},
      {Q_DRV_DEL, FORM_DRV_DEL, DRIVER_OPTION_DEL_QUESTION_ID, BMM_DATA_DriverOptionDel_OFFSET,
       BMM_DATA_DriverOptionDelMark_OFFSET},
  };
  for (const DeletePage &Page : DeletePages) {
    SCOPED_TRACE(Page.Form);
    EXPECT_EQ(ChangedOutside(Page.DelOffset, BMM_MAX_MENU_ENTRIES,
                             [&](BMM_FAKE_NV_DATA &Data) {
                               std::memset(reinterpret_cast<UINT8 *>(&Data) + Page.MarkOffset, 0, BMM_MAX_MENU_ENTRIES);
                               ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, Page.Goto), EFI_SUCCESS);
                               std::memset(reinterpret_cast<UINT8 *>(&Data) + Page.MarkOffset, kUntouched,
                                           BMM_MAX_MENU_ENTRIES);
                             }),
              std::vector<UINTN>{});
    const UINT8 *Del = reinterpret_cast<const UINT8 *>(&Private->BmmFakeNvData) + Page.DelOffset;
    EXPECT_EQ(std::vector<UINT8>(Del, Del + BMM_MAX_MENU_ENTRIES), std::vector<UINT8>(BMM_MAX_MENU_ENTRIES, 0));
    EXPECT_EQ(Items(Page.Form), HundredCheckBoxes(Page.QuestionBase));
  }

  Private->BmmFakeNvData = Saved;
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, Q_BOOT_CHG), EFI_SUCCESS);
  ExpectHundredInOrder(Items(FORM_BOOT_CHG), BOOT_ORDER_QUESTION_ID);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, Q_DRV_CHG), EFI_SUCCESS);
  ExpectHundredInOrder(Items(FORM_DRV_CHG), DRIVER_ORDER_QUESTION_ID);
}

// Console entries for the console pages, added to a menu as the console menus make them.
void AddConsoles(BMM_MENU_OPTION *Menu, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_CONSOLE_CONTEXT_SELECT);
    ASSERT_NE(Entry, nullptr);
    auto *Context = static_cast<BMM_CONSOLE_CONTEXT *>(Entry->VariableContext);
    std::string Hex = std::to_string(Index);
    std::u16string Text = u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(" + std::u16string(Hex.begin(), Hex.end()) + u")";
    Context->DevicePath = TextToDevicePath(Text.c_str());
    Context->IsActive = TRUE;
    Entry->DisplayStringToken = STR_NULL_STRING;
    Entry->HelpStringToken = STR_NULL_STRING;
    Entry->OptionNumber = Menu->MenuNumber++;
    InsertAtListTail(&Menu->Head, &Entry->Link);
  }
}

// The number of instances of a multi-instance path's bytes.
size_t Instances(const std::vector<UINT8> &Path) {
  size_t Count = 0;
  for (size_t At = 0; At + 4 <= Path.size();) {
    size_t Length = Path[At + 2] | (Path[At + 3] << 8);
    if (Path[At] == END_DEVICE_PATH_TYPE) Count++;
    if (Length < 4) break;
    At += Length;
  }
  return Count;
}

// 101 output consoles and a terminal in "ConOut": the checks of the form data and the output
// page hold the first 100 consoles (the terminal, 102nd, is on neither), nothing is written past
// ConOutCheck; unchecking the first writes "ConOut" with the other 100 consoles and the terminal.
TEST_F(BmmPages, ConsoleMenuOfMoreThanAHundred) {
  Start(false);
  Construct();
  BmmFreeAllConsoles();
  AddConsoles(&ConsoleOutMenu, 101);
  BMM_MENU_ENTRY *Terminal = BmmCreateMenuEntry(BMM_TERMINAL_CONTEXT_SELECT);
  ASSERT_NE(Terminal, nullptr);
  auto *TerminalContext = static_cast<BMM_TERMINAL_CONTEXT *>(Terminal->VariableContext);
  TerminalContext->DevicePath = TextToDevicePath((CHAR16 *)u"PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)/Uart(115200,8,N,1)");
  TerminalContext->IsConOut = TRUE;
  InsertAtListTail(&TerminalMenu.Head, &Terminal->Link);
  TerminalMenu.MenuNumber = 1;

  EXPECT_EQ(ChangedOutside(BMM_DATA_ConOutCheck_OFFSET, BMM_DATA_ConOutCheck_WIDTH,
                           [&](BMM_FAKE_NV_DATA &) { BmmGetConsoleOutCheck(Private); }),
            std::vector<UINTN>{});
  EXPECT_EQ(std::vector<UINT8>(Private->BmmFakeNvData.ConOutCheck, Private->BmmFakeNvData.ConOutCheck + 100),
            std::vector<UINT8>(100, 1));
  EXPECT_EQ(ChangedOutside(BMM_DATA_ConOutCheck_OFFSET, BMM_DATA_ConOutCheck_WIDTH,
                           [&](BMM_FAKE_NV_DATA &) { ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, Q_CON_OUT), EFI_SUCCESS); }),
            std::vector<UINTN>{});
  EXPECT_EQ(Items(FORM_CON_OUT), HundredCheckBoxes(CON_OUT_CHECK_QUESTION_ID, EFI_IFR_CHECKBOX_DEFAULT));

  // The page's change reaches the first 100 entries; the 101st keeps its state.
  Private->BmmFakeNvData = Private->SavedNvData;
  BmmGetConsoleOutCheck(Private);
  Private->SavedNvData = Private->BmmFakeNvData;
  Private->BmmFakeNvData.ConOutCheck[0] = 0;
  BmmApplyConsoleChecks(u"ConOut", &Private->BmmFakeNvData);
  EXPECT_FALSE(static_cast<BMM_CONSOLE_CONTEXT *>(BmmGetMenuEntry(&ConsoleOutMenu, 0)->VariableContext)->IsActive);
  EXPECT_TRUE(static_cast<BMM_CONSOLE_CONTEXT *>(BmmGetMenuEntry(&ConsoleOutMenu, 100)->VariableContext)->IsActive);
  EXPECT_TRUE(TerminalContext->IsConOut);
  ASSERT_EQ(Submit(), EFI_SUCCESS);
  UINT8 Buffer[8192];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(gRT->GetVariable((CHAR16 *)u"ConOut", &gEfiGlobalVariableGuid, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Instances(std::vector<UINT8>(Buffer, Buffer + Size)), 101u);
}

// The driver-handle page (0x100F): "Go Back To Main Page" (0x1001, to the main form), one goto
// per handle of the menu (0x7000 + its position, to 0x1010, named by the handle's path text) and
// "Discard Changes and Exit" alone. A handle's goto makes the description page (description
// 0x1212, reconnect 0x13A3, optional data 0x12DA, then both actions) for that handle; a goto
// beyond the menu does nothing.
TEST_F(BmmPages, TheDriverHandlePages) {
  Start(true);
  Construct();
  const UINTN Handles = DriverHandleMenu.MenuNumber;
  ASSERT_GE(Handles, 2u);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, FORM_DRV_ADD_HANDLE), EFI_SUCCESS);
  std::vector<FormItem> Page = Items(FORM_DRV_ADD_HANDLE);
  std::vector<FormItem> Expected = {{EFI_IFR_REF_OP, FORM_MAIN, 0}};
  for (UINTN Index = 0; Index < Handles; Index++) {
    Expected.push_back({EFI_IFR_REF_OP, HANDLE_QUESTION_BASE + Index, EFI_IFR_FLAG_CALLBACK});
  }
  Expected.push_back({EFI_IFR_ACTION_OP, KEY_VALUE_NO_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK});
  ASSERT_EQ(Page, Expected);
  EXPECT_EQ(Page[0].Target, FORM_MAIN);
  for (UINTN Index = 0; Index < Handles; Index++) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(Page[1 + Index].Target, FORM_DRV_ADD_HANDLE_DESC);
    auto *Handle = static_cast<BMM_HANDLE_CONTEXT *>(BmmGetMenuEntry(&DriverHandleMenu, Index)->VariableContext);
    std::u16string PathText = TakeText(DevicePathToText(Handle->DevicePath, FALSE, TRUE));
    EXPECT_EQ(bmmtest::StringOf(Private->BmmHiiHandle, Page[1 + Index].Text), PathText);
  }

  BMM_FAKE_NV_DATA &Data = Private->BmmFakeNvData;
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, HANDLE_QUESTION_BASE + 1), EFI_SUCCESS);
  const std::vector<FormItem> Description = {
      {EFI_IFR_STRING_OP, 0x1212, 0},
      {EFI_IFR_CHECKBOX_OP, 0x13A3, 0},
      {EFI_IFR_STRING_OP, 0x12DA, 0},
      {EFI_IFR_ACTION_OP, KEY_VALUE_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK},
      {EFI_IFR_ACTION_OP, KEY_VALUE_NO_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK},
  };
  EXPECT_EQ(Items(FORM_DRV_ADD_HANDLE_DESC), Description);
  EXPECT_EQ(Private->CurrentPage, FORM_DRV_ADD_HANDLE_DESC);
  EXPECT_EQ(Data.HandleDriverActive, 1);
  EXPECT_EQ(Data.HandleDriverReconnect, 0);
  BMM_MENU_ENTRY *Chosen = BmmGetMenuEntry(&DriverHandleMenu, 1);
  EXPECT_EQ(Private->PendingMenuEntry, Chosen);
  auto *ChosenHandle = static_cast<BMM_HANDLE_CONTEXT *>(Chosen->VariableContext);
  EFI_DEVICE_PATH_PROTOCOL *Pending = Private->PendingLoadContext->FilePathList;
  ASSERT_NE(Pending, nullptr);
  EXPECT_NE(Pending, ChosenHandle->DevicePath);  // its own copy
  ASSERT_EQ(GetDevicePathSize(Pending), GetDevicePathSize(ChosenHandle->DevicePath));
  EXPECT_EQ(std::memcmp(Pending, ChosenHandle->DevicePath, GetDevicePathSize(Pending)), 0);

  // A goto of a position the menu lacks: the page, the pending entry, path and form data stay.
  Data.HandleDriverActive = 0;
  Data.HandleDriverReconnect = 1;
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, HANDLE_QUESTION_BASE + Handles), EFI_SUCCESS);
  EXPECT_EQ(Items(FORM_DRV_ADD_HANDLE_DESC), Description);
  EXPECT_EQ(Private->PendingMenuEntry, Chosen);
  EXPECT_EQ(Private->PendingLoadContext->FilePathList, Pending);
  EXPECT_EQ(Data.HandleDriverActive, 0);
  EXPECT_EQ(Data.HandleDriverReconnect, 1);
}

}  // namespace
