// What the form browser's files share: a form set parsed from a package list (statements,
// questions, conditions and storage, every opcode bounded), the open form sets of a SendForm
// call with their edit buffers, and the display records built for one screen. Host code.
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/FormPainter.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace testbed::browser {

using Bytes = std::vector<UINT8>;

// Opcodes of an expression: [Offset, Offset + Length) of the form set's bytes.
struct Expression {
  size_t Offset = 0, Length = 0;
};

// An inconsistent-, no-submit- or warning-if of a question: its opcode and expression.
struct Check {
  size_t OpOffset = 0;
  Expression Expr;
};

struct Option {
  size_t OpOffset = 0;
  std::vector<Expression> Suppress;
};

struct Default {
  UINT16 DefaultId = 0;
  UINT8 Type = 0;
  EFI_IFR_TYPE_VALUE Value = {};
};

struct Statement {
  size_t OpOffset = 0;  // its opcode in the form set's bytes
  UINT8 OpCode = 0;
  int Parent = -1;  // the statement it is nested in
  std::vector<Expression> Suppress, GrayOut, Disable;
  bool IsQuestion = false;
  UINT16 QuestionId = 0, VarStoreId = 0, VarOffset = 0;
  UINT8 Flags = 0;       // question flags
  UINT8 OpFlags = 0;     // the kind's own flags byte (dates and times: their storage)
  UINT8 ValueType = 0;   // EFI_IFR_TYPE_*
  UINT16 Width = 0;      // bytes of storage the value takes
  std::vector<Option> Options;
  std::vector<Default> Defaults;
  std::vector<Check> Inconsistent, NoSubmit, Warning;
  UINT8 RefreshInterval = 0;
  bool Locked = false;
};

struct Form {
  UINT16 Id = 0, Title = 0;
  bool Modal = false, Locked = false;
  std::vector<Expression> Suppress;  // conditions around the form itself
  std::vector<Statement> Statements;
};

struct VarStore {
  UINT16 Id = 0, Size = 0;
  EFI_GUID Guid = {};
  std::u16string Name;
  bool Efi = false;
  UINT32 Attributes = 0;
};

struct ParsedFormSet {
  Bytes Ops;  // the FORM_SET opcode up to its END
  EFI_GUID Guid = {};
  std::vector<Form> Forms;
  std::vector<VarStore> VarStores;
  std::vector<size_t> FormSetOps;  // GUID opcodes outside any form
};

// ---- FormSetParse.cpp ----
// Finds the form set Guid (the first when Guid is NULL) in the forms packages of an exported
// package list and parses it. EFI_NOT_FOUND when the list has none; EFI_VOLUME_CORRUPTED when
// the list, a package or the form set is malformed (an opcode under 2 bytes, shorter than its
// fields, reaching past its package, scopes that do not close).
EFI_STATUS ParseFormSet(const UINT8 *List, size_t ListLength, const EFI_GUID *Guid, ParsedFormSet &Out);

// ---- FormValues.cpp ----
struct Value {
  UINT8 Type = EFI_IFR_TYPE_NUM_SIZE_8;
  EFI_IFR_TYPE_VALUE V = {};
  Bytes Buffer;  // strings (UCS-2 characters) and ordered lists
};

// Evaluates a condition; false when the expression is malformed or refers to nothing.
struct ValueSource {
  virtual ~ValueSource() = default;
  virtual bool QuestionValue(UINT16 QuestionId, Value &Out) const = 0;
};
bool EvaluateCondition(const UINT8 *Ops, size_t Length, const ValueSource &Values);

UINT64 NumberOf(const Value &V);

// ---- FormBrowser.cpp: the open form sets of a SendForm call ----
struct OpenFormSet : ValueSource {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_HANDLE DriverHandle = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  ParsedFormSet Set;
  Bytes Exported;                  // the package list as last read
  std::vector<Bytes> Edit, Saved;  // per variable store
  std::map<UINT16, Value> Loose;   // questions without storage, by id
  std::set<UINT16> Changed;        // questions changed since the last submit
  std::map<UINT16, EFI_STRING_ID> ValueStrings;  // strings that carry string values to callbacks

  const Statement *Find(UINT16 QuestionId) const;
  bool QuestionValue(UINT16 QuestionId, Value &Out) const override;
  bool Read(const Statement &S, Value &Out) const;
  void Write(const Statement &S, const Value &V);
};

// A session: one SendForm call, with the form sets it opened and its form stack.
struct Session {
  std::vector<std::unique_ptr<OpenFormSet>> Sets;
  struct Place {
    OpenFormSet *Set;
    UINT16 FormId;
  };
  std::vector<Place> Stack;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
};

// The innermost session (BrowserCallback's data), nullptr outside SendForm.
Session *CurrentSession();
// The form set whose form the engine is showing, nullptr between screens.
OpenFormSet *DisplayedSet();

EFI_STATUS EFIAPI SendForm(CONST EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                           EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, CONST EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);
EFI_STATUS EFIAPI BrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, CONST EFI_GUID *VariableGuid,
                                  CONST CHAR16 *VariableName);

// ---- FormRecords.cpp: one screen's records ----
struct DisplayRound {
  FORM_PAINTER_FORM Form = {};
  USER_INPUT Input = {};
  std::vector<std::unique_ptr<FORM_PAINTER_STATEMENT>> Statements;
  std::vector<std::unique_ptr<DISPLAY_QUESTION_OPTION>> Options;
  std::vector<std::unique_ptr<Bytes>> Buffers;
  std::map<FORM_PAINTER_STATEMENT *, const Statement *> Sources;
  FORM_PAINTER_STATEMENT StatusStatement = {};  // carries a condition opcode to the engine
};

// Fills Round with the visible statements of the form; HighLight names the question (0: none)
// the browser wants highlighted.
void BuildRound(OpenFormSet &Set, const Form &F, DisplayRound &Round, UINT16 HighLightQuestion);

// ---- FormBrowserHotKeys.cpp ----
// Links the registered hot keys into Head (taking them out of the previous form's list).
void LinkHotKeys(LIST_ENTRY *Head);
// What IsResetRequired answers from now on: TRUE.
void SetResetRequired();

// The question's password check (FORM_PAINTER_STATEMENT.PasswordCheck).
EFI_STATUS EFIAPI PasswordCheck(FORM_PAINTER_FORM *Form, FORM_PAINTER_STATEMENT *Statement, EFI_STRING Password);

}  // namespace testbed::browser
