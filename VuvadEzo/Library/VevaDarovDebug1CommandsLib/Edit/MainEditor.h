// The text editor's main editor: the console it took over, the pointer, the clipboard line, the
// key loop and the commands reached through Ctrl keys and function keys. One editor (module
// state); it owns the file buffer and the bars.
#pragma once

#include <Uefi.h>
#include <Protocol/SimplePointer.h>

#include "FileBuffer.h"

struct EDIT_MAIN_EDITOR {
  UINTN ForegroundColor;  // the console attribute at start, split into its nibbles
  UINTN BackgroundColor;
  EDIT_POSITION ScreenSize;   // rows and columns of the console's current mode
  EDIT_LINE *ClipboardLine;   // the last line cut
  BOOLEAN PointerSupported;
  EFI_SIMPLE_POINTER_PROTOCOL *PointerProtocol;
  INT32 PointerRemainderX;  // carry of the scaled movement
  INT32 PointerRemainderY;
  INT32 StartMode;
  UINTN StartAttribute;
  BOOLEAN PointerMoved;
  BOOLEAN ExitRequested;
  BOOLEAN FirstDraw;
};

EDIT_MAIN_EDITOR *MainEditorState(VOID);

// Takes over the console (attribute, mode, size), finds a pointer, sets up the bars and the file
// buffer; EFI_LOAD_ERROR (reported) when a part cannot be set up.
EFI_STATUS MainEditorSetup(VOID);
// Tears down the bars and the file buffer, gives the console back as it was found.
EFI_STATUS MainEditorTeardown(VOID);
// Draws the title bar, the status bar and the text where they changed since the snapshot.
EFI_STATUS MainEditorDraw(VOID);
// Polls keys and the pointer until a command asks to exit or memory runs out.
EFI_STATUS MainEditorKeyLoop(VOID);
// One pointer state: moves the pointer cell (EFI_NOT_FOUND when nothing moved or was pressed).
EFI_STATUS MainEditorPointer(CONST EFI_SIMPLE_POINTER_STATE *State);
// The pointer's movement scaled to cells: (Movement + *Remainder) x Cells / (Resolution x 50),
// the remainder carried over. A resolution of 0 (the device lacks the axis) moves nothing.
INTN MainEditorPointerCells(INT32 Movement, UINT64 Resolution, UINTN Cells, INT32 *Remainder);

// ---- the commands (MainEditorCommands.cpp) ----
EFI_STATUS MainCommandOpenFile(VOID);
EFI_STATUS MainCommandSaveFile(VOID);
EFI_STATUS MainCommandExit(VOID);
EFI_STATUS MainCommandSearch(VOID);
EFI_STATUS MainCommandSearchReplace(VOID);
EFI_STATUS MainCommandCutLine(VOID);
EFI_STATUS MainCommandPasteLine(VOID);
EFI_STATUS MainCommandGotoLine(VOID);
EFI_STATUS MainCommandSwitchFileType(VOID);
EFI_STATUS MainCommandDisplayHelp(VOID);

// The function-key items (F1 first, F10 repeating the file type) and the Ctrl-key table.
extern CONST EDITOR_MENU_ITEM gEditMenuItems[];
extern CONST EDITOR_COMMAND gEditCtrlKeyCommands[kEditorCtrlKeyCount];
