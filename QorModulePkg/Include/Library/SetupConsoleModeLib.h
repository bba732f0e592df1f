// The setup pages' console mode switch: the boot-time and the setup resolution and text size of
// the console-out handle, each page with its own record of the resolutions and the boot text
// size, and the image-wide setup text size that every switch reads when it switches.
#pragma once

#include <Uefi.h>

// One page's record, filled once (the first SetupConsoleModeRecord) and kept for the run.
struct SETUP_CONSOLE_MODE_RECORD {
  UINT32 BootHorizontalResolution;   // the graphics output's mode when recorded
  UINT32 BootVerticalResolution;
  UINT32 BootTextColumns;            // the text output's mode when recorded
  UINT32 BootTextRows;
  UINT32 SetupHorizontalResolution;  // PcdSetupVideoHorizontalResolution / Vertical
  UINT32 SetupVerticalResolution;
  BOOLEAN Recorded;
};

// The setup text size, PcdSetupTextModeColumns and PcdSetupTextModeRows: one pair for the whole
// image (80 and 25 at start), which the boot maintenance manager's text-mode choice changes; the
// next switch to the setup mode of any page takes it.
extern UINT32 gSetupTextModeColumns;
extern UINT32 gSetupTextModeRows;

// Fills Record from the console-out handle's graphics and text output (a missing protocol leaves
// its boot values 0) and the setup resolution values; nothing once Record is filled.
VOID EFIAPI SetupConsoleModeRecord(SETUP_CONSOLE_MODE_RECORD *Record);

// Switches the console-out handle to the setup mode (IsSetupMode TRUE: Record's setup resolution
// and the image-wide setup text size as it is now) or to Record's boot resolution and text size: a graphics mode of that resolution is set (the next one with it when setting fails),
// the resolution written to PcdVideoHorizontalResolution / Vertical and every text-output handle
// disconnected and connected again; with the resolution already right, a text mode of the size
// is set unless the current one has it. EFI_UNSUPPORTED, with nothing changed, when the handle
// lacks graphics or text output, no graphics mode has the resolution, or the resolution is right
// and no text mode has the size.
EFI_STATUS EFIAPI SetupConsoleModeSwitch(SETUP_CONSOLE_MODE_RECORD *Record, BOOLEAN IsSetupMode);
