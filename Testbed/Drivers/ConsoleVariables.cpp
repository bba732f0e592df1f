// The console variables of the machine: ConIn, ConOut and ErrOut (non-volatile, seeded when a
// state file does not have them yet) and ConInDev, ConOutDev and ErrOutDev (volatile, every
// run). Their instances name the testbed's console, the USB keyboard (a UsbClass node), the VGA
// controller's display and the serial port behind the ISA bridge. On a machine that names its
// serial ports (`serial-ports`) the serial instances are terminals instead: the seeded ones the
// PC-ANSI terminal at 115200/8/N/1 on the first port; every port is connected with the terminal
// that ConOut, ConIn or ErrOut (in this order) names on it, else that default, and the "...Dev"
// variables list the terminals made.
#include <algorithm>

#include <Guid/GlobalVariable.h>
#include <Protocol/SerialIo.h>
#include <Testbed/PciHostBridge.h>

#include "../Console/ConsoleDevicePath.h"
#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

PathBytes RootPath() {
  return AppendNode(EndPath(), ACPI_HID_DEVICE_PATH{{}, EISA_PNP_ID(0x0A03), 0}, ACPI_DEVICE_PATH, ACPI_DP);
}

PathBytes PciPath(UINT8 Device, UINT8 Function) {
  return AppendNode(RootPath(), PCI_DEVICE_PATH{{}, Function, Device}, HARDWARE_DEVICE_PATH, HW_PCI_DP);
}

bool Q35() { return devices::PciHostBridgeDeviceId() == 0x29C0; }

PathBytes SerialPath(UINT32 Uid = 0) {
  return AppendNode(Q35() ? PciPath(0x1F, 0) : PciPath(1, 0), ACPI_HID_DEVICE_PATH{{}, EISA_PNP_ID(0x0501), Uid},
                    ACPI_DEVICE_PATH, ACPI_DP);
}

// The port's path, a UART node with these settings and the terminal-type node.
PathBytes TerminalPath(const PathBytes &Port, UINT64 BaudRate, UINT8 DataBits, UINT8 Parity, UINT8 StopBits,
                       const EFI_GUID &Type) {
  PathBytes Path = AppendNode(Port, UART_DEVICE_PATH{{}, 0, BaudRate, DataBits, Parity, StopBits},
                              MESSAGING_DEVICE_PATH, MSG_UART_DP);
  return AppendNode(Path, VENDOR_DEVICE_PATH{{}, Type}, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
}

PathBytes DefaultTerminalPath(const PathBytes &Port) { return TerminalPath(Port, 115200, 8, 1, 1, gEfiPcAnsiGuid); }

// The instances of a multi-instance path, each ended by the end-of-path node; empty when malformed.
std::vector<PathBytes> InstancesOf(const UINT8 *Bytes, size_t Size) {
  std::vector<PathBytes> Instances;
  PathBytes Current;
  for (size_t At = 0; At + END_DEVICE_PATH_LENGTH <= Size;) {
    size_t Length = Bytes[At + 2] | (Bytes[At + 3] << 8);
    if (Length < END_DEVICE_PATH_LENGTH || At + Length > Size) {
      return {};
    }
    if (Bytes[At] == END_DEVICE_PATH_TYPE) {
      PathBytes End = EndPath();
      Current.insert(Current.end(), End.begin(), End.end());
      Instances.push_back(std::move(Current));
      Current.clear();
      if (Bytes[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        return Instances;
      }
    } else {
      Current.insert(Current.end(), Bytes + At, Bytes + At + Length);
    }
    At += Length;
  }
  return {};
}

PathBytes DisplayPath() {
  return AppendNode(PciPath(2, 0), ACPI_ADR_DEVICE_PATH{{}, 0x80010100}, ACPI_DEVICE_PATH, ACPI_ADR_DP);
}

PathBytes KeyboardClassPath() {
  return AppendNode(EndPath(), USB_CLASS_DEVICE_PATH{{}, 0xFFFF, 0xFFFF, 3, 1, 1}, MESSAGING_DEVICE_PATH,
                    MSG_USB_CLASS_DP);
}

PathBytes KeyboardPath() {
  return AppendNode(Q35() ? PciPath(0x1D, 0) : PciPath(1, 2), USB_DEVICE_PATH{{}, 1, 0}, MESSAGING_DEVICE_PATH,
                    MSG_USB_DP);
}

// Instances joined by end-of-instance nodes, the last one ended by the end-of-path node.
PathBytes MultiInstance(const std::vector<PathBytes> &Instances) {
  PathBytes Result;
  for (const PathBytes &Instance : Instances) {
    if (!Result.empty()) {
      Result[Result.size() - END_DEVICE_PATH_LENGTH + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    Result.insert(Result.end(), Instance.begin(), Instance.end());
  }
  return Result;
}

EFI_STATUS Set(const CHAR16 *Name, bool NonVolatile, const PathBytes &Value) {
  EFI_RUNTIME_SERVICES *Rt = RuntimeServices();
  UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (NonVolatile) {
    UINTN Size = 0;
    if (Rt->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) ==
        EFI_BUFFER_TOO_SMALL) {
      return EFI_SUCCESS;  // kept from an earlier run
    }
    Attributes |= EFI_VARIABLE_NON_VOLATILE;
  }
  return Rt->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, Attributes, Value.size(),
                         const_cast<UINT8 *>(Value.data()));
}

// The terminal instance a console variable names on the port at Base (the port's path without its
// UART node): Base, a UART node and a terminal-type node; or empty.
PathBytes TerminalNamedIn(const CHAR16 *Name, const PathBytes &Base) {
  UINTN Size = 0;
  EFI_RUNTIME_SERVICES *Rt = RuntimeServices();
  if (Rt->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<UINT8> Value(Size);
  if (EFI_ERROR(Rt->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, nullptr, &Size, Value.data()))) {
    return {};
  }
  size_t Prefix = Base.size() - END_DEVICE_PATH_LENGTH;
  for (const PathBytes &Instance : InstancesOf(Value.data(), Value.size())) {
    if (Instance.size() == Prefix + sizeof(UART_DEVICE_PATH) + sizeof(VENDOR_DEVICE_PATH) + END_DEVICE_PATH_LENGTH &&
        std::equal(Base.begin(), Base.begin() + Prefix, Instance.begin()) && Instance[Prefix] == MESSAGING_DEVICE_PATH &&
        Instance[Prefix + 1] == MSG_UART_DP) {
      return Instance;
    }
  }
  return {};
}

// Connects every serial port with its terminal (a port's path ends in its UART node); the paths
// of the terminals made, in port order.
std::vector<PathBytes> ConnectTerminals() {
  std::vector<PathBytes> Made;
  EFI_BOOT_SERVICES *Bs = BootServices();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, &Count, &Handles))) {
    return Made;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    PathBytes Port = HandlePath(Handles[Index]);
    constexpr size_t kUartAndEnd = sizeof(UART_DEVICE_PATH) + END_DEVICE_PATH_LENGTH;
    if (Port.size() < kUartAndEnd || Port[Port.size() - kUartAndEnd] != MESSAGING_DEVICE_PATH ||
        Port[Port.size() - kUartAndEnd + 1] != MSG_UART_DP) {
      continue;
    }
    PathBytes Base(Port.begin(), Port.end() - kUartAndEnd);
    PathBytes End = EndPath();
    Base.insert(Base.end(), End.begin(), End.end());
    PathBytes Terminal;
    for (const CHAR16 *Name : {u"ConOut", u"ConIn", u"ErrOut"}) {
      if (Terminal.empty()) {
        Terminal = TerminalNamedIn(Name, Base);
      }
    }
    // The remaining path: the UART node and terminal type named, else the PC-ANSI terminal at the
    // port's own settings.
    PathBytes Remaining;
    if (!Terminal.empty()) {
      Remaining.assign(Terminal.begin() + (Base.size() - END_DEVICE_PATH_LENGTH), Terminal.end());
    } else {
      Remaining = AppendNode(EndPath(), VENDOR_DEVICE_PATH{{}, gEfiPcAnsiGuid}, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
    }
    if (!EFI_ERROR(Bs->ConnectController(Handles[Index], nullptr,
                                         reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Remaining.data()), FALSE))) {
      // The port's UART node now holds the settings the terminal asked for.
      Made.push_back(AppendNode(HandlePath(Handles[Index]), VENDOR_DEVICE_PATH{{}, Terminal.empty() ? gEfiPcAnsiGuid
                                : *reinterpret_cast<const EFI_GUID *>(&Terminal[Terminal.size() - END_DEVICE_PATH_LENGTH - sizeof(EFI_GUID)])},
                                MESSAGING_DEVICE_PATH, MSG_VENDOR_DP));
    }
  }
  Bs->FreePool(Handles);
  return Made;
}

}  // namespace

PathBytes KeyboardRemainingPath() { return KeyboardClassPath(); }

EFI_STATUS SetConsoleVariables() {
  PathBytes Console = PathOf(ConsoleDevicePath());
  bool Terminals = !Config().SerialPorts.empty();
  PathBytes Serial = Terminals ? DefaultTerminalPath(SerialPath(Config().SerialPorts.front())) : SerialPath();
  struct Variable {
    const CHAR16 *Name;
    bool NonVolatile;
    PathBytes Value;
  };
  const Variable Seeded[] = {
      {u"ConIn", true, MultiInstance({Console, KeyboardClassPath(), Serial})},
      {u"ConOut", true, MultiInstance({Console, DisplayPath(), Serial})},
      {u"ErrOut", true, MultiInstance({Console, Serial})},
  };
  for (const Variable &V : Seeded) {
    EFI_STATUS Status = Set(V.Name, V.NonVolatile, V.Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  std::vector<PathBytes> Inputs = {Console, KeyboardPath()}, Outputs = {Console, DisplayPath()}, Errors = {Console};
  if (Terminals) {
    for (const PathBytes &Terminal : ConnectTerminals()) {
      Inputs.push_back(Terminal);
      Outputs.push_back(Terminal);
      Errors.push_back(Terminal);
    }
  } else {
    Inputs.push_back(SerialPath());
    Outputs.push_back(SerialPath());
    Errors.push_back(SerialPath());
  }
  const Variable Devices[] = {
      {u"ConInDev", false, MultiInstance(Inputs)},
      {u"ConOutDev", false, MultiInstance(Outputs)},
      {u"ErrOutDev", false, MultiInstance(Errors)},
  };
  for (const Variable &V : Devices) {
    EFI_STATUS Status = Set(V.Name, V.NonVolatile, V.Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace testbed::drivers
