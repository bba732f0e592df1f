// The records of one screen: the form record with its visible statements (suppress- and
// disable-if leave them out; gray-out, locked and read-only set attribute bits 0, 1, 2), their
// values and options, nested statements one level down, and the form-set list (the FORM_SET
// opcode and the form-set GUID opcodes).
#include <cstring>

#include "FormBrowserInternal.h"

namespace testbed::browser {

namespace {

// Conditions combine as an OR that stops at the first true one. An empty list is false, and so is
// a malformed expression, which therefore hides or grays nothing.
bool AnyTrue(const OpenFormSet &Set, const std::vector<Expression> &Conditions) {
  for (const Expression &e : Conditions) {
    if (EvaluateCondition(Set.Set.Ops.data() + e.Offset, e.Length, Set)) return true;
  }
  return false;
}

void InitHead(LIST_ENTRY *Head) { Head->ForwardLink = Head->BackLink = Head; }

void Append(LIST_ENTRY *Head, LIST_ENTRY *Link) {
  Link->BackLink = Head->BackLink;
  Link->ForwardLink = Head;
  Head->BackLink->ForwardLink = Link;
  Head->BackLink = Link;
}

// The round owns the record on the heap because list links and raw pointers refer to it. Both
// heads start out pointing at themselves, so a record must not be copied or moved afterwards.
FORM_PAINTER_STATEMENT *NewRecord(DisplayRound &Round, const UINT8 *OpCode) {
  Round.Statements.push_back(std::make_unique<FORM_PAINTER_STATEMENT>());
  FORM_PAINTER_STATEMENT *r = Round.Statements.back().get();
  r->Signature = FORM_PAINTER_STATEMENT_SIGNATURE;
  r->OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<UINT8 *>(OpCode));
  InitHead(&r->NestStatementList);
  InitHead(&r->OptionListHead);
  return r;
}

}  // namespace

// Expects a fresh Round and fills it by one pass over the form's statements in file order. The
// records point into the form set's bytes and at F's statements, so both must outlive the round
// unchanged. The form's list heads point at themselves, so Round must stay where it is. The hot
// key list is left empty for LinkHotKeys.
void BuildRound(OpenFormSet &Set, const Form &F, DisplayRound &Round, UINT16 HighLightQuestion) {
  FORM_PAINTER_FORM &form = Round.Form;
  form.Signature = FORM_PAINTER_FORM_SIGNATURE;
  InitHead(&form.StatementListHead);
  InitHead(&form.FormSetStatementListHead);
  InitHead(&form.HotKeyListHead);
  form.FormSetGuid = Set.Set.Guid;
  form.HiiHandle = Set.Handle;
  form.FormId = F.Id;
  form.FormTitle = F.Title;
  form.Attribute = (F.Locked ? HII_DISPLAY_LOCK : 0) | (F.Modal ? HII_DISPLAY_MODAL : 0);
  form.SettingChangedFlag = !Set.Changed.empty();

  UINT8 *ops = Set.Set.Ops.data();
  for (size_t at : Set.Set.FormSetOps) {
    FORM_PAINTER_STATEMENT *r = NewRecord(Round, ops + at);
    Append(&form.FormSetStatementListHead, &r->DisplayLink);
  }

  // Null marks a statement that was left out. The parser stores a parent before what it contains,
  // so a parent's entry is settled before its children look at it, and hiding passes down through
  // any depth.
  std::vector<FORM_PAINTER_STATEMENT *> byIndex(F.Statements.size(), nullptr);
  for (size_t i = 0; i < F.Statements.size(); i++) {
    const Statement &s = F.Statements[i];
    if (AnyTrue(Set, s.Suppress) || AnyTrue(Set, s.Disable)) continue;
    // A statement nested in a hidden one is hidden with it.
    if (s.Parent >= 0 && byIndex[s.Parent] == nullptr) continue;
    FORM_PAINTER_STATEMENT *r = NewRecord(Round, ops + s.OpOffset);
    byIndex[i] = r;
    Round.Sources[r] = &s;
    r->BrowserContext = const_cast<Statement *>(&s);
    r->Attribute = (AnyTrue(Set, s.GrayOut) ? HII_DISPLAY_GRAYOUT : 0) | (s.Locked ? HII_DISPLAY_LOCK : 0) |
                   ((s.Flags & EFI_IFR_FLAG_READ_ONLY) && s.IsQuestion ? HII_DISPLAY_READONLY : 0);
    if (s.IsQuestion) {
      Value v;
      Set.Read(s, v);
      r->CurrentValue.Type = v.Type;
      std::memcpy(&r->CurrentValue.Value, &v.V, sizeof(v.V));
      if (!v.Buffer.empty()) {
        // The value read above dies with this iteration, so the round keeps its own copy for the
        // record to point to. BufferLen counts bytes: ten UCS-2 characters give 20.
        Round.Buffers.push_back(std::make_unique<Bytes>(v.Buffer));
        r->CurrentValue.Buffer = Round.Buffers.back()->data();
        r->CurrentValue.BufferLen = static_cast<UINT16>(v.Buffer.size());
      }
      r->SettingChangedFlag = Set.Changed.count(s.QuestionId) != 0;
      if (s.OpCode == EFI_IFR_PASSWORD_OP) r->PasswordCheck = PasswordCheck;
      for (const Option &o : s.Options) {
        // The parser files an option's disable-if conditions under Suppress too, so this one test
        // covers both.
        if (AnyTrue(Set, o.Suppress)) continue;
        Round.Options.push_back(std::make_unique<DISPLAY_QUESTION_OPTION>());
        DISPLAY_QUESTION_OPTION *d = Round.Options.back().get();
        d->Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
        d->OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(ops + o.OpOffset);
        Append(&r->OptionListHead, &d->Link);
      }
      if (HighLightQuestion != 0 && s.QuestionId == HighLightQuestion) form.HighLightedStatement = r;
    }
    // Statements nested in a nested statement are drawn with their parent's level.
    int parent = s.Parent;
    while (parent >= 0 && F.Statements[parent].Parent >= 0) parent = F.Statements[parent].Parent;
    Append(parent >= 0 ? &byIndex[parent]->NestStatementList : &form.StatementListHead, &r->DisplayLink);
  }
}

}  // namespace testbed::browser
