// The main hex editor: the console and the pointer, the bars, the key loop with the pointer's
// selection, and the commands of the function-key and Ctrl-key tables.
#include "HexEditor.h"

#include "../Debug1Commands.h"

#include <Guid/FileInfo.h>
#include <Library/HiiLib.h>
#include <Library/PrintLib.h>
#include <Protocol/SimplePointer.h>

namespace {

// What the editor keeps for itself between HexEditorSetup and HexEditorTeardown; the state shared
// with the drawing code is in HexEditorView.
struct HEX_EDITOR {
  UINTN StartMode;
  UINTN StartAttribute;
  // NULL when no usable pointer was found; View->PointerSupported is set together with it and is
  // what the key loop tests.
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer;
  // Device counts that did not yet make a whole cell, kept for the next movement so that slow
  // motion is not lost.
  INT32 PointerRemainderX;
  INT32 PointerRemainderY;
  // Set by ExitEditor; the key loop tests it before it starts another pass.
  BOOLEAN ExitRequested;
};
HEX_EDITOR mHexEditor;

// The pointer crosses the whole screen after 50 times the device's resolution in counts.
constexpr UINTN kPointerScale = 50;

// ---- questions ----

// Asks Prompt with an answer of up to Max characters: EFI_NOT_READY at Esc.
EFI_STATUS Ask(CONST CHAR16 *Prompt, UINTN Max) {
  // Stops at the first step that fails. The answer then waits in InputBarGetAnswer until the next
  // question, so a caller that asks again must copy it first.
  HEX_EDITOR_VIEW *View = HexEditorView();
  EFI_STATUS Status = InputBarSetPrompt(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = InputBarSetMaxLength(Max);
  }
  if (!EFI_ERROR(Status)) {
    Status = InputBarAsk(View->Rows, View->Columns);
  }
  return Status;
}

// A Yes/No/Cancel question: 'y', 'n' or 'c'; 0 at Esc (or when the bar fails).
CHAR16 AskYesNoCancel(CONST CHAR16 *Prompt) {
  for (;;) {
    // Esc and a failure both give 0, which the callers treat like a cancel.
    if (EFI_ERROR(Ask(Prompt, 1))) {
      return 0;
    }
    CHAR16 Answer = InputBarGetAnswer()[0];
    if (Answer >= u'A' && Answer <= u'Z') {
      Answer = static_cast<CHAR16>(Answer - u'A' + u'a');
    }
    // An empty answer or another letter matches nothing here, and the question is put again.
    if (Answer == u'y' || Answer == u'n' || Answer == u'c') {
      return Answer;
    }
  }
}

// Asks until the answer is a hexadecimal number (not 0 when NonZero): EFI_NOT_READY at Esc.
EFI_STATUS AskNumber(CONST CHAR16 *Prompt, UINTN Max, BOOLEAN NonZero, UINT64 *Value) {
  for (;;) {
    EFI_STATUS Status = Ask(Prompt, Max);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    CONST CHAR16 *Answer = InputBarGetAnswer();
    // The text is read as hexadecimal, so "10" gives 16. An empty or unreadable answer repeats the
    // question without a message.
    if (Answer[0] == 0 || EFI_ERROR(ShellTextToU64(Answer, Value, TRUE, FALSE))) {
      continue;
    }
    if (NonZero && *Value == 0) {
      continue;
    }
    return EFI_SUCCESS;
  }
}

// Asks until the answer is not empty: EFI_NOT_READY at Esc.
EFI_STATUS AskText(CONST CHAR16 *Prompt, UINTN Max) {
  for (;;) {
    EFI_STATUS Status = Ask(Prompt, Max);
    if (EFI_ERROR(Status) || InputBarGetAnswer()[0] != 0) {
      return Status;
    }
  }
}

// ---- the current source ----

EFI_STATUS SaveCurrent(VOID) {
  // Hands over the file, disk and memory details together without looking at the buffer type; that
  // choice is left to BufferImageSave.
  HEX_DISK_IMAGE *Disk = HexDiskImage();
  HEX_MEM_IMAGE *Mem = HexMemImage();
  return BufferImageSave(HexFileImage()->FileName, Disk->DeviceName, Disk->Offset, Disk->Size, Mem->Offset, Mem->Size);
}

// Reads the current source again after a failed open (no "Lines Read", the selection kept).
EFI_STATUS RereadCurrent(EDITOR_FILE_TYPE Type) {
  // Type has to be the one noted before the failed open, since that read may already have changed
  // the buffer's own type.
  HEX_DISK_IMAGE *Disk = HexDiskImage();
  HEX_MEM_IMAGE *Mem = HexMemImage();
  return BufferImageRead(HexFileImage()->FileName, Disk->DeviceName, Disk->Offset, Disk->Size, Mem->Offset, Mem->Size,
                         Type, TRUE);
}

// Modified is a parameter rather than taken from the buffer, so that OfferSave can clear the mark
// right after a save. A file passes no offset or size, and memory passes no name.
VOID DrawTitle(BOOLEAN Modified) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  HEX_EDITOR_VIEW *View = HexEditorView();
  CONST CHAR16 *Name = NULL;
  UINTN Offset = 0;
  UINTN Size = 0;
  switch (B->BufferType) {
    case EditorHexFile:
      Name = HexFileImage()->FileName;
      break;
    case EditorHexDisk:
      Name = HexDiskImage()->DeviceName;
      Offset = HexDiskImage()->Offset;
      Size = HexDiskImage()->Size;
      break;
    case EditorHexMemory:
      Offset = HexMemImage()->Offset;
      Size = HexMemImage()->Size;
      break;
    default:
      break;
  }
  // The read-only flag belongs to the file image and may be left from an earlier file, so it
  // counts just while a file is being edited.
  TitleBarDraw(Name, B->BufferType, HexFileImage()->ReadOnly && B->BufferType == EditorHexFile, Modified,
               View->Columns, View->Rows, Offset, Size);
}

// The save question before another source is opened: FALSE when the command ends (*Status).
BOOLEAN OfferSave(EFI_STATUS *Status) {
  *Status = EFI_SUCCESS;
  if (!BufferImageState()->Modified) {
    return TRUE;
  }
  CHAR16 Answer = AskYesNoCancel(u"Buffer modified. Save (Yes/No/Cancel) ? ");
  // *Status is still EFI_SUCCESS here, so a cancelled open ends quietly in the caller.
  if (Answer == 0 || Answer == u'c') {
    return FALSE;
  }
  if (Answer == u'y') {
    *Status = SaveCurrent();
    if (EFI_ERROR(*Status)) {
      return FALSE;
    }
    DrawTitle(FALSE);
  }
  // Reached when nothing was modified, after a good save, and after 'n', where the caller goes on
  // without saving.
  return TRUE;
}

// The cursor's one-based offset, the form the selection uses: row 3, column 5 gives 2 * 16 + 5 =
// 37. Callers that need a zero-based offset subtract 1.
UINTN CursorOffset1(VOID) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  return (B->CursorPos.Row - 1) * kHexLineBytes + B->CursorPos.Column;
}

// The append position is the column just past a line's last byte: column 6 on a line of 5 bytes.
BOOLEAN CursorOnAppendPosition(VOID) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  return B->CurrentLine != NULL && B->CursorPos.Column > B->CurrentLine->Size;
}

// ---- commands ----

EFI_STATUS GoToOffset(VOID) {
  UINT64 Offset = 0;
  for (;;) {
    // Esc leaves the cursor where it is and is no error. Up to 8 hexadecimal digits are taken.
    if (EFI_ERROR(Ask(u"Go To Offset: ", 8))) {
      return EFI_SUCCESS;
    }
    if (InputBarGetAnswer()[0] != 0) {
      break;
    }
  }
  // The offset must name an existing byte, so the append position cannot be reached this way and
  // an empty buffer refuses every offset. A bad number ends the command instead of asking again as
  // AskNumber does.
  if (EFI_ERROR(ShellTextToU64(InputBarGetAnswer(), &Offset, TRUE, FALSE)) || Offset >= BufferImageTotalSize()) {
    StatusBarSetText(u"Invalid Offset");
    return EFI_SUCCESS;
  }
  UINTN At = static_cast<UINTN>(Offset);
  BufferImageMoveTo(At / kHexLineBytes + 1, At % kHexLineBytes + 1, TRUE);
  BufferImageRedraw()->All = TRUE;
  BufferImageRedraw()->Pointer = TRUE;
  return EFI_SUCCESS;
}

// Saves under the current name or a typed one. The current name is checked against the flag in the
// file image, while another name is looked up on disk and may need a confirmation before it is
// overwritten.
EFI_STATUS SaveFileBuffer(VOID) {
  HEX_FILE_IMAGE *File = HexFileImage();
  CONST CHAR16 *Current = File->FileName != NULL ? File->FileName : u"";
  // The fixed text takes 16 characters and the terminator 1, so 32 beyond the name is enough.
  UINTN PromptSize = (StrLen(Current) + 32) * sizeof(CHAR16);
  CHAR16 *Prompt = static_cast<CHAR16 *>(AllocateZeroedPool(PromptSize));
  if (Prompt == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PrintToUnicodeBuffer(Prompt, PromptSize, u"File to Save: [%s]", Current);
  // A long prompt is cut to 50 characters: the first 46 stay and "...]" follows. The limit of 5
  // covers those four characters and the terminator.
  if (StrLen(Prompt) > 49) {
    StrCopyS(Prompt + 46, 5, u"...]");
  }
  EFI_STATUS Status = Ask(Prompt, 100);
  FreePoolBuffer(Prompt);
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  CONST CHAR16 *Typed = InputBarGetAnswer();
  // An empty answer stands for the current name. The copy is needed because the overwrite question
  // below uses the input bar again.
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Typed[0] != 0 ? Typed : Current), Typed[0] != 0 ? Typed : Current));
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = EFI_SUCCESS;
  if (!FileNameIsValid(Name)) {
    StatusBarSetText(u"Invalid File Name");
  } else if (gShellCollation != NULL && File->FileName != NULL &&
             gShellCollation->StriColl(gShellCollation, Name, File->FileName) == 0) {
    if (File->ReadOnly) {
      StatusBarSetText(u"Access Denied");
    } else if (EFI_ERROR(SaveCurrent())) {
      Status = EFI_LOAD_ERROR;
    }
  } else {
    SHELL_FILE_HANDLE Handle = NULL;
    BOOLEAN Save = TRUE;
    // Opened for reading just to learn whether the file exists; if the open fails, Save stays TRUE
    // and no question is asked.
    if (!EFI_ERROR(ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0)) && Handle != NULL) {
      EFI_FILE_INFO *Info = ShellFileHandleGetInfo(Handle);
      // A file whose information cannot be read is treated as read-only.
      BOOLEAN Denied = Info == NULL || (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
      if (Info != NULL) {
        FreePoolBuffer(Info);
      }
      // Closed before the save below, which works on the same name.
      ShellFileHandleClose(&Handle);
      if (Denied) {
        StatusBarSetText(u"Access Denied");
        Save = FALSE;
      } else {
        // No, cancel and Esc all keep the existing file.
        Save = AskYesNoCancel(u"File exists. Overwrite (Yes/No/Cancel) ? ") == u'y';
      }
    }
    if (Save) {
      HEX_DISK_IMAGE *Disk = HexDiskImage();
      HEX_MEM_IMAGE *Mem = HexMemImage();
      if (EFI_ERROR(BufferImageSave(Name, Disk->DeviceName, Disk->Offset, Disk->Size, Mem->Offset, Mem->Size))) {
        Status = EFI_LOAD_ERROR;
      }
    }
  }
  FreePoolBuffer(Name);
  return Status;
}

// A file goes through the name question even when unmodified, since it may be saved under another
// name. A disk or memory buffer is written back in place, and just when it was modified and the
// answer is 'y'.
EFI_STATUS SaveBuffer(VOID) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  if (B->BufferType == EditorHexFile) {
    return SaveFileBuffer();
  }
  if (!B->Modified) {
    return EFI_SUCCESS;
  }
  if (AskYesNoCancel(u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ") != u'y') {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = SaveCurrent();
  if (EFI_ERROR(Status)) {
    StatusBarSetText(u"BufferSave: Problems Writing");
  }
  return Status;
}

// Does not leave by itself: it sets ExitRequested, and the key loop then ends. Cancel and Esc
// leave the flag unset.
EFI_STATUS ExitEditor(VOID) {
  if (!BufferImageState()->Modified) {
    mHexEditor.ExitRequested = TRUE;
    return EFI_SUCCESS;
  }
  CHAR16 Answer = AskYesNoCancel(u"Buffer modified. Save (Yes/No/Cancel) ? ");
  if (Answer == u'y') {
    EFI_STATUS Status = SaveCurrent();
    // A failed save keeps the editor open, so the changes are still in the buffer.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    mHexEditor.ExitRequested = TRUE;
  } else if (Answer == u'n') {
    mHexEditor.ExitRequested = TRUE;
  }
  return EFI_SUCCESS;
}

// Sets the first byte of the selection. Start and end are set by separate commands in either
// order, so this one tests against the end just when there is one.
EFI_STATUS SelectStart(VOID) {
  HEX_EDITOR_VIEW *View = HexEditorView();
  UINTN Offset = CursorOffset1();
  // On the last line the append position holds no byte, so no block can start there.
  BOOLEAN OnLastAppend = CursorOnAppendPosition() && HexLineIsLast(BufferImageState()->Lines, BufferImageState()->CurrentLine);
  if (OnLastAppend || (View->SelectEnd != 0 && Offset > View->SelectEnd)) {
    StatusBarSetText(u"Invalid Block Start");
    // The key loop sees a text already in the status bar and does not replace it with its general
    // message.
    return EFI_LOAD_ERROR;
  }
  View->SelectStart = Offset;
  BufferImageRedraw()->All = TRUE;
  return EFI_SUCCESS;
}

// Sets the last byte, which is part of the selection. The cursor must be on an existing byte and
// not before a start already set; with no start yet, an existing byte is accepted.
EFI_STATUS SelectEnd(VOID) {
  HEX_EDITOR_VIEW *View = HexEditorView();
  UINTN Offset = CursorOffset1();
  if (CursorOnAppendPosition()) {
    StatusBarSetText(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  if (View->SelectStart != 0 && Offset < View->SelectStart) {
    StatusBarSetText(u"Invalid Block End");
    return EFI_SUCCESS;
  }
  View->SelectEnd = Offset;
  BufferImageRedraw()->All = TRUE;
  return EFI_SUCCESS;
}

// Takes the selected bytes out of the buffer and into the clipboard, and marks the buffer
// modified.
EFI_STATUS Cut(VOID) {
  HEX_EDITOR_VIEW *View = HexEditorView();
  if (View->SelectStart == 0 || View->SelectEnd == 0 || View->SelectEnd < View->SelectStart) {
    StatusBarSetText(u"No Block is Selected");
    return EFI_SUCCESS;
  }
  // Both ends are included: 20 to 40 is 21 bytes, removed from zero-based offset 19.
  UINTN Count = View->SelectEnd - View->SelectStart + 1;
  UINT8 *Data = static_cast<UINT8 *>(AllocateZeroedPool(Count));
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Fills Data with the removed bytes. If it fails, Data is freed here and the clipboard and the
  // selection stay as they were.
  EFI_STATUS Status = BufferImageDeleteRange(View->SelectStart - 1, Count, Data);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Data);
    return Status;
  }
  HexClipboardSet(Data, Count);
  BufferImageRedraw()->All = TRUE;
  BufferImageState()->Modified = TRUE;
  // The offsets named bytes that are gone now; left set, they would highlight whatever moved into
  // their place.
  View->SelectStart = 0;
  View->SelectEnd = 0;
  return EFI_SUCCESS;
}

// Inserts the clipboard's bytes at the cursor. Data is not freed here, as it stays the
// clipboard's.
EFI_STATUS Paste(VOID) {
  UINT8 *Data = NULL;
  UINTN Size = HexClipboardGet(&Data);
  if (Size == 0 || Data == NULL) {
    StatusBarSetText(u"Nothing to Paste");
    return EFI_SUCCESS;
  }
  HEX_BUFFER_IMAGE *B = BufferImageState();
  // Worked out before the insert, which changes the line's size. A last line of 5 bytes takes 10
  // more with a redraw of that line; 11 more fill it to 16 and all rows are redrawn.
  BOOLEAN LineOnly = HexLineIsLast(B->Lines, B->CurrentLine) && B->CurrentLine->Size + Size < kHexLineBytes;
  EFI_STATUS Status = BufferImageInsertRange(CursorOffset1() - 1, Size, Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (LineOnly) {
    BufferImageRedraw()->Line = TRUE;
  } else {
    BufferImageRedraw()->All = TRUE;
  }
  B->Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS OpenFile(VOID) {
  // Noted before the read below can change it; RereadCurrent needs it to go back.
  EDITOR_FILE_TYPE Type = BufferImageState()->BufferType;
  EFI_STATUS Status;
  if (!OfferSave(&Status)) {
    return Status;
  }
  if (EFI_ERROR(AskText(u"File Name to Open: ", 100))) {
    RereadCurrent(Type);
    return EFI_SUCCESS;
  }
  // The name is copied out of the input bar before anything else uses the bar.
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(InputBarGetAnswer()), InputBarGetAnswer()));
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!FileNameIsValid(Name)) {
    RereadCurrent(Type);
    // Set after the reread, so that this is the last text put in the status bar.
    StatusBarSetText(u"Invalid File Name");
    FreePoolBuffer(Name);
    return EFI_SUCCESS;
  }
  Status = BufferImageRead(Name, NULL, 0, 0, 0, 0, EditorHexFile, FALSE);
  FreePoolBuffer(Name);
  if (EFI_ERROR(Status)) {
    RereadCurrent(Type);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenDisk(VOID) {
  EDITOR_FILE_TYPE Type = BufferImageState()->BufferType;
  EFI_STATUS Status;
  if (!OfferSave(&Status)) {
    return Status;
  }
  if (EFI_ERROR(AskText(u"Block Device to Open: ", 100))) {
    return EFI_SUCCESS;
  }
  // Copied because the two number questions that follow reuse the input bar.
  CHAR16 *Device = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(InputBarGetAnswer()), InputBarGetAnswer()));
  if (Device == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 First = 0;
  UINT64 Count = 0;
  // Both numbers are hexadecimal. Esc at the first question skips the second, and a block count of
  // 0 is asked for again.
  if (EFI_ERROR(AskNumber(u"First Block No.: ", 16, FALSE, &First)) ||
      EFI_ERROR(AskNumber(u"Number of Blocks: ", 8, TRUE, &Count))) {
    FreePoolBuffer(Device);
    return EFI_SUCCESS;
  }
  Status = BufferImageRead(NULL, Device, static_cast<UINTN>(First), static_cast<UINTN>(Count), 0, 0, EditorHexDisk, FALSE);
  FreePoolBuffer(Device);
  if (EFI_ERROR(Status)) {
    // The failed read may have left the buffer without its old contents, so the earlier source is
    // loaded again.
    RereadCurrent(Type);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenMemory(VOID) {
  EDITOR_FILE_TYPE Type = BufferImageState()->BufferType;
  EFI_STATUS Status;
  if (!OfferSave(&Status)) {
    return Status;
  }
  UINT64 Offset = 0;
  UINT64 Size = 0;
  if (EFI_ERROR(AskNumber(u"Starting Offset: ", 8, FALSE, &Offset)) ||
      EFI_ERROR(AskNumber(u"Buffer Size: ", 8, TRUE, &Size))) {
    return EFI_SUCCESS;
  }
  // The last byte must lie below 4 GB: offset FFFFFFF0 with size 10 ends at FFFFFFFF and passes,
  // size 11 is refused. Both answers have at most 8 digits, so the 64-bit sum cannot overflow.
  if (Offset + Size - 1 > 0xFFFFFFFFull) {
    StatusBarSetText(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  Status = BufferImageRead(NULL, NULL, 0, 0, static_cast<UINTN>(Offset), static_cast<UINTN>(Size), EditorHexMemory, FALSE);
  if (EFI_ERROR(Status)) {
    StatusBarSetText(u"Read Device Error!");
    RereadCurrent(Type);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Shows the help rows over the text and waits in its own loop; the main key loop, and with it the
// pointer, stands still meanwhile.
EFI_STATUS Help(VOID) {
  // The order is the order on screen. The blank rows are there to cover the text beneath, so that
  // the 23 rows fill a 25-row screen between its first and last row.
  static constexpr EFI_STRING_ID kHelpRows[] = {
      STR_HEXEDIT_HELP_TITLE,     STR_HEXEDIT_HELP_BLANK,
      STR_HEXEDIT_HELP_HEADER,    STR_HEXEDIT_HELP_DASHES,
      STR_HEXEDIT_HELP_GO_TO,     STR_HEXEDIT_HELP_SAVE,
      STR_HEXEDIT_HELP_EXIT,      STR_HEXEDIT_HELP_SELECT_START,
      STR_HEXEDIT_HELP_SELECT_END, STR_HEXEDIT_HELP_CUT,
      STR_HEXEDIT_HELP_PASTE,     STR_HEXEDIT_HELP_OPEN_FILE,
      STR_HEXEDIT_HELP_OPEN_DISK, STR_HEXEDIT_HELP_OPEN_MEMORY,
      STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_EXIT_HELP,
      STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_BLANK,
      STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_BLANK,
      STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_BLANK,
      STR_HEXEDIT_HELP_DASHES,
  };
  for (UINTN Index = 0; Index < ARRAY_SIZE(kHelpRows); Index++) {
    CHAR16 *Text = HiiGetString(gDebug1HiiHandle, kHelpRows[Index], NULL);
    if (Text != NULL) {
      ShellPrintFmt(0, static_cast<INT32>(Index + 1), u"%E%s%N", Text);
      FreePoolBuffer(Text);
    }
  }
  for (;;) {
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key;
    // 0x17 is Ctrl-W; other keys are read and dropped.
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key)) && Key.ScanCode == SCAN_NULL && Key.UnicodeChar == 0x17) {
      break;
    }
  }
  // The help has overwritten the rows, so all of them must be printed again.
  BufferImageRedraw()->All = TRUE;
  return EFI_SUCCESS;
}

// A title, a key name and the command for F1 to F10 in order; the entry without a command ends the
// table.
constexpr EDITOR_MENU_ITEM kMenuItems[] = {
    {STR_HEXEDIT_GO_TO_OFFSET, STR_EDITOR_F1, GoToOffset},
    {STR_HEXEDIT_SAVE_BUFFER, STR_EDITOR_F2, SaveBuffer},
    {STR_HEXEDIT_EXIT, STR_EDITOR_F3, ExitEditor},
    {STR_HEXEDIT_SELECT_START, STR_EDITOR_F4, SelectStart},
    {STR_HEXEDIT_SELECT_END, STR_EDITOR_F5, SelectEnd},
    {STR_HEXEDIT_CUT, STR_EDITOR_F6, Cut},
    {STR_HEXEDIT_PASTE, STR_EDITOR_F7, Paste},
    {STR_HEXEDIT_OPEN_FILE, STR_EDITOR_F8, OpenFile},
    {STR_HEXEDIT_OPEN_DISK, STR_EDITOR_F9, OpenDisk},
    {STR_HEXEDIT_OPEN_MEMORY, STR_EDITOR_F10, OpenMemory},
    {0, 0, NULL},
};

// Ctrl-A ... Ctrl-Z; Ctrl-I is Tab and Ctrl-M is Enter.
constexpr EDITOR_COMMAND kCtrlKeys[kEditorCtrlKeyCount] = {
    NULL,         NULL,       NULL,     NULL,        SelectEnd /* D */, Help /* E */, NULL,
    GoToOffset /* G */, NULL, OpenDisk /* I */, NULL, NULL, NULL, OpenMemory /* M */, NULL,
    OpenFile /* O */, NULL, ExitEditor /* Q */, NULL, SaveBuffer /* S */, SelectStart /* T */, NULL,
    Paste /* V */, NULL, Cut /* X */, NULL, NULL,
};
// A control character's code is its index here: Ctrl-D is 4 and Ctrl-Z is 26. Slot 0 stays empty,
// which makes 27 slots for 26 letters.
static_assert(ARRAY_SIZE(kCtrlKeys) == 27, "one command slot per Ctrl key");

// One axis of pointer movement in screen cells: the device's counts scaled to the screen, the
// rest carried in *Remainder. An axis of resolution 0 (the device lacks it) moves nothing.
INTN PointerCells(INT32 Movement, UINT64 Resolution, UINTN ScreenCells, INT32 *Remainder) {
  // Also keeps the divisions below from dividing by zero.
  if (Resolution == 0 || ScreenCells == 0) {
    return 0;
  }
  // With resolution 8 and 80 columns the divisor is 400. A movement of 12 gives 960, so 2 cells,
  // and the rest of 160 is carried as 2 counts; a further movement of 3 then makes 5 * 80 = 400,
  // one more cell.
  INT64 Scaled = (static_cast<INT64>(Movement) + *Remainder) * static_cast<INT64>(ScreenCells);
  // The cap keeps a huge resolution from turning negative in the cast or overflowing in the
  // product.
  INT64 Divisor = static_cast<INT64>(Resolution > MAX_INT32 ? MAX_INT32 : Resolution) * kPointerScale;
  INT64 Cells = Scaled / Divisor;
  *Remainder = static_cast<INT32>((Scaled % Divisor) / static_cast<INT64>(ScreenCells));
  return static_cast<INTN>(Cells);
}

}  // namespace

// Columns and rows carry separate remainders, so a call here changes the next result for the same
// axis.
INTN HexEditorPointerColumns(INT32 Movement, UINT64 Resolution) {
  return PointerCells(Movement, Resolution, HexEditorView()->Columns, &mHexEditor.PointerRemainderX);
}

INTN HexEditorPointerRows(INT32 Movement, UINT64 Resolution) {
  return PointerCells(Movement, Resolution, HexEditorView()->Rows, &mHexEditor.PointerRemainderY);
}

// Applies one pointer state: moves the pointer cell and, while the left button is down, the cursor
// with it. *LeftDown holds the button from the call before and is updated here. EFI_NOT_FOUND
// means that there was neither movement nor a button event.
EFI_STATUS HexEditorPointer(CONST EFI_SIMPLE_POINTER_STATE *State, CONST EFI_SIMPLE_POINTER_MODE *Mode,
                            BOOLEAN *LeftDown) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  BOOLEAN Moved = State->RelativeMovementX != 0 || State->RelativeMovementY != 0;
  if (Moved) {
    INTN Columns = HexEditorPointerColumns(State->RelativeMovementX, Mode->ResolutionX);
    INTN Rows = HexEditorPointerRows(State->RelativeMovementY, Mode->ResolutionY);
    BufferImagePointerMove(Columns, Rows);
  }
  if (!State->LeftButton) {
    BOOLEAN WasDown = *LeftDown;
    *LeftDown = FALSE;
    // The release is reported once even without movement, so that the key loop can finish a
    // selection.
    return Moved || WasDown ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (B->CurrentLine == NULL) {
    *LeftDown = TRUE;
    return EFI_SUCCESS;
  }
  // The byte under the pointer; a blank counts as the byte after it.
  UINTN Byte = 0;
  BOOLEAN High = BufferImageColumnToByte(B->PointerCell.Column, &Byte);
  // Byte 0 means that the cell is a gap between bytes.
  if (Byte == 0) {
    UINTN Column = B->PointerCell.Column;
    // Two blanks follow byte 8, and column 34 is the second of them, just before byte 9.
    if (Column == 34) {
      Byte = 9;
    } else {
      // Right of the double blank one more column is taken off. If kHexFirstByteColumn is 10,
      // column 12 gives 2 / 3 + 2 = 2 and column 37 gives 26 / 3 + 2 = 10.
      UINTN X = Column > 34 ? Column - kHexFirstByteColumn - 1 : Column - kHexFirstByteColumn;
      Byte = X / 3 + 2;
    }
    High = TRUE;
  }
  UINTN LineNumber = B->PointerCell.Row + B->CursorPos.Row - B->CursorScreen.Row;
  if (LineNumber > B->LineCount) {
    LineNumber = B->LineCount;
    High = TRUE;
  }
  HEX_LINE *Line = HexLineAt(static_cast<INTN>(LineNumber) - static_cast<INTN>(B->CursorPos.Row));
  if (Line != NULL && Byte > Line->Size) {
    // *LeftDown still holds the earlier state here, which tells a drag from a new press. A new
    // press may go to the append position, while a drag has to end on a byte that can be selected.
    if (*LeftDown) {
      // A drag past the bytes ends on the last byte there is.
      if (Line->Size > 0) {
        Byte = Line->Size;
      } else if (LineNumber > 1) {
        // An empty line has no byte to end on, so the drag ends on the last byte of the line
        // above, which is taken to be full.
        LineNumber--;
        Byte = kHexLineBytes;
      } else {
        Byte = 1;
      }
      High = FALSE;
    } else {
      Byte = Line->Size + 1;
      High = TRUE;
    }
  }
  BufferImageMoveTo(LineNumber, Byte, High);
  // Pulls the pointer onto the digit the cursor went to, since the press may have been on a gap or
  // past the end.
  B->PointerCell = B->CursorScreen;
  *LeftDown = TRUE;
  return EFI_SUCCESS;
}

// Prepares the console state, the pointer, the bars, the buffer and the clipboard, and stops at
// the first failure. Parts already set up are left for HexEditorTeardown, which the command
// handler calls in both cases.
EFI_STATUS HexEditorSetup(VOID) {
  HEX_EDITOR_VIEW *View = HexEditorView();
  ZeroMem(&mHexEditor, sizeof(mHexEditor));
  ZeroMem(View, sizeof(*View));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Seven bits hold the colours: four for the foreground and three for the background.
  View->ColorAttributes = static_cast<UINTN>(Out->Mode->Attribute) & 0x7F;
  mHexEditor.StartAttribute = View->ColorAttributes;
  mHexEditor.StartMode = static_cast<UINTN>(Out->Mode->Mode);
  if (EFI_ERROR(Out->QueryMode(Out, mHexEditor.StartMode, &View->Columns, &View->Rows))) {
    View->Columns = 80;
    View->Rows = 25;
  }
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = NULL;
  EFI_STATUS Status =
      gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimplePointerProtocolGuid, reinterpret_cast<VOID **>(&Pointer));
  // If the console's own handle offers no pointer, the first handle in the system that does is
  // used.
  if (EFI_ERROR(Status)) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = NULL;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimplePointerProtocolGuid, NULL, &Count, &Handles)) &&
        Count > 0) {
      Status = gBS->HandleProtocol(Handles[0], &gEfiSimplePointerProtocolGuid, reinterpret_cast<VOID **>(&Pointer));
    }
    if (Handles != NULL) {
      FreePoolBuffer(Handles);
    }
  }
  // Mode is needed too, because the key loop passes its resolutions to HexEditorPointer.
  if (!EFI_ERROR(Status) && Pointer != NULL && Pointer->Mode != NULL) {
    mHexEditor.Pointer = Pointer;
    View->PointerSupported = TRUE;
  }
  if (EFI_ERROR(TitleBarSetup(u"UEFI HEXEDIT"))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_HEXEDIT_INIT_TITLE_BAR, gDebug1HiiHandle);
    return EFI_LOAD_ERROR;
  }
  CtrlKeyTableSet(kCtrlKeys);
  if (EFI_ERROR(MainMenuSetup(kMenuItems))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_HEXEDIT_INIT_MENU_BAR, gDebug1HiiHandle);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(StatusBarSetup())) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_HEXEDIT_INIT_STATUS_BAR, gDebug1HiiHandle);
    return EFI_LOAD_ERROR;
  }
  InputBarSetup();
  if (EFI_ERROR(BufferImageSetup())) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_HEXEDIT_INIT_BUFFER, gDebug1HiiHandle);
    return EFI_LOAD_ERROR;
  }
  HexClipboardSetup();
  Out->ClearScreen(Out);
  Out->EnableCursor(Out, TRUE);
  // Makes the first HexEditorDraw paint everything, although no redraw flag is set.
  View->FirstDraw = TRUE;
  return EFI_SUCCESS;
}

VOID HexEditorTeardown(VOID) {
  TitleBarTeardown();
  MainMenuTeardown();
  CtrlKeyTableSet(NULL);
  StatusBarTeardown();
  InputBarTeardown();
  BufferImageTeardown();
  HexClipboardTeardown();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // SetMode would clear the screen, so it is called just when the mode differs.
  if (static_cast<UINTN>(Out->Mode->Mode) != mHexEditor.StartMode) {
    Out->SetMode(Out, mHexEditor.StartMode);
  }
  // Set before ClearScreen, which fills the screen with the current background.
  Out->SetAttribute(Out, mHexEditor.StartAttribute);
  Out->ClearScreen(Out);
}

// Records the state that the next draw compares with, so it has to be taken before a pass changes
// anything.
EFI_STATUS HexEditorSnapshot(VOID) {
  HEX_EDITOR_VIEW *View = HexEditorView();
  View->PreviousSelectStart = View->SelectStart;
  View->PreviousSelectEnd = View->SelectEnd;
  return BufferImageSnapshot();
}

// Compares the present state with the snapshot to decide whether the title must be drawn again,
// then draws the status bar and the text.
EFI_STATUS HexEditorDraw(VOID) {
  HEX_EDITOR_VIEW *View = HexEditorView();
  HEX_BUFFER_IMAGE *B = BufferImageState();
  CONST HEX_BUFFER_SNAPSHOT *Before = BufferImageSnapshotState();
  gBS->Stall(50);
  BOOLEAN Changed = View->FirstDraw || B->BufferType != Before->BufferType || B->Modified != Before->Modified;
  if (!Changed) {
    switch (B->BufferType) {
      case EditorHexFile:
        // The first test finds a name on one side only; when it is false and the old name exists,
        // both exist and can be compared.
        Changed = (HexFileImage()->FileName == NULL) != (Before->FileName == NULL) ||
                  (Before->FileName != NULL && StrCompare(HexFileImage()->FileName, Before->FileName) != 0);
        break;
      case EditorHexDisk:
        Changed = HexDiskImage()->Offset != Before->DiskOffset || HexDiskImage()->Size != Before->DiskSize ||
                  (HexDiskImage()->DeviceName == NULL) != (Before->DeviceName == NULL) ||
                  (Before->DeviceName != NULL && StrCompare(HexDiskImage()->DeviceName, Before->DeviceName) != 0);
        break;
      case EditorHexMemory:
        Changed = HexMemImage()->Offset != Before->MemOffset || HexMemImage()->Size != Before->MemSize;
        break;
      default:
        break;
    }
  }
  if (Changed) {
    DrawTitle(B->Modified);
    BufferImageDraw();
  }
  StatusBarDraw(0, View->Rows, View->Columns, kEditorNoPosition, kEditorNoPosition, FALSE);
  // Follows the status bar so that the cursor ends up back in the text. If the rows were painted
  // above and did not scroll, this call leaves them alone.
  BufferImageDraw();
  if (View->FirstDraw) {
    BufferImageDraw();
    // Cleared after the text is drawn, because BufferImageDraw reads it to paint all rows.
    View->FirstDraw = FALSE;
  }
  return EFI_SUCCESS;
}

// Polls rather than waits. A pass takes a snapshot, applies the pointer, runs at most one key,
// checks the length and draws. Out of memory or ExitRequested ends the loop; other errors become a
// status bar text.
EFI_STATUS HexEditorKeyLoop(VOID) {
  HEX_EDITOR_VIEW *View = HexEditorView();
  HEX_BUFFER_IMAGE *B = BufferImageState();
  BOOLEAN LeftDown = FALSE;
  HEX_POSITION Anchor = {0, 0};
  // The button is down but has not moved, so a plain click leaves the existing selection alone.
  BOOLEAN FirstPress = FALSE;
  BOOLEAN Selecting = FALSE;
  BOOLEAN LengthWarned = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  while (Status != EFI_OUT_OF_RESOURCES && !mHexEditor.ExitRequested) {
    View->PointerPass = FALSE;
    Status = HexEditorSnapshot();
    if (Status == EFI_OUT_OF_RESOURCES) {
      break;
    }
    EDITOR_FILE_TYPE TypeBefore = B->BufferType;
    EFI_SIMPLE_POINTER_STATE State;
    // GetState reports an error when nothing has changed since the last call, and the pointer part
    // is then skipped.
    if (View->PointerSupported && !EFI_ERROR(mHexEditor.Pointer->GetState(mHexEditor.Pointer, &State))) {
      // HexEditorPointer overwrites LeftDown, so the old value is kept to tell press, drag and
      // release apart.
      BOOLEAN WasDown = LeftDown;
      UINTN StartBefore = View->SelectStart;
      UINTN EndBefore = View->SelectEnd;
      if (!EFI_ERROR(HexEditorPointer(&State, mHexEditor.Pointer->Mode, &LeftDown))) {
        BOOLEAN Moved = State.RelativeMovementX != 0 || State.RelativeMovementY != 0;
        UINTN Offset = CursorOffset1();
        if (!WasDown) {
          if (LeftDown) {
            Anchor = B->CursorPos;
            FirstPress = TRUE;
          }
        } else if (LeftDown) {
          // The first movement with the button down starts the selection at the byte where the
          // press happened; its end is set from the next pass on.
          if (FirstPress && Moved) {
            View->SelectStart = (Anchor.Row - 1) * kHexLineBytes + Anchor.Column;
            View->SelectEnd = 0;
            Selecting = TRUE;
            FirstPress = FALSE;
          } else if (Selecting) {
            // Dragging back before the start leaves the end unset, so nothing is highlighted until
            // the pointer returns.
            View->SelectEnd = Offset >= View->SelectStart ? Offset : 0;
          }
        } else {
          if (Selecting) {
            if (BufferImageTotalSize() == 0) {
              View->SelectStart = 0;
            }
            View->SelectEnd = Offset >= View->SelectStart ? Offset : 0;
            // A release before the start gives no valid block, and the start is dropped too.
            if (View->SelectEnd == 0) {
              View->SelectStart = 0;
            }
          }
          Selecting = FALSE;
          FirstPress = FALSE;
        }
        if (View->SelectStart != StartBefore || View->SelectEnd != EndBefore) {
          // Rounding up maps an offset to its line and keeps 0 apart: 0 gives 0, 1 to 16 give 1
          // and 17 gives 2. Setting or clearing an end therefore counts as a change of line.
          BOOLEAN StartLineChanged = (View->SelectStart + kHexLineBytes - 1) / kHexLineBytes !=
                                     (StartBefore + kHexLineBytes - 1) / kHexLineBytes;
          BOOLEAN EndLineChanged =
              (View->SelectEnd + kHexLineBytes - 1) / kHexLineBytes != (EndBefore + kHexLineBytes - 1) / kHexLineBytes;
          if (StartLineChanged || EndLineChanged) {
            BufferImageRedraw()->All = TRUE;
          } else {
            // Both ends stayed on their lines, so printing the cursor's line is enough.
            BufferImageRedraw()->Line = TRUE;
          }
        }
        View->PointerPass = TRUE;
        BufferImageRedraw()->Pointer = TRUE;
      }
    }
    EFI_INPUT_KEY Key;
    // Clears what the snapshot returned, so that a pass without a key ends in success.
    Status = EFI_SUCCESS;
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      // A key in the same pass as the pointer: its changes need whole rows, offsets and
      // characters included.
      View->PointerPass = FALSE;
      BufferImageRedraw()->Pointer = TRUE;
      StatusBarRequestDraw();
      // Ctrl commands are tried first. SCAN_NULL is 0, so a character that runs no command falls
      // through to BufferImageKey along with the arrow and paging keys.
      if (Key.ScanCode == SCAN_NULL && !EFI_ERROR(MainMenuRunCtrlKey(&Key))) {
        Status = EFI_SUCCESS;
      } else if (Key.ScanCode <= SCAN_PAGE_DOWN) {
        Status = BufferImageKey(&Key);
      } else if (Key.ScanCode >= SCAN_F1 && Key.ScanCode <= SCAN_F12) {
        Status = MainMenuRunFunctionKey(&Key);
      } else {
        StatusBarSetText(u"Unknown Command");
        BufferImageRedraw()->Pointer = FALSE;
      }
      // The general text is used just when the command has left no message of its own.
      if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusBarGetText()[0] == 0) {
        StatusBarSetText(u"Disk Error. Try Again");
      }
    }
    // A disk or memory buffer keeps its length: a change is pointed out once.
    if ((B->BufferType == EditorHexDisk || B->BufferType == EditorHexMemory) && B->BufferType == TypeBefore) {
      // Four blocks of 512 bytes must stay 2048 bytes. The check is skipped in a pass that changed
      // the buffer type.
      UINTN Expected = B->BufferType == EditorHexDisk ? HexDiskImage()->BlockSize * HexDiskImage()->Size
                                                      : HexMemImage()->Size;
      if (BufferImageTotalSize() != Expected) {
        // The warning comes back after the length has been right again or the type has changed,
        // not on each pass.
        if (!LengthWarned) {
          StatusBarSetText(u"Disk/Mem Buffer Length should not be changed");
          LengthWarned = TRUE;
        }
      } else {
        LengthWarned = FALSE;
      }
    } else {
      LengthWarned = FALSE;
    }
    HexEditorDraw();
  }
  // A normal exit returns EFI_SUCCESS from ExitEditor; otherwise this is EFI_OUT_OF_RESOURCES,
  // which the command handler reports.
  return Status;
}
