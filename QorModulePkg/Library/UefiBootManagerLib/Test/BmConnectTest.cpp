// Connecting along a path (a deferred driver dispatched at the application level, not at a raised
// one), connecting everything until Dispatch finds nothing (a driver of the second dispatch
// connected), USB short forms (the fixture's USB host and stick), the console variables (one output of
// the fixture's display controller starting both, a gone device removed, a value that is no device
// path left alone) and the system table's consoles with their CRC (a text output of the test's own
// whose mode is not set yet; input, output and standard error moving to the terminal the fixture's
// terminal driver makes on its serial port).
#include "BmMachine.h"

#include <Protocol/PciIo.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UsbIo.h>
#include <TestSupport/PoolText.h>
#include <Testbed/Devices.h>
#include <Testbed/FixtureDevices.h>

namespace {

using namespace bmmachine;

class BmConnectTest : public BmMachineTest {};

ChildDriver *gDeferred;

TEST_F(BmConnectTest, APathWaitingForADeferredDriverIsDispatchedOnlyAtTheApplicationLevel) {
  auto Bus = AddDevice(P(u"PciRoot(0x0)/Pci(0x7,0x0)"));
  Bytes Target = P(u"PciRoot(0x0)/Pci(0x7,0x0)/Ctrl(0x1)");
  ChildDriver Driver;
  Driver.AddBus(Bus->Handle, {NodeOf(u"Ctrl(0x1)"), NodeOf(u"Ctrl(0x2)")});
  gDeferred = &Driver;

  // Already connected as far as it goes: one pass, success.
  EFI_HANDLE Matched = nullptr;
  Bytes BusPath = Bus->Path;
  EXPECT_EQ(EfiBootManagerConnectDevicePath(Dp(BusPath), &Matched), EFI_SUCCESS);
  EXPECT_EQ(Matched, Bus->Handle);

  // At a raised level the driver is not dispatched.
  testbed::DeferDriver([](void *) { gDeferred->Install(); }, nullptr);
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(EfiBootManagerConnectDevicePath(Dp(Target), nullptr), EFI_NOT_FOUND);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Driver.Handle, nullptr);

  // At the application level it is, and the connection goes on to the one child named.
  EXPECT_EQ(EfiBootManagerConnectDevicePath(Dp(Target), &Matched), EFI_SUCCESS);
  ASSERT_NE(Driver.Handle, nullptr);
  EXPECT_EQ(Driver.ChildCount(Bus->Handle), 1u);
  EXPECT_EQ(Matched, Driver.Buses[0].Children[0]);

  // Nothing left to dispatch: a path no driver can reach ends in EFI_NOT_FOUND.
  Bytes Nowhere = P(u"PciRoot(0x0)/Pci(0x7,0x0)/Ctrl(0x9)");
  EXPECT_EQ(EfiBootManagerConnectDevicePath(Dp(Nowhere), nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(EfiBootManagerConnectDevicePath(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gDS->Dispatch(), EFI_NOT_FOUND);
}

// Connecting everything goes on while dispatching starts drivers: the first Dispatch starts one
// that only makes a bus driver dispatchable, the second starts that bus driver, whose bus the
// next pass connects (both children made); the third finds nothing (EFI_NOT_FOUND) and ends it.
TEST_F(BmConnectTest, ConnectingEverythingConnectsABusDriverThatOnlyTheSecondDispatchStarts) {
  auto Bus = AddDevice(P(u"PciRoot(0x0)/Pci(0x8,0x0)"));
  ChildDriver Driver;
  Driver.AddBus(Bus->Handle, {NodeOf(u"Ctrl(0x1)"), NodeOf(u"Ctrl(0x2)")});
  gDeferred = &Driver;
  static int Dispatched;
  Dispatched = 0;
  testbed::DeferDriver(
      [](void *) {
        Dispatched++;
        testbed::DeferDriver(
            [](void *) {
              Dispatched++;
              gDeferred->Install();
            },
            nullptr);
      },
      nullptr);
  EfiBootManagerConnectAll();
  EXPECT_EQ(Dispatched, 2);
  ASSERT_NE(Driver.Handle, nullptr);
  EXPECT_EQ(Driver.Starts, 1);
  EXPECT_EQ(Driver.ChildCount(Bus->Handle), 2u);
  EXPECT_EQ(gDS->Dispatch(), EFI_NOT_FOUND);
}

// PCI I/O whose configuration space reports a class code.
struct FakePci {
  EFI_PCI_IO_PROTOCOL Io = {};
  UINT8 Class[3];
  static EFI_STATUS EFIAPI Read(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                UINTN Count, VOID *Buffer) {
    auto *Self = reinterpret_cast<FakePci *>(This);
    if (Width != EfiPciIoWidthUint8 || Offset != 9 || Count != 3) return EFI_UNSUPPORTED;
    std::memcpy(Buffer, Self->Class, 3);
    return EFI_SUCCESS;
  }
  FakePci(UINT8 Base, UINT8 Sub) : Class{0x30, Sub, Base} { Io.Pci.Read = Read; }
};

TEST_F(BmConnectTest, UsbShortFormsConnectTheUsbHostControllersOnly) {
  Bytes Keyboard = P(u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)");
  EXPECT_EQ(BmConnectUsbShortForm(Dp(Keyboard)), EFI_NOT_FOUND) << "no PCI function";
  FakePci Usb(0x0C, 0x03), Firewire(0x0C, 0x00);
  auto UsbHost = AddDevice(P(u"PciRoot(0x0)/Pci(0x1D,0x0)"), {{&gEfiPciIoProtocolGuid, &Usb.Io}});
  auto Other = AddDevice(P(u"PciRoot(0x0)/Pci(0x1E,0x0)"), {{&gEfiPciIoProtocolGuid, &Firewire.Io}});
  ChildDriver Driver;
  Driver.AddBus(UsbHost->Handle, {NodeOf(u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)")});
  Driver.AddBus(Other->Handle, {NodeOf(u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)")});
  Driver.Install();
  EXPECT_EQ(BmConnectUsbShortForm(Dp(Keyboard)), EFI_SUCCESS);
  EXPECT_EQ(Driver.ChildCount(UsbHost->Handle), 1u);
  EXPECT_EQ(Driver.ChildCount(Other->Handle), 0u) << "class 0C/00 is no USB host";
  Bytes NotUsb = P(u"PciRoot(0x0)/Pci(0x1D,0x0)");
  EXPECT_EQ(BmConnectUsbShortForm(Dp(NotUsb)), EFI_INVALID_PARAMETER);
  Bytes Wwid = P(u"UsbWwid(0x1,0x2,0x0,\"123\")");
  EXPECT_EQ(BmConnectUsbShortForm(Dp(Wwid)), EFI_NOT_FOUND) << "no driver takes it";
}

// The fixture's display controller with two outputs (AcpiAdr children).
class BmConnectDisplayTest : public BmMachineTest {
  void Configure(testbed::MachineConfig &Config) override {
    Config.DriverModel = true;
    Config.DisplayOutputs = 2;
  }
};

TEST_F(BmConnectDisplayTest, ConsoleVariablesConnectEveryOutputAndDropGoneDevices) {
  EFI_HANDLE Display = HandleAt(P(u"PciRoot(0x0)/Pci(0x2,0x0)"));
  ASSERT_NE(Display, nullptr);
  const Bytes OneOutput = P(u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  const Bytes OtherOutput = P(u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010300)");
  ASSERT_EQ(gBS->DisconnectController(Display, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(HandleAt(OneOutput), nullptr);
  ASSERT_EQ(HandleAt(OtherOutput), nullptr);
  Bytes Gone = P(u"PciRoot(0x0)/Pci(0x1F,0x7)/Uart(115200,8,N,1)");
  SetGlobal(u"ConOut", Multi({Gone, OneOutput}));
  EXPECT_EQ(EfiBootManagerConnectConsoleVariable(ConOut), EFI_SUCCESS);
  EXPECT_NE(HandleAt(OneOutput), nullptr);
  EXPECT_NE(HandleAt(OtherOutput), nullptr) << "both outputs of the controller";
  UINT32 Attributes = 0;
  Bytes Left;
  ASSERT_TRUE(GetVariable(u"ConOut", Left, &gEfiGlobalVariableGuid, &Attributes));
  EXPECT_EQ(Text(Left), Text(OneOutput)) << "the gone device leaves the variable";
  EXPECT_EQ(Attributes, 7u);

  SetGlobal(u"ErrOut", Gone);
  EXPECT_EQ(EfiBootManagerConnectConsoleVariable(ErrOut), EFI_NOT_FOUND);
  EXPECT_FALSE(GetVariable(u"ErrOut", Left)) << "its only instance removed: the variable goes";
  EXPECT_EQ(EfiBootManagerConnectConsoleVariable(ConsoleTypeMax), EFI_INVALID_PARAMETER);
}

TEST_F(BmConnectTest, AConsoleVariableThatIsMissingIsUnsupported) {
  EXPECT_EQ(EfiBootManagerConnectConsoleVariable(ConIn), EFI_UNSUPPORTED);
}

TEST_F(BmConnectTest, AConsoleValueThatIsNoDevicePathOfItsSizeCountsAsAbsentAndStays) {
  Bytes Good = P(u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  Bytes Truncated(Good.begin(), Good.end() - 2);
  Bytes Padded = Good;
  Padded.push_back(0);
  Bytes Zero = Good;
  Zero[2] = 0;  // a node of length 0
  Bytes LongEnd = Multi({Good, Good});
  LongEnd[Good.size() - 2] = 6;  // an end-of-instance node of 6 bytes
  LongEnd.insert(LongEnd.begin() + Good.size(), {0, 0});
  for (const Bytes &Bad : {Truncated, Padded, Zero, LongEnd}) {
    SetGlobal(u"ConOut", Bad);
    EXPECT_EQ(EfiBootManagerConnectConsoleVariable(ConOut), EFI_UNSUPPORTED);
    EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOut, nullptr, Dp(Good)), EFI_SUCCESS);
    EXPECT_EQ(Variable(u"ConOut"), Bad) << "left alone";
  }
}

TEST_F(BmConnectTest, UpdatingAConsoleVariableAddsOnceAndRemovesEveryCopy) {
  Bytes A = P(u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  Bytes B = P(u"PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)");
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOutDev, Dp(A), nullptr), EFI_SUCCESS);
  UINT32 Attributes = 0;
  Bytes Now;
  ASSERT_TRUE(GetVariable(u"ConOutDev", Now, &gEfiGlobalVariableGuid, &Attributes));
  EXPECT_EQ(Now, A);
  EXPECT_EQ(Attributes, 6u);
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOutDev, Dp(B), nullptr), EFI_SUCCESS);
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOutDev, Dp(A), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"ConOutDev"), Multi({A, B})) << "already present: unchanged";
  SetGlobal(u"ConOutDev", Multi({A, B, A}), 6);
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOutDev, nullptr, Dp(A)), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"ConOutDev"), B);
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOutDev, Dp(B), Dp(A)), EFI_SUCCESS);
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOutDev, nullptr, Dp(B)), EFI_SUCCESS);
  EXPECT_FALSE(GetVariable(u"ConOutDev", Now)) << "the last instance removed";
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOutDev, Dp(A), Dp(A)), EFI_UNSUPPORTED);
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(ConOutDev, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(EfiBootManagerUpdateConsoleVariable(static_cast<CONSOLE_TYPE>(6), Dp(A), nullptr),
            EFI_INVALID_PARAMETER);
}

// A text output whose mode is not set yet.
struct FakeTextOut {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out = {};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode = {};
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Number) {
    This->Mode->Mode = INT32(Number);
    return EFI_SUCCESS;
  }
  FakeTextOut() {
    Mode.MaxMode = 1;
    Mode.Mode = -1;
    Out.Mode = &Mode;
    Out.SetMode = SetMode;
  }
};

TEST_F(BmConnectTest, DefaultConsolesGoIntoTheSystemTableWithItsCrc) {
  FakeTextOut Screen;
  auto Device = AddDevice(P(u"VenHw(33333333-2222-3333-4444-555555555555)"), {{&gEfiSimpleTextOutProtocolGuid, &Screen.Out}});
  Bytes Gone = P(u"PciRoot(0x0)/Pci(0x1F,0x7)");
  SetGlobal(u"ConOut", Multi({Gone, Device->Path}));
  // A console that is still there stays; one whose handle went is replaced.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Testbed = gST->ConOut;
  EXPECT_EQ(EfiBootManagerConnectAllDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut, Testbed);
  gST->ConsoleOutHandle = nullptr;
  EFI_HANDLE ConIn = gST->ConsoleInHandle;
  EXPECT_EQ(EfiBootManagerConnectAllDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(gST->ConsoleOutHandle, Device->Handle);
  EXPECT_EQ(gST->ConOut, &Screen.Out);
  EXPECT_EQ(Screen.Mode.Mode, 0) << "no mode set: mode 0";
  EXPECT_EQ(gST->ConsoleInHandle, ConIn) << "no ConIn: unchanged";
  UINT32 Stored = gST->Hdr.CRC32, Crc = 0;
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Stored;
  EXPECT_EQ(Crc, Stored);

  // Nothing connects: EFI_DEVICE_ERROR.
  SetGlobal(u"ConOut", Gone);
  EXPECT_EQ(EfiBootManagerConnectAllDefaultConsoles(), EFI_DEVICE_ERROR);
  EXPECT_EQ(gST->ConOut, &Screen.Out) << "a console still there stays";
  gBS->UninstallProtocolInterface(Device->Handle, &gEfiSimpleTextOutProtocolGuid, &Screen.Out);
}

// The fixture with a serial port: the terminal driver makes the PC-ANSI terminal on it.
class BmConnectTerminalTest : public BmMachineTest {
  void Configure(testbed::MachineConfig &Config) override {
    Config.DriverModel = true;
    Config.SerialPorts = {0};
  }
};

TEST_F(BmConnectTerminalTest, TheSystemTablesConsolesMoveToTheTerminalTheVariablesName) {
  const Bytes Uart = P(u"PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)/Uart(115200,8,N,1)");
  const Bytes Terminal = P(u"PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()");
  EFI_HANDLE Port = HandleAt(Uart);
  ASSERT_NE(Port, nullptr);
  ASSERT_NE(HandleAt(Terminal), nullptr);
  ASSERT_EQ(gBS->DisconnectController(Port, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(HandleAt(Terminal), nullptr);
  for (const char16_t *Name : {u"ConIn", u"ConOut", u"ErrOut"}) SetGlobal(Name, Terminal);
  // The system table's consoles are not set yet, as at the start of a boot.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Testbed = gST->ConOut;
  gST->ConsoleInHandle = gST->ConsoleOutHandle = gST->StandardErrorHandle = nullptr;

  EXPECT_EQ(EfiBootManagerConnectAllDefaultConsoles(), EFI_SUCCESS);
  EFI_HANDLE Made = HandleAt(Terminal);
  ASSERT_NE(Made, nullptr) << "the terminal driver made the terminal again";
  auto *Out = Get<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Made, gEfiSimpleTextOutProtocolGuid);
  auto *In = Get<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(Made, gEfiSimpleTextInProtocolGuid);
  ASSERT_NE(Out, nullptr);
  ASSERT_NE(In, nullptr);
  EXPECT_EQ(gST->ConsoleInHandle, Made);
  EXPECT_EQ(gST->ConIn, In);
  EXPECT_EQ(gST->ConsoleOutHandle, Made);
  EXPECT_EQ(gST->ConOut, Out);
  EXPECT_NE(gST->ConOut, Testbed);
  EXPECT_EQ(gST->StandardErrorHandle, Made);
  EXPECT_EQ(gST->StdErr, Out);
  EXPECT_EQ(Variable(u"ConOut"), Terminal);
  UINT32 Stored = gST->Hdr.CRC32, Crc = 0;
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Stored;
  EXPECT_EQ(Crc, Stored);
  // Text through the system table goes out on COM1, keys come in from it.
  testbed::devices::ClearSerialText(0);
  EXPECT_EQ(gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"boot")), EFI_SUCCESS);
  EXPECT_EQ(testbed::devices::SerialText(0), "boot");
  testbed::devices::PushSerialInput("y", 0);
  UINTN Index = 0;
  ASSERT_EQ(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  EFI_INPUT_KEY Key = {};
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
}

class BmConnectDriverModelTest : public BmMachineTest {
  void Configure(testbed::MachineConfig &Config) override { Config.DriverModel = true; }
};

// On the driver-model fixture: ConIn names the USB keyboard by a UsbClass short form; after its
// host controller is disconnected, connecting everything makes the keyboard again from it.
TEST_F(BmConnectDriverModelTest, ConnectingEverythingRemakesTheKeyboardFromItsShortForm) {
  auto HandleAt = [](const std::u16string &Text) {
    Bytes Path = P(Text);
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Dp(Path);
    EFI_HANDLE Handle = nullptr;
    bool Exact = !EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle)) &&
                 IsDevicePathEnd(Remaining);
    return Exact ? Handle : nullptr;
  };
  const std::u16string Keyboard = u"PciRoot(0x0)/Pci(0x1,0x2)/USB(0x1,0x0)";
  ASSERT_NE(HandleAt(Keyboard), nullptr);
  EFI_HANDLE UsbHost = HandleAt(u"PciRoot(0x0)/Pci(0x1,0x2)");
  ASSERT_NE(UsbHost, nullptr);
  ASSERT_EQ(gBS->DisconnectController(UsbHost, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HandleAt(Keyboard), nullptr);
  Bytes ConIn = Variable(u"ConIn");
  EfiBootManagerConnectAll();
  EXPECT_NE(HandleAt(Keyboard), nullptr);
  EXPECT_EQ(Narrow(Text(Variable(u"ConIn"))), Narrow(Text(ConIn))) << "every instance still names a device";
}

// A stick plugged into the fixture's USB host controller: a UsbClass or UsbWwid short form makes
// it (and not the keyboard), with USB I/O whose descriptors and strings the matching and the
// description read, and the expansion of the short form reaches the default boot file on its
// volume.
TEST_F(BmConnectDriverModelTest, UsbShortFormsMakeThePluggedStickAndExpandToItsVolume) {
  testbed::UsbStick Stick;
  Stick.HostDirectory = VolumeFolder("stick");
  Stick.Serial = u"XY-0001234";
  ASSERT_EQ(testbed::PlugUsbStick(Stick), EFI_SUCCESS);
  EFI_HANDLE UsbHost = HandleAt(P(u"PciRoot(0x0)/Pci(0x1,0x2)"));
  ASSERT_NE(UsbHost, nullptr);
  ASSERT_EQ(gBS->DisconnectController(UsbHost, nullptr, nullptr), EFI_SUCCESS);
  const Bytes StickPath = P(u"PciRoot(0x0)/Pci(0x1,0x2)/USB(0x2,0x0)");
  const Bytes KeyboardPath = P(u"PciRoot(0x0)/Pci(0x1,0x2)/USB(0x1,0x0)");
  EXPECT_EQ(HandleAt(StickPath), nullptr) << "nobody asked for it yet";

  Bytes OtherClass = P(u"UsbClass(0xFFFF,0xFFFF,0x7,0xFF,0xFF)");
  EXPECT_EQ(BmConnectUsbShortForm(Dp(OtherClass)), EFI_SUCCESS) << "the host controller takes any short form";
  EXPECT_EQ(HandleAt(StickPath), nullptr);
  Bytes Storage = P(u"UsbClass(0x46F4,0x0001,0x8,0x6,0x50)");
  EXPECT_EQ(BmConnectUsbShortForm(Dp(Storage)), EFI_SUCCESS);
  EFI_HANDLE Made = HandleAt(StickPath);
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(HandleAt(KeyboardPath), nullptr) << "the keyboard is no mass-storage device";
  auto *UsbIo = Get<EFI_USB_IO_PROTOCOL>(Made, gEfiUsbIoProtocolGuid);
  ASSERT_NE(UsbIo, nullptr);
  EXPECT_TRUE(BmMatchUsbClass(UsbIo, Dp(Storage)));
  Bytes Suffix = P(u"UsbWwid(0x46F4,0x1,0x0,\"0001234\")");
  EXPECT_TRUE(BmMatchUsbWwid(UsbIo, Dp(Suffix))) << "the serial number's end";
  EXPECT_EQ(Narrow(testbed::test::TakeText(BmGetBootDescription(Made))), "UEFI Testbed USB Stick XY-0001234");

  // The expansion connects the stick down to its file system.
  EFI_DEVICE_PATH_PROTOCOL *Full = BmExpandToFullPath(Dp(Storage), nullptr);
  ASSERT_NE(Full, nullptr);
  EXPECT_EQ(Narrow(Text(BytesOf(Full))),
            "PciRoot(0x0)/Pci(0x1,0x2)/USB(0x2,0x0)/HD(1,MBR,0x5B1C0001,0x800,0x1FF800)/\\EFI\\BOOT\\BOOTX64.EFI");
  FreePoolBuffer(Full);

  // Unplugged from the driver's view and asked again by its WWID: the whole serial names it.
  ASSERT_EQ(gBS->DisconnectController(UsbHost, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HandleAt(StickPath), nullptr);
  Bytes Wwid = P(u"UsbWwid(0x46F4,0x1,0x0,\"XY-0001234\")");
  EXPECT_EQ(BmConnectUsbShortForm(Dp(Suffix)), EFI_SUCCESS);
  EXPECT_EQ(HandleAt(StickPath), nullptr) << "the driver wants the whole serial number";
  EXPECT_EQ(BmConnectUsbShortForm(Dp(Wwid)), EFI_SUCCESS);
  EXPECT_NE(HandleAt(StickPath), nullptr);
  EfiBootManagerConnectAll();
  EXPECT_NE(HandleAt(KeyboardPath), nullptr) << "ConIn's short form makes the keyboard again";
}

}  // namespace
