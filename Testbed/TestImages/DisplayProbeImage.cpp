// Test image for the display console (`console = display`): it logs the console-out handle's
// graphics mode and text modes, switches the graphics output to the resolution its argument names
// ("WIDTHxHEIGHT") as a setup page's mode switch does (SetMode, the video resolution values, every
// text-output handle disconnected and connected again), logs both again, then takes the largest
// text mode and writes a mark in its bottom row, next to the last cell. Lines go to the debug port.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <PlatformPcdTokens.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextOut.h>

namespace {

EFI_BOOT_SERVICES *mBs;
EFI_SYSTEM_TABLE *mSt;

UINTN HandleCount(EFI_GUID *Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, &Handles))) {
    mBs->FreePool(Handles);
  }
  return Count;
}

void LogConsole(const CHAR8 *When) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = nullptr;
  mBs->HandleProtocol(mSt->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID **>(&Gop));
  mBs->HandleProtocol(mSt->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, reinterpret_cast<VOID **>(&Text));
  if (Gop == nullptr || Text == nullptr || Text != mSt->ConOut) {
    DebugMessage(DEBUG_INFO, "DisplayProbe %a: console-out handle without graphics or text output\n", When);
    return;
  }
  DebugMessage(DEBUG_INFO, "DisplayProbe %a: graphics %ux%u mode %u of %u, text mode %d of %d,", When,
               Gop->Mode->Info->HorizontalResolution, Gop->Mode->Info->VerticalResolution, Gop->Mode->Mode,
               Gop->Mode->MaxMode, Text->Mode->Mode, Text->Mode->MaxMode);
  for (INT32 Mode = 0; Mode < Text->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    if (EFI_ERROR(Text->QueryMode(Text, UINTN(Mode), &Columns, &Rows))) {
      DebugMessage(DEBUG_INFO, " -");
    } else {
      DebugMessage(DEBUG_INFO, " %ux%u", UINT32(Columns), UINT32(Rows));
    }
  }
  DebugMessage(DEBUG_INFO, "; video values %ux%u; %u graphics outputs\n",
               LibPcdGet32(PcdToken(PcdVideoHorizontalResolution)), LibPcdGet32(PcdToken(PcdVideoVerticalResolution)),
               UINT32(HandleCount(&gEfiGraphicsOutputProtocolGuid)));
}

// WIDTHxHEIGHT after the image's name in the load options; false without one.
bool TargetOf(EFI_HANDLE ImageHandle, UINT32 *Width, UINT32 *Height) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(mBs->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded))) ||
      Loaded->LoadOptions == nullptr) {
    return false;
  }
  const CHAR16 *Text = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  UINTN Count = Loaded->LoadOptionsSize / sizeof(CHAR16), Index = 0;
  while (Index < Count && Text[Index] != 0 && Text[Index] != u' ') {
    Index++;
  }
  UINT32 *Value = Width;
  *Width = *Height = 0;
  for (Index++; Index < Count && Text[Index] != 0; Index++) {
    if (Text[Index] == u'x' && Value == Width) {
      Value = Height;
    } else if (Text[Index] >= u'0' && Text[Index] <= u'9') {
      *Value = *Value * 10 + UINT32(Text[Index] - u'0');
    } else {
      return false;
    }
  }
  return *Width != 0 && *Height != 0;
}

}  // namespace

EFI_STATUS EFIAPI DisplayProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  LogConsole("before");
  UINT32 Width = 0, Height = 0;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (!TargetOf(ImageHandle, &Width, &Height) ||
      EFI_ERROR(mBs->HandleProtocol(mSt->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID **>(&Gop)))) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_UNSUPPORTED;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode && Status == EFI_UNSUPPORTED; Mode++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (!EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info))) {
      if (Info->HorizontalResolution == Width && Info->VerticalResolution == Height) {
        Status = Gop->SetMode(Gop, Mode);
      }
      mBs->FreePool(Info);
    }
  }
  if (EFI_ERROR(Status)) {
    DebugMessage(DEBUG_INFO, "DisplayProbe: no mode %ux%u\n", Width, Height);
    return Status;
  }
  LibPcdSet32(PcdToken(PcdVideoHorizontalResolution), Width);
  LibPcdSet32(PcdToken(PcdVideoVerticalResolution), Height);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    mBs->DisconnectController(Handles[Index], nullptr, nullptr);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    mBs->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  mBs->FreePool(Handles);
  LogConsole("after");
  // The largest text mode: its grid, marked in the last cell.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = mSt->ConOut;
  INT32 Largest = 0;
  UINTN Columns = 0, Rows = 0;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN C = 0, R = 0;
    if (!EFI_ERROR(Out->QueryMode(Out, UINTN(Mode), &C, &R)) && C * R > Columns * Rows) {
      Largest = Mode;
      Columns = C;
      Rows = R;
    }
  }
  if (EFI_ERROR(Out->SetMode(Out, UINTN(Largest)))) {
    return EFI_DEVICE_ERROR;
  }
  // The last row's last cell but one: writing the very last cell would scroll the screen.
  Out->SetCursorPosition(Out, Columns - 2, Rows - 1);
  Out->OutputString(Out, const_cast<CHAR16 *>(u"#"));
  Out->SetCursorPosition(Out, 0, 0);
  Out->OutputString(Out, const_cast<CHAR16 *>(u"display probe"));
  return EFI_SUCCESS;
}
