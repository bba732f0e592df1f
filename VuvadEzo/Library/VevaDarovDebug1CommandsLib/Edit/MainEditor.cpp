// The text editor's main editor: taking over and giving back the console, the pointer, the
// drawing of the bars and the text, and the key loop.
#include "MainEditor.h"

#include "../Debug1Commands.h"

namespace {

// Runs the editor on the console: setup records the console's state and prepares the bars and the
// buffer, the key loop polls pointer and keys, and teardown restores the console. Each pass of the
// loop takes a snapshot, handles input, then draws what differs from that snapshot, so this order
// must stay. Commands steer the loop through shared state: ExitRequested ends it, FirstDraw forces
// both bars to be drawn, and the redraw flags tell the buffer what to repaint. Pointer movement is
// scaled to cells, with the fraction carried over to the next report.
EDIT_MAIN_EDITOR mMainEditor;

// A pointer movement of Resolution x this many counts crosses the whole screen.
constexpr INT64 kPointerScreenCounts = 50;

VOID PrintSetupFailure(EFI_STRING_ID Message) { ShellPrintHiiFmt(-1, -1, NULL, Message, gDebug1HiiHandle); }

// The console-input handle's pointer, else the first one there is.
EFI_SIMPLE_POINTER_PROTOCOL *FindPointer(VOID) {
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = NULL;
  if (gST->ConsoleInHandle != NULL &&
      !EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimplePointerProtocolGuid,
                                     reinterpret_cast<VOID **>(&Pointer))) &&
      Pointer != NULL) {
    return Pointer;
  }
  Pointer = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSimplePointerProtocolGuid, NULL, reinterpret_cast<VOID **>(&Pointer)))) {
    return NULL;
  }
  return Pointer;
}

BOOLEAN SamePosition(EDIT_POSITION A, EDIT_POSITION B) { return A.Row == B.Row && A.Column == B.Column; }

BOOLEAN SameName(CONST CHAR16 *A, CONST CHAR16 *B) {
  // StrCompare is kept away from NULL; two missing names count as the same, so a buffer without a
  // name does not cause title redraws.
  if (A == NULL || B == NULL) {
    return A == B;
  }
  return StrCompare(A, B) == 0;
}

// Drawing a bar leaves the console cursor in that bar, so this returns it to the text position.
VOID PlaceCursor(VOID) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  gST->ConOut->SetCursorPosition(gST->ConOut, Buffer->CursorScreen.Column - 1, Buffer->CursorScreen.Row - 1);
}

}  // namespace

EDIT_MAIN_EDITOR *MainEditorState(VOID) { return &mMainEditor; }

INTN MainEditorPointerCells(INT32 Movement, UINT64 Resolution, UINTN Cells, INT32 *Remainder) {
  // Either zero would mean a division by zero below. The remainder is left as it was.
  if (Resolution == 0 || Cells == 0) {
    return 0;
  }
  // Resolutions are counts per millimetre: far below what would overflow these products.
  INT64 Scaled = (static_cast<INT64>(Movement) + *Remainder) * static_cast<INT64>(Cells);
  // The cap keeps the cast and the product within INT64. Worked through: movement 100, resolution
  // 100 and 80 cells give 8000 / 5000, so 1 cell and a remainder of 3000 / 80 = 37 counts; another
  // 100 then gives 10960 / 5000 = 2 cells with 12 left. Slow movements therefore add up, and
  // negative ones behave alike because division truncates towards zero.
  INT64 Divisor = static_cast<INT64>(Resolution > 0x7FFFFFFF ? 0x7FFFFFFF : Resolution) * kPointerScreenCounts;
  INT64 Moved = Scaled / Divisor;
  *Remainder = static_cast<INT32>((Scaled % Divisor) / static_cast<INT64>(Cells));
  return static_cast<INTN>(Moved);
}

EFI_STATUS MainEditorSetup(VOID) {
  ZeroMem(&mMainEditor, sizeof(mMainEditor));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  mMainEditor.StartAttribute = static_cast<UINTN>(Out->Mode->Attribute);
  // The low nibble is the foreground and the next one the background: attribute 0x1F splits into
  // 0x0F and 0x01.
  mMainEditor.ForegroundColor = mMainEditor.StartAttribute & 0x0F;
  mMainEditor.BackgroundColor = (mMainEditor.StartAttribute >> 4) & 0x0F;
  mMainEditor.StartMode = Out->Mode->Mode;
  // These sizes stand if QueryMode does not fill in others, as its status is not looked at.
  UINTN Columns = 80;
  UINTN Rows = 25;
  Out->QueryMode(Out, static_cast<UINTN>(Out->Mode->Mode), &Columns, &Rows);
  mMainEditor.ScreenSize = {Rows, Columns};

  mMainEditor.PointerProtocol = FindPointer();
  mMainEditor.PointerSupported = mMainEditor.PointerProtocol != NULL;

  if (EFI_ERROR(TitleBarSetup(u"UEFI EDIT"))) {
    PrintSetupFailure(STR_EDIT_MAIN_INIT_FAILED_TITLEBAR);
    return EFI_LOAD_ERROR;
  }
  CtrlKeyTableSet(gEditCtrlKeyCommands);
  if (EFI_ERROR(MainMenuSetup(gEditMenuItems))) {
    PrintSetupFailure(STR_EDIT_MAIN_INIT_FAILED_MAINMENU);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(StatusBarSetup())) {
    PrintSetupFailure(STR_EDIT_MAIN_INIT_FAILED_STATUSBAR);
    return EFI_LOAD_ERROR;
  }
  InputBarSetup();
  FileBufferSetScreen(Rows, Columns);
  FileBufferSetPointerSupport(mMainEditor.PointerSupported);
  if (EFI_ERROR(FileBufferSetup())) {
    PrintSetupFailure(STR_EDIT_MAIN_INIT_FAILED_FILEBUFFER);
    return EFI_LOAD_ERROR;
  }
  Out->ClearScreen(Out);
  Out->EnableCursor(Out, TRUE);
  mMainEditor.PointerMoved = FALSE;
  mMainEditor.ExitRequested = FALSE;
  // There is no earlier picture to compare with, so the first draw has to paint both bars
  // regardless of the snapshot.
  mMainEditor.FirstDraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS MainEditorTeardown(VOID) {
  TitleBarTeardown();
  StatusBarTeardown();
  InputBarTeardown();
  MainMenuTeardown();
  CtrlKeyTableSet(NULL);
  FileBufferTeardown();
  // The cut line belongs to the editor and no longer to the buffer's list, so it is released
  // separately; clearing the pointer prevents a second release.
  if (mMainEditor.ClipboardLine != NULL) {
    EditLineRelease(mMainEditor.ClipboardLine);
    mMainEditor.ClipboardLine = NULL;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out->Mode->Mode != mMainEditor.StartMode) {
    Out->SetMode(Out, static_cast<UINTN>(mMainEditor.StartMode));
  }
  // The attribute goes back before the clear, because ClearScreen fills the screen with the
  // current background colour.
  Out->SetAttribute(Out, mMainEditor.StartAttribute);
  Out->ClearScreen(Out);
  return EFI_SUCCESS;
}

EFI_STATUS MainEditorDraw(VOID) {
  gBS->Stall(50);
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  CONST EDIT_FILE_BUFFER *Before = FileBufferSnapshotState();
  UINTN Rows = mMainEditor.ScreenSize.Row;
  UINTN Columns = mMainEditor.ScreenSize.Column;
  // The title bar shows the name, type, read-only and modified state, so it is repainted when one
  // of these differs from the snapshot.
  if (mMainEditor.FirstDraw || !SameName(Buffer->FileName, Before->FileName) || Buffer->FileType != Before->FileType ||
      Buffer->Modified != Before->Modified || Buffer->ReadOnly != Before->ReadOnly) {
    TitleBarDraw(Buffer->FileName, Buffer->FileType, Buffer->ReadOnly, Buffer->Modified, Columns, Rows, 0, 0);
    PlaceCursor();
  }
  if (mMainEditor.FirstDraw || !SamePosition(Buffer->CursorPos, Before->CursorPos) ||
      Buffer->InsertMode != Before->InsertMode || StatusBarDrawRequested()) {
    StatusBarDraw(2, Rows, Columns, Buffer->CursorPos.Row, Buffer->CursorPos.Column, Buffer->InsertMode);
    PlaceCursor();
  }
  // The text is drawn after the bars, and FileBufferDraw's last step on success puts the cursor in
  // its place.
  EFI_STATUS Status = FileBufferDraw();
  mMainEditor.FirstDraw = FALSE;
  return Status;
}

EFI_STATUS MainEditorPointer(CONST EFI_SIMPLE_POINTER_STATE *State) {
  EFI_SIMPLE_POINTER_MODE *Mode = mMainEditor.PointerProtocol->Mode;
  BOOLEAN Moved = State->RelativeMovementX != 0 || State->RelativeMovementY != 0;
  // This status tells the key loop that nothing happened, which saves a redraw on an idle pointer.
  if (!Moved && !State->LeftButton) {
    return EFI_NOT_FOUND;
  }
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  if (Moved && Mode != NULL) {
    INTN Columns = MainEditorPointerCells(State->RelativeMovementX, Mode->ResolutionX, mMainEditor.ScreenSize.Column,
                                          &mMainEditor.PointerRemainderX);
    INTN Rows = MainEditorPointerCells(State->RelativeMovementY, Mode->ResolutionY, mMainEditor.ScreenSize.Row,
                                       &mMainEditor.PointerRemainderY);
    FileBufferPointerMove(Columns, Rows);
  }
  if (State->LeftButton) {
    // The text under the pointer: its line and character, within the file and the line.
    UINTN Row = Buffer->PointerCell.Row + Buffer->CursorPos.Row - Buffer->CursorScreen.Row;
    if (Row < 1 || Buffer->PointerCell.Row + Buffer->CursorPos.Row < Buffer->CursorScreen.Row + 1) {
      Row = 1;
    }
    if (Row > Buffer->LineCount) {
      Row = Buffer->LineCount;
    }
    UINTN First = Buffer->WindowOrigin.Column;
    UINTN Column = First + Buffer->PointerCell.Column - 1;
    // Going to column 1 first makes the clicked line current so that its length can be read. That
    // step may scroll the window sideways, which is why the window's first column was used
    // beforehand: first column 11 and cell 5 mean column 15.
    FileBufferGoTo(Row, 1);
    UINTN Length = Buffer->CurrentLine->Length;
    if (Column > Length + 1) {
      Column = Length + 1;
    }
    FileBufferGoTo(Row, Column);
  }
  return EFI_SUCCESS;
}

EFI_STATUS MainEditorKeyLoop(VOID) {
  EDIT_REDRAW *Redraw = FileBufferRedraw();
  EFI_STATUS Status = EFI_SUCCESS;
  // Other errors from a command are shown on the status bar and the loop goes on; running out of
  // memory ends it, as does a failed snapshot.
  while (!mMainEditor.ExitRequested && Status != EFI_OUT_OF_RESOURCES) {
    mMainEditor.PointerMoved = FALSE;
    // Taken before any input is handled, so that the draw at the end of the pass sees the changes
    // made in between.
    Status = FileBufferSnapshot();
    if (EFI_ERROR(Status)) {
      break;
    }
    EFI_SIMPLE_POINTER_STATE State;
    if (mMainEditor.PointerSupported &&
        !EFI_ERROR(mMainEditor.PointerProtocol->GetState(mMainEditor.PointerProtocol, &State))) {
      EFI_STATUS PointerStatus = MainEditorPointer(&State);
      if (PointerStatus == EFI_LOAD_ERROR) {
        StatusBarSetText(u"Invalid Mouse Movement ");
      } else if (!EFI_ERROR(PointerStatus)) {
        // A full redraw: the text, the pointer cell and the status bar with the cursor's place.
        mMainEditor.PointerMoved = TRUE;
        Redraw->Pointer = TRUE;
        StatusBarRequestDraw();
      }
    }
    // Checking the key event first lets the console see that the editor is waiting for keys.
    gBS->CheckEvent(gST->ConIn->WaitForKey);
    EFI_INPUT_KEY Key = {0, 0};
    // This polls and does not block, since the pointer has to be read in the same loop. An error
    // means no key is waiting.
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      StatusBarRequestDraw();
      Redraw->Pointer = TRUE;
      // The Ctrl table gets the key first. What it does not handle goes by scan code: below F1 to
      // the buffer, which includes plain characters, and F1 to F12 to the menu items.
      if (MainMenuRunCtrlKey(&Key) == EFI_SUCCESS) {
        Status = EFI_SUCCESS;
      } else if (Key.ScanCode < SCAN_F1) {
        Status = FileBufferKey(&Key);
      } else if (Key.ScanCode <= SCAN_F12) {
        Status = MainMenuRunFunctionKey(&Key);
      } else {
        StatusBarSetText(u"Unknown Command");
        // Nothing in the text changed, so the repaint requested above is withdrawn and the status
        // bar alone shows the message.
        Redraw->Pointer = FALSE;
        Status = EFI_SUCCESS;
      }
      CONST CHAR16 *Text = StatusBarGetText();
      // The general message is a fallback: a text already on the status bar is more precise and is
      // left alone.
      if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && (Text == NULL || *Text == 0)) {
        StatusBarSetText(u"Disk Error. Try Again");
      }
    }
    MainEditorDraw();
  }
  return Status;
}
