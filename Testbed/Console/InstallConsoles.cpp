// InstallConsoles: one console handle with the text input (plain and extended), text output and
// device path protocols (and the simple pointer on a machine with one), set as the system table's
// ConIn, ConOut and StdErr.
#include <Testbed/Machine.h>
#include <Testbed/MachineConfig.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "ConsoleDevicePath.h"
#include "Terminal.h"
#include "TestbedConsole.h"
#include "TextInput.h"
#include "TextOutput.h"

namespace testbed {
namespace {

void FinishTerminalOutput() {
  if (ConsoleOutput *Out = CurrentConsoleOutput(); Out != nullptr && Out->Renderer != nullptr) {
    Out->Renderer->Finish();
  }
}

EFI_STATUS MakeKeySource(const MachineConfig &Config, KeySource *Source) {
  if (!Config.KeyScriptFile.empty()) {
    std::ifstream In(Config.KeyScriptFile, std::ios::binary);
    if (!In) {
      std::fprintf(stderr, "testbed: cannot read the key script %s\n", Config.KeyScriptFile.c_str());
      return EFI_NOT_FOUND;
    }
    std::string Text((std::istreambuf_iterator<char>(In)), {});
    std::string Error;
    if (EFI_ERROR(ParseKeyScript(Text, &Source->Steps, &Error))) {
      std::fprintf(stderr, "testbed: key script %s: %s\n", Config.KeyScriptFile.c_str(), Error.c_str());
      return EFI_INVALID_PARAMETER;
    }
    Source->What = KeySource::Script;
    return EFI_SUCCESS;
  }
  if (Config.Console == ConsoleKind::Terminal) {
    // A terminal on both sides is an interactive run: raw mode. Keys from a pipe or file are read
    // as they come. A terminal behind redirected output (a test under ctest) is left alone.
    bool InputIsTerminal = isatty(STDIN_FILENO) != 0;
    if (InputIsTerminal && isatty(STDOUT_FILENO) == 0) {
      return EFI_SUCCESS;
    }
    Source->What = KeySource::Terminal;
    Source->Fd = STDIN_FILENO;
    if (InputIsTerminal) {
      EnterRawMode(STDIN_FILENO);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallConsoles(EFI_SYSTEM_TABLE *St, const MachineConfig &Config) {
  if (St == nullptr || St->BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES *Bs = St->BootServices;

  // Output: the grid, or the terminal (drawn when it is one, streamed as text otherwise).
  ConsoleOutput *Out = nullptr;
  if (Config.DisplayConsole && Config.DriverModel) {
    // The grid console driver installs it on the display (Testbed/Drivers); until then it is the
    // system table's output on no handle.
    Out = CreateConsoleOutput(DisplayTextModes(640, 480), 0, nullptr);
  } else if (Config.Console == ConsoleKind::Grid) {
    std::vector<TextMode> Modes = TextModesFor(Config.GridColumns, Config.GridRows);
    if (!Config.TextModes.empty()) {
      // The machine names the modes: the grid starts in the one of its size, else in mode 0.
      Modes.clear();
      for (const auto &[Columns, Rows] : Config.TextModes) {
        Modes.push_back({Columns, Rows, true});
      }
    }
    unsigned Start = 0;
    for (unsigned Index = 0; Index < Modes.size(); Index++) {
      if (Modes[Index].Columns == Config.GridColumns && Modes[Index].Rows == Config.GridRows) {
        Start = Index;
      }
    }
    Out = CreateConsoleOutput(std::move(Modes), Start, nullptr);
  } else {
    unsigned Columns = 0, Rows = 0;
    if (TerminalSize(STDOUT_FILENO, &Columns, &Rows)) {
      Out = CreateConsoleOutput(TextModesFor(Columns, Rows), 0, std::make_unique<TerminalRenderer>(STDOUT_FILENO));
      SetTerminalFinisher(FinishTerminalOutput);
    } else {
      Out = CreateConsoleOutput(TextModesFor(0, 0), 0, nullptr);
      Out->StreamFd = STDOUT_FILENO;
    }
  }

  KeySource Source;
  EFI_STATUS Status = MakeKeySource(Config, &Source);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ConsoleInput *In = nullptr;
  Status = CreateConsoleInput(Bs, std::move(Source), &In);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_HANDLE Handle = nullptr;
  struct {
    EFI_GUID *Guid;
    VOID *Interface;
  } const Protocols[] = {
      {&gEfiDevicePathProtocolGuid, ConsoleDevicePath()},
      {&gEfiSimpleTextInProtocolGuid, &In->Protocol},
      {&gEfiSimpleTextInputExProtocolGuid, &In->ProtocolEx},
      {&gEfiSimpleTextOutProtocolGuid, &Out->Protocol},
  };
  bool OutputHere = !(Config.DisplayConsole && Config.DriverModel);
  for (const auto &Protocol : Protocols) {
    if (Protocol.Guid == &gEfiSimpleTextOutProtocolGuid && !OutputHere) {
      continue;
    }
    Status = Bs->InstallProtocolInterface(&Handle, Protocol.Guid, EFI_NATIVE_INTERFACE, Protocol.Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Config.Pointer) {
    // A mouse with two buttons; an axis of resolution 0 is one the device lacks.
    In->PointerMode = EFI_SIMPLE_POINTER_MODE{Config.PointerResolutionX, Config.PointerResolutionY, 0, TRUE, TRUE};
    In->HasPointer = true;
    Status = Bs->InstallProtocolInterface(&Handle, &gEfiSimplePointerProtocolGuid, EFI_NATIVE_INTERFACE, &In->Pointer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  St->ConsoleInHandle = Handle;
  St->ConIn = &In->Protocol;
  St->ConsoleOutHandle = OutputHere ? Handle : nullptr;
  St->ConOut = &Out->Protocol;
  St->StandardErrorHandle = OutputHere ? Handle : nullptr;
  St->StdErr = &Out->Protocol;
  if (Bs->CalculateCrc32 != nullptr && St->Hdr.HeaderSize != 0) {
    St->Hdr.CRC32 = 0;
    Bs->CalculateCrc32(St, St->Hdr.HeaderSize, &St->Hdr.CRC32);
  }
  AddPoller(PollConsoleInput);
  return EFI_SUCCESS;
}

}  // namespace testbed
