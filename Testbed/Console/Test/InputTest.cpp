// The text input protocols: key script pacing, both read forms, WaitForKey, SetState and key
// notifications as the shell registers them for Ctrl-C.
#include <Testbed/MachineConfig.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "ConsoleDevicePath.h"
#include "FakeBootServices.h"
#include "TestbedConsole.h"
#include "TextInput.h"

namespace testbed {
namespace {

// A grid console whose keys come from Script.
struct ScriptedConsole {
  FakeMachine Machine;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = nullptr;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = nullptr;

  explicit ScriptedConsole(const std::string &Script, bool Pointer = false) {
    std::string Path = ::testing::TempDir() + "/keys-" + std::to_string(getpid()) + ".txt";
    std::ofstream(Path, std::ios::binary) << Script;
    MachineConfig Config;
    Config.Console = ConsoleKind::Grid;
    Config.KeyScriptFile = Path;
    Config.Pointer = Pointer;
    Config.PointerResolutionX = 8;
    EXPECT_EQ(InstallConsoles(&Machine.St, Config), EFI_SUCCESS);
    In = Machine.St.ConIn;
    auto &Protocols = FakeProtocols()[Machine.St.ConsoleInHandle];
    InEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Protocols[&gEfiSimpleTextInputExProtocolGuid]);
  }
  // The text the script types until nothing is ready.
  std::u16string ReadReady() {
    std::u16string Text;
    EFI_INPUT_KEY Key;
    while (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) {
      Text.push_back(Key.ScanCode != SCAN_NULL ? char16_t(0x100 + Key.ScanCode) : Key.UnicodeChar);
    }
    return Text;
  }
};

TEST(Input, ConsoleHandleCarriesItsProtocols) {
  ScriptedConsole Console("");
  auto &Protocols = FakeProtocols()[Console.Machine.St.ConsoleInHandle];
  EXPECT_EQ(Protocols[&gEfiSimpleTextInProtocolGuid], Console.In);
  EXPECT_NE(Console.InEx, nullptr);
  EXPECT_EQ(Protocols[&gEfiSimpleTextOutProtocolGuid], Console.Machine.St.ConOut);
  auto *Path = static_cast<UINT8 *>(Protocols[&gEfiDevicePathProtocolGuid]);
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(Path[0], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Path[20], MESSAGING_DEVICE_PATH);
  EXPECT_EQ(Path[21], 14) << "UART node";
  EXPECT_EQ(Path[59], END_DEVICE_PATH_TYPE);
  EXPECT_EQ(Console.Machine.St.ConsoleOutHandle, Console.Machine.St.ConsoleInHandle);
}

TEST(Input, PointerStepsComeInOrderWithTheKeys) {
  ScriptedConsole Console("a{POINTER 12 -3 L}{POINTER 0 0}b", true);
  auto *Pointer = static_cast<EFI_SIMPLE_POINTER_PROTOCOL *>(
      FakeProtocols()[Console.Machine.St.ConsoleInHandle][&gEfiSimplePointerProtocolGuid]);
  ASSERT_NE(Pointer, nullptr);
  EXPECT_EQ(Pointer->Mode->ResolutionX, 8u);
  EXPECT_EQ(Pointer->Mode->ResolutionY, 0u) << "an axis the device lacks";
  EFI_SIMPLE_POINTER_STATE State{};
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY) << "the key before it first";
  EXPECT_EQ(Console.ReadReady(), u"a");
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.RelativeMovementX, 12);
  EXPECT_EQ(State.RelativeMovementY, -3);
  EXPECT_TRUE(State.LeftButton);
  EXPECT_FALSE(State.RightButton);
  EXPECT_EQ(Console.ReadReady(), u"") << "the key after the pointer steps waits for them to be read";
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_FALSE(State.LeftButton);
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  EXPECT_EQ(Console.ReadReady(), u"b");
  // Without a pointer the steps are skipped and no protocol is installed.
  ScriptedConsole Plain("x{POINTER 1 1}y");
  EXPECT_EQ(FakeProtocols()[Plain.Machine.St.ConsoleInHandle].count(&gEfiSimplePointerProtocolGuid), 0u);
  EXPECT_EQ(Plain.ReadReady(), u"xy");
}

TEST(Input, ScriptWaitsOnTheMachineClock) {
  ScriptedConsole Console("ab{WAIT 100}c{UP}");
  EXPECT_EQ(Console.ReadReady(), u"ab");
  Console.Machine.Advance(99 * 10000);
  EXPECT_EQ(Console.ReadReady(), u"");
  EXPECT_TRUE(KeysPending());
  Console.Machine.Advance(1 * 10000);
  EXPECT_EQ(Console.ReadReady(), std::u16string(u"c") + char16_t(0x100 + SCAN_UP));
  EXPECT_FALSE(KeysPending());
}

TEST(Input, ScriptKeysComeOneAtATime) {
  ScriptedConsole Console("xy");
  // Nothing reads: the poller types the first key and holds the second back.
  for (Poller Fn : FakePollers()) Fn();
  for (Poller Fn : FakePollers()) Fn();
  EXPECT_EQ(CurrentConsoleInput()->Queue.size(), 1u);
  EXPECT_EQ(Console.ReadReady(), u"xy");
}

TEST(Input, ReadKeyStrokeExGivesStatesAndWaitForKeySignals) {
  ScriptedConsole Console("{CTRL-C}q");
  EXPECT_EQ(Console.Machine.Check(Console.In->WaitForKey), EFI_SUCCESS);
  EFI_KEY_DATA Data{};
  ASSERT_EQ(Console.InEx->ReadKeyStrokeEx(Console.InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, 0x03);
  EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
  EXPECT_EQ(Data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID);

  EFI_KEY_TOGGLE_STATE Toggles = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  ASSERT_EQ(Console.InEx->SetState(Console.InEx, &Toggles), EFI_SUCCESS);
  EXPECT_EQ(Console.Machine.Check(Console.InEx->WaitForKeyEx), EFI_SUCCESS);
  ASSERT_EQ(Console.InEx->ReadKeyStrokeEx(Console.InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'q');
  EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID);
  EXPECT_EQ(Data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);

  EXPECT_EQ(Console.Machine.Check(Console.In->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(Console.InEx->ReadKeyStrokeEx(Console.InEx, &Data), EFI_NOT_READY);
  EFI_KEY_TOGGLE_STATE NotValid = EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(Console.InEx->SetState(Console.InEx, &NotValid), EFI_UNSUPPORTED);
  EXPECT_EQ(Console.InEx->SetState(Console.InEx, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console.InEx->ReadKeyStrokeEx(Console.InEx, nullptr), EFI_INVALID_PARAMETER);
}

TEST(Input, ResetDropsQueuedKeys) {
  ScriptedConsole Console("");
  TypeKey({SCAN_NULL, u'a', 0});
  TypeKey({SCAN_NULL, u'b', 0});
  ASSERT_EQ(Console.In->Reset(Console.In, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Console.ReadReady(), u"");
}

int gCtrlC = 0;
int gOther = 0;
EFI_STATUS EFIAPI OnCtrlC(EFI_KEY_DATA *Key) {
  gCtrlC++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OnOther(EFI_KEY_DATA *Key) {
  gOther++;
  return EFI_SUCCESS;
}

TEST(Input, ScriptPollsLetThatManyPollsOfTheEmptyQueuePass) {
  ScriptedConsole Console("a{POLLS 2}b");
  ConsoleInput *Input = CurrentConsoleInput();
  for (Poller Fn : FakePollers()) Fn();
  ASSERT_EQ(Input->Queue.size(), 1u);
  Input->Queue.clear();  // the image took 'a'
  for (int Poll = 0; Poll < 2; Poll++) {
    for (Poller Fn : FakePollers()) Fn();
    EXPECT_TRUE(Input->Queue.empty()) << "poll " << Poll;
  }
  for (Poller Fn : FakePollers()) Fn();
  EXPECT_EQ(Console.ReadReady(), u"b");
  EXPECT_FALSE(KeysPending());
}

EFI_KEY_DATA Registration(char16_t Char, UINT32 Shift) {
  EFI_KEY_DATA Data{};
  Data.Key.UnicodeChar = Char;
  Data.KeyState.KeyShiftState = Shift;
  return Data;
}

TEST(Input, KeyNotificationsReachARunningCommand) {
  gCtrlC = gOther = 0;
  ScriptedConsole Console("dir{ENTER}{WAIT 10}{CTRL-C}");
  // The four Ctrl-C forms the shell registers.
  EFI_KEY_DATA Forms[] = {Registration(u'c', EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED),
                          Registration(u'c', EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED),
                          Registration(3, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED),
                          Registration(3, EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED)};
  VOID *Handles[4] = {};
  for (int Index = 0; Index < 4; Index++) {
    ASSERT_EQ(Console.InEx->RegisterKeyNotify(Console.InEx, &Forms[Index], OnCtrlC, &Handles[Index]), EFI_SUCCESS);
  }
  VOID *Again = nullptr;
  ASSERT_EQ(Console.InEx->RegisterKeyNotify(Console.InEx, &Forms[2], OnCtrlC, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Handles[2]) << "the same registration twice is one";
  // A plain 'c' without a shift state matches any 'c'.
  EFI_KEY_DATA AnyC = Registration(u'c', 0);
  VOID *OtherHandle = nullptr;
  ASSERT_EQ(Console.InEx->RegisterKeyNotify(Console.InEx, &AnyC, OnOther, &OtherHandle), EFI_SUCCESS);

  EXPECT_EQ(Console.ReadReady(), u"dir\r");
  // The command runs and only polls (a stall, a check of its break event): Ctrl-C arrives.
  for (int Step = 0; Step < 20 && gCtrlC == 0; Step++) {
    Console.Machine.Advance(10000);
    for (Poller Fn : FakePollers()) Fn();
  }
  EXPECT_EQ(gCtrlC, 1) << "one notification per matching registration";
  EXPECT_EQ(gOther, 0);
  // The key stays readable.
  EXPECT_EQ(Console.ReadReady(), std::u16string(1, char16_t(3)));

  TypeKey({SCAN_NULL, u'c', 0});
  EXPECT_EQ(gOther, 1);
  ASSERT_EQ(Console.InEx->UnregisterKeyNotify(Console.InEx, OtherHandle), EFI_SUCCESS);
  EXPECT_EQ(Console.InEx->UnregisterKeyNotify(Console.InEx, OtherHandle), EFI_INVALID_PARAMETER);
  TypeKey({SCAN_NULL, u'c', 0});
  EXPECT_EQ(gOther, 1);
  EXPECT_EQ(Console.InEx->RegisterKeyNotify(Console.InEx, nullptr, OnOther, &OtherHandle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console.InEx->RegisterKeyNotify(Console.InEx, &AnyC, nullptr, &OtherHandle), EFI_INVALID_PARAMETER);
}

TEST(Input, NotificationMatchingRules) {
  EFI_KEY_DATA Typed = KeyDataFor({SCAN_NULL, 3, kModifierControl}, EFI_TOGGLE_STATE_VALID);
  EXPECT_TRUE(KeyMatchesNotification(Registration(3, 0), Typed));
  EXPECT_TRUE(KeyMatchesNotification(Registration(3, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED), Typed));
  EXPECT_FALSE(KeyMatchesNotification(Registration(3, EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED), Typed));
  EXPECT_FALSE(KeyMatchesNotification(Registration(u'c', 0), Typed));
  EFI_KEY_DATA WithToggle = Registration(3, 0);
  WithToggle.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE;
  EXPECT_FALSE(KeyMatchesNotification(WithToggle, Typed));
}

int gScriptEnded = 0;
void OnScriptEnd() { gScriptEnded++; }

TEST(Input, ExhaustedScriptEndsTheRunWhenAKeyIsAwaited) {
  gScriptEnded = 0;
  SetKeyScriptEndHandler(OnScriptEnd);
  ScriptedConsole Console("k");
  EXPECT_EQ(Console.ReadReady(), u"k");
  EXPECT_EQ(Console.Machine.Check(Console.In->WaitForKey), EFI_NOT_READY);
  Console.Machine.Advance(29ull * 10000000);
  EXPECT_EQ(Console.Machine.Check(Console.In->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(gScriptEnded, 0);
  Console.Machine.Advance(1ull * 10000000);
  EXPECT_EQ(Console.Machine.Check(Console.In->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(gScriptEnded, 1);
  SetKeyScriptEndHandler(nullptr);
}

TEST(Input, NoKeySourceEndsTheRunWhenAKeyIsAwaited) {
  gScriptEnded = 0;
  SetKeyScriptEndHandler(OnScriptEnd);
  FakeMachine Machine;
  MachineConfig Config;
  Config.Console = ConsoleKind::Grid;
  ASSERT_EQ(InstallConsoles(&Machine.St, Config), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  EXPECT_EQ(Machine.St.ConIn->ReadKeyStroke(Machine.St.ConIn, &Key), EFI_NOT_READY);
  EXPECT_EQ(Machine.Check(Machine.St.ConIn->WaitForKey), EFI_NOT_READY);
  Machine.Advance(30ull * 10000000);
  EXPECT_EQ(Machine.Check(Machine.St.ConIn->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(gScriptEnded, 1);
  SetKeyScriptEndHandler(nullptr);
}

TEST(Input, EndedTerminalInputEndsTheRunWhenAKeyIsAwaited) {
  gScriptEnded = 0;
  SetKeyScriptEndHandler(OnScriptEnd);
  FakeMachine Machine;
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  KeySource Source;
  Source.What = KeySource::Terminal;
  Source.Fd = Pipe[0];
  ConsoleInput *In = nullptr;
  ASSERT_EQ(CreateConsoleInput(&Machine.Bs, std::move(Source), &In), EFI_SUCCESS);
  ASSERT_EQ(write(Pipe[1], "a\x1b[B", 4), 4);
  close(Pipe[1]);
  EFI_INPUT_KEY Key;
  ASSERT_EQ(In->Protocol.ReadKeyStroke(&In->Protocol, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  ASSERT_EQ(In->Protocol.ReadKeyStroke(&In->Protocol, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_DOWN);
  EXPECT_EQ(Machine.Check(In->Protocol.WaitForKey), EFI_NOT_READY);
  Machine.Advance(30ull * 10000000);
  EXPECT_EQ(Machine.Check(In->Protocol.WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(gScriptEnded, 1);
  close(Pipe[0]);
  SetKeyScriptEndHandler(nullptr);
}

TEST(Input, BadKeyScriptFailsInstallation) {
  FakeMachine Machine;
  std::string Path = ::testing::TempDir() + "/bad-keys-" + std::to_string(getpid()) + ".txt";
  std::ofstream(Path) << "{NOPE}";
  MachineConfig Config;
  Config.Console = ConsoleKind::Grid;
  Config.KeyScriptFile = Path;
  EXPECT_EQ(InstallConsoles(&Machine.St, Config), EFI_INVALID_PARAMETER);
  Config.KeyScriptFile = Path + ".missing";
  EXPECT_EQ(InstallConsoles(&Machine.St, Config), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace testbed
