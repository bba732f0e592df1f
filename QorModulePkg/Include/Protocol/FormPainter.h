// The interface between the form browser and the form display engine: the engine's protocol
// (FORM_PAINTER_PROTOCOL), the records the browser hands it for one screen and the record the
// engine fills with the user's answer, and the browser's extension protocol through which the
// engine registers its hot keys and setup pages ask whether a reset is required.
//
// The byte offsets of every field the engine reads are part of the interface and are checked
// below; fields the engine never touches (signatures' neighbours, padding, the browser's own
// back-pointers) are the browser's.
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleTextIn.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#define FORM_PAINTER_PROTOCOL_GUID \
  { 0x9bbe29e9, 0xfda1, 0x41ec, { 0xad, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2d, 0x2e } }

#define FORM_BROWSER_EXTENSION2_PROTOCOL_GUID \
  { 0xa770c357, 0xb693, 0x4e6d, { 0xa6, 0xcf, 0xd2, 0x1c, 0x72, 0x8e, 0x55, 0x0b } }

// ---- Browser actions: the engine's answer in USER_INPUT.Action, and hot-key actions ----
#define BROWSER_ACTION_DISCARD 0x00000001u    // discard the changes of this form
#define BROWSER_ACTION_DEFAULT 0x00000002u    // load the defaults of USER_INPUT.DefaultId
#define BROWSER_ACTION_SUBMIT 0x00000004u     // submit the changes
#define BROWSER_ACTION_RESET 0x00000008u      // reset
#define BROWSER_ACTION_EXIT 0x00000010u       // exit
#define BROWSER_ACTION_GOTO 0x00000020u       // back to the form after a status dialog
#define BROWSER_ACTION_NONE 0x00010000u       // no action
#define BROWSER_ACTION_FORM_EXIT 0x00020000u  // leave the form
// The actions a hot key may carry.
#define BROWSER_HOT_KEY_ACTIONS 0x0000001Fu

// ---- Browser status (FORM_PAINTER_FORM.BrowserStatus) ----
#define BROWSER_SUCCESS 0x00000000u
#define BROWSER_SUBMIT_FAIL 0x80000001u
#define BROWSER_NO_SUBMIT_IF 0x80000002u
#define BROWSER_FORM_NOT_FOUND 0x80000003u
#define BROWSER_FORM_SUPPRESS 0x80000004u
#define BROWSER_PROTOCOL_NOT_FOUND 0x80000005u
#define BROWSER_INCONSISTENT_IF 0x80000006u
#define BROWSER_WARNING_IF 0x80000007u
#define BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF 0x80000008u
#define BROWSER_RECONNECT_REQUIRED 0x80000009u
#define BROWSER_RECONNECT_FAIL 0x8000000Au
#define BROWSER_RECONNECT_SAVE_CHANGES 0x8000000Bu

// ---- Attribute bits ----
// Statement (FORM_PAINTER_STATEMENT.Attribute) and form (FORM_PAINTER_FORM.Attribute).
#define HII_DISPLAY_GRAYOUT 0x01u   // statement greyed out
#define HII_DISPLAY_LOCK 0x02u      // statement or whole form locked: shown greyed
#define HII_DISPLAY_READONLY 0x04u  // statement read-only
#define HII_DISPLAY_MODAL 0x08u     // form is modal

// Record signatures ("FSTA", "QOPT", "BHKS"; the form's own is the browser's).
#define FORM_PAINTER_FORM_SIGNATURE 0x4D524646u  // "FFRM"
#define FORM_PAINTER_STATEMENT_SIGNATURE 0x41545346u
#define DISPLAY_QUESTION_OPTION_SIGNATURE 0x54504F51u
#define BROWSER_HOT_KEY_SIGNATURE 0x534B4842u

typedef struct _FORM_PAINTER_FORM FORM_PAINTER_FORM;
typedef struct _FORM_PAINTER_STATEMENT FORM_PAINTER_STATEMENT;

#pragma pack(push, 1)
// A question value: IFR value type, a buffer (string characters or an ordered-list array) with
// its size, and the value itself, unaligned at 0x12.
typedef struct {
  UINT8 Type;
  UINT8 Reserved[7];
  UINT8 *Buffer;
  UINT16 BufferLen;
  EFI_IFR_TYPE_VALUE Value;
} QUESTION_VALUE;
#pragma pack(pop)
static_assert(sizeof(QUESTION_VALUE) == 0x28, "question value layout");
static_assert(OFFSET_OF(QUESTION_VALUE, Type) == 0x00, "question value layout");
static_assert(OFFSET_OF(QUESTION_VALUE, Buffer) == 0x08, "question value layout");
static_assert(OFFSET_OF(QUESTION_VALUE, BufferLen) == 0x10, "question value layout");
static_assert(OFFSET_OF(QUESTION_VALUE, Value) == 0x12, "question value layout");

// Checks a password for a password statement: Password NULL asks whether one is set
// (EFI_SUCCESS: none), otherwise the text typed by the user.
typedef EFI_STATUS(EFIAPI *FORM_PAINTER_PASSWORD_CHECK)(FORM_PAINTER_FORM *Form, FORM_PAINTER_STATEMENT *Statement,
                                                       EFI_STRING Password);

// One statement of a form.
struct _FORM_PAINTER_STATEMENT {
  UINT64 Signature;                       // FORM_PAINTER_STATEMENT_SIGNATURE
  UINT64 Version;                         // the browser's
  LIST_ENTRY DisplayLink;                 // in the form's or the parent's list
  EFI_IFR_OP_HEADER *OpCode;              // the statement's opcode
  QUESTION_VALUE CurrentValue;            // the question's value
  BOOLEAN SettingChangedFlag;             // the browser's: this question was changed
  UINT8 Reserved[7];
  LIST_ENTRY NestStatementList;           // statements nested in this one
  LIST_ENTRY OptionListHead;              // DISPLAY_QUESTION_OPTION of a one-of or ordered list
  UINT32 Attribute;                       // HII_DISPLAY_GRAYOUT, _LOCK, _READONLY
  UINT32 Reserved2;
  VOID *BrowserContext;                   // the browser's own question record
  FORM_PAINTER_PASSWORD_CHECK PasswordCheck;
};
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, Signature) == 0x00, "statement layout");
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, DisplayLink) == 0x10, "statement layout");
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, OpCode) == 0x20, "statement layout");
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, CurrentValue) == 0x28, "statement layout");
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, CurrentValue.Value) == 0x3A, "statement value at 0x3A");
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, NestStatementList) == 0x58, "statement layout");
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, OptionListHead) == 0x68, "statement layout");
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, Attribute) == 0x78, "statement layout");
static_assert(OFFSET_OF(FORM_PAINTER_STATEMENT, PasswordCheck) == 0x88, "statement layout");
static_assert(sizeof(FORM_PAINTER_STATEMENT) == 0x90, "statement layout");

// One option of a one-of or ordered-list question.
typedef struct {
  UINT64 Signature;  // DISPLAY_QUESTION_OPTION_SIGNATURE
  LIST_ENTRY Link;   // in FORM_PAINTER_STATEMENT.OptionListHead
  EFI_IFR_ONE_OF_OPTION *OptionOpCode;
} DISPLAY_QUESTION_OPTION;
static_assert(OFFSET_OF(DISPLAY_QUESTION_OPTION, Link) == 0x08, "option layout");
static_assert(OFFSET_OF(DISPLAY_QUESTION_OPTION, OptionOpCode) == 0x18, "option layout");
static_assert(sizeof(DISPLAY_QUESTION_OPTION) == 0x20, "option layout");

// One registered hot key.
typedef struct {
  UINT64 Signature;        // BROWSER_HOT_KEY_SIGNATURE
  LIST_ENTRY Link;         // in FORM_PAINTER_FORM.HotKeyListHead
  EFI_INPUT_KEY *KeyData;  // the scan code identifies the key
  UINT32 Action;           // BROWSER_ACTION_* bits (BROWSER_HOT_KEY_ACTIONS)
  UINT16 DefaultId;        // defaults store for BROWSER_ACTION_DEFAULT
  UINT16 Reserved;
  EFI_STRING HelpString;   // text for the key-help area
} BROWSER_HOT_KEY;
static_assert(OFFSET_OF(BROWSER_HOT_KEY, Link) == 0x08, "hot key layout");
static_assert(OFFSET_OF(BROWSER_HOT_KEY, KeyData) == 0x18, "hot key layout");
static_assert(OFFSET_OF(BROWSER_HOT_KEY, Action) == 0x20, "hot key layout");
static_assert(OFFSET_OF(BROWSER_HOT_KEY, DefaultId) == 0x24, "hot key layout");
static_assert(OFFSET_OF(BROWSER_HOT_KEY, HelpString) == 0x28, "hot key layout");
static_assert(sizeof(BROWSER_HOT_KEY) == 0x30, "hot key layout");

// The form to draw.
struct _FORM_PAINTER_FORM {
  UINT64 Signature;                        // FORM_PAINTER_FORM_SIGNATURE (the browser's)
  UINT64 Version;                          // the browser's
  LIST_ENTRY StatementListHead;            // FORM_PAINTER_STATEMENT by DisplayLink
  LIST_ENTRY FormSetStatementListHead;     // form-set opcode and form-set-level statements
  EFI_SCREEN_DESCRIPTOR *ScreenDimensions; // area to use, or NULL for the whole console
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;                // package list of the form's strings
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
  UINT32 Attribute;                        // HII_DISPLAY_LOCK, HII_DISPLAY_MODAL
  BOOLEAN SettingChangedFlag;              // a value of the form set changed and is unsaved
  UINT8 Reserved[7];
  FORM_PAINTER_STATEMENT *HighLightedStatement;
  EFI_EVENT FormRefreshEvent;              // signalled when the form must be redrawn
  LIST_ENTRY HotKeyListHead;               // BROWSER_HOT_KEY by Link
  UINT32 Reserved2;
  UINT32 BrowserStatus;                    // BROWSER_SUCCESS or a BROWSER_* status
  EFI_STRING ErrorString;                  // text for the status, or NULL for the engine's own
};
static_assert(OFFSET_OF(FORM_PAINTER_FORM, StatementListHead) == 0x10, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, FormSetStatementListHead) == 0x20, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, ScreenDimensions) == 0x30, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, FormSetGuid) == 0x38, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, HiiHandle) == 0x48, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, FormId) == 0x50, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, FormTitle) == 0x52, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, Attribute) == 0x54, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, SettingChangedFlag) == 0x58, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, HighLightedStatement) == 0x60, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, FormRefreshEvent) == 0x68, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, HotKeyListHead) == 0x70, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, BrowserStatus) == 0x84, "form layout");
static_assert(OFFSET_OF(FORM_PAINTER_FORM, ErrorString) == 0x88, "form layout");
static_assert(sizeof(FORM_PAINTER_FORM) == 0x90, "form layout");

// What the engine answers for one screen.
typedef struct {
  FORM_PAINTER_STATEMENT *SelectedStatement;  // the statement acted on (kept with the highlight)
  QUESTION_VALUE InputValue;                   // its new value; a Buffer passes to the browser
  UINT32 Action;                               // a BROWSER_ACTION_*, or 0 for a value only
  UINT16 DefaultId;                            // with BROWSER_ACTION_DEFAULT from a hot key
  UINT16 Reserved;
} USER_INPUT;
static_assert(OFFSET_OF(USER_INPUT, InputValue) == 0x08, "user input layout");
static_assert(OFFSET_OF(USER_INPUT, InputValue.Type) == 0x08, "user input layout");
static_assert(OFFSET_OF(USER_INPUT, InputValue.Buffer) == 0x10, "user input layout");
static_assert(OFFSET_OF(USER_INPUT, InputValue.BufferLen) == 0x18, "user input layout");
static_assert(OFFSET_OF(USER_INPUT, InputValue.Value) == 0x1A, "user input layout");
static_assert(OFFSET_OF(USER_INPUT, Action) == 0x30, "user input layout");
static_assert(OFFSET_OF(USER_INPUT, DefaultId) == 0x34, "user input layout");
static_assert(sizeof(USER_INPUT) == 0x38, "user input layout");

// ---- FORM_PAINTER_PROTOCOL: the display engine ----
typedef struct _FORM_PAINTER_PROTOCOL FORM_PAINTER_PROTOCOL;

// Draws the form, lets the user act and returns the act in UserInputData.
typedef EFI_STATUS(EFIAPI *FORM_PAINTER_FORM_DISPLAY)(FORM_PAINTER_FORM *FormData, USER_INPUT *UserInputData);
// Clears the screen so that the next form is drawn whole.
typedef VOID(EFIAPI *FORM_PAINTER_EXIT_DISPLAY)(VOID);
// Asks whether to save or discard unsaved changes: BROWSER_ACTION_SUBMIT, _DISCARD or _NONE.
typedef UINTN(EFIAPI *FORM_PAINTER_CONFIRM_DATA_CHANGE)(VOID);

struct _FORM_PAINTER_PROTOCOL {
  FORM_PAINTER_FORM_DISPLAY FormDisplay;
  FORM_PAINTER_EXIT_DISPLAY ExitDisplay;
  FORM_PAINTER_CONFIRM_DATA_CHANGE ConfirmDataChange;
};
static_assert(OFFSET_OF(FORM_PAINTER_PROTOCOL, FormDisplay) == 0x00, "display engine slots");
static_assert(OFFSET_OF(FORM_PAINTER_PROTOCOL, ExitDisplay) == 0x08, "display engine slots");
static_assert(OFFSET_OF(FORM_PAINTER_PROTOCOL, ConfirmDataChange) == 0x10, "display engine slots");

// ---- FORM_BROWSER_EXTENSION2_PROTOCOL: the browser's services beyond SendForm ----
typedef struct _FORM_BROWSER_EXTENSION2_PROTOCOL FORM_BROWSER_EXTENSION2_PROTOCOL;

#define FORM_BROWSER_EXTENSION2_REVISION 1

// Registers a hot key for every form (KeyData's scan code identifies it): pressed, the engine
// answers Action (BROWSER_HOT_KEY_ACTIONS) with DefaultId. HelpString, a pool string, passes to
// the browser. A key already registered takes the new action and help. Action 0 removes it.
typedef EFI_STATUS(EFIAPI *FORM_BROWSER_REGISTER_HOT_KEY)(EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId,
                                                          EFI_STRING HelpString);
// TRUE when a submitted change asked for a reset.
typedef BOOLEAN(EFIAPI *FORM_BROWSER_IS_RESET_REQUIRED)(VOID);

struct _FORM_BROWSER_EXTENSION2_PROTOCOL {
  UINT64 Revision;  // FORM_BROWSER_EXTENSION2_REVISION
  FORM_BROWSER_REGISTER_HOT_KEY RegisterHotKey;
  FORM_BROWSER_IS_RESET_REQUIRED IsResetRequired;
};
static_assert(OFFSET_OF(FORM_BROWSER_EXTENSION2_PROTOCOL, RegisterHotKey) == 0x08, "extension slots");
static_assert(OFFSET_OF(FORM_BROWSER_EXTENSION2_PROTOCOL, IsResetRequired) == 0x10, "extension slots");

inline EFI_GUID gFormPainterProtocolGuid = FORM_PAINTER_PROTOCOL_GUID;
inline EFI_GUID gFormBrowserExtension2ProtocolGuid = FORM_BROWSER_EXTENSION2_PROTOCOL_GUID;
