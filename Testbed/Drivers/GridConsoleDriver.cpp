// The grid console as a driver (machine setting `console = display`): on the display's first
// output it opens the graphics output BY_DRIVER, takes the configured video resolution
// (PcdVideoHorizontalResolution x PcdVideoVerticalResolution, when set and offered) as console
// drivers do, and installs the console's text output on that handle, restarted with the text
// modes the picture holds in 8 x 19 cells. It is the system table's console output and standard
// error. Disconnecting the handle stops it; connecting it again restarts it for the graphics
// mode of that moment.
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

#include "../Console/TestbedConsole.h"
#include "DriversInternal.h"

namespace testbed::drivers {

bool IsFirstDisplayOutput(EFI_HANDLE Handle);

namespace {

struct GridConsoleState {
  EFI_HANDLE Handle = nullptr;  // the output it runs on, while started
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output = nullptr;
};

GridConsoleState &State() {
  static GridConsoleState Instance;
  return Instance;
}

// The system table's console output and standard error are the console on Handle (nullptr: on
// no handle, while the driver is stopped; the output keeps working).
void PublishConsole(EFI_HANDLE Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output) {
  EFI_SYSTEM_TABLE *St = SystemTable();
  St->ConsoleOutHandle = Handle;
  St->StandardErrorHandle = Handle;
  if (Output != nullptr) {
    St->ConOut = Output;
    St->StdErr = Output;
  }
  St->Hdr.CRC32 = 0;
  if (BootServices()->CalculateCrc32 != nullptr) {
    BootServices()->CalculateCrc32(St, St->Hdr.HeaderSize, &St->Hdr.CRC32);
  }
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (!IsFirstDisplayOutput(Controller)) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = OpenByDriver(Controller, gEfiGraphicsOutputProtocolGuid, nullptr, This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseByDriver(Controller, gEfiGraphicsOutputProtocolGuid, This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  GridConsoleState &S = State();
  if (S.Handle != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID **>(&Gop), This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Width = 0, Height = 0;
  if (ConfiguredVideoResolution(&Width, &Height) &&
      (Gop->Mode->Info->HorizontalResolution != Width || Gop->Mode->Info->VerticalResolution != Height)) {
    for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; Mode++) {
      UINTN Size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
      if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info))) {
        continue;
      }
      bool Wanted = Info->HorizontalResolution == Width && Info->VerticalResolution == Height;
      BootServices()->FreePool(Info);
      if (Wanted && !EFI_ERROR(Gop->SetMode(Gop, Mode))) {
        break;
      }
    }
  }
  S.Output = RestartDisplayConsole(Gop->Mode->Info->HorizontalResolution, Gop->Mode->Info->VerticalResolution);
  EFI_HANDLE Handle = Controller;
  Status = BootServices()->InstallProtocolInterface(&Handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    S.Output);
  if (EFI_ERROR(Status)) {
    CloseByDriver(Controller, gEfiGraphicsOutputProtocolGuid, This);
    return Status;
  }
  S.Handle = Controller;
  PublishConsole(Controller, S.Output);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  GridConsoleState &S = State();
  if (Controller != S.Handle || Count != 0) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = BootServices()->UninstallProtocolInterface(Controller, &gEfiSimpleTextOutProtocolGuid, S.Output);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseByDriver(Controller, gEfiGraphicsOutputProtocolGuid, This);
  S.Handle = nullptr;
  PublishConsole(nullptr, nullptr);
  return EFI_SUCCESS;
}

const CHAR16 *Name(EFI_HANDLE Controller, EFI_HANDLE Child) {
  return Controller != nullptr && Controller == State().Handle && Child == nullptr ? u"Testbed Grid Console" : nullptr;
}

}  // namespace

const StandInDriver kGridConsoleDriver = {
    u"Testbed Grid Console Driver", {0x5E0B7C21, 0x84D3, 0x4A6F, {0x9C, 0x12, 0x3F, 0x7A, 0xD4, 0x58, 0x0B, 0xE6}},
    0x10, Supported, Start, Stop, Name,
};

void ResetGridConsole() { State() = GridConsoleState{}; }

}  // namespace testbed::drivers
