// The text editor's commands, reached through Ctrl keys and function keys, with the questions
// they ask on the input bar.
#include "MainEditor.h"

#include "../Debug1Commands.h"

#include <Library/HiiLib.h>
#include <Library/PrintLib.h>

namespace {

// The save prompt "File to Save: [name]" is cut to this many characters, ending "...]".
constexpr UINTN kSavePromptMax = 50;
constexpr UINTN kFileNameAnswerMax = 100;
constexpr UINTN kSearchAnswerMax = 40;
// Six digits allow line numbers up to 999999.
constexpr UINTN kLineNumberAnswerMax = 6;
// Ctrl with a letter arrives as the letter's place in the alphabet: W is the 23rd, hence 0x17.
constexpr CHAR16 kCtrlW = 0x17;

EDIT_FILE_BUFFER *Buffer() { return FileBufferState(); }

UINTN ScreenRows() { return MainEditorState()->ScreenSize.Row; }
UINTN ScreenColumns() { return MainEditorState()->ScreenSize.Column; }

VOID RedrawText() {
  FileBufferRedraw()->All = TRUE;
  FileBufferRedraw()->Pointer = TRUE;
}

// One answer to Prompt (at most Max characters) on the input bar; EFI_NOT_READY at Esc. The
// status bar takes the row back at the next draw.
EFI_STATUS Ask(CONST CHAR16 *Prompt, UINTN Max) {
  // Each step runs only if the one before succeeded, and the first failure is what the caller
  // gets. The status bar is asked to redraw either way.
  EFI_STATUS Status = InputBarSetPrompt(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = InputBarSetMaxLength(Max);
  }
  if (!EFI_ERROR(Status)) {
    Status = InputBarAsk(ScreenRows(), ScreenColumns());
  }
  StatusBarRequestDraw();
  return Status;
}

// Covers the ASCII letters, which is enough for the choice letters: 'y' (0x79) becomes 'Y' (0x59).
CHAR16 UpperCase(CHAR16 Char) { return (Char >= u'a' && Char <= u'z') ? static_cast<CHAR16>(Char - 0x20) : Char; }

// Asks Prompt until the answer is one of Letters (upper case, either case typed): *Choice is that
// letter, 'C' after Esc.
EFI_STATUS AskChoice(CONST CHAR16 *Prompt, CONST CHAR16 *Letters, CHAR16 *Choice) {
  for (;;) {
    EFI_STATUS Status = Ask(Prompt, 1);
    // Esc gives 'C' even when Letters does not offer it, as with "YN". Callers that compare with
    // 'Y' therefore treat Esc as a no.
    if (Status == EFI_NOT_READY) {
      *Choice = u'C';
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    CHAR16 Answer = UpperCase(InputBarGetAnswer()[0]);
    // An empty answer has a zero first character and is kept from matching; like a wrong letter,
    // it makes the question appear again.
    for (CONST CHAR16 *Letter = Letters; Answer != 0 && *Letter != 0; Letter++) {
      if (*Letter == Answer) {
        *Choice = Answer;
        return EFI_SUCCESS;
      }
    }
  }
}

// A copy of the input bar's answer (the bar reuses its buffer for the next question).
CHAR16 *CopyAnswer() {
  // StrSize counts bytes including the terminator, so the copy is a complete string. The caller
  // frees it, and NULL means no memory.
  CONST CHAR16 *Answer = InputBarGetAnswer();
  return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Answer), Answer));
}

// Draws what a command changed before it asks its next question, and makes that the new base of
// comparison.
EFI_STATUS DrawNow() {
  // The draw must come first: a snapshot taken before it would already equal the buffer, and the
  // bars would miss the change. The draw's own status is not passed on.
  MainEditorDraw();
  return FileBufferSnapshot();
}

BOOLEAN SameNameNoCase(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  // With the collation protocol the comparison ignores case, so "A.TXT" and "a.txt" are one file;
  // without it the names must match exactly.
  if (gShellCollation != NULL) {
    return gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right)) == 0;
  }
  return StrCompare(Left, Right) == 0;
}

// Saves under the current name; the title shows the result at once.
EFI_STATUS SaveUnderCurrentName() {
  // The store is given a copy, so the name stays valid for the whole call whatever happens to the
  // buffer's own FileName meanwhile.
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Buffer()->FileName), Buffer()->FileName));
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = FileBufferStore(Name);
  FreePoolBuffer(Name);
  // The title is drawn here without waiting for the key loop, and also after a failed store, so
  // that it shows the state the store left.
  TitleBarDraw(Buffer()->FileName, Buffer()->FileType, Buffer()->ReadOnly, Buffer()->Modified, ScreenColumns(),
               ScreenRows(), 0, 0);
  return Status;
}

EFI_STATUS RefuseReadOnly() {
  // Refusing is not an error for the key loop: the text explains it, and success keeps the editor
  // running normally.
  StatusBarSetText(u"Read Only File Can Not Be Modified");
  return EFI_SUCCESS;
}

// Asks for the file to save to: *Name is the answer (the current name for an empty one), NULL
// after Esc.
EFI_STATUS AskSaveName(CHAR16 **Name) {
  *Name = NULL;
  // The 32 extra characters cover the 15 in front of the name, the closing bracket and the
  // terminator.
  UINTN Size = (StrLen(Buffer()->FileName) + 32) * sizeof(CHAR16);
  CHAR16 *Prompt = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  if (Prompt == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PrintToUnicodeBuffer(Prompt, Size, u"File to Save: [%s]", Buffer()->FileName);
  if (StrLen(Prompt) > kSavePromptMax) {
    // Cutting at 50 overwrites characters 46 to 49 with "...]" and puts the terminator at 50. The
    // 5 is the room counted in characters, terminator included.
    StrCopyS(Prompt + kSavePromptMax - 4, 5, u"...]");
  }
  EFI_STATUS Status = Ask(Prompt, kFileNameAnswerMax);
  FreePoolBuffer(Prompt);
  // Success with *Name still NULL means the user backed out, so callers have to test the name as
  // well as the status.
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CONST CHAR16 *Answer = InputBarGetAnswer();
  // An empty answer accepts the name shown in the prompt. The result is a fresh copy in both
  // cases, so the caller can free it without asking where it came from.
  CONST CHAR16 *Chosen = *Answer == 0 ? Buffer()->FileName : Answer;
  *Name = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Chosen), Chosen));
  return *Name == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Saves to Name, another file than the current one: a new file at once, an existing one after
// the overwrite question.
EFI_STATUS SaveToOtherFile(CONST CHAR16 *Name) {
  SHELL_FILE_HANDLE File = NULL;
  // Opening for reading serves to find out whether the file exists and what its attributes are; a
  // missing file needs no question and is written at once.
  EFI_STATUS Status = ShellFileOpenByName(Name, &File, EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    return FileBufferStore(Name);
  }
  if (EFI_ERROR(Status) || File == NULL) {
    StatusBarSetText(u"Open Failed");
    return EFI_SUCCESS;
  }
  EFI_FILE_INFO *Info = ShellFileHandleGetInfo(File);
  // The handle is closed before the checks below, so no return path leaves it open and the store
  // does not meet a file this function still holds.
  ShellFileHandleClose(&File);
  if (Info == NULL) {
    StatusBarSetText(u"Access Denied");
    return EFI_SUCCESS;
  }
  BOOLEAN ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  FreePoolBuffer(Info);
  // Checked before the overwrite question, so the user is not asked about a file that will be
  // refused anyway.
  if (ReadOnly) {
    StatusBarSetText(u"Access Denied - Read Only");
    return EFI_SUCCESS;
  }
  CHAR16 Choice = 0;
  Status = AskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC", &Choice);
  // No, Cancel and Esc return the success from AskChoice: nothing is written and no message
  // appears.
  if (EFI_ERROR(Status) || Choice != u'Y') {
    return Status;
  }
  return FileBufferStore(Name);
}

// The help screen's rows, from the second screen row on.
constexpr EFI_STRING_ID kHelpRows[] = {
    STR_EDIT_HELP_HELP,         STR_EDIT_HELP_BLANK,          STR_EDIT_HELP_LIST_TITLE,  STR_EDIT_HELP_DIV,
    STR_EDIT_HELP_GO_TO_LINE,   STR_EDIT_HELP_SAVE_FILE,      STR_EDIT_HELP_EXIT,        STR_EDIT_HELP_SEARCH,
    STR_EDIT_HELP_SEARCH_REPLACE, STR_EDIT_HELP_CUT_LINE,     STR_EDIT_HELP_PASTE_LINE,  STR_EDIT_HELP_OPEN_FILE,
    STR_EDIT_HELP_FILE_TYPE,    STR_EDIT_HELP_BLANK,          STR_EDIT_HELP_EXIT_HELP,   STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK,        STR_EDIT_HELP_BLANK,          STR_EDIT_HELP_BLANK,       STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK,        STR_EDIT_HELP_BLANK,          STR_EDIT_HELP_DIV,
};

// One help row at console column 1 of a blanked row, cut before the row's last cell so that
// nothing wraps.
VOID PrintHelpRow(EFI_STRING_ID Id, UINTN Row) {
  // The blanking call gets rows counted from 1 while the print counts from 0, hence the + 1.
  // Blanking comes first so that a shorter help text leaves no editor text beside it.
  EditorBlankRow(Row + 1, ScreenColumns(), ScreenRows());
  CHAR16 *Text = HiiGetString(gDebug1HiiHandle, Id, NULL);
  // A string that cannot be fetched leaves its row blank and does not stop the rest of the help.
  if (Text == NULL) {
    return;
  }
  // On 80 columns this allows 78 characters, filling columns 1 to 78 and leaving the last cell,
  // column 79, free.
  UINTN Room = ScreenColumns() > 2 ? ScreenColumns() - 2 : 0;
  if (StrLen(Text) > Room) {
    Text[Room] = 0;
  }
  ShellPrintFmt(1, static_cast<INT32>(Row), u"%E%s%N", Text);
  FreePoolBuffer(Text);
}

}  // namespace

// An entry's place in the table is its function key, so inserting or moving one changes the keys
// after it. The closing entry without a command marks the end, as MainMenuSetup gets no length.
CONST EDITOR_MENU_ITEM gEditMenuItems[] = {
    // The editor draws no menu bar: the function-key labels are not shown.
    {STR_EDIT_LIBMENUBAR_GO_TO_LINE, 0, MainCommandGotoLine},
    {STR_EDIT_LIBMENUBAR_SAVE_FILE, 0, MainCommandSaveFile},
    {STR_EDIT_LIBMENUBAR_EXIT, 0, MainCommandExit},
    {STR_EDIT_LIBMENUBAR_SEARCH, 0, MainCommandSearch},
    {STR_EDIT_LIBMENUBAR_SEARCH_REPLACE, 0, MainCommandSearchReplace},
    {STR_EDIT_LIBMENUBAR_CUT_LINE, 0, MainCommandCutLine},
    {STR_EDIT_LIBMENUBAR_PASTE_LINE, 0, MainCommandPasteLine},
    {STR_EDIT_LIBMENUBAR_OPEN_FILE, 0, MainCommandOpenFile},
    {STR_EDIT_LIBMENUBAR_FILE_TYPE, 0, MainCommandSwitchFileType},
    {STR_EDIT_LIBMENUBAR_FILE_TYPE, 0, MainCommandSwitchFileType},
    {0, 0, NULL},
};

// Indexed by control code, so the order is fixed: Ctrl-E is entry 5. H, I, J and M share codes 8,
// 9, 10 and 13 with Backspace, Tab, linefeed and carriage return, which the file buffer handles; a
// command in those places would take the keys away from editing.
CONST EDITOR_COMMAND gEditCtrlKeyCommands[kEditorCtrlKeyCount] = {
    NULL,                       // 0
    NULL,                       // Ctrl-A
    NULL,                       // Ctrl-B
    NULL,                       // Ctrl-C
    NULL,                       // Ctrl-D
    MainCommandDisplayHelp,     // Ctrl-E
    MainCommandSearch,          // Ctrl-F
    MainCommandGotoLine,        // Ctrl-G
    NULL,                       // Ctrl-H
    NULL,                       // Ctrl-I
    NULL,                       // Ctrl-J
    MainCommandCutLine,         // Ctrl-K
    NULL,                       // Ctrl-L
    NULL,                       // Ctrl-M
    NULL,                       // Ctrl-N
    MainCommandOpenFile,        // Ctrl-O
    NULL,                       // Ctrl-P
    MainCommandExit,            // Ctrl-Q
    MainCommandSearchReplace,   // Ctrl-R
    MainCommandSaveFile,        // Ctrl-S
    MainCommandSwitchFileType,  // Ctrl-T
    MainCommandPasteLine,       // Ctrl-U
    NULL,                       // Ctrl-V
    NULL,                       // Ctrl-W
    NULL,                       // Ctrl-X
    NULL,                       // Ctrl-Y
    NULL,                       // Ctrl-Z
};

EFI_STATUS MainCommandOpenFile(VOID) {
  // Unsaved changes are settled before the new name is asked for. Cancel returns here with nothing
  // touched, and No goes on to the name question.
  if (Buffer()->Modified) {
    CHAR16 Choice = 0;
    EFI_STATUS Status = AskChoice(u"File modified. Save (Yes/No/Cancel) ? ", u"YNC", &Choice);
    if (EFI_ERROR(Status) || Choice == u'C') {
      return Status;
    }
    if (Choice == u'Y') {
      Status = SaveUnderCurrentName();
      // A failed save gives up opening another file, so the unsaved text stays in the buffer.
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  // An empty answer repeats the question, since there is no default name here; Esc leaves with the
  // current file still in place.
  for (;;) {
    EFI_STATUS Status = Ask(u"File Name to Open: ", kFileNameAnswerMax);
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (*InputBarGetAnswer() != 0) {
      break;
    }
  }
  CHAR16 *Name = CopyAnswer();
  // The current name is copied before any load, because it is needed to bring the old file back
  // when the new one fails.
  CHAR16 *Current = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Buffer()->FileName), Buffer()->FileName));
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Name != NULL && Current != NULL) {
    if (!FileNameIsValid(Name)) {
      Status = FileBufferLoad(Current, TRUE);
      // Set after the reload, so that a text from loading cannot replace the reason the user needs
      // to see.
      StatusBarSetText(u"Invalid File Name");
    } else {
      Status = FileBufferLoad(Name, FALSE);
      // Running out of memory is passed on unchanged, because the key loop ends on that status.
      // Other failures reload the former file and become EFI_LOAD_ERROR, for which the loop
      // supplies a message if none was set.
      if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES) {
        FileBufferLoad(Current, TRUE);
        Status = EFI_LOAD_ERROR;
      }
    }
  }
  if (Name != NULL) {
    FreePoolBuffer(Name);
  }
  if (Current != NULL) {
    FreePoolBuffer(Current);
  }
  return Status;
}

EFI_STATUS MainCommandSaveFile(VOID) {
  CHAR16 *Name = NULL;
  EFI_STATUS Status = AskSaveName(&Name);
  // A NULL name with success is Esc at the prompt, and the command ends quietly.
  if (EFI_ERROR(Status) || Name == NULL) {
    return Status;
  }
  if (!FileNameIsValid(Name)) {
    StatusBarSetText(u"Invalid File Name");
    Status = EFI_SUCCESS;
  } else if (SameNameNoCase(Name, Buffer()->FileName)) {
    if (Buffer()->ReadOnly) {
      StatusBarSetText(u"Access Denied");
    } else {
      Status = SaveUnderCurrentName();
    }
  } else {
    Status = SaveToOtherFile(Name);
  }
  FreePoolBuffer(Name);
  return Status;
}

EFI_STATUS MainCommandExit(VOID) {
  EDIT_MAIN_EDITOR *Editor = MainEditorState();
  if (!Buffer()->Modified) {
    // Setting the flag does not leave at once: the key loop finishes its pass, draws once more and
    // then stops.
    Editor->ExitRequested = TRUE;
    return EFI_SUCCESS;
  }
  CHAR16 Choice = 0;
  EFI_STATUS Status = AskChoice(u"File modified. Save (Yes/No/Cancel) ? ", u"YNC", &Choice);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Choice == u'Y') {
    Status = SaveUnderCurrentName();
    // A save that wrote nothing (a read-only file) keeps the editor open with its changes.
    if (!EFI_ERROR(Status) && !Buffer()->Modified) {
      Editor->ExitRequested = TRUE;
    }
    return Status;
  }
  // No leaves the editor and drops the changes. Cancel and Esc fall through with the flag unset,
  // so editing goes on.
  if (Choice == u'N') {
    Editor->ExitRequested = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MainCommandSearch(VOID) {
  EFI_STATUS Status = Ask(u"Enter Search String: ", kSearchAnswerMax);
  if (Status == EFI_NOT_READY || (!EFI_ERROR(Status) && *InputBarGetAnswer() == 0)) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Text = CopyAnswer();
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Offset = 0;
  for (;;) {
    // Running out of matches ends the command with this text, also after earlier matches were
    // found and visited.
    if (FileBufferFind(Text, Offset) != EFI_SUCCESS) {
      StatusBarSetText(u"Search String Not Found");
      break;
    }
    // The match has to be on screen before the question about it appears; the fresh snapshot then
    // becomes the base for the next comparison.
    Status = DrawNow();
    CHAR16 Choice = 0;
    if (!EFI_ERROR(Status)) {
      Status = AskChoice(u"Find Next (Yes/No) ?", u"YN", &Choice);
    }
    if (EFI_ERROR(Status) || Choice != u'Y') {
      break;
    }
    // The next search starts behind the whole match, so matches do not overlap: "aa" in "aaaa" is
    // found at columns 1 and 3.
    Offset = StrLen(Text);
  }
  FreePoolBuffer(Text);
  return Status;
}

EFI_STATUS MainCommandSearchReplace(VOID) {
  EFI_STATUS Status = Ask(u"Enter Search String: ", kSearchAnswerMax);
  if (Status == EFI_NOT_READY || (!EFI_ERROR(Status) && *InputBarGetAnswer() == 0)) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Search = CopyAnswer();
  if (Search == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Ask(u"Replace With: ", kSearchAnswerMax);
  // Esc here abandons the command, and the search copy is freed first. An empty answer passes,
  // because replacing with nothing deletes the match.
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Search);
    return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
  }
  CHAR16 *Replacement = CopyAnswer();
  if (Replacement == NULL) {
    FreePoolBuffer(Search);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN SearchLength = StrLen(Search);
  UINTN ReplacementLength = StrLen(Replacement);
  UINTN Offset = 0;
  for (;;) {
    if (FileBufferFind(Search, Offset) != EFI_SUCCESS) {
      StatusBarSetText(u"Search String Not Found");
      break;
    }
    Status = DrawNow();
    CHAR16 Choice = 0;
    if (!EFI_ERROR(Status)) {
      Status = AskChoice(u"Replace (Yes/No/All/Cancel) ?", u"YNAC", &Choice);
    }
    if (EFI_ERROR(Status) || Choice == u'C') {
      break;
    }
    if (Choice == u'A') {
      // Offset 0 includes the match at the cursor that the user was just shown. Replacing runs
      // from there to the end of the file; text before the cursor is left as it is.
      Status = Buffer()->ReadOnly ? RefuseReadOnly() : FileBufferReplaceEvery(Search, Replacement, 0);
      break;
    }
    if (Choice == u'Y') {
      // Tested when a change is about to happen and not at the start, so stepping through matches
      // still works in a read-only file.
      if (Buffer()->ReadOnly) {
        Status = RefuseReadOnly();
        break;
      }
      Status = FileBufferReplaceHere(Replacement, SearchLength);
      if (EFI_ERROR(Status)) {
        break;
      }
      // Moving past the inserted text keeps a replacement that contains the search string from
      // being offered again: after "a" becomes "ba", the search resumes behind both letters.
      Offset = ReplacementLength > 0 ? ReplacementLength : 1;
    } else {
      // After No the match is still there, so its full length is skipped to keep it from being
      // found again.
      Offset = SearchLength;
    }
    // Shows the replacement before asking whether to go on. The Choice read next overwrites the
    // first one, so the test below is about finding the next match.
    Status = DrawNow();
    if (!EFI_ERROR(Status)) {
      Status = AskChoice(u"Find Next (Yes/No) ?", u"YN", &Choice);
    }
    if (EFI_ERROR(Status) || Choice != u'Y') {
      break;
    }
  }
  // The loop is left by break alone, so both copies are freed here on success and on failure.
  FreePoolBuffer(Search);
  FreePoolBuffer(Replacement);
  return Status;
}

EFI_STATUS MainCommandCutLine(VOID) {
  EDIT_LINE *Line = NULL;
  EFI_STATUS Status = FileBufferCutCurrentLine(&Line);
  // A returned line now belongs to the editor: it becomes the clipboard line and the previous one
  // is released, so one cut line is kept at a time. When nothing was cut, the old clipboard line
  // stays.
  if (Line != NULL) {
    EDIT_MAIN_EDITOR *Editor = MainEditorState();
    if (Editor->ClipboardLine != NULL) {
      EditLineRelease(Editor->ClipboardLine);
    }
    Editor->ClipboardLine = Line;
    RedrawText();
  }
  return Status;
}

EFI_STATUS MainCommandPasteLine(VOID) {
  EDIT_LINE *Clipboard = MainEditorState()->ClipboardLine;
  if (Clipboard == NULL) {
    StatusBarSetText(u"No Line to Paste");
    return EFI_SUCCESS;
  }
  // The clipboard pointer is left in place after pasting, and the line is released at the next cut
  // or at teardown.
  EFI_STATUS Status = FileBufferPasteBefore(Clipboard);
  RedrawText();
  return Status;
}

EFI_STATUS MainCommandGotoLine(VOID) {
  EFI_STATUS Status = Ask(u"Go To Line: ", kLineNumberAnswerMax);
  if (Status == EFI_NOT_READY || (!EFI_ERROR(Status) && *InputBarGetAnswer() == 0)) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Row = ShellTextToUintn(InputBarGetAnswer());
  // Lines count from 1. The range must be checked here, because FileBufferGoTo stores the row it
  // is given even when the list ends sooner.
  if (Row == 0 || Row > Buffer()->LineCount) {
    StatusBarSetText(u"No Such Line");
    return EFI_SUCCESS;
  }
  FileBufferGoTo(Row, 1);
  RedrawText();
  return EFI_SUCCESS;
}

EFI_STATUS MainCommandSwitchFileType(VOID) {
  if (Buffer()->ReadOnly) {
    return RefuseReadOnly();
  }
  Buffer()->FileType = Buffer()->FileType == EditorFileAscii ? EditorFileUcs2 : EditorFileAscii;
  // Changing the type counts as a modification although no text changed, so leaving the editor
  // asks about saving. The title bar follows on the next draw, since the type then differs from
  // the snapshot.
  Buffer()->Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS MainCommandDisplayHelp(VOID) {
  // The rows below the title bar, above the last row.
  UINTN Rows = ScreenRows() > 2 ? ScreenRows() - 2 : 0;
  // On a short screen the list is cut at the bottom: 25 rows have room for 23 help rows, while 20
  // rows show the first 18. The + 1 below skips the title bar.
  for (UINTN Index = 0; Index < ARRAY_SIZE(kHelpRows) && Index < Rows; Index++) {
    PrintHelpRow(kHelpRows[Index], Index + 1);
  }
  for (;;) {
    UINTN Which = 0;
    // Nothing else has to be polled while help is open, so this blocks until a key arrives. Keys
    // other than Ctrl-W are read and dropped, which keeps them from reaching the text afterwards.
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Which);
    EFI_INPUT_KEY Key = {0, 0};
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key)) && Key.UnicodeChar == kCtrlW) {
      break;
    }
  }
  // Help painted over the text without changing the buffer, so comparing with the snapshot would
  // find nothing to draw. These flags force the bars and the whole text window back.
  MainEditorState()->FirstDraw = TRUE;
  RedrawText();
  return EFI_SUCCESS;
}
