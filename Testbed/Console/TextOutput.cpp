// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: every member, and the mode record kept in step with the grid.
#include "TextOutput.h"

#include <unistd.h>

#include <fstream>

#include "TestbedConsole.h"

namespace testbed {
namespace {

// Serves console text calls from one process-wide device, which Current() owns and the protocol
// members find again through FromProtocol. Calls that change something edit the Grid or the mode
// record and then go through Sync, which copies cursor and attribute from the Grid to the record
// and redraws the terminal if there is a renderer. Mode changes pass through SwitchMode, which
// works from the device's Modes list. CreateConsoleOutput has to run before the protocol can be
// used; RestartDisplayConsole creates the device if there is none yet and otherwise reuses it.
constexpr UINTN kDefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
// The display console's character cell, in pixels.
constexpr unsigned kCellWidth = 8, kCellHeight = 19;

// Holds nullptr until CreateConsoleOutput stores a device. Storing another one destroys the
// previous device, and pointers to its protocol, mode record or Grid end with it.
std::unique_ptr<ConsoleOutput> &Current() {
  static std::unique_ptr<ConsoleOutput> Device;
  return Device;
}

// Accepts only the address of the current device's own Protocol member. A null pointer, a copy of
// the structure or a call before creation gives nullptr, which the members turn into
// EFI_INVALID_PARAMETER.
ConsoleOutput *FromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  ConsoleOutput *Device = Current().get();
  return Device != nullptr && This == &Device->Protocol ? Device : nullptr;
}

// Copies the grid's cursor into the mode record and brings the terminal up to date.
void Sync(ConsoleOutput &Device) {
  Device.Mode.CursorColumn = INT32(Device.Grid.CursorColumn());
  Device.Mode.CursorRow = INT32(Device.Grid.CursorRow());
  Device.Mode.Attribute = Device.Grid.Attribute();
  if (Device.Renderer != nullptr) {
    Device.Renderer->Render(Device.Grid, Device.Mode.CursorVisible);
  }
}

EFI_STATUS SwitchMode(ConsoleOutput &Device, UINTN ModeNumber) {
  // Checked before anything is written, so a refused mode leaves the record and the Grid as they
  // were.
  if (ModeNumber >= Device.Modes.size() || !Device.Modes[ModeNumber].Available) {
    return EFI_UNSUPPORTED;
  }
  Device.Mode.Mode = INT32(ModeNumber);
  Device.Grid.Resize(Device.Modes[ModeNumber].Columns, Device.Modes[ModeNumber].Rows);
  Sync(Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  ConsoleOutput *Device = FromProtocol(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Attribute and cursor visibility are set first because the Sync inside SwitchMode publishes and
  // draws them. ExtendedVerification makes no difference here.
  Device->Grid.SetAttribute(kDefaultAttribute);
  Device->Mode.CursorVisible = TRUE;
  return SwitchMode(*Device, 0);
}

EFI_STATUS EFIAPI OutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  ConsoleOutput *Device = FromProtocol(This);
  if (Device == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Stream;
  for (; *String != 0; String++) {
    if (!IsDisplayable(*String)) {
      // An undisplayable character doesn't stop the output: the rest of the string is still
      // processed, and the warning is returned at the end.
      Status = EFI_WARN_UNKNOWN_GLYPH;
    }
    Device->Grid.Put(*String);
    if (Device->StreamFd >= 0) {
      // The stream gets a question mark for an undisplayable character, while the Grid was handed
      // the original one.
      AppendUtf8(Stream, IsDisplayable(*String) ? *String : u'?');
    }
  }
  // write() may take fewer bytes than offered, so the loop continues from where it stopped. An
  // error or a zero result drops the remaining text without changing Status. With no StreamFd,
  // Stream is empty and the loop doesn't run.
  for (size_t Done = 0; Done < Stream.size();) {
    ssize_t Wrote = write(Device->StreamFd, Stream.data() + Done, Stream.size() - Done);
    if (Wrote <= 0) {
      break;
    }
    Done += size_t(Wrote);
  }
  // Synced once per string rather than per character, so the terminal is redrawn a single time
  // however long the text is.
  Sync(*Device);
  return Status;
}

// Uses the same IsDisplayable test as OutOutputString, so success here means that printing the
// string gives no glyph warning. Nothing is drawn.
EFI_STATUS EFIAPI OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (FromProtocol(This) == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (; *String != 0; String++) {
    if (!IsDisplayable(*String)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                               UINTN *Rows) {
  ConsoleOutput *Device = FromProtocol(This);
  if (Device == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The same condition as in SwitchMode, so a mode that can be queried can also be set.
  if (ModeNumber >= Device->Modes.size() || !Device->Modes[ModeNumber].Available) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Device->Modes[ModeNumber].Columns;
  *Rows = Device->Modes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  ConsoleOutput *Device = FromProtocol(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return SwitchMode(*Device, ModeNumber);
}

EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  ConsoleOutput *Device = FromProtocol(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An attribute has four foreground bits and three background bits; anything above 0x7F is
  // refused before the narrowing to uint8_t could hide it.
  if ((Attribute & ~UINTN(0x7F)) != 0) {
    return EFI_UNSUPPORTED;
  }
  Device->Grid.SetAttribute(uint8_t(Attribute));
  Sync(*Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  ConsoleOutput *Device = FromProtocol(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Device->Grid.Clear();
  Sync(*Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  ConsoleOutput *Device = FromProtocol(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Positions count from zero: in an 80 x 25 mode the last valid one is column 79, row 24.
  if (Column >= Device->Grid.Columns() || Row >= Device->Grid.Rows()) {
    return EFI_UNSUPPORTED;
  }
  Device->Grid.SetCursor(unsigned(Column), unsigned(Row));
  Sync(*Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  ConsoleOutput *Device = FromProtocol(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Device->Mode.CursorVisible = Visible ? TRUE : FALSE;
  Sync(*Device);
  return EFI_SUCCESS;
}

}  // namespace

std::vector<TextMode> TextModesFor(unsigned DeviceColumns, unsigned DeviceRows) {
  std::vector<TextMode> Modes = {{80, 25, true}, {80, 50, DeviceRows >= 50 && DeviceColumns >= 80}};
  // A device of unknown size (a zero) adds no mode, nor does one equal to mode 0 or 1. For
  // example, 100 x 31 gives mode 1 unavailable and itself as mode 2, while 132 x 50 gives mode 1
  // available and itself as mode 2.
  bool Own = DeviceColumns != 0 && DeviceRows != 0 && !(DeviceColumns == 80 && (DeviceRows == 25 || DeviceRows == 50));
  if (Own) {
    Modes.push_back({DeviceColumns, DeviceRows, true});
  }
  return Modes;
}

ConsoleOutput *CreateConsoleOutput(std::vector<TextMode> Modes, unsigned StartMode,
                                   std::unique_ptr<TerminalRenderer> Renderer) {
  // The device lives on the heap, so the address of Mode stored in Protocol stays right when
  // ownership moves to Current().
  auto Device = std::make_unique<ConsoleOutput>();
  Device->Protocol = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{
      .Reset = OutReset,
      .OutputString = OutOutputString,
      .TestString = OutTestString,
      .QueryMode = OutQueryMode,
      .SetMode = OutSetMode,
      .SetAttribute = OutSetAttribute,
      .ClearScreen = OutClearScreen,
      .SetCursorPosition = OutSetCursorPosition,
      .EnableCursor = OutEnableCursor,
      .Mode = &Device->Mode,
  };
  Device->Modes = std::move(Modes);
  // Counts Device->Modes, since the parameter has been moved from by now. The count includes
  // unavailable modes, because their numbers stay reserved.
  Device->Mode = EFI_SIMPLE_TEXT_OUTPUT_MODE{INT32(Device->Modes.size()), 0, INT32(kDefaultAttribute), 0, 0, TRUE};
  Device->Renderer = std::move(Renderer);
  Device->Grid.SetAttribute(kDefaultAttribute);
  Current() = std::move(Device);
  // A StartMode that is out of range or unavailable falls back to mode 0.
  if (EFI_ERROR(SwitchMode(*Current(), StartMode))) {
    SwitchMode(*Current(), 0);
  }
  return Current().get();
}

std::vector<TextMode> DisplayTextModes(unsigned Width, unsigned Height) {
  // Whole cells only: 800 x 600 pixels give 100 x 31 cells, so 100 x 31 fits and 80 x 50 does not;
  // 1024 x 768 give 128 x 40, so both larger modes are added.
  const unsigned Columns = Width / kCellWidth, Rows = Height / kCellHeight;
  auto Fits = [=](unsigned C, unsigned R) { return C <= Columns && R <= Rows; };
  // Mode 0 is there whatever the picture; mode 1 keeps its 80 x 50 slot.
  std::vector<TextMode> Modes = {{80, 25, true}, {80, 50, Fits(80, 50)}};
  for (TextMode Larger : {TextMode{100, 31, true}, TextMode{128, 40, true}}) {
    if (Fits(Larger.Columns, Larger.Rows)) {
      Modes.push_back(Larger);
    }
  }
  return Modes;
}

// An existing device is changed in place, so protocol pointers already handed out stay valid, and
// its Renderer and StreamFd are kept.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *RestartDisplayConsole(unsigned Width, unsigned Height) {
  ConsoleOutput *Device = Current().get();
  if (Device == nullptr) {
    return &CreateConsoleOutput(DisplayTextModes(Width, Height), 0, nullptr)->Protocol;
  }
  // The list is replaced before SwitchMode looks up mode 0 in it, and MaxMode has to follow its
  // new length.
  Device->Modes = DisplayTextModes(Width, Height);
  Device->Mode.MaxMode = INT32(Device->Modes.size());
  Device->Mode.CursorVisible = TRUE;
  Device->Grid.SetAttribute(kDefaultAttribute);
  SwitchMode(*Device, 0);
  return &Device->Protocol;
}

ConsoleOutput *CurrentConsoleOutput() { return Current().get(); }

// The pointer refers into the current device and is good only until CreateConsoleOutput replaces
// it.
const Screen *ConsoleScreen() { return Current() != nullptr ? &Current()->Grid : nullptr; }

std::string ScreenText() { return Current() != nullptr ? Current()->Grid.Text() : std::string(); }

EFI_STATUS DumpScreen(const std::string &Path) {
  if (Current() == nullptr) {
    return EFI_NOT_READY;
  }
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  const Screen &Grid = Current()->Grid;
  for (unsigned Row = 0; Row < Grid.Rows(); Row++) {
    Out << Grid.RowText(Row) << '\n';
  }
  Out << "--- attributes ---\n" << Grid.AttributeMap();
  // A file that could not be opened leaves the stream in a failed state through all the output
  // above, so it shows up here as EFI_DEVICE_ERROR.
  return Out.good() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace testbed
