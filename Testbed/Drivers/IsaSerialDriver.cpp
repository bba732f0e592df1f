// The ISA stand-in: on the ISA (or LPC) bridge (class 06 01) it makes the serial child
// Acpi(PNP0501,0) with EFI_SERIAL_IO_PROTOCOL over the 16550 model at 0x3F8. SetAttributes checks
// its values as the UEFI specification says (0 takes the default) and programs the UART's line
// control and divisor.
#include <Protocol/SerialIo.h>
#include <Testbed/Devices.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

constexpr UINT16 kUart = 0x3F8;
constexpr UINT16 kThr = 0, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kDll = 0, kDlm = 1;
constexpr UINT64 kUartClock = 115200;  // 1.8432 MHz / 16
constexpr UINT32 kFifoDepth = 16;
constexpr UINT32 kDefaultTimeout = 1000000;   // 1 s
constexpr UINT32 kMaximumTimeout = 100000000;  // 100 s

struct SerialState {
  ChildDevice Child;
  EFI_SERIAL_IO_MODE Mode;
  EFI_SERIAL_IO_PROTOCOL Serial;
  UINT32 Control = 0;  // DTR, RTS, loopback bits software set
};

SerialState &State() {
  static SerialState Instance;
  return Instance;
}

UINT8 In(UINT16 Register) { return static_cast<UINT8>(devices::PortRead(kUart + Register, 1)); }
void Out(UINT16 Register, UINT8 Value) { devices::PortWrite(kUart + Register, 1, Value); }

EFI_STATUS Program(const EFI_SERIAL_IO_MODE &Mode) {
  UINT16 Divisor = static_cast<UINT16>(kUartClock / Mode.BaudRate);
  UINT8 Lcr = static_cast<UINT8>((Mode.DataBits - 5) | (Mode.StopBits == OneStopBit ? 0 : 0x04));
  switch (Mode.Parity) {
    case EvenParity: Lcr |= 0x18; break;
    case OddParity: Lcr |= 0x08; break;
    case MarkParity: Lcr |= 0x28; break;
    case SpaceParity: Lcr |= 0x38; break;
    default: break;
  }
  Out(kLcr, 0x80);
  Out(kDll, static_cast<UINT8>(Divisor));
  Out(kDlm, static_cast<UINT8>(Divisor >> 8));
  Out(kLcr, Lcr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL *This) {
  if (This != &State().Serial) {
    return EFI_INVALID_PARAMETER;
  }
  State().Control = 0;
  Out(kMcr, 0);
  return Program(State().Mode);
}

EFI_STATUS EFIAPI SerialSetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                      UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                      EFI_STOP_BITS_TYPE StopBits) {
  if (This != &State().Serial) {
    return EFI_INVALID_PARAMETER;
  }
  BaudRate = BaudRate == 0 ? kUartClock : BaudRate;
  ReceiveFifoDepth = ReceiveFifoDepth == 0 ? 1 : ReceiveFifoDepth;
  Timeout = Timeout == 0 ? kDefaultTimeout : Timeout;
  Parity = Parity == DefaultParity ? NoParity : Parity;
  DataBits = DataBits == 0 ? 8 : DataBits;
  StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  if (BaudRate > kUartClock || kUartClock / BaudRate > 0xFFFF || ReceiveFifoDepth > kFifoDepth ||
      Timeout > kMaximumTimeout || static_cast<UINT32>(Parity) > SpaceParity || DataBits < 5 || DataBits > 8 ||
      static_cast<UINT32>(StopBits) > TwoStopBits || (DataBits == 5 && StopBits == TwoStopBits) ||
      (DataBits >= 6 && StopBits == OneFiveStopBits)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Config().SerialFaults) {
    return EFI_DEVICE_ERROR;  // a port that stopped answering
  }
  // The UART divides its clock: the rate it runs at is the one reported.
  EFI_SERIAL_IO_MODE &Mode = State().Mode;
  Mode.BaudRate = kUartClock / (kUartClock / BaudRate);
  Mode.ReceiveFifoDepth = ReceiveFifoDepth;
  Mode.Timeout = Timeout;
  Mode.Parity = Parity;
  Mode.DataBits = DataBits;
  Mode.StopBits = StopBits;
  return Program(Mode);
}

EFI_STATUS EFIAPI SerialSetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control) {
  constexpr UINT32 kSettable = EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                               EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE |
                               EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;
  if (This != &State().Serial) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Control & ~kSettable) != 0 || (Control & EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE) != 0) {
    return EFI_UNSUPPORTED;
  }
  State().Control = Control;
  UINT8 Mcr = static_cast<UINT8>(((Control & EFI_SERIAL_DATA_TERMINAL_READY) ? 0x01 : 0) |
                                 ((Control & EFI_SERIAL_REQUEST_TO_SEND) ? 0x02 : 0) |
                                 ((Control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE) ? 0x10 : 0));
  Out(kMcr, Mcr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialGetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control) {
  if (This != &State().Serial || Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Msr = In(kMsr);
  UINT8 Lsr = In(kLsr);
  *Control = State().Control | ((Msr & 0x10) ? EFI_SERIAL_CLEAR_TO_SEND : 0) |
             ((Msr & 0x20) ? EFI_SERIAL_DATA_SET_READY : 0) | ((Msr & 0x40) ? EFI_SERIAL_RING_INDICATE : 0) |
             ((Msr & 0x80) ? EFI_SERIAL_CARRIER_DETECT : 0) | ((Lsr & 0x01) ? 0 : EFI_SERIAL_INPUT_BUFFER_EMPTY) |
             ((Lsr & 0x40) ? EFI_SERIAL_OUTPUT_BUFFER_EMPTY : 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This != &State().Serial || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < *BufferSize; Index++) {
    while ((In(kLsr) & 0x20) == 0) {
    }
    Out(kThr, Bytes[Index]);
  }
  return EFI_SUCCESS;
}

// Takes what the receiver holds; fewer bytes than asked is EFI_TIMEOUT (the model delivers
// everything it has at once, so waiting would bring nothing more).
EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This != &State().Serial || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Read = 0;
  while (Read < *BufferSize && (In(kLsr) & 0x01) != 0) {
    Bytes[Read++] = In(kThr);
  }
  EFI_STATUS Status = Read < *BufferSize ? EFI_TIMEOUT : EFI_SUCCESS;
  *BufferSize = Read;
  return Status;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  return SupportedOnPciClass(This, Controller, 0x0601);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  SerialState &S = State();
  if (S.Child.Controller != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = OpenByDriver(Controller, gEfiPciIoProtocolGuid, nullptr, This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ACPI_HID_DEVICE_PATH Node = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0501), 0};
  return StartOnlyChild(This, Controller, S.Child, &Node, sizeof(Node));
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  return StopChildDevice(This, Controller, Count, Children, State().Child);
}

const CHAR16 *Name(EFI_HANDLE Controller, EFI_HANDLE Child) {
  return OnlyChildName(State().Child, Controller, Child, u"Testbed ISA Bridge", u"Testbed Serial Port COM1");
}

}  // namespace

const StandInDriver kIsaDriver = {
    u"Testbed ISA Bus and Serial Driver", {0xD9A0463E, 0x2B7C, 0x4E51, {0x9F, 0x18, 0x63, 0xC4, 0x0A, 0xE7, 0x2D, 0x96}},
    0x10, Supported, Start, Stop, Name,
};

void ResetSerial() {
  SerialState &S = State();
  S.Child = ChildDevice{};
  S.Mode = {EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_RING_INDICATE |
                EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY |
                EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE,
            kDefaultTimeout, kUartClock, 1, 8, NoParity, OneStopBit};
  S.Serial = {EFI_SERIAL_IO_PROTOCOL_REVISION, SerialReset, SerialSetAttributes, SerialSetControl, SerialGetControl,
              SerialWrite, SerialRead, &S.Mode};
  S.Control = 0;
  S.Child.Protocols = {{&gEfiSerialIoProtocolGuid, &S.Serial}};
}

}  // namespace testbed::drivers
