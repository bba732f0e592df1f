// What the two editors (edit and hexedit) share: the title bar on the first row, the status bar
// and the input bar on the last row, the table that turns function keys and Ctrl keys into editor
// commands, and a few helpers. Each bar keeps module state; one editor runs at a time. Drawing
// goes to the system console at explicit positions; rows and columns given to the bars are
// 1-based, the console's 0-based.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>

// The file types the title bar shows.
enum EDITOR_FILE_TYPE {
  EditorFileNone = 0,
  EditorFileAscii = 1,
  EditorFileUcs2 = 2,
  EditorHexDisk = 3,
  EditorHexMemory = 4,
  EditorHexFile = 5,
};

typedef EFI_STATUS (*EDITOR_COMMAND)(VOID);

// One function-key item of an editor; a table ends with an item whose Function is NULL.
struct EDITOR_MENU_ITEM {
  EFI_STRING_ID NameToken;
  EFI_STRING_ID FunctionKeyToken;
  EDITOR_COMMAND Function;
};

// The Ctrl-key commands: 1 = Ctrl-A ... 26 = Ctrl-Z, NULL where none is bound.
constexpr UINTN kEditorCtrlKeyCount = 27;

// ---- helpers ----

// LastColumn blanks on Row (0 counts as 1); on the last row the last cell is left out so that the
// screen does not scroll. Any width.
VOID EditorBlankRow(UINTN Row, UINTN LastColumn, UINTN LastRow);
// TRUE unless Ch is below 0x20 or one of " * / < > ? |.
BOOLEAN FileNameCharIsValid(CHAR16 Ch);
// TRUE when the part after the last ':' or '\' has 1 to 255 characters and every character of
// the name is valid.
BOOLEAN FileNameIsValid(CONST CHAR16 *Name);
// The first "NewFile%d.%s" (0, 1, 2, ...) that does not exist; the caller frees it.
CHAR16 *EditorDefaultFileName(CONST CHAR16 *Extension);
// The whole file in a new zero-filled buffer, its size and read-only attribute. A file that does
// not exist is created and deleted again (it could be written): success without a buffer.
EFI_STATUS EditorReadWholeFile(CONST CHAR16 *FileName, VOID **Buffer, UINTN *BufferSize, BOOLEAN *ReadOnly);

// ---- title bar ----
EFI_STATUS TitleBarSetup(CONST CHAR16 *Title);
VOID TitleBarTeardown(VOID);
VOID TitleBarDraw(CONST CHAR16 *FileName, EDITOR_FILE_TYPE FileType, BOOLEAN ReadOnly, BOOLEAN Modified,
                  UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size);

// ---- status bar ----
// The row or column given as kEditorNoPosition shows the text alone.
constexpr UINTN kEditorNoPosition = static_cast<UINTN>(-1);
EFI_STATUS StatusBarSetup(VOID);
VOID StatusBarTeardown(VOID);
EFI_STATUS StatusBarSetText(CONST CHAR16 *Text);
CONST CHAR16 *StatusBarGetText(VOID);
VOID StatusBarRequestDraw(VOID);
BOOLEAN StatusBarDrawRequested(VOID);
// Draws when a new text was set or a draw was asked; a text is shown for one draw only.
VOID StatusBarDraw(UINTN EditorFirst, UINTN LastRow, UINTN LastColumn, UINTN FileRow, UINTN FileColumn,
                   BOOLEAN InsertMode);

// ---- input bar ----
VOID InputBarSetup(VOID);
VOID InputBarTeardown(VOID);
EFI_STATUS InputBarSetPrompt(CONST CHAR16 *Prompt);
EFI_STATUS InputBarSetMaxLength(UINTN Max);
CONST CHAR16 *InputBarGetAnswer(VOID);
// One answer from the keyboard: EFI_SUCCESS at Enter (a "Yes/No" question: at its first
// character), EFI_NOT_READY with an empty answer at Esc.
EFI_STATUS InputBarAsk(UINTN LastRow, UINTN LastColumn);

// ---- menu bar ----
EFI_STATUS MainMenuSetup(CONST EDITOR_MENU_ITEM *Items);
VOID MainMenuTeardown(VOID);
VOID CtrlKeyTableSet(CONST EDITOR_COMMAND *Table);
// F1 is the first item; a key past the items sets the status "Unknown Command".
EFI_STATUS MainMenuRunFunctionKey(CONST EFI_INPUT_KEY *Key);
// EFI_NOT_FOUND when no command is bound to the key (it is then ordinary input).
EFI_STATUS MainMenuRunCtrlKey(CONST EFI_INPUT_KEY *Key);

// The attribute of the bars: the console's colours swapped (the title bar takes all four bits
// of the old background as its foreground).
UINTN EditorReverseAttribute(UINTN Attribute, BOOLEAN TitleBar);

// ---- file saves (EditorFileSave.cpp) ----
// Writes the new contents of Name through Write into "<Name>.new" beside it, which takes the
// file's place only once it is complete: a failed save leaves the old file as it was. Failures
// set the status text: "Directory Can Not Be Saved" and "Write File Failed" (an existing file
// that cannot be replaced, a failed write) and "Create File Failed", each EFI_LOAD_ERROR;
// EFI_OUT_OF_RESOURCES passes through.
typedef EFI_STATUS (*EDITOR_FILE_WRITER)(VOID *Context, VOID *File);
EFI_STATUS EditorReplaceFile(CONST CHAR16 *Name, EDITOR_FILE_WRITER Write, VOID *Context);
