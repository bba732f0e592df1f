// The console and terminal menus and the pages made from them, natively on the driver-model
// fixture with serial ports (a terminal on each, console variables naming them): the terminal
// table, the machine whose ports have UIDs 0 and 2, the console pages' check boxes and their ids,
// the COM attribute page of port 2, the text-mode choice, the driver-handle pages, pages of menus
// longer than 100, and form data from outside.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include "BmmFormItems.h"
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiDatabase.h>

#include <cstring>
#include <string>
#include <vector>

EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

const std::u16string kIsa = u"PciRoot(0x0)/Pci(0x1,0x0)";

std::u16string Port(unsigned Uid) { return kIsa + u"/Serial(0x" + char16_t(u'0' + Uid) + u")"; }

// The form set's package list, registered before the pool guard starts counting (the HII
// database keeps its records for the machine's life).
EFI_STATUS EFIAPI RegisterBmmPackages(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  mBmmCallbackInfo->BmmHiiHandle = HiiAddPackageList(&mBootMaintenanceGuid, NULL, BootMaintenanceForms,
                                                     BootMaintenanceStrings, NULL);
  return mBmmCallbackInfo->BmmHiiHandle != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

using bmmtest::FormItem;

class BmmConsoles : public testbed::test::LibraryTest {
 protected:
  void Start(std::vector<uint32_t> Ports) {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.DriverModel = true;
    Config.VirtualClock = true;
    Config.SerialPorts = std::move(Ports);
    Config.Console = testbed::ConsoleKind::Grid;
    Config.TextModes = {{80, 25}, {100, 31}};
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor, UefiHiiServicesLibConstructor, RegisterBmmPackages},
                             Config));
    ZeroMem(&mBmmCallbackInfo->BmmFakeNvData, sizeof(BMM_FAKE_NV_DATA));
    ZeroMem(&mBmmCallbackInfo->SavedNvData, sizeof(BMM_FAKE_NV_DATA));
  }
  void TearDown() override {
    BmmFreeAllConsoles();
    BmmFreeUpdateData();
    testbed::test::LibraryTest::TearDown();
  }

  // Sets a console variable from the text of its instances.
  void SetConsole(const CHAR16 *Name, const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Text.c_str());
    ASSERT_NE(Path, nullptr);
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, 7, GetDevicePathSize(Path), Path),
              EFI_SUCCESS);
    FreePoolBuffer(Path);
  }

  void BuildMenus() {
    BmmBuildTerminalMenu();
    BmmBuildAllConsoleMenus();
  }

  BMM_TERMINAL_CONTEXT *Terminal(UINTN Position) {
    BMM_MENU_ENTRY *Entry = BmmGetMenuEntry(&TerminalMenu, Position);
    return Entry != nullptr ? static_cast<BMM_TERMINAL_CONTEXT *>(Entry->VariableContext) : nullptr;
  }

  // The questions and options of a form, in order.
  std::vector<FormItem> FormItems(EFI_FORM_ID FormId) {
    return bmmtest::FormItemsOf(mBmmCallbackInfo->BmmHiiHandle, FormId);
  }

  // The text of an option's string in the form set's package.
  std::u16string StringOf(EFI_STRING_ID Id) { return bmmtest::StringOf(mBmmCallbackInfo->BmmHiiHandle, Id); }
};

// Port 1 at 9600/7/even/1 with VT-UTF8 in ConOut; port 0 in no variable keeps the driver's
// settings and shows PC_ANSI; a rate the table lacks (14400) keeps index 0, shown as 115200.
TEST_F(BmmConsoles, TheTerminalTable) {
  Start({0, 1, 2});
  SetConsole(u"ConOut", Port(1) + u"/Uart(9600,7,E,1)/VenUtf8()," + Port(2) + u"/Uart(14400,8,N,1)/VenVt100()");
  SetConsole(u"ConIn", Port(2) + u"/Uart(14400,8,N,1)/VenVt100()");
  SetConsole(u"ErrOut", kIsa + u"/Pci(0x5,0x0)");
  BuildMenus();
  ASSERT_EQ(TerminalMenu.MenuNumber, 3u);
  BmmGetTerminalAttributes(mBmmCallbackInfo);
  BMM_FAKE_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  struct Row {
    UINT64 Baud;
    UINT8 BaudIndex, DataBitsIndex, ParityIndex, StopBitsIndex, Type;
    BOOLEAN ConIn, ConOut, StdErr;
  } const Expected[] = {
      {115200, 0, 3, 0, 0, 0, FALSE, FALSE, FALSE},
      {9600, 4, 2, 1, 0, 3, FALSE, TRUE, FALSE},
      {14400, 0, 3, 0, 0, 1, TRUE, TRUE, FALSE},
  };
  for (UINTN Index = 0; Index < 3; Index++) {
    SCOPED_TRACE(Index);
    BMM_TERMINAL_CONTEXT *T = Terminal(Index);
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(BmmGetMenuEntry(&TerminalMenu, Index)->OptionNumber, Index);
    EXPECT_EQ(T->BaudRate, Expected[Index].Baud);
    EXPECT_EQ(Data.COMBaudRate[Index], Expected[Index].BaudIndex);
    EXPECT_EQ(Data.COMDataRate[Index], Expected[Index].DataBitsIndex);
    EXPECT_EQ(Data.COMParity[Index], Expected[Index].ParityIndex);
    EXPECT_EQ(Data.COMStopBits[Index], Expected[Index].StopBitsIndex);
    EXPECT_EQ(Data.COMTerminalType[Index], Expected[Index].Type);
    EXPECT_EQ(T->IsConIn, Expected[Index].ConIn);
    EXPECT_EQ(T->IsConOut, Expected[Index].ConOut);
    EXPECT_EQ(T->IsStdErr, Expected[Index].StdErr);
  }
}

// With UIDs 0 and 2 the second port's entry is found by its UID, not by position 2.
TEST_F(BmmConsoles, PortsWithUids0And2) {
  Start({0, 2});
  SetConsole(u"ConOut", Port(2) + u"/Uart(19200,8,N,1)/VenVt100()");
  BuildMenus();
  ASSERT_EQ(TerminalMenu.MenuNumber, 2u);
  EXPECT_EQ(BmmGetMenuEntry(&TerminalMenu, 1)->OptionNumber, 2u);
  EXPECT_EQ(Terminal(1)->BaudRate, 19200u);
  EXPECT_TRUE(Terminal(1)->IsConOut);
  EXPECT_EQ(Terminal(1)->TerminalType, 1);
  EXPECT_EQ(Terminal(0)->BaudRate, 115200u);
  EXPECT_FALSE(Terminal(0)->IsConOut);
  // A change on the form reaches the UART node of the port with UID 2 and nothing else.
  BmmGetTerminalAttributes(mBmmCallbackInfo);
  mBmmCallbackInfo->BmmFakeNvData.COMBaudRate[1] = 4;  // 9600
  BmmApplyTerminalAttributes(&mBmmCallbackInfo->BmmFakeNvData);
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath((Port(2) + u"/Uart(19200,8,N,1)/VenVt100()").c_str());
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(BmmChangeTerminalDevicePath(Path, FALSE), EFI_SUCCESS);
  CHAR16 *Text = DevicePathToText(Path, FALSE, FALSE);
  EXPECT_EQ(std::u16string(Text), Port(2) + u"/Uart(9600,8,N,1)/VenVt100()");
  FreePoolBuffer(Text);
  FreePoolBuffer(Path);
  EXPECT_EQ(Terminal(0)->BaudRate, 115200u);
}

// Form data from outside: indices beyond their tables keep the old values.
TEST_F(BmmConsoles, OutOfTableIndicesKeepTheOldValues) {
  Start({0});
  BuildMenus();
  BmmGetTerminalAttributes(mBmmCallbackInfo);
  BMM_FAKE_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  Data.COMBaudRate[0] = 19;
  Data.COMDataRate[0] = 4;
  Data.COMStopBits[0] = 3;
  Data.COMParity[0] = 5;
  Data.COMTerminalType[0] = 5;
  Data.COMFlowControl[0] = 2;
  BmmApplyTerminalAttributes(&Data);
  BMM_TERMINAL_CONTEXT *T = Terminal(0);
  EXPECT_EQ(T->BaudRate, 115200u);
  EXPECT_EQ(T->DataBits, 8);
  EXPECT_EQ(T->StopBits, OneStopBit);
  EXPECT_EQ(T->Parity, NoParity);
  EXPECT_EQ(T->TerminalType, 0);
  EXPECT_EQ(T->FlowControl, 0);
  Data.COMParity[0] = 2;  // odd
  Data.COMTerminalType[0] = 4;
  BmmApplyTerminalAttributes(&Data);
  EXPECT_EQ(T->Parity, OddParity);
  EXPECT_EQ(T->TerminalType, 4);
}

// A UART node shorter than its record is no UART node: a console path holding one after port
// 0's serial node is left as it is, and it names no terminal; the whole node takes the terminal's
// settings.
TEST_F(BmmConsoles, ShortUartNodesAreLeftAlone) {
  Start({0});
  BuildMenus();
  Terminal(0)->BaudRate = 9600;
  EFI_DEVICE_PATH_PROTOCOL *Port0 = TextToDevicePath(Port(0).c_str());
  ASSERT_NE(Port0, nullptr);
  std::vector<UINT8> Path(reinterpret_cast<UINT8 *>(Port0), reinterpret_cast<UINT8 *>(Port0) + GetDevicePathSize(Port0) - 4);
  FreePoolBuffer(Port0);
  Path.insert(Path.end(), {MESSAGING_DEVICE_PATH, MSG_UART_DP, 8, 0, 0, 0, 0, 0});  // header and reserved only
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  const std::vector<UINT8> Before = Path;
  auto *Given = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());  // exactly the bytes: the sanitizer sees overruns
  EXPECT_EQ(BmmChangeTerminalDevicePath(Given, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Path, Before);
  UINT8 Type = 0xFF;
  UINT32 Uid = 0xFF;
  EXPECT_FALSE(BmmIsTerminalDevicePath(Given, &Type, &Uid));
  // The whole node takes the terminal's settings.
  EFI_DEVICE_PATH_PROTOCOL *Whole = TextToDevicePath((Port(0) + u"/Uart(115200,8,N,1)").c_str());
  ASSERT_NE(Whole, nullptr);
  EXPECT_EQ(BmmChangeTerminalDevicePath(Whole, FALSE), EFI_SUCCESS);
  CHAR16 *Text = BmmDevicePathText(Whole);
  EXPECT_EQ(std::u16string(Text), Port(0) + u"/Uart(9600,8,N,1)");
  FreePoolBuffer(Text);
  FreePoolBuffer(Whole);
}

// The testbed console and the display are the output devices; terminals are listed only through
// the terminal menu, after them; a console variable that is no valid path counts as absent.
TEST_F(BmmConsoles, ConsoleMenusAndTheirChecks) {
  Start({0});
  BuildMenus();
  EXPECT_EQ(ConsoleOutMenu.MenuNumber, 2u);
  EXPECT_EQ(ConsoleInpMenu.MenuNumber, 2u);
  EXPECT_EQ(ConsoleErrMenu.MenuNumber, 1u);
  BmmGetConsoleOutCheck(mBmmCallbackInfo);
  BmmGetConsoleInCheck(mBmmCallbackInfo);
  BMM_FAKE_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  EXPECT_EQ(std::vector<UINT8>(Data.ConOutCheck, Data.ConOutCheck + 4), (std::vector<UINT8>{1, 1, 1, 0}));
  EXPECT_EQ(std::vector<UINT8>(Data.ConInCheck, Data.ConInCheck + 4), (std::vector<UINT8>{1, 0, 1, 0}));
  Data.ConOutCheck[2] = 0;
  BmmApplyConsoleChecks(u"ConOut", &Data);
  EXPECT_FALSE(Terminal(0)->IsConOut);

  UINT8 Broken[] = {0x02, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00};  // a node longer than the value
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"ConOut"), &gEfiGlobalVariableGuid, 7, sizeof(Broken), Broken),
            EFI_SUCCESS);
  BuildMenus();
  EXPECT_EQ(ConsoleOutMenu.MenuNumber, 2u);
  BmmGetConsoleOutCheck(mBmmCallbackInfo);
  EXPECT_EQ(std::vector<UINT8>(Data.ConOutCheck, Data.ConOutCheck + 3), (std::vector<UINT8>{0, 0, 0}));
}

// Two consoles and one terminal: check boxes 0x1472-0x1474 at offsets 0x272-0x274, checked ones
// on by default, "Commit Changes and Exit" above "Discard Changes and Exit".
TEST_F(BmmConsoles, TheConsoleOutputPage) {
  Start({0});
  BuildMenus();
  BmmInitUpdateData();
  mBmmCallbackInfo->CurrentPage = FORM_CON_OUT;
  BmmUpdatePageBody(FORM_CON_OUT, mBmmCallbackInfo);
  EXPECT_EQ(FormItems(FORM_CON_OUT),
            (std::vector<FormItem>{{EFI_IFR_CHECKBOX_OP, 0x1472, EFI_IFR_CHECKBOX_DEFAULT},
                                   {EFI_IFR_CHECKBOX_OP, 0x1473, EFI_IFR_CHECKBOX_DEFAULT},
                                   {EFI_IFR_CHECKBOX_OP, 0x1474, EFI_IFR_CHECKBOX_DEFAULT},
                                   {EFI_IFR_ACTION_OP, KEY_VALUE_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK},
                                   {EFI_IFR_ACTION_OP, KEY_VALUE_NO_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK}}));
  // Built again, the page replaces what was there.
  BmmUpdatePageBody(FORM_CON_OUT, mBmmCallbackInfo);
  EXPECT_EQ(FormItems(FORM_CON_OUT).size(), 5u);
  // The COM port list: one goto per terminal, 0x5000 + its position.
  mBmmCallbackInfo->CurrentPage = FORM_CON_COM;
  BmmCleanUpPage(FORM_CON_COM, mBmmCallbackInfo);
  BmmUpdateTerminalPage(mBmmCallbackInfo);
  EXPECT_EQ(FormItems(FORM_CON_COM),
            (std::vector<FormItem>{{EFI_IFR_REF_OP, 0x5000, EFI_IFR_FLAG_CALLBACK},
                                   {EFI_IFR_ACTION_OP, KEY_VALUE_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK},
                                   {EFI_IFR_ACTION_OP, KEY_VALUE_NO_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK}}));
}

// Menus longer than the form data's 100 places show their first 100: the console output page
// stops at 100 check boxes (98 consoles and the first two of three terminals), the boot delete
// page of 120 options shows 100 check boxes and the order page 100 options.
TEST_F(BmmConsoles, PagesOfLongMenusShowTheirFirst100) {
  Start({0, 1, 2});
  BuildMenus();
  BmmInitUpdateData();
  while (ConsoleOutMenu.MenuNumber < 98) {
    BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_CONSOLE_CONTEXT_SELECT);
    ASSERT_NE(Entry, nullptr);
    Entry->OptionNumber = ConsoleOutMenu.MenuNumber++;
    InsertAtListTail(&ConsoleOutMenu.Head, &Entry->Link);
  }
  mBmmCallbackInfo->CurrentPage = FORM_CON_OUT;
  BmmUpdatePageBody(FORM_CON_OUT, mBmmCallbackInfo);
  std::vector<UINT64> Boxes;
  for (const FormItem &Item : FormItems(FORM_CON_OUT)) {
    if (Item.OpCode == EFI_IFR_CHECKBOX_OP) Boxes.push_back(Item.Id);
  }
  ASSERT_EQ(Boxes.size(), 100u);
  EXPECT_EQ(Boxes.front(), 0x1472u);
  EXPECT_EQ(Boxes.back(), 0x1472u + 99);

  for (UINTN Number = 0; Number < 120; Number++) {
    BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_LOAD_CONTEXT_SELECT);
    ASSERT_NE(Entry, nullptr);
    Entry->OptionNumber = Number;
    InsertAtListTail(&BootOptionMenu.Head, &Entry->Link);
    BootOptionMenu.MenuNumber++;
  }
  mBmmCallbackInfo->CurrentPage = FORM_BOOT_DEL;
  BmmUpdateBootDelPage(mBmmCallbackInfo);
  Boxes.clear();
  for (const FormItem &Item : FormItems(FORM_BOOT_DEL)) {
    if (Item.OpCode == EFI_IFR_CHECKBOX_OP) Boxes.push_back(Item.Id);
  }
  ASSERT_EQ(Boxes.size(), 100u);
  EXPECT_EQ(Boxes.back(), 0x185Cu + 99);
  mBmmCallbackInfo->CurrentPage = FORM_BOOT_CHG;
  BmmUpdatePageBody(FORM_BOOT_CHG, mBmmCallbackInfo);
  std::vector<UINT64> Options;
  for (const FormItem &Item : FormItems(FORM_BOOT_CHG)) {
    if (Item.OpCode == EFI_IFR_ONE_OF_OPTION_OP) Options.push_back(Item.Id);
  }
  ASSERT_EQ(Options.size(), 100u);
  EXPECT_EQ(Options.back(), 100u);  // option 99, as its number + 1
  BmmFreeMenu(&BootOptionMenu);
}

// The driver-handle page (no goto leads to it, it is built all the same): "Go Back To Main Page",
// one goto per handle (0x7000 + n) and "Discard Changes and Exit" without a commit; the handle's
// description page: its description, reconnect and optional data, then commit and discard.
TEST_F(BmmConsoles, TheDriverHandlePages) {
  Start({0});
  BmmInitUpdateData();
  ASSERT_EQ(BmmBuildDriverHandleMenu(), EFI_SUCCESS);
  ASSERT_GT(DriverHandleMenu.MenuNumber, 0u);
  mBmmCallbackInfo->CurrentPage = FORM_DRV_ADD_HANDLE;
  BmmUpdateDrvAddHandlePage(mBmmCallbackInfo);
  std::vector<FormItem> Expected = {{EFI_IFR_REF_OP, 0x1001, 0}};
  for (UINTN Index = 0; Index < DriverHandleMenu.MenuNumber; Index++) {
    Expected.push_back({EFI_IFR_REF_OP, 0x7000 + Index, EFI_IFR_FLAG_CALLBACK});
  }
  Expected.push_back({EFI_IFR_ACTION_OP, KEY_VALUE_NO_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK});
  EXPECT_EQ(FormItems(FORM_DRV_ADD_HANDLE), Expected);

  mBmmCallbackInfo->PendingMenuEntry = BmmGetMenuEntry(&DriverHandleMenu, 0);
  mBmmCallbackInfo->BmmFakeNvData.HandleDriverReconnect = 1;
  mBmmCallbackInfo->CurrentPage = FORM_DRV_ADD_HANDLE_DESC;
  BmmUpdateDriverAddHandleDescPage(mBmmCallbackInfo);
  EXPECT_EQ(FormItems(FORM_DRV_ADD_HANDLE_DESC),
            (std::vector<FormItem>{{EFI_IFR_STRING_OP, 0x1212, 0},
                                   {EFI_IFR_CHECKBOX_OP, 0x13A3, 0},
                                   {EFI_IFR_STRING_OP, 0x12DA, 0},
                                   {EFI_IFR_ACTION_OP, KEY_VALUE_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK},
                                   {EFI_IFR_ACTION_OP, KEY_VALUE_NO_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK}}));
  EXPECT_EQ(mBmmCallbackInfo->BmmFakeNvData.HandleDriverActive, 1);
  EXPECT_EQ(mBmmCallbackInfo->BmmFakeNvData.HandleDriverReconnect, 0);
  mBmmCallbackInfo->PendingMenuEntry = nullptr;
  BmmFreeMenu(&DriverHandleMenu);
}

// COM port 2's six questions, in the page's order, with their defaults.
TEST_F(BmmConsoles, TheComAttributePageOfPort2) {
  Start({0, 1, 2});
  BuildMenus();
  BmmInitUpdateData();
  mBmmCallbackInfo->CurrentPage = FORM_CON_COM_SETUP;
  mBmmCallbackInfo->CurrentComPort = 2;
  BmmUpdateTerminalAttributesPage(mBmmCallbackInfo);
  std::vector<UINT64> Questions;
  std::vector<std::pair<UINT64, UINT64>> Defaults;  // question, default value
  for (const FormItem &Item : FormItems(FORM_CON_COM_SETUP)) {
    if (Item.OpCode == EFI_IFR_ONE_OF_OP) Questions.push_back(Item.Id);
    if (Item.OpCode == EFI_IFR_ONE_OF_OPTION_OP && (Item.Flags & EFI_IFR_OPTION_DEFAULT) != 0) {
      Defaults.push_back({Questions.back(), Item.Id});
    }
  }
  EXPECT_EQ(Questions, (std::vector<UINT64>{0x19EE, 0x1A52, 0x1B1A, 0x1AB6, 0x1B7E, 0x1BE2}));
  EXPECT_EQ(Defaults, (std::vector<std::pair<UINT64, UINT64>>{
                          {0x19EE, 0}, {0x1A52, 3}, {0x1B1A, 0}, {0x1AB6, 0}, {0x1B7E, 0}, {0x1BE2, 0}}));
  // No terminal at the chosen port: the page stays as it was.
  mBmmCallbackInfo->CurrentComPort = 3;
  BmmUpdateTerminalAttributesPage(mBmmCallbackInfo);
  EXPECT_EQ(Questions.size(), 6u);
  size_t OneOfs = 0;
  for (const FormItem &Item : FormItems(FORM_CON_COM_SETUP)) OneOfs += Item.OpCode == EFI_IFR_ONE_OF_OP;
  EXPECT_EQ(OneOfs, 6u);
}

// The console output's modes 80 x 25 and 100 x 31: two options, the setup mode (80 x 25) the
// default, the question asking for a reset.
TEST_F(BmmConsoles, TheTextModePage) {
  Start({0});
  BmmInitUpdateData();
  mBmmCallbackInfo->CurrentPage = FORM_CON_MODE;
  BmmUpdateConModePage(mBmmCallbackInfo);
  std::vector<FormItem> Items = FormItems(FORM_CON_MODE);
  ASSERT_GE(Items.size(), 3u);
  EXPECT_EQ(Items[0], (FormItem{EFI_IFR_ONE_OF_OP, CON_MODE_QUESTION_ID, EFI_IFR_FLAG_RESET_REQUIRED}));
  EXPECT_EQ(StringOf(Items[0].Text), u"Set Console Output Mode");
  EXPECT_EQ(Items[1], (FormItem{EFI_IFR_ONE_OF_OPTION_OP, 0, EFI_IFR_OPTION_DEFAULT}));
  EXPECT_EQ(Items[2], (FormItem{EFI_IFR_ONE_OF_OPTION_OP, 1, 0}));
  EXPECT_EQ(StringOf(Items[1].Text), u"80 x 25");
  EXPECT_EQ(StringOf(Items[2].Text), u"100 x 31");
  EXPECT_EQ(mBmmCallbackInfo->BmmFakeNvData.TextModeIndex, 0);
}

}  // namespace
