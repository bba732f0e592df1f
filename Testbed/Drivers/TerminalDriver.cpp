// The terminal stand-in: on a serial port (a handle with EFI_SERIAL_IO_PROTOCOL, whose path ends
// in a UART node), asked with a remaining device path of a terminal-type vendor node (PC-ANSI,
// VT-100, VT-100+, VT-UTF8 or TTY), after a UART node whose settings it gives the port first when
// there is one, it makes the child <port>/Vendor(type) with simple text input and output over the
// port: output as
// ANSI escape sequences (UTF-8 for VT-UTF8, '?' for what ASCII lacks otherwise), one 80 x 25
// mode; input read from the port (arrows, Home, End and ESC sequences decoded). Without a
// remaining path it makes nothing: the fixture connects every port with the terminal its console
// variables name, as a boot manager connects its consoles. Present only on machines that name
// their serial ports (`serial-ports`).
#include <cstring>
#include <deque>
#include <string>

#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Testbed/Devices.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// Keeps one fixed record per serial port, and calls on the child's text protocols find their
// record by comparing the interface pointer with the In or Out embedded in it. Start claims a
// record, publishes those embedded interfaces on a new handle and ties that handle to the port;
// Stop undoes this in two calls, the child first and the port second. Output calls turn text into
// bytes, send them to the port and keep Mode as a local reckoning of the cursor. Input calls drain
// the port into Received before decoding keys from its front. A set Controller marks a record as
// taken, a set Handle marks its interfaces as live.
constexpr UINTN kColumns = 80, kRows = 25;
constexpr UINTN kDefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

const EFI_GUID kTtyTermGuid = {0x7D916D80, 0x5BB1, 0x458C, {0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94}};

// The terminal types in the order of their names below; index 3 writes UTF-8.
const EFI_GUID *TerminalTypes(size_t Index) {
  static const EFI_GUID *const kTypes[] = {&gEfiPcAnsiGuid, &gEfiVT100Guid, &gEfiVT100PlusGuid, &gEfiVTUTF8Guid,
                                           &kTtyTermGuid};
  // The nullptr past the end is what stops the search in TerminalOf. A further type needs this
  // count raised and a name at the same index in Name.
  return Index < 5 ? kTypes[Index] : nullptr;
}
constexpr size_t kVtUtf8 = 3;

// A started record must stay at its address: Out.Mode points at Mode in the same record, the key
// event has the record as its context, and the installed interfaces are &In and &Out. It is
// therefore filled in place and never moved.
struct Terminal {
  EFI_HANDLE Controller = nullptr;  // the serial port, while started
  EFI_HANDLE Handle = nullptr;      // the child
  // Installed on the child; Stop has to uninstall with this same pointer.
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
  // Index into both TerminalTypes and the names in Name.
  size_t Type = 0;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode;
  std::deque<UINT8> Received;  // bytes read from the port, not yet keys
};

struct TerminalState {
  Terminal Terminals[devices::kUartCount];
};

TerminalState &State() {
  static TerminalState Instance;
  return Instance;
}

// The Handle test makes an interface pointer kept from a stopped child find nothing, so the caller
// gets EFI_INVALID_PARAMETER instead of reaching a port that has no child.
Terminal *FromIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  for (Terminal &T : State().Terminals) {
    if (T.Handle != nullptr && This == &T.In) return &T;
  }
  return nullptr;
}

Terminal *FromOut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  for (Terminal &T : State().Terminals) {
    if (T.Handle != nullptr && This == &T.Out) return &T;
  }
  return nullptr;
}

// Finds a record by its port, also between the two Stop calls when the child is already gone. Free
// records have a null Controller, so without the second test a null handle would match one of
// them.
Terminal *OnController(EFI_HANDLE Controller) {
  for (Terminal &T : State().Terminals) {
    if (T.Controller == Controller && Controller != nullptr) return &T;
  }
  return nullptr;
}

void Send(Terminal &T, const std::string &Bytes) {
  // Write takes the size by address and may change it, so it needs a variable of its own. Text
  // that came out empty, such as a string of dropped control characters, makes no port call.
  UINTN Size = Bytes.size();
  if (Size != 0) {
    T.Serial->Write(T.Serial, &Size, const_cast<char *>(Bytes.data()));
  }
}

// A CHAR16 ends at 0xFFFF, so three bytes are enough. U+00E9 becomes C3 A9; U+20AC becomes E2 82
// AC (2, then 0x02, then 0x2C under their prefixes).
void AppendUtf8(std::string &Out, CHAR16 C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// The escape sequence puts the row first and counts from 1, while EFI counts from 0: column 79,
// row 24 gives ESC [ 25 ; 80 H.
std::string CursorTo(UINTN Column, UINTN Row) {
  return "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  Terminal *T = FromOut(This);
  if (T == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole string is gathered here and sent in one write, while the loop moves the cursor in
  // Mode as the terminal is expected to move its own.
  std::string Bytes;
  for (; *String != 0; String++) {
    CHAR16 C = *String;
    if (C == u'\r') {
      T->Mode.CursorColumn = 0;
    } else if (C == u'\n') {
      // A line feed moves down only; the column stays until a carriage return. On the last row the
      // number stays 24, because there the picture scrolls instead of the cursor moving.
      T->Mode.CursorRow = INT32(T->Mode.CursorRow + 1 < INT32(kRows) ? T->Mode.CursorRow + 1 : kRows - 1);
    } else if (C == u'\b') {
      T->Mode.CursorColumn = T->Mode.CursorColumn > 0 ? T->Mode.CursorColumn - 1 : 0;
    } else if (C < 0x20 || C == 0xFFF0 || C == 0xFFF1) {
      // Skips the byte output below as well. ESC is among these, so a string cannot carry escape
      // sequences of its own to the terminal.
      continue;  // other controls and glyph-width markers take no column
    } else if (++T->Mode.CursorColumn >= INT32(kColumns)) {
      T->Mode.CursorColumn = 0;
      T->Mode.CursorRow = INT32(T->Mode.CursorRow + 1 < INT32(kRows) ? T->Mode.CursorRow + 1 : kRows - 1);
    }
    if (T->Type == kVtUtf8) {
      AppendUtf8(Bytes, C);
    } else {
      Bytes += C < 0x80 ? static_cast<char>(C) : '?';
    }
  }
  Send(*T, Bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  // The text itself is not examined: OutputString replaces what the terminal type cannot carry
  // rather than failing.
  return FromOut(This) == nullptr || String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  if (FromOut(This) == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = kColumns;
  *Rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Terminal *T = FromOut(This);
  if (T == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Erasing does not move the cursor, so it is sent home explicitly to agree with the zeros stored
  // in Mode.
  Send(*T, "\x1b[2J" + CursorTo(0, 0));
  T->Mode.CursorColumn = 0;
  T->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  if (FromOut(This) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Choosing mode 0 clears the screen even though it is the current mode already.
  return ModeNumber == 0 ? ClearScreen(This) : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  // EFI colours 0-7 (blue, green, cyan, red, magenta, brown, gray) to ANSI's (red, green, yellow,
  // blue, magenta, cyan, white); bit 3 of the foreground is bold.
  static const UINT8 kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  Terminal *T = FromOut(This);
  if (T == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Bits 0-3 are the foreground and 4-6 the background. Anything higher is refused before Mode or
  // the terminal changes.
  if ((Attribute & ~UINTN(0x7F)) != 0) {
    return EFI_UNSUPPORTED;
  }
  T->Mode.Attribute = INT32(Attribute);
  // The leading 0 resets earlier attributes, so bold does not linger. The default 0x07 gives ESC
  // [0;37;40m; yellow on blue, 0x1E, gives ESC [1;33;44m, since 6 maps to 3 and 1 maps to 4.
  Send(*T, std::string("\x1b[") + ((Attribute & 0x08) ? "1" : "0") + ";" + std::to_string(30 + kAnsi[Attribute & 7]) +
               ";" + std::to_string(40 + kAnsi[(Attribute >> 4) & 7]) + "m");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  Terminal *T = FromOut(This);
  if (T == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before anything is sent, so the cursor in Mode stays inside the grid. The values are
  // unsigned and need no lower bound.
  if (Column >= kColumns || Row >= kRows) {
    return EFI_UNSUPPORTED;
  }
  Send(*T, CursorTo(Column, Row));
  T->Mode.CursorColumn = INT32(Column);
  T->Mode.CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  Terminal *T = FromOut(This);
  if (T == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  T->Mode.CursorVisible = Visible ? TRUE : FALSE;
  Send(*T, Visible ? "\x1b[?25h" : "\x1b[?25l");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  Terminal *T = FromOut(This);
  if (T == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The colours go first so that a terminal which erases with its current background clears to the
  // default one.
  SetAttribute(This, kDefaultAttribute);
  T->Mode.CursorVisible = TRUE;
  return ClearScreen(This);
}

// Moves what the port holds into the terminal's byte queue.
void Poll(Terminal &T) {
  UINT8 Buffer[64];
  for (;;) {
    // Read overwrites Size with the count it delivered, so it is set again for each round.
    UINTN Size = sizeof(Buffer);
    T.Serial->Read(T.Serial, &Size, Buffer);
    T.Received.insert(T.Received.end(), Buffer, Buffer + Size);
    // A short read means the port has run dry. With 100 bytes waiting the rounds give 64 and 36;
    // with exactly 64, a second round of 0 ends the loop.
    if (Size < sizeof(Buffer)) {
      return;
    }
  }
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  Terminal *T = FromIn(This);
  if (T == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Bytes still in the port are fetched first; clearing the queue alone would let them turn up as
  // keys after the reset.
  Poll(*T);
  T->Received.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  Terminal *T = FromIn(This);
  if (T == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Poll(*T);
  if (T->Received.empty()) {
    return EFI_NOT_READY;
  }
  UINT8 Byte = T->Received.front();
  T->Received.pop_front();
  *Key = {SCAN_NULL, 0};
  if (Byte == 0x1B) {
    // ESC [ X: a cursor key; anything else leaves a lone Escape.
    if (T->Received.size() >= 2 && T->Received[0] == '[') {
      struct {
        UINT8 Final;
        UINT16 Scan;
      } const kKeys[] = {{'A', SCAN_UP}, {'B', SCAN_DOWN}, {'C', SCAN_RIGHT}, {'D', SCAN_LEFT}, {'H', SCAN_HOME},
                         {'F', SCAN_END}};
      for (const auto &K : kKeys) {
        if (T->Received[1] == K.Final) {
          // The ESC is already off the queue, so '[' and the final letter are the two bytes left
          // to remove.
          T->Received.erase(T->Received.begin(), T->Received.begin() + 2);
          Key->ScanCode = K.Scan;
          return EFI_SUCCESS;
        }
      }
    }
    // Reached also when '[' or the final letter has not arrived yet, or the letter is unknown. The
    // bytes after ESC stay queued and come out as ordinary keys: ESC [ Z gives Escape, '[' and
    // 'Z'.
    Key->ScanCode = SCAN_ESC;
    return EFI_SUCCESS;
  }
  // Many terminals send DEL for the Backspace key, where EFI programs expect 0x08.
  Key->UnicodeChar = Byte == 0x7F ? CHAR16(0x08) : CHAR16(Byte);
  return EFI_SUCCESS;
}

// Runs when someone waits on or checks WaitForKey. It signals whenever bytes are queued, including
// ones an earlier Poll left there, so keys not yet read keep the event ready.
VOID EFIAPI WaitForKeyNotify(EFI_EVENT Event, VOID *Context) {
  auto *T = static_cast<Terminal *>(Context);
  // ResetTerminals empties records without closing their events; such a record has no port to
  // poll.
  if (T->Serial == nullptr) {
    return;
  }
  Poll(*T);
  if (!T->Received.empty()) {
    BootServices()->SignalEvent(Event);
  }
}

// The terminal type a remaining path names ([UART node] terminal-type node), with its UART node
// (nullptr when it has none), or false.
bool TerminalOf(const EFI_DEVICE_PATH_PROTOCOL *Remaining, const UART_DEVICE_PATH **Uart, size_t *Type,
                const VENDOR_DEVICE_PATH **TypeNode) {
  *Uart = nullptr;
  if (IsEnd(Remaining)) {
    return false;
  }
  const auto *Node = reinterpret_cast<const UINT8 *>(Remaining);
  if (Remaining->Type == MESSAGING_DEVICE_PATH && Remaining->SubType == MSG_UART_DP) {
    // The two length bytes are little-endian. The exact size is required because both the cast and
    // the step to the next node rely on it.
    if ((Remaining->Length[0] | Remaining->Length[1] << 8) != sizeof(UART_DEVICE_PATH)) {
      return false;
    }
    *Uart = reinterpret_cast<const UART_DEVICE_PATH *>(Remaining);
    Node += sizeof(UART_DEVICE_PATH);
  }
  // Either the first node or the one after the UART node. The result points into the caller's
  // path, so Start copies the node's bytes rather than keeping the pointer.
  const auto *Vendor = reinterpret_cast<const VENDOR_DEVICE_PATH *>(Node);
  if (Vendor->Header.Type != MESSAGING_DEVICE_PATH || Vendor->Header.SubType != MSG_VENDOR_DP ||
      (Vendor->Header.Length[0] | Vendor->Header.Length[1] << 8) != sizeof(VENDOR_DEVICE_PATH)) {
    return false;
  }
  for (size_t Index = 0; TerminalTypes(Index) != nullptr; Index++) {
    if (std::memcmp(&Vendor->Guid, TerminalTypes(Index), sizeof(EFI_GUID)) == 0) {
      *Type = Index;
      *TypeNode = Vendor;
      return true;
    }
  }
  return false;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  const UART_DEVICE_PATH *Uart = nullptr;
  const VENDOR_DEVICE_PATH *TypeNode = nullptr;
  size_t Type = 0;
  if (!TerminalOf(Remaining, &Uart, &Type, &TypeNode)) {
    return EFI_UNSUPPORTED;
  }
  if (OnController(Controller) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  // A trial open: it fails when the port lacks the protocol or cannot be had by this driver. It is
  // closed again at once, leaving Start to open the port for real.
  EFI_STATUS Status = OpenByDriver(Controller, gEfiSerialIoProtocolGuid, nullptr, This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseByDriver(Controller, gEfiSerialIoProtocolGuid, This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  const UART_DEVICE_PATH *Uart = nullptr;
  const VENDOR_DEVICE_PATH *TypeNode = nullptr;
  size_t Type = 0;
  if (!TerminalOf(Remaining, &Uart, &Type, &TypeNode)) {
    return EFI_UNSUPPORTED;
  }
  if (OnController(Controller) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  Terminal *T = nullptr;
  for (Terminal &Free : State().Terminals) {
    // Tested on Controller, not Handle: between the two Stop calls a record has no child but still
    // holds its port.
    if (Free.Controller == nullptr) {
      T = &Free;
      break;
    }
  }
  if (T == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiSerialIoProtocolGuid, reinterpret_cast<VOID **>(&Serial), This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Uart != nullptr) {
    // The two zeros ask for the port's default FIFO depth and time-out. Without a UART node the
    // port keeps its settings and Status is still the success of the open.
    Status = Serial->SetAttributes(Serial, Uart->BaudRate, 0, 0, static_cast<EFI_PARITY_TYPE>(Uart->Parity),
                                   Uart->DataBits, static_cast<EFI_STOP_BITS_TYPE>(Uart->StopBits));
  }
  if (EFI_ERROR(Status)) {
    CloseByDriver(Controller, gEfiSerialIoProtocolGuid, This);
    return Status;
  }
  PathBytes Path = HandlePath(Controller);
  // Takes off the end node so that the type node can follow the port's own path. The UART node of
  // the remaining path is not added, so the child's path is the same with or without it.
  Path.resize(Path.size() - END_DEVICE_PATH_LENGTH);
  const auto *Node = reinterpret_cast<const UINT8 *>(TypeNode);
  Path.insert(Path.end(), Node, Node + sizeof(VENDOR_DEVICE_PATH));
  PathBytes End = EndPath();
  Path.insert(Path.end(), End.begin(), End.end());

  *T = Terminal{};
  T->Controller = Controller;
  T->Serial = Serial;
  T->Type = Type;
  T->Path = KeepPath(Path);
  // One mode, mode 0 current, cursor at the origin. Nothing is sent to the port here; the terminal
  // itself changes only when a caller resets or writes.
  T->Mode = EFI_SIMPLE_TEXT_OUTPUT_MODE{1, 0, INT32(kDefaultAttribute), 0, 0, TRUE};
  T->Out = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{OutReset, OutputString, TestString, QueryMode, SetMode, SetAttribute,
                                           ClearScreen, SetCursorPosition, EnableCursor, &T->Mode};
  T->In = EFI_SIMPLE_TEXT_INPUT_PROTOCOL{InReset, ReadKeyStroke, nullptr};
  EFI_BOOT_SERVICES *Bs = BootServices();
  // Made before the interfaces are installed, so that nobody can find an In without its event.
  Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, T, &T->In.WaitForKey);
  if (!EFI_ERROR(Status)) {
    Status = Bs->InstallMultipleProtocolInterfaces(&T->Handle, &gEfiDevicePathProtocolGuid, T->Path,
                                                   &gEfiSimpleTextInProtocolGuid, &T->In,
                                                   &gEfiSimpleTextOutProtocolGuid, &T->Out, nullptr);
  }
  if (!EFI_ERROR(Status)) {
    // Records the child as a user of the port, which is how DisconnectController learns which
    // children to pass to Stop.
    Status = OpenByChild(Controller, gEfiSerialIoProtocolGuid, T->Handle, This);
  }
  if (EFI_ERROR(Status)) {
    // Undoes the steps in reverse. Handle and WaitForKey are null for steps that did not succeed,
    // and the record is emptied last because the calls before it still read it.
    if (T->Handle != nullptr) {
      Bs->UninstallMultipleProtocolInterfaces(T->Handle, &gEfiDevicePathProtocolGuid, T->Path,
                                              &gEfiSimpleTextInProtocolGuid, &T->In, &gEfiSimpleTextOutProtocolGuid,
                                              &T->Out, nullptr);
    }
    if (T->In.WaitForKey != nullptr) {
      Bs->CloseEvent(T->In.WaitForKey);
    }
    CloseByDriver(Controller, gEfiSerialIoProtocolGuid, This);
    *T = Terminal{};
  }
  return Status;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  Terminal *T = OnController(Controller);
  if (T == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_BOOT_SERVICES *Bs = BootServices();
  // The second phase of a disconnect: no children are named, and the port itself is given up.
  if (Count == 0) {
    if (T->Handle != nullptr) {
      return EFI_DEVICE_ERROR;  // the child goes first
    }
    CloseByDriver(Controller, gEfiSerialIoProtocolGuid, This);
    *T = Terminal{};
    return EFI_SUCCESS;
  }
  if (Count != 1 || Children[0] != T->Handle) {
    return EFI_DEVICE_ERROR;
  }
  // The child's hold on the port goes before its interfaces do; if the uninstall is refused it is
  // put back, so a later Stop finds everything as it was.
  CloseByDriver(Controller, gEfiSerialIoProtocolGuid, This, T->Handle);
  EFI_STATUS Status = Bs->UninstallMultipleProtocolInterfaces(T->Handle, &gEfiDevicePathProtocolGuid, T->Path,
                                                              &gEfiSimpleTextInProtocolGuid, &T->In,
                                                              &gEfiSimpleTextOutProtocolGuid, &T->Out, nullptr);
  if (EFI_ERROR(Status)) {
    OpenByChild(Controller, gEfiSerialIoProtocolGuid, T->Handle, This);  // someone keeps it
    return Status;
  }
  Bs->CloseEvent(T->In.WaitForKey);
  T->In.WaitForKey = nullptr;
  // From here FromIn and FromOut no longer find the record and the call with Count 0 is accepted.
  // Controller and Serial stay set until then.
  T->Handle = nullptr;
  return EFI_SUCCESS;
}

const CHAR16 *Name(EFI_HANDLE Controller, EFI_HANDLE Child) {
  static const CHAR16 *const kNames[] = {u"PC-ANSI Serial Console", u"VT-100 Serial Console",
                                         u"VT-100+ Serial Console", u"VT-UTF8 Serial Console", u"TTY Serial Console"};
  Terminal *T = OnController(Controller);
  // Only the child has a name here. The null test keeps a query about the port itself from
  // matching a record whose child is gone.
  if (T == nullptr || Child == nullptr || Child != T->Handle) {
    return nullptr;
  }
  return kNames[T->Type];
}

}  // namespace

const StandInDriver kTerminalDriver = {
    u"Testbed Serial Terminal Driver", {0x3C8A61E2, 0x47D5, 0x4B90, {0xA1, 0x6E, 0x05, 0xB7, 0xD2, 0x38, 0x9C, 0x4F}},
    0x10, Supported, Start, Stop, Name,
};

// Forgets the records without closing ports or events or uninstalling anything, so it suits only a
// point where those are all discarded together; it does not replace Stop.
void ResetTerminals() {
  for (Terminal &T : State().Terminals) {
    T = Terminal{};
  }
}

}  // namespace testbed::drivers
