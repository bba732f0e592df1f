// The ISA stand-in: on the ISA (or LPC) bridge (class 06 01) it makes one serial child
// Acpi(PNP0501,UID) with EFI_SERIAL_IO_PROTOCOL per port of the machine's `serial-ports` (UID 0
// alone by default), each over the 16550 model of COM(UID + 1): UID 0 at 0x3F8, 1 at 0x2F8, 2 at
// 0x3E8, 3 at 0x2E8. SetAttributes checks its values as the UEFI specification says (0 takes the
// default) and programs the UART's line control and divisor. On a machine that names its ports
// the child's path ends in a UART node with the port's settings, as a serial driver's does (a
// terminal's console path is that path and a terminal-type node), kept in step by SetAttributes.
#include <Protocol/SerialIo.h>
#include <Testbed/Devices.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// Offsets from a port's base. Offset 0 is named twice because the line control register's top bit
// switches it between the data register and the low divisor byte; SerialRead takes received bytes
// through kThr as well.
constexpr UINT16 kThr = 0, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kDll = 0, kDlm = 1;
constexpr UINT64 kUartClock = 115200;  // 1.8432 MHz / 16
constexpr UINT32 kFifoDepth = 16;
constexpr UINT32 kDefaultTimeout = 1000000;   // 1 s
constexpr UINT32 kMaximumTimeout = 100000000;  // 100 s

// Serial and Mode are used by address: PortOf recognizes a port by the address of its Serial, and
// Serial points at Mode. An entry must therefore stay where ResetSerial filled it and not be
// copied elsewhere.
struct SerialPort {
  ChildDevice Child;
  UINT32 Uid = 0;
  UINT16 Base = 0;
  EFI_SERIAL_IO_MODE Mode;
  EFI_SERIAL_IO_PROTOCOL Serial;
  UINT32 Control = 0;  // DTR, RTS, loopback bits software set
};

// The first PortCount entries are in use, in the order the machine lists them, so an index is not
// a UID: ports listed as 2, 0 put UID 2 in Ports[0].
struct SerialState {
  EFI_HANDLE Controller = nullptr;  // the bridge, while started
  SerialPort Ports[devices::kUartCount];
  UINTN PortCount = 0;
};

SerialState &State() {
  static SerialState Instance;
  return Instance;
}

// Compares addresses only and reads nothing through This, so a null or foreign pointer gives
// nullptr, which the protocol functions turn into EFI_INVALID_PARAMETER.
SerialPort *PortOf(EFI_SERIAL_IO_PROTOCOL *This) {
  SerialState &S = State();
  for (UINTN Index = 0; Index < S.PortCount; Index++) {
    if (This == &S.Ports[Index].Serial) {
      return &S.Ports[Index];
    }
  }
  return nullptr;
}

// One variable shared by all ports: each protocol function sets it from its own port before the
// first In or Out, and Program relies on its caller having done so. Skipping that would reach
// whichever port was used last.
UINT16 CurrentBase = 0;  // the port the register helpers below reach
UINT8 In(UINT16 Register) { return static_cast<UINT8>(devices::PortRead(CurrentBase + Register, 1)); }
void Out(UINT16 Register, UINT8 Value) { devices::PortWrite(CurrentBase + Register, 1, Value); }

// Writes the line settings to the port at CurrentBase. Mode must already be checked: a zero
// BaudRate would divide by zero, and DataBits below 5 would spoil the other bits. For 9600 baud, 7
// data bits, even parity and one stop bit, the divisor is 12 and Lcr is 0x02 | 0x18 = 0x1A.
EFI_STATUS Program(const EFI_SERIAL_IO_MODE &Mode) {
  UINT16 Divisor = static_cast<UINT16>(kUartClock / Mode.BaudRate);
  // The UART has a single bit for a longer stop, meaning 1.5 bits with 5 data bits and 2 bits
  // otherwise, so both settings map to 0x04.
  UINT8 Lcr = static_cast<UINT8>((Mode.DataBits - 5) | (Mode.StopBits == OneStopBit ? 0 : 0x04));
  // Bit 0x08 turns parity on, 0x10 makes it even and 0x20 holds the parity bit fixed. NoParity
  // leaves all three clear.
  switch (Mode.Parity) {
    case EvenParity: Lcr |= 0x18; break;
    case OddParity: Lcr |= 0x08; break;
    case MarkParity: Lcr |= 0x28; break;
    case SpaceParity: Lcr |= 0x38; break;
    default: break;
  }
  // Opens the divisor latch, so the next two writes set the divisor instead of sending a byte.
  Out(kLcr, 0x80);
  Out(kDll, static_cast<UINT8>(Divisor));
  Out(kDlm, static_cast<UINT8>(Divisor >> 8));
  // Lcr has its top bit clear, so this write also closes the latch. It has to come last, or later
  // data bytes would land in the divisor.
  Out(kLcr, Lcr);
  return EFI_SUCCESS;
}

// The UART node of the child's path, when it has one, takes the port's settings.
void UpdateUartNode(SerialPort &Port) {
  // Before Start has built a path there is nothing to update, and on a machine that names no ports
  // the path has no UART node.
  if (Port.Child.Path == nullptr || Config().SerialPorts.empty()) {
    return;
  }
  auto *Node = reinterpret_cast<UINT8 *>(Port.Child.Path);
  while (!IsEnd(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node))) {
    auto *Header = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
    if (Header->Type == MESSAGING_DEVICE_PATH && Header->SubType == MSG_UART_DP) {
      auto *Uart = reinterpret_cast<UART_DEVICE_PATH *>(Node);
      Uart->BaudRate = Port.Mode.BaudRate;
      Uart->DataBits = static_cast<UINT8>(Port.Mode.DataBits);
      Uart->Parity = static_cast<UINT8>(Port.Mode.Parity);
      Uart->StopBits = static_cast<UINT8>(Port.Mode.StopBits);
      return;
    }
    // The length is two bytes, low byte first, and covers the node's header, so adding it lands on
    // the next node.
    Node += Header->Length[0] | Header->Length[1] << 8;
  }
}

// Drops the control bits and programs the line again from Mode, so attributes set earlier survive
// a reset instead of going back to the defaults.
EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL *This) {
  SerialPort *Port = PortOf(This);
  if (Port == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CurrentBase = Port->Base;
  Port->Control = 0;
  Out(kMcr, 0);
  return Program(Port->Mode);
}

EFI_STATUS EFIAPI SerialSetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                      UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                      EFI_STOP_BITS_TYPE StopBits) {
  SerialPort *Port = PortOf(This);
  if (Port == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CurrentBase = Port->Base;
  // Defaults replace the zeros before the checks, since the range check below divides by BaudRate.
  BaudRate = BaudRate == 0 ? kUartClock : BaudRate;
  ReceiveFifoDepth = ReceiveFifoDepth == 0 ? 1 : ReceiveFifoDepth;
  Timeout = Timeout == 0 ? kDefaultTimeout : Timeout;
  Parity = Parity == DefaultParity ? NoParity : Parity;
  DataBits = DataBits == 0 ? 8 : DataBits;
  StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  // The divisor must fit 16 bits: 2 baud needs 57600 and passes, 1 baud needs 115200 and is
  // refused. The casts to UINT32 turn negative enum values into large ones, which fail too. The
  // stop bit rules match what the UART's single stop bit setting can express.
  if (BaudRate > kUartClock || kUartClock / BaudRate > 0xFFFF || ReceiveFifoDepth > kFifoDepth ||
      Timeout > kMaximumTimeout || static_cast<UINT32>(Parity) > SpaceParity || DataBits < 5 || DataBits > 8 ||
      static_cast<UINT32>(StopBits) > TwoStopBits || (DataBits == 5 && StopBits == TwoStopBits) ||
      (DataBits >= 6 && StopBits == OneFiveStopBits)) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes after the parameter checks and before Mode changes, so a failing port keeps its reported
  // settings, path node and registers as they were.
  if (Config().SerialFaults) {
    return EFI_DEVICE_ERROR;  // a port that stopped answering
  }
  // The UART divides its clock: the rate it runs at is the one reported.
  EFI_SERIAL_IO_MODE &Mode = Port->Mode;
  // Integer division gives the real rate: a request for 50000 has divisor 2 and is stored as
  // 57600. Program divides again and gets the same divisor 2.
  Mode.BaudRate = kUartClock / (kUartClock / BaudRate);
  Mode.ReceiveFifoDepth = ReceiveFifoDepth;
  Mode.Timeout = Timeout;
  Mode.Parity = Parity;
  Mode.DataBits = DataBits;
  Mode.StopBits = StopBits;
  // Copies from Port.Mode, so it must follow the assignments above.
  UpdateUartNode(*Port);
  return Program(Mode);
}

EFI_STATUS EFIAPI SerialSetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control) {
  constexpr UINT32 kSettable = EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                               EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE |
                               EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;
  SerialPort *Port = PortOf(This);
  if (Port == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CurrentBase = Port->Base;
  // Software loopback is refused although the mask contains it, matching the control mask
  // ResetSerial reports, which leaves it out.
  if ((Control & ~kSettable) != 0 || (Control & EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Kept because SerialGetControl reports these bits from here, not from the modem control
  // register. The hardware flow control bit is only remembered: no bit of Mcr stands for it.
  Port->Control = Control;
  UINT8 Mcr = static_cast<UINT8>(((Control & EFI_SERIAL_DATA_TERMINAL_READY) ? 0x01 : 0) |
                                 ((Control & EFI_SERIAL_REQUEST_TO_SEND) ? 0x02 : 0) |
                                 ((Control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE) ? 0x10 : 0));
  Out(kMcr, Mcr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialGetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control) {
  SerialPort *Port = PortOf(This);
  if (Port == nullptr || Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CurrentBase = Port->Base;
  // The upper four bits of Msr are the modem input lines. In Lsr, 0x01 means a byte is waiting, so
  // it is reported inverted as an empty input buffer, and 0x40 means the transmitter has drained.
  // Msr 0x30 with Lsr 0x60 gives clear to send, data set ready and both buffers empty.
  UINT8 Msr = In(kMsr);
  UINT8 Lsr = In(kLsr);
  *Control = Port->Control | ((Msr & 0x10) ? EFI_SERIAL_CLEAR_TO_SEND : 0) |
             ((Msr & 0x20) ? EFI_SERIAL_DATA_SET_READY : 0) | ((Msr & 0x40) ? EFI_SERIAL_RING_INDICATE : 0) |
             ((Msr & 0x80) ? EFI_SERIAL_CARRIER_DETECT : 0) | ((Lsr & 0x01) ? 0 : EFI_SERIAL_INPUT_BUFFER_EMPTY) |
             ((Lsr & 0x40) ? EFI_SERIAL_OUTPUT_BUFFER_EMPTY : 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  SerialPort *Port = PortOf(This);
  if (Port == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  CurrentBase = Port->Base;
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < *BufferSize; Index++) {
    // Waits until the holding register is free, so that a byte does not overwrite the one before
    // it.
    while ((In(kLsr) & 0x20) == 0) {
    }
    Out(kThr, Bytes[Index]);
  }
  return EFI_SUCCESS;
}

// Takes what the receiver holds; fewer bytes than asked is EFI_TIMEOUT (the model delivers
// everything it has at once, so waiting would bring nothing more).
EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  SerialPort *Port = PortOf(This);
  if (Port == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  CurrentBase = Port->Base;
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Read = 0;
  // The room check comes first, so no byte is taken from the receiver without a place to put it.
  while (Read < *BufferSize && (In(kLsr) & 0x01) != 0) {
    Bytes[Read++] = In(kThr);
  }
  // Decided before *BufferSize is overwritten with the count. Asking for 16 bytes when 5 are held
  // returns EFI_TIMEOUT with a size of 5; asking for 0 succeeds.
  EFI_STATUS Status = Read < *BufferSize ? EFI_TIMEOUT : EFI_SUCCESS;
  *BufferSize = Read;
  return Status;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  return SupportedOnPciClass(This, Controller, 0x0601);
}

// Ignores Remaining and makes every configured port at once. The state holds one bridge, so any
// further start is refused until Stop clears Controller.
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  SerialState &S = State();
  if (S.Controller != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = OpenByDriver(Controller, gEfiPciIoProtocolGuid, nullptr, This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  S.Controller = Controller;
  for (UINTN Index = 0; Index < S.PortCount; Index++) {
    SerialPort &Port = S.Ports[Index];
    ACPI_HID_DEVICE_PATH Node = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0501),
                                 Port.Uid};
    Port.Child.Controller = Controller;
    if (Config().SerialPorts.empty()) {
      Port.Child.Path = ChildPath(Controller, &Node, sizeof(Node));
    } else {
      // Packed so that the two nodes follow each other without padding, as a device path requires.
      struct QOR_PACKED {
        ACPI_HID_DEVICE_PATH Serial;
        UART_DEVICE_PATH Uart;
      } Nodes = {Node, {{MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(UART_DEVICE_PATH), 0}}, 0, 0, 0, 0, 0}};
      Port.Child.Path = ChildPath(Controller, &Nodes, sizeof(Nodes));
      // Fills the zeroed UART settings from Mode. It needs Child.Path set, and runs before
      // AddChildDevice so that the child appears with its complete path.
      UpdateUartNode(Port);
    }
    Status = AddChildDevice(This, Port.Child);
    if (EFI_ERROR(Status)) {
      // Removes the children made before the failing one, then gives the bridge back, so a later
      // Start begins from nothing.
      for (UINTN Made = 0; Made < Index; Made++) {
        RemoveChildDevice(This, S.Ports[Made].Child);
      }
      CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
      S.Controller = nullptr;
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Called with children it removes those; called with none it releases the bridge, which works only
// once every child is gone.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  SerialState &S = State();
  if (Controller != S.Controller) {
    return EFI_DEVICE_ERROR;
  }
  if (Count == 0) {
    for (UINTN Index = 0; Index < S.PortCount; Index++) {
      if (S.Ports[Index].Child.Handle != nullptr) {
        return EFI_DEVICE_ERROR;  // the children go first
      }
    }
    CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
    S.Controller = nullptr;
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  // A failure does not end the loop: the remaining children are still removed, and the last error
  // is returned.
  for (UINTN Child = 0; Child < Count; Child++) {
    SerialPort *Port = nullptr;
    for (UINTN Index = 0; Index < S.PortCount; Index++) {
      if (S.Ports[Index].Child.Handle == Children[Child]) {
        Port = &S.Ports[Index];
      }
    }
    EFI_STATUS Status = Port == nullptr ? EFI_DEVICE_ERROR : RemoveChildDevice(This, Port->Child);
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  return Result;
}

const CHAR16 *Name(EFI_HANDLE Controller, EFI_HANDLE Child) {
  static const CHAR16 *const kPortNames[devices::kUartCount] = {
      u"Testbed Serial Port COM1", u"Testbed Serial Port COM2", u"Testbed Serial Port COM3",
      u"Testbed Serial Port COM4"};
  SerialState &S = State();
  if (Controller == nullptr || Controller != S.Controller) {
    return nullptr;
  }
  if (Child == nullptr) {
    return u"Testbed ISA Bridge";
  }
  for (UINTN Index = 0; Index < S.PortCount; Index++) {
    if (S.Ports[Index].Child.Handle == Child) {
      // Names go by UID, not by index: with ports 2, 0 the first entry is COM3.
      return kPortNames[S.Ports[Index].Uid];
    }
  }
  return nullptr;
}

}  // namespace

const StandInDriver kIsaDriver = {
    u"Testbed ISA Bus and Serial Driver", {0xD9A0463E, 0x2B7C, 0x4E51, {0x9F, 0x18, 0x63, 0xC4, 0x0A, 0xE7, 0x2D, 0x96}},
    0x10, Supported, Start, Stop, Name,
};

// Must run before Start, which makes only as many children as PortCount says. It forgets the
// previous run's handles without closing or removing anything, and it restores the default
// attributes.
void ResetSerial() {
  SerialState &S = State();
  S.Controller = nullptr;
  S.PortCount = 0;
  // A copy, so adding the default port leaves the configuration's list empty; Start and
  // UpdateUartNode test that list to decide on the UART node.
  std::vector<uint32_t> Uids = Config().SerialPorts;
  if (Uids.empty()) {
    Uids.push_back(0);
  }
  for (uint32_t Uid : Uids) {
    if (Uid >= devices::kUartCount || S.PortCount == devices::kUartCount) {
      continue;  // the machine file accepts only UIDs with a UART
    }
    SerialPort &Port = S.Ports[S.PortCount++];
    Port.Child = ChildDevice{};
    Port.Uid = Uid;
    Port.Base = devices::kUartBases[Uid];
    Port.Mode = {EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_RING_INDICATE |
                     EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY |
                     EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                     EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE,
                 kDefaultTimeout, kUartClock, 1, 8, NoParity, OneStopBit};
    Port.Serial = {EFI_SERIAL_IO_PROTOCOL_REVISION, SerialReset, SerialSetAttributes, SerialSetControl,
                   SerialGetControl, SerialWrite, SerialRead, &Port.Mode};
    Port.Control = 0;
    Port.Child.Protocols = {{&gEfiSerialIoProtocolGuid, &Port.Serial}};
  }
}

}  // namespace testbed::drivers
