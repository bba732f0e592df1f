// The hot-key service on the testbed's console: sequences followed key by key through the
// console's key notifications, a wrong key starting a sequence over, the shift state, the chosen
// boot option and the completion event, a sequence that claims more than three keys, and
// stopping the service (its notifications cancelled, its records freed).
#include <gtest/gtest.h>

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <TestSupport/LibraryTest.h>
#include <TestbedConsole.h>

#include "InternalBm.h"

#include <string>
#include <vector>

EFI_STATUS EFIAPI DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeReportStatusCodeLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// A key of a sequence; as Key#### registrations record them, with a valid shift state (the
// testbed's console reports one with every key).
struct Key {
  UINT16 Scan;
  CHAR16 Char;
  UINT32 Shift = EFI_SHIFT_STATE_VALID;
};

class BmHotkeyTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.Console = testbed::ConsoleKind::Grid;
    Config.VirtualClock = true;
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor, DxeHobLibConstructor, DxeReportStatusCodeLibConstructor},
                             Config));
    ASSERT_EQ(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                  reinterpret_cast<VOID **>(&TextInEx)),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &mBmHotkeyTriggered), EFI_SUCCESS);
    mBmHotkeyBootOption.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  }
  void TearDown() override {
    BmStopHotkeyService(nullptr, nullptr);
    if (mBmHotkeyBootOption.OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED) {
      EfiBootManagerFreeLoadOption(&mBmHotkeyBootOption);
    }
    mBmHotkeyBootOption = {LOAD_OPTION_NUMBER_UNASSIGNED};
    gBS->CloseEvent(mBmHotkeyTriggered);
    mBmHotkeyTriggered = nullptr;
    LibraryTest::TearDown();
  }

  // A sequence as a registration would make it, with a notification for each of its keys.
  BM_HOTKEY *Add(const std::vector<Key> &Keys, UINT16 BootOption, BOOLEAN Continue = FALSE) {
    BM_HOTKEY *Hotkey = static_cast<BM_HOTKEY *>(AllocateZeroedPool(sizeof(BM_HOTKEY)));
    Hotkey->Signature = BM_HOTKEY_SIGNATURE;
    Hotkey->BootOption = BootOption;
    Hotkey->IsContinue = Continue;
    Hotkey->CodeCount = UINT8(Keys.size());
    for (size_t I = 0; I < Keys.size() && I < 3; I++) {
      Hotkey->KeyData[I].Key = {Keys[I].Scan, Keys[I].Char};
      Hotkey->KeyData[I].KeyState.KeyShiftState = Keys[I].Shift;
      VOID *Handle = nullptr;
      EXPECT_EQ(TextInEx->RegisterKeyNotify(TextInEx, &Hotkey->KeyData[I], BmHotkeyCallback, &Handle), EFI_SUCCESS);
    }
    InsertAtListTail(&mBmHotkeyList, &Hotkey->Link);
    return Hotkey;
  }

  // Types the keys; their notifications run, then the keys are read away.
  void Press(const std::string &Keys) {
    std::string Error;
    ASSERT_EQ(testbed::LoadKeyScript(Keys, &Error), EFI_SUCCESS) << Error;
    // A few polls more after the last key: its notification runs from the poll after it came.
    for (int Idle = 0; Idle < 4; Idle += testbed::KeysPending() ? 0 : 1) {
      gBS->Stall(1000);
      EFI_INPUT_KEY Read;
      while (gST->ConIn->ReadKeyStroke(gST->ConIn, &Read) == EFI_SUCCESS) {
      }
    }
  }

  void WriteBootOption(UINT16 Number, const char16_t *Description) {
    static struct {
      VENDOR_DEVICE_PATH Vendor;
      EFI_DEVICE_PATH_PROTOCOL End;
    } Path = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
               {0x1b2c3d4e, 0x5f60, 0x4a7b, {0x8c, 0x9d, 0xae, 0xbf, 0xc0, 0xd1, 0xe2, 0xf3}}},
              {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    BOOT_MANAGER_LOAD_OPTION Option;
    ASSERT_EQ(EfiBootManagerInitLoadOption(&Option, Number, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                           const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Description)),
                                           &Path.Vendor.Header, nullptr, 0),
              EFI_SUCCESS);
    ASSERT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_SUCCESS);
    EfiBootManagerFreeLoadOption(&Option);
  }

  bool Triggered() { return gBS->CheckEvent(mBmHotkeyTriggered) == EFI_SUCCESS; }

  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = nullptr;
};

TEST_F(BmHotkeyTest, StoppingAnEmptyServiceDoesNothingElse) {
  BmStopHotkeyService(nullptr, nullptr);
  EXPECT_TRUE(IsListEmpty(&mBmHotkeyList));
  EXPECT_EQ(mBmHotkeyBootOption.OptionNumber, UINTN(LOAD_OPTION_NUMBER_UNASSIGNED));
}

TEST_F(BmHotkeyTest, ATwoKeySequenceStartsOverAfterAWrongKey) {
  WriteBootOption(3, u"Disk");
  Add({{SCAN_NULL, u'a'}, {SCAN_NULL, u'b'}}, 3);
  Add({{SCAN_NULL, u'x'}}, 0, TRUE);  // "continue": its key reaches the callback too
  // a, x (wrong for the first sequence, the whole second one), b: nothing chosen.
  Press("axb");
  EXPECT_EQ(mBmHotkeyBootOption.OptionNumber, UINTN(LOAD_OPTION_NUMBER_UNASSIGNED));
  EXPECT_TRUE(Triggered());  // by the continue sequence
  // a, b: Boot0003 is read and chosen; later presses are ignored.
  Press("ab");
  EXPECT_TRUE(Triggered());
  ASSERT_EQ(mBmHotkeyBootOption.OptionNumber, 3u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(mBmHotkeyBootOption.Description)), u"Disk");
  Press("x");
  EXPECT_FALSE(Triggered());
}

TEST_F(BmHotkeyTest, TheShiftStateCountsWhenThePressedKeyReportsOne) {
  WriteBootOption(5, u"Net");
  Add({{SCAN_F5, CHAR_NULL, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED}}, 5);
  // F5 without control (the console reports the shift state): no match.
  Press("{F5}");
  EXPECT_EQ(mBmHotkeyBootOption.OptionNumber, UINTN(LOAD_OPTION_NUMBER_UNASSIGNED));
  Press("{CTRL-F5}");
  EXPECT_EQ(mBmHotkeyBootOption.OptionNumber, 5u);
}

TEST_F(BmHotkeyTest, ASequenceForAMissingOptionChoosesNothing) {
  Add({{SCAN_NULL, u'q'}}, 9);
  Press("q");
  EXPECT_TRUE(Triggered());
  EXPECT_EQ(mBmHotkeyBootOption.OptionNumber, UINTN(LOAD_OPTION_NUMBER_UNASSIGNED));
}

TEST_F(BmHotkeyTest, ACountBeyondThreeKeysNeverReadsPastThem) {
  WriteBootOption(1, u"Shell");
  BM_HOTKEY *Hotkey = Add({{SCAN_NULL, u'1'}, {SCAN_NULL, u'2'}, {SCAN_NULL, u'3'}}, 1);
  Hotkey->CodeCount = 200;
  Hotkey->WaitingKey = 150;
  EFI_KEY_DATA One = {{SCAN_NULL, u'1'}, {0, 0}};
  BmHotkeyCallback(&One);
  EXPECT_EQ(Hotkey->WaitingKey, 0);
  // Taken as three keys: 1, 2, 3 completes it.
  Press("123");
  EXPECT_EQ(mBmHotkeyBootOption.OptionNumber, 1u);
}

TEST_F(BmHotkeyTest, StoppingCancelsTheNotificationsAndFreesTheSequences) {
  WriteBootOption(3, u"Disk");
  Add({{SCAN_NULL, u'a'}, {SCAN_NULL, u'b'}}, 3);
  Add({{SCAN_F2, CHAR_NULL}}, 0, TRUE);
  BmStopHotkeyService(nullptr, nullptr);
  EXPECT_TRUE(IsListEmpty(&mBmHotkeyList));
  // The keys no longer reach the callback (its list is empty, so nothing could follow them;
  // a notification left behind would be found by registering the key again).
  EFI_KEY_DATA A = {{SCAN_NULL, u'a'}, {0, 0}};
  VOID *Handle = nullptr;
  ASSERT_EQ(TextInEx->RegisterKeyNotify(TextInEx, &A, BmHotkeyCallback, &Handle), EFI_SUCCESS);
  EXPECT_EQ(TextInEx->UnregisterKeyNotify(TextInEx, Handle), EFI_SUCCESS);
  EXPECT_EQ(TextInEx->UnregisterKeyNotify(TextInEx, Handle), EFI_INVALID_PARAMETER);
  Press("ab{F2}");
  EXPECT_FALSE(Triggered());
}

}  // namespace
