// Machines that name their serial ports: one port per UID on its COM UART, a terminal on each
// (the one the console variables name, else PC-ANSI at 115200/8/N/1) with text I/O over the
// port, and the console variables listing them.
#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Testbed/Devices.h>

#include "FixtureSupport.h"

namespace {

using namespace fixturetest;
namespace dev = testbed::devices;

// Runs machines with several serial ports and follows each terminal from its device path down to
// the bytes on its UART. SetUp names the ports before the base fixture builds the machine, and the
// tests then find terminals by path text with HandleAt and read the console variables with
// VariableText. The second argument of the dev:: calls picks the port's model. One test builds
// further machines over a state file to show that variables written in one shape the next, and a
// derived fixture repeats the checks with a gap in the port numbers.
class Terminals : public FixtureTest {
 protected:
  void SetUp() override {
    SerialPorts = {0, 1};
    FixtureTest::SetUp();
  }
  std::string VariableText(const CHAR16 *Name) {
    UINT8 Value[1024];
    UINTN Size = sizeof(Value);
    // Any failure reads as "(absent)", including a value larger than the 1024-byte buffer.
    if (testbed::RuntimeServices()->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, nullptr, &Size,
                                                Value) != EFI_SUCCESS) {
      return "(absent)";
    }
    // A console variable holds a multi-instance path, and the text form separates the instances
    // with commas.
    CHAR16 *Text = ToText->ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value), FALSE, FALSE);
    std::string Result = Narrow(Text);
    Bs->FreePool(Text);
    return Result;
  }
  // The handle whose path text is Text, or nullptr.
  EFI_HANDLE HandleAt(const std::string &Text) {
    for (EFI_HANDLE Handle : HandlesWith(gEfiDevicePathProtocolGuid)) {
      // The whole text must match, so the port's handle, its Uart child and the terminal above it
      // are never confused.
      if (PathText(Handle) == Text) return Handle;
    }
    return nullptr;
  }
};

const std::string kPort0 = "PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)";
const std::string kPort1 = "PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x1)";
const std::string kUart = "/Uart(115200,8,N,1)";
// Built from kUart, which must stay defined above it: globals in one source file are initialized
// in order.
const std::string kAnsi = kUart + "/VenPcAnsi()";

TEST_F(Terminals, EachPortHasATerminalAndTheVariablesNameThem) {
  std::vector<std::string> Ports;
  for (EFI_HANDLE Handle : HandlesWith(gEfiSerialIoProtocolGuid)) Ports.push_back(PathText(Handle));
  EXPECT_EQ(Ports, (std::vector<std::string>{kPort0 + kUart, kPort1 + kUart}));
  std::vector<std::string> Outputs;
  for (EFI_HANDLE Handle : HandlesWith(gEfiSimpleTextOutProtocolGuid)) Outputs.push_back(PathText(Handle));
  // The testbed's own console first (a vendor device with a terminal of its own), then the ports'.
  ASSERT_EQ(Outputs.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Outputs[0].rfind("VenHw(", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(Outputs.begin() + 1, Outputs.end()),
            (std::vector<std::string>{kPort0 + kAnsi, kPort1 + kAnsi}));

  const std::string Display = "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)";
  // Each variable starts with the testbed's console, VenHw(...).
  auto AfterConsole = [](const std::string &Text) { return Text.substr(Text.find("),") + 2); };
  // AfterConsole cuts behind the first "),". Without one, npos + 2 wraps to 1 and just the first
  // character is dropped, so "(absent)" still fails the comparison. The active variables name port
  // 0's terminal alone, while the Dev variables list both.
  EXPECT_EQ(AfterConsole(VariableText(u"ConOut")), Display + "," + kPort0 + kAnsi);
  EXPECT_EQ(AfterConsole(VariableText(u"ErrOut")), kPort0 + kAnsi);
  EXPECT_EQ(AfterConsole(VariableText(u"ConOutDev")), Display + "," + kPort0 + kAnsi + "," + kPort1 + kAnsi);
  EXPECT_EQ(AfterConsole(VariableText(u"ErrOutDev")), kPort0 + kAnsi + "," + kPort1 + kAnsi);
  // USB class 3, subclass 1, protocol 1 is a boot keyboard, and 0xFFFF matches any vendor and
  // product.
  EXPECT_NE(VariableText(u"ConIn").find("UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)," + kPort0 + kAnsi), std::string::npos);
}

TEST_F(Terminals, TextGoesBothWaysOverTheSecondPort) {
  EFI_HANDLE Terminal = HandleAt(kPort1 + kAnsi);
  ASSERT_NE(Terminal, nullptr);
  auto *Out = Protocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Terminal, gEfiSimpleTextOutProtocolGuid);
  auto *In = Protocol<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(Terminal, gEfiSimpleTextInProtocolGuid);
  ASSERT_NE(Out, nullptr);
  ASSERT_NE(In, nullptr);
  dev::ClearSerialText(0);
  dev::ClearSerialText(1);
  ASSERT_EQ(Out->SetCursorPosition(Out, 4, 2), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, const_cast<CHAR16 *>(u"hi \u2500")), EFI_SUCCESS);
  // UEFI counts column 4, row 2 from zero; the escape sequence counts from one and puts the row
  // first, hence 3;5. PC-ANSI output sends the line-drawing character as a question mark.
  EXPECT_EQ(dev::SerialText(1), "\x1b[3;5Hhi ?");
  EXPECT_EQ(dev::SerialText(0), "");
  // Column 4 plus the four characters written.
  EXPECT_EQ(Out->Mode->CursorColumn, 8);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  // 80 columns by 25 rows in one number: 80 * 100 + 25.
  EXPECT_EQ(Columns * 100 + Rows, 8025u);

  // Five bytes make three keys: the sequence ESC [ A arrives as a single Up key with no character.
  dev::PushSerialInput("a\x1b[A\r", 1);
  UINTN Index = 0;
  ASSERT_EQ(Bs->WaitForEvent(1, &In->WaitForKey, &Index), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  std::vector<std::pair<UINT16, CHAR16>> Keys;
  while (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) Keys.push_back({Key.ScanCode, Key.UnicodeChar});
  EXPECT_EQ(Keys, (std::vector<std::pair<UINT16, CHAR16>>{{SCAN_NULL, u'a'}, {SCAN_UP, 0}, {SCAN_NULL, u'\r'}}));
}

TEST_F(Terminals, TheTerminalAConsoleVariableNamesIsTheOneMadeNextRun) {
  // Dir exists only after the SetUp that ran before this body. Calling SetUp again builds a new
  // machine without TearDown, which would delete the state file along with Dir.
  StateFile = (Dir / "state").string();
  FixtureTest::SetUp();  // a machine over the state file: the variables are seeded there
  // Port 1 as ConOut's VT-UTF8 terminal at 9600 baud, 7 data bits, even parity, 1 stop bit.
  std::string Path = kPort1 + "/Uart(9600,7,E,1)/VenUtf8()";
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&FromText)),
            EFI_SUCCESS);
  std::u16string Wide(Path.begin(), Path.end());
  EFI_DEVICE_PATH_PROTOCOL *Node = FromText->ConvertTextToDevicePath(Wide.c_str());
  ASSERT_NE(Node, nullptr);
  // SetVariable needs the byte length, which the path does not carry. Start with the 4 bytes of
  // the end node and add each node's length, kept little-endian in its bytes 2 and 3.
  UINTN Size = 4;
  for (auto *P = reinterpret_cast<UINT8 *>(Node); P[0] != END_DEVICE_PATH_TYPE; P += P[2] | P[3] << 8) {
    Size += P[2] | P[3] << 8;
  }
  // Attributes 7 are non-volatile, boot service and runtime access. The first is what carries the
  // value over to the next machine.
  ASSERT_EQ(testbed::RuntimeServices()->SetVariable(const_cast<CHAR16 *>(u"ConOut"), &gEfiGlobalVariableGuid, 7, Size,
                                                    Node),
            EFI_SUCCESS);
  Bs->FreePool(Node);
  // The third machine reads the changed ConOut from the state file.
  FixtureTest::SetUp();
  EFI_HANDLE Terminal = HandleAt(Path);
  ASSERT_NE(Terminal, nullptr);
  // ConOut now names port 1 alone, and port 0 still gets its PC-ANSI terminal.
  EXPECT_NE(HandleAt(kPort0 + kAnsi), nullptr);
  // The serial handle is the terminal's path without its last node; the Uart node's settings must
  // have reached the port's mode and, as divisor 115200 / 9600 = 12, its registers.
  auto *Serial = Protocol<EFI_SERIAL_IO_PROTOCOL>(HandleAt(kPort1 + "/Uart(9600,7,E,1)"), gEfiSerialIoProtocolGuid);
  ASSERT_NE(Serial, nullptr);
  EXPECT_EQ(Serial->Mode->BaudRate, 9600u);
  EXPECT_EQ(Serial->Mode->DataBits, 7u);
  EXPECT_EQ(Serial->Mode->Parity, static_cast<UINT32>(EvenParity));
  EXPECT_EQ(dev::SerialRegisters(1).Divisor, 12);
  auto *Out = Protocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Terminal, gEfiSimpleTextOutProtocolGuid);
  dev::ClearSerialText(1);
  ASSERT_EQ(Out->OutputString(Out, const_cast<CHAR16 *>(u"\u2500")), EFI_SUCCESS);
  EXPECT_EQ(dev::SerialText(1), "\xE2\x94\x80");  // VT-UTF8 writes UTF-8
  EXPECT_NE(VariableText(u"ConOutDev").find(Path), std::string::npos);
}

// Goes straight to the base SetUp, because Terminals::SetUp would set the ports back to 0 and 1.
class PortsZeroAndTwo : public Terminals {
 protected:
  void SetUp() override {
    SerialPorts = {0, 2};
    FixtureTest::SetUp();
  }
};

TEST_F(PortsZeroAndTwo, TheSecondPortIsCom3WithUid2) {
  std::vector<std::string> Ports;
  for (EFI_HANDLE Handle : HandlesWith(gEfiSerialIoProtocolGuid)) Ports.push_back(PathText(Handle));
  EXPECT_EQ(Ports, (std::vector<std::string>{kPort0 + kUart, "PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x2)" + kUart}));
  EFI_HANDLE Terminal = HandleAt("PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x2)" + kAnsi);
  ASSERT_NE(Terminal, nullptr);
  auto *Out = Protocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Terminal, gEfiSimpleTextOutProtocolGuid);
  dev::ClearSerialText(2);
  ASSERT_EQ(Out->OutputString(Out, const_cast<CHAR16 *>(u"x")), EFI_SUCCESS);
  EXPECT_EQ(dev::SerialText(2), "x");
  // UID 2 keeps its own UART and is not moved down into the unused place of port 1.
  EXPECT_EQ(dev::SerialText(1), "");
}

}  // namespace
