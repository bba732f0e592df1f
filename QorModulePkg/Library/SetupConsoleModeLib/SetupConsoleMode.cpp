// The console mode switch the setup pages share: each page passes its own record, the target is
// the record's setup or boot-time resolution and text size.
#include <Library/SetupConsoleModeLib.h>

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

#include <PlatformPcdTokens.h>

// Switches the console between the setup pages' mode and the mode found at boot. A page's record
// must be filled by SetupConsoleModeRecord before SetupConsoleModeSwitch reads its targets, while
// the setup text size comes from this shared pair at each switch. A switch first looks for a
// graphics mode of the wanted resolution. If the screen already has that resolution, only the text
// mode may change; otherwise the graphics mode is set, the video resolution values are written and
// the text outputs are restarted.
UINT32 gSetupTextModeColumns = 80;
UINT32 gSetupTextModeRows = 25;

namespace {

// Each pointer ends up NULL on its own when the console-out handle lacks that protocol, so callers
// test the pointers and need no status.
VOID ConsoleOutProtocols(EFI_GRAPHICS_OUTPUT_PROTOCOL **Graphics, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **Text) {
  *Graphics = NULL;
  *Text = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)Graphics))) {
    *Graphics = NULL;
  }
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, (VOID **)Text))) {
    *Text = NULL;
  }
}

// With the resolution right: the text mode of Columns x Rows, unless the current one has it.
EFI_STATUS SetTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text, UINT32 Columns, UINT32 Rows) {
  UINTN CurrentColumns = 0;
  UINTN CurrentRows = 0;
  EFI_STATUS Status = Text->QueryMode(Text, (UINTN)Text->Mode->Mode, &CurrentColumns, &CurrentRows);
  ASSERT_EFI_ERROR(Status);
  // Setting a text mode clears the screen, so a size that is already right is left alone.
  if (CurrentColumns == Columns && CurrentRows == Rows) {
    return EFI_SUCCESS;
  }
  // Mode numbers below MaxMode may be unsupported, so a failed query skips that number and does
  // not end the search.
  for (INT32 Mode = 0; Mode < Text->Mode->MaxMode; Mode++) {
    UINTN ModeColumns = 0;
    UINTN ModeRows = 0;
    if (EFI_ERROR(Text->QueryMode(Text, (UINTN)Mode, &ModeColumns, &ModeRows)) || ModeColumns != Columns ||
        ModeRows != Rows) {
      continue;
    }
    Status = Text->SetMode(Text, (UINTN)Mode);
    ASSERT_EFI_ERROR(Status);
    DEBUG((DEBUG_INFO, "SetupConsoleMode: text mode %d (%ux%u)\n", Mode, Columns, Rows));
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// After a new graphics mode: every text output restarted, so that its driver takes the mode.
VOID ReconnectTextOutputs(VOID) {
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextOutProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }
  // All outputs are stopped before the first is started again, so none restarts beside one still
  // running in the old mode.
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->DisconnectController(Handles[Index], NULL, NULL);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
  }
  FreePoolBuffer(Handles);
}

}  // namespace

VOID EFIAPI SetupConsoleModeRecord(SETUP_CONSOLE_MODE_RECORD *Record) {
  // The first record stands. Taken again after a switch, it would store the setup mode as the boot
  // mode and the way back would be lost.
  if (Record->Recorded) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Graphics = NULL;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = NULL;
  ConsoleOutProtocols(&Graphics, &Text);
  // Without a graphics output the boot resolution fields keep what the caller put there, zero for
  // a cleared record.
  if (Graphics != NULL) {
    Record->BootHorizontalResolution = Graphics->Mode->Info->HorizontalResolution;
    Record->BootVerticalResolution = Graphics->Mode->Info->VerticalResolution;
  }
  if (Text != NULL) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    Text->QueryMode(Text, (UINTN)Text->Mode->Mode, &Columns, &Rows);
    Record->BootTextColumns = (UINT32)Columns;
    Record->BootTextRows = (UINT32)Rows;
  }
  Record->SetupHorizontalResolution = LibPcdGet32(PcdToken(PcdSetupVideoHorizontalResolution));
  Record->SetupVerticalResolution = LibPcdGet32(PcdToken(PcdSetupVideoVerticalResolution));
  Record->Recorded = TRUE;
}

EFI_STATUS EFIAPI SetupConsoleModeSwitch(SETUP_CONSOLE_MODE_RECORD *Record, BOOLEAN IsSetupMode) {
  UINT32 Horizontal = IsSetupMode ? Record->SetupHorizontalResolution : Record->BootHorizontalResolution;
  UINT32 Vertical = IsSetupMode ? Record->SetupVerticalResolution : Record->BootVerticalResolution;
  // The setup text size is read now, not when recorded: a text mode chosen in the boot maintenance
  // manager since is the one every page's next switch to the setup mode sets.
  UINT32 Columns = IsSetupMode ? gSetupTextModeColumns : Record->BootTextColumns;
  UINT32 Rows = IsSetupMode ? gSetupTextModeRows : Record->BootTextRows;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Graphics = NULL;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = NULL;
  ConsoleOutProtocols(&Graphics, &Text);
  if (Graphics == NULL || Text == NULL) {
    return EFI_UNSUPPORTED;
  }
  // Several modes can share one resolution, and one that refuses to be set gives way to the next.
  // With 800x600 as modes 1 and 2 and mode 1 refusing, mode 2 is set.
  for (UINT32 Mode = 0; Mode < Graphics->Mode->MaxMode; Mode++) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    UINTN InfoSize = 0;
    if (EFI_ERROR(Graphics->QueryMode(Graphics, Mode, &InfoSize, &Info))) {
      continue;
    }
    BOOLEAN Fits = Info->HorizontalResolution == Horizontal && Info->VerticalResolution == Vertical;
    // QueryMode allocates Info for its caller, so it is freed on each pass, after Fits has taken
    // what is needed from it.
    FreePoolBuffer(Info);
    if (!Fits) {
      continue;
    }
    if (Graphics->Mode->Info->HorizontalResolution == Horizontal &&
        Graphics->Mode->Info->VerticalResolution == Vertical) {
      return SetTextMode(Text, Columns, Rows);
    }
    if (EFI_ERROR(Graphics->SetMode(Graphics, Mode))) {
      continue;
    }
    // Written only once the mode is really set, and before the reconnect, so that drivers starting
    // there can already read the new resolution.
    RETURN_STATUS PcdStatus = LibPcdSet32(PcdToken(PcdVideoHorizontalResolution), Horizontal);
    ASSERT_RETURN_ERROR(PcdStatus);
    PcdStatus = LibPcdSet32(PcdToken(PcdVideoVerticalResolution), Vertical);
    ASSERT_RETURN_ERROR(PcdStatus);
    ReconnectTextOutputs();
    DEBUG((DEBUG_INFO, "SetupConsoleMode: graphics mode %u (%ux%u), text outputs reconnected\n", Mode, Horizontal,
           Vertical));
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
