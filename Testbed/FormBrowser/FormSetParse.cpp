// Form sets read from exported package lists: the forms packages are walked with every opcode
// bounded by its package, the form set is copied out (its FORM_SET opcode to the matching END)
// and parsed into forms, statements, questions, conditions and variable stores. Anything
// malformed refuses the whole form set.
#include <cstring>

#include <Guid/QorModuleHii.h>
#include <Uefi/UefiHiiPackage.h>

#include "FormBrowserInternal.h"

namespace testbed::browser {

namespace {

// Turns the bytes of an exported package list into a ParsedFormSet in three passes. FormsPackages
// finds the opcode range of each forms package, ParseFormSet walks these ranges by scope depth
// until it meets the wanted form set and copies it, and Parser reads the copy opcode by opcode.
// The parser's scope stack tells what encloses an opcode; a parallel list holds the expressions of
// the open conditions, which new forms, statements and options copy. All stored offsets are
// relative to the copied bytes, so these must not change afterwards. Any failed check ends the
// parse, and the caller sees one error.
constexpr size_t kMaxScopeDepth = 64;

// Assembled from bytes, little-endian, because fields in the opcode stream may lie at odd
// addresses.
UINT16 Get16(const UINT8 *p) { return static_cast<UINT16>(p[0] | p[1] << 8); }

// The fixed length each opcode needs before its fields may be read (0: no fields read).
size_t MinimumLength(UINT8 OpCode) {
  // Opcodes with a variable tail are measured up to that tail, and the case that reads the tail
  // checks the rest. The variable stores add one byte for the name's terminator. The default of 2
  // is the opcode header itself.
  switch (OpCode) {
    case EFI_IFR_FORM_SET_OP: return sizeof(EFI_IFR_FORM_SET);
    case EFI_IFR_FORM_OP: return sizeof(EFI_IFR_FORM);
    case EFI_IFR_SUBTITLE_OP: return sizeof(EFI_IFR_SUBTITLE);
    case EFI_IFR_TEXT_OP: return sizeof(EFI_IFR_TEXT);
    case EFI_IFR_ONE_OF_OP: return OFFSET_OF(EFI_IFR_ONE_OF, data);
    case EFI_IFR_NUMERIC_OP: return OFFSET_OF(EFI_IFR_NUMERIC, data);
    case EFI_IFR_CHECKBOX_OP: return sizeof(EFI_IFR_CHECKBOX);
    case EFI_IFR_PASSWORD_OP: return sizeof(EFI_IFR_PASSWORD);
    case EFI_IFR_ONE_OF_OPTION_OP: return OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value);
    case EFI_IFR_ACTION_OP: return sizeof(EFI_IFR_ACTION_1);
    case EFI_IFR_RESET_BUTTON_OP: return sizeof(EFI_IFR_RESET_BUTTON);
    case EFI_IFR_REF_OP: return sizeof(EFI_IFR_REF);
    case EFI_IFR_NO_SUBMIT_IF_OP: return sizeof(EFI_IFR_NO_SUBMIT_IF);
    case EFI_IFR_INCONSISTENT_IF_OP: return sizeof(EFI_IFR_INCONSISTENT_IF);
    case EFI_IFR_WARNING_IF_OP: return sizeof(EFI_IFR_WARNING_IF);
    case EFI_IFR_DATE_OP: return sizeof(EFI_IFR_DATE);
    case EFI_IFR_TIME_OP: return sizeof(EFI_IFR_TIME);
    case EFI_IFR_STRING_OP: return sizeof(EFI_IFR_STRING);
    case EFI_IFR_ORDERED_LIST_OP: return sizeof(EFI_IFR_ORDERED_LIST);
    case EFI_IFR_REFRESH_OP: return sizeof(EFI_IFR_REFRESH);
    case EFI_IFR_VARSTORE_OP: return OFFSET_OF(EFI_IFR_VARSTORE, Name) + 1;
    case EFI_IFR_VARSTORE_EFI_OP: return OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name) + 1;
    case EFI_IFR_DEFAULT_OP: return OFFSET_OF(EFI_IFR_DEFAULT, Value);
    case EFI_IFR_DEFAULTSTORE_OP: return sizeof(EFI_IFR_DEFAULTSTORE);
    case EFI_IFR_GUID_OP: return sizeof(EFI_IFR_GUID);
    default: return 2;
  }
}

bool IsExpressionOp(UINT8 OpCode) {
  // The ranges rely on the numeric order of the IFR opcodes. An opcode missing here ends the
  // expression being read.
  return (OpCode >= EFI_IFR_EQ_ID_VAL_OP && OpCode <= EFI_IFR_NOT_OP) ||
         (OpCode >= EFI_IFR_TO_LOWER_OP && OpCode <= EFI_IFR_MAP_OP) ||
         (OpCode >= EFI_IFR_EQUAL_OP && OpCode <= EFI_IFR_MODULO_OP) ||
         (OpCode >= EFI_IFR_QUESTION_REF1_OP && OpCode <= EFI_IFR_SPAN_OP) || OpCode == EFI_IFR_CATENATE_OP ||
         OpCode == EFI_IFR_MATCH_OP || OpCode == EFI_IFR_MATCH2_OP;
}

bool IsQuestionOp(UINT8 OpCode) {
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP: case EFI_IFR_CHECKBOX_OP: case EFI_IFR_NUMERIC_OP: case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP: case EFI_IFR_REF_OP: case EFI_IFR_DATE_OP: case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP: case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

bool IsStatementOp(UINT8 OpCode) {
  return IsQuestionOp(OpCode) || OpCode == EFI_IFR_SUBTITLE_OP || OpCode == EFI_IFR_TEXT_OP ||
         OpCode == EFI_IFR_RESET_BUTTON_OP || OpCode == EFI_IFR_GUID_OP;
}

// Types above STRING have no entry, so an index taken from the data needs a bounds check first.
constexpr UINT8 kValueWidth[] = {1, 2, 4, 8, 1, 3, 4, 2};  // by IFR value type up to STRING

// kOther covers scopes that carry no meaning here but still have to be matched with their END.
enum class ScopeKind { kFormSet, kForm, kStatement, kCondition, kCheck, kOther };

struct Scope {
  ScopeKind Kind;
  UINT8 OpCode;
  int Statement = -1;  // kStatement: its index
};

class Parser {
 public:
  explicit Parser(ParsedFormSet &Out) : Out_(Out) {}

  // The second header byte packs the length in its low seven bits and the scope flag in the top
  // one: 0x8E is a 14-byte opcode that opens a scope. Length is checked against the data and the
  // opcode's minimum before One reads any field. The parse succeeds if the END that closes the
  // form set is also the last opcode; trailing bytes or running out with scopes open fail.
  bool Run() {
    const Bytes &b = Out_.Ops;
    for (size_t at = 0; at < b.size();) {
      if (at + 2 > b.size()) return false;
      UINT8 op = b[at];
      size_t length = b[at + 1] & 0x7F;
      bool scope = (b[at + 1] & 0x80) != 0;
      if (length < 2 || at + length > b.size() || length < MinimumLength(op)) return false;
      if (!One(at, op, length, scope)) return false;
      at += length;
      if (Scopes_.empty()) return at == b.size();
    }
    return false;
  }

 private:
  Form *CurrentForm() { return Out_.Forms.empty() || !InForm_ ? nullptr : &Out_.Forms.back(); }

  // The innermost open question, or nullptr.
  Statement *CurrentQuestion() {
    // Looks outward through conditions and checks to the nearest statement. If that is a subtitle,
    // text or other non-question, the answer is nullptr, even when a question lies further out.
    // Statement scopes open only inside a form, so CurrentForm is not null here.
    for (auto it = Scopes_.rbegin(); it != Scopes_.rend(); ++it) {
      if (it->Kind == ScopeKind::kStatement) {
        Statement &s = CurrentForm()->Statements[it->Statement];
        return s.IsQuestion ? &s : nullptr;
      }
      if (it->Kind == ScopeKind::kForm) return nullptr;
    }
    return nullptr;
  }

  int CurrentParent() {
    for (auto it = Scopes_.rbegin(); it != Scopes_.rend(); ++it) {
      if (it->Kind == ScopeKind::kStatement) return it->Statement;
      if (it->Kind == ScopeKind::kForm) return -1;
    }
    return -1;
  }

  // The conditions that enclose a new item, innermost question scope excluded or not.
  void Conditions(std::vector<Expression> *Suppress, std::vector<Expression> *GrayOut,
                  std::vector<Expression> *Disable, bool InsideQuestionOnly) {
    // Scopes before this index are ignored. For an option, it is set just past the innermost
    // statement, because conditions around the question already apply to the question itself.
    size_t from = 0;
    if (InsideQuestionOnly) {
      for (size_t i = Scopes_.size(); i-- > 0;) {
        if (Scopes_[i].Kind == ScopeKind::kStatement) {
          from = i + 1;
          break;
        }
      }
    }
    size_t index = 0;
    for (size_t i = 0; i < Scopes_.size(); i++) {
      if (Scopes_[i].Kind != ScopeKind::kCondition) continue;
      // The n-th condition scope owns the n-th expression, so index must advance for skipped
      // scopes too. With form set, suppress-if A, form, question, suppress-if B on the stack, an
      // option has from = 4: A at 1 is passed over but counted, and B at 4 gets the second
      // expression.
      const Expression &e = ConditionExpressions_[index++];
      if (i < from) continue;
      UINT8 op = Scopes_[i].OpCode;
      if (op == EFI_IFR_SUPPRESS_IF_OP && Suppress) Suppress->push_back(e);
      if (op == EFI_IFR_GRAY_OUT_IF_OP && GrayOut) GrayOut->push_back(e);
      if (op == EFI_IFR_DISABLE_IF_OP && Disable) Disable->push_back(e);
    }
  }

  // Handles one opcode whose length Run has checked. The order matters: a running expression is
  // extended first, then END and the opening FORM_SET are dealt with, and last come the opcodes
  // that need an open form set. Opcodes unknown to the switch are accepted and ignored, apart from
  // the scope they may open.
  bool One(size_t At, UINT8 Op, size_t Length, bool Scope) {
    const UINT8 *p = Out_.Ops.data() + At;
    // Expression opcodes extend the expression of the condition just opened.
    if (Expr_ != nullptr && IsExpressionOp(Op)) {
      if (Scope) return false;  // the evaluator knows no scoped expression opcodes
      // The expression grows to the end of this opcode. After a 2-byte suppress-if at 100, Offset
      // is 102; a 6-byte opcode at 102 makes Length 6, and a 2-byte one at 108 makes it 8.
      Expr_->Length = At + Length - Expr_->Offset;
      return true;
    }
    // Any other opcode completes the expression. Clearing the pointer here also comes before any
    // vector it points into can grow, and it makes lengths final before Conditions copies them.
    Expr_ = nullptr;
    // With 64 scopes open even END is refused, so a form set that closes properly nests at most 63
    // deep.
    if (Scopes_.size() >= kMaxScopeDepth) return false;

    if (Op == EFI_IFR_END_OP) {
      if (Scopes_.empty()) return false;
      // Keeps the expression list in step with the condition scopes still open.
      if (Scopes_.back().Kind == ScopeKind::kCondition) ConditionExpressions_.pop_back();
      if (Scopes_.back().Kind == ScopeKind::kForm) InForm_ = false;
      Scopes_.pop_back();
      return true;
    }
    if (Scopes_.empty()) {
      if (Op != EFI_IFR_FORM_SET_OP || !Scope) return false;
      std::memcpy(&Out_.Guid, p + 2, sizeof(EFI_GUID));
      // The low two bits of the flags byte count the class GUIDs that follow the fixed part. One
      // class GUID needs 23 + 16 = 39 bytes.
      UINTN classes = p[22] & 3;
      if (Length < sizeof(EFI_IFR_FORM_SET) + classes * sizeof(EFI_GUID)) return false;
      // The FORM_SET opcode is entry 0; GUID opcodes found outside forms follow it.
      Out_.FormSetOps.push_back(At);
      Scopes_.push_back({ScopeKind::kFormSet, Op});
      return true;
    }
    if (Op == EFI_IFR_FORM_SET_OP) return false;

    Form *form = CurrentForm();
    // Points into the form's statement vector, so it must not be used once NewStatement has added
    // to that vector.
    Statement *question = form ? CurrentQuestion() : nullptr;
    ScopeKind kind = ScopeKind::kOther;
    int statement = -1;
    switch (Op) {
      case EFI_IFR_FORM_OP: {
        if (form != nullptr || !Scope) return false;
        Form f;
        f.Id = Get16(p + 2);
        f.Title = Get16(p + 4);
        // Suppress-if and disable-if share one list, as either hides the form. Gray-out conditions
        // around a form are dropped.
        Conditions(&f.Suppress, nullptr, &f.Suppress, false);
        Out_.Forms.push_back(std::move(f));
        InForm_ = true;
        kind = ScopeKind::kForm;
        break;
      }
      case EFI_IFR_VARSTORE_OP:
      case EFI_IFR_VARSTORE_EFI_OP: {
        if (form != nullptr) return false;
        VarStore v;
        size_t name;
        if (Op == EFI_IFR_VARSTORE_OP) {
          std::memcpy(&v.Guid, p + 2, sizeof(EFI_GUID));
          v.Id = Get16(p + 18);
          v.Size = Get16(p + 20);
          name = 22;
        } else {
          v.Id = Get16(p + 2);
          std::memcpy(&v.Guid, p + 4, sizeof(EFI_GUID));
          std::memcpy(&v.Attributes, p + 20, 4);
          v.Size = Get16(p + 24);
          v.Efi = true;
          name = 26;
        }
        for (size_t i = name; i < Length && p[i] != 0; i++) v.Name += static_cast<char16_t>(p[i]);
        // The name must be terminated at the opcode's last byte. Id 0 is refused because questions
        // use it to say they have no storage.
        if (p[Length - 1] != 0 || v.Id == 0) return false;
        Out_.VarStores.push_back(v);
        break;
      }
      case EFI_IFR_DEFAULTSTORE_OP:
        if (form != nullptr) return false;
        break;
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        if (!Scope) return false;
        kind = ScopeKind::kCondition;
        break;
      case EFI_IFR_INCONSISTENT_IF_OP:
      case EFI_IFR_NO_SUBMIT_IF_OP:
      case EFI_IFR_WARNING_IF_OP: {
        if (!Scope || question == nullptr) return false;
        auto &list = Op == EFI_IFR_INCONSISTENT_IF_OP ? question->Inconsistent
                   : Op == EFI_IFR_NO_SUBMIT_IF_OP    ? question->NoSubmit
                                                      : question->Warning;
        // The expression starts empty right behind the opcode. The pointer taken below stays
        // valid, since the next opcode either extends this expression or clears Expr_ before the
        // list can grow.
        list.push_back({At, {At + Length, 0}});
        Scopes_.push_back({ScopeKind::kCheck, Op});
        Expr_ = &list.back().Expr;
        return true;
      }
      case EFI_IFR_ONE_OF_OPTION_OP: {
        if (question == nullptr) return false;
        UINT8 type = p[5];
        // The value starts at byte 6, so a 16-bit option needs 8 bytes. A type beyond the table is
        // held to the minimum length alone.
        if (type < sizeof(kValueWidth) && Length < 6u + kValueWidth[type]) return false;
        Option o;
        o.OpOffset = At;
        Conditions(&o.Suppress, nullptr, &o.Suppress, true);
        question->Options.push_back(o);
        // The first option settles the element type. Until then Width holds the bare container
        // count from NewStatement; 8 containers of 16-bit options make it 16 bytes.
        if (question->OpCode == EFI_IFR_ORDERED_LIST_OP && question->Options.size() == 1 && type < 4) {
          // The array holds MaxContainers elements of the options' type.
          question->Width = static_cast<UINT16>(Out_.Ops[question->OpOffset + 13] * kValueWidth[type]);
        }
        break;
      }
      case EFI_IFR_DEFAULT_OP: {
        if (question == nullptr) return false;
        Default d;
        d.DefaultId = Get16(p + 2);
        d.Type = p[4];
        // A type without a table entry copies nothing and leaves the value zero. A 32-bit default
        // needs 5 + 4 = 9 bytes.
        size_t width = d.Type < sizeof(kValueWidth) ? kValueWidth[d.Type] : 0;
        if (Length < 5 + width) return false;
        std::memcpy(&d.Value, p + 5, width);
        question->Defaults.push_back(d);
        break;
      }
      case EFI_IFR_REFRESH_OP:
        if (question == nullptr) return false;
        question->RefreshInterval = p[2];
        break;
      case EFI_IFR_LOCKED_OP:
        if (question != nullptr) {
          question->Locked = true;
        } else if (form != nullptr) {
          form->Locked = true;
        }
        break;
      case EFI_IFR_MODAL_TAG_OP:
        if (form != nullptr) form->Modal = true;
        break;
      default:
        if (IsStatementOp(Op)) {
          if (form == nullptr) {
            // GUID opcodes of the form set (banners, class) go with the FORM_SET opcode.
            if (Op != EFI_IFR_GUID_OP) return false;
            Out_.FormSetOps.push_back(At);
            break;
          }
          if (!NewStatement(*form, At, Op, Length)) return false;
          // An index rather than a pointer, because later statements may move the vector's storage
          // while this scope is open.
          statement = static_cast<int>(form->Statements.size()) - 1;
          kind = ScopeKind::kStatement;
        }
        break;
    }
    if (Scope) {
      Scopes_.push_back({kind, Op, statement});
      if (kind == ScopeKind::kCondition) {
        // Pushed together with the condition's scope, which is what lets Conditions pair the two
        // by position. The expression begins after this opcode with length 0.
        ConditionExpressions_.push_back({At + Length, 0});
        Expr_ = &ConditionExpressions_.back();
      }
    }
    return true;
  }

  bool NewStatement(Form &F, size_t At, UINT8 Op, size_t Length) {
    const UINT8 *p = Out_.Ops.data() + At;
    Statement s;
    s.OpOffset = At;
    s.OpCode = Op;
    // The statement's own scope is not on the stack yet, so this finds the one around it. The same
    // holds for the conditions collected next.
    s.Parent = CurrentParent();
    Conditions(&s.Suppress, &s.GrayOut, &s.Disable, false);
    if (IsQuestionOp(Op)) {
      // Makes 13 bytes certain, enough for the header fields up to the question flags at byte 12.
      // An action opcode may end there, hence the test before byte 13 is read.
      if (Length < 2 + sizeof(EFI_IFR_QUESTION_HEADER)) return false;
      s.IsQuestion = true;
      s.QuestionId = Get16(p + 6);
      s.VarStoreId = Get16(p + 8);
      s.VarOffset = Get16(p + 10);
      s.Flags = p[12];
      UINT8 flags = Length > 13 ? p[13] : 0;
      s.OpFlags = flags;
      switch (Op) {
        case EFI_IFR_NUMERIC_OP:
        case EFI_IFR_ONE_OF_OP: {
          UINT8 size = flags & EFI_IFR_NUMERIC_SIZE;
          // The two size bits, 0 to 3, equal the type codes of the 8- to 64-bit numbers, so they
          // serve as type and table index alike.
          s.ValueType = size;
          s.Width = kValueWidth[size];
          // Minimum, maximum and step follow at the value's width: a 32-bit number needs 14 + 3 *
          // 4 = 26 bytes.
          if (Length < 14u + 3u * s.Width) return false;
          break;
        }
        case EFI_IFR_CHECKBOX_OP: s.ValueType = EFI_IFR_TYPE_BOOLEAN, s.Width = 1; break;
        case EFI_IFR_DATE_OP: s.ValueType = EFI_IFR_TYPE_DATE, s.Width = 4; break;
        case EFI_IFR_TIME_OP: s.ValueType = EFI_IFR_TYPE_TIME, s.Width = 3; break;
        // The maximum is given in characters, and storage takes two bytes for each.
        case EFI_IFR_STRING_OP: s.ValueType = EFI_IFR_TYPE_STRING, s.Width = static_cast<UINT16>(p[14] * 2); break;
        case EFI_IFR_PASSWORD_OP: s.ValueType = EFI_IFR_TYPE_STRING, s.Width = static_cast<UINT16>(Get16(p + 15) * 2); break;
        case EFI_IFR_ORDERED_LIST_OP: s.ValueType = EFI_IFR_TYPE_BUFFER, s.Width = p[13]; break;
        case EFI_IFR_REF_OP: s.ValueType = EFI_IFR_TYPE_REF; break;
        case EFI_IFR_ACTION_OP: s.ValueType = EFI_IFR_TYPE_ACTION; break;
      }
      // A question id must be unique within its form, or lookups by id would be ambiguous. Id 0
      // may repeat, and other forms are not compared.
      for (const Statement &other : F.Statements) {
        if (other.IsQuestion && other.QuestionId == s.QuestionId && s.QuestionId != 0) return false;
      }
    }
    F.Statements.push_back(std::move(s));
    return true;
  }

  ParsedFormSet &Out_;
  std::vector<Scope> Scopes_;
  std::vector<Expression> ConditionExpressions_;  // one per open condition scope
  Expression *Expr_ = nullptr;                    // the expression being read
  bool InForm_ = false;
};

// Offsets of every forms package's opcodes within the list: [begin, end).
bool FormsPackages(const UINT8 *List, size_t ListLength, std::vector<std::pair<size_t, size_t>> &Out) {
  if (ListLength < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return false;
  UINT32 listLength;
  std::memcpy(&listLength, List + 16, 4);
  // The list's own length rules from here on; bytes of the buffer beyond it are ignored.
  if (listLength < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || listLength > ListLength) return false;
  for (size_t at = sizeof(EFI_HII_PACKAGE_LIST_HEADER); at < listLength;) {
    if (at + 4 > listLength) return false;
    UINT32 header;
    std::memcpy(&header, List + at, 4);
    // The low 24 bits are the length including this 4-byte header, the top 8 the type: 0x02000010
    // is a forms package of 16 bytes with opcodes in bytes 4 to 15. The minimum of 4 also
    // guarantees that the walk advances.
    size_t length = header & 0xFFFFFF;
    UINT8 type = static_cast<UINT8>(header >> 24);
    if (length < 4 || at + length > listLength) return false;
    if (type == EFI_HII_PACKAGE_END) break;
    if (type == EFI_HII_PACKAGE_FORMS) Out.emplace_back(at + 4, at + length);
    at += length;
  }
  return true;
}

}  // namespace

// Out is replaced once a matching form set is found and is filled while parsing, so use it after
// EFI_SUCCESS and not after an error. Packages behind the match are not walked opcode by opcode,
// so a fault in their opcodes goes unnoticed.
EFI_STATUS ParseFormSet(const UINT8 *List, size_t ListLength, const EFI_GUID *Guid, ParsedFormSet &Out) {
  std::vector<std::pair<size_t, size_t>> packages;
  if (!FormsPackages(List, ListLength, packages)) return EFI_VOLUME_CORRUPTED;
  for (const auto &[begin, end] : packages) {
    // Top-level opcodes of the package: each form set runs from its FORM_SET to the matching END.
    size_t depth = 0, start = 0;
    for (size_t at = begin; at < end;) {
      if (at + 2 > end) return EFI_VOLUME_CORRUPTED;
      UINT8 op = List[at];
      size_t length = List[at + 1] & 0x7F;
      bool scope = (List[at + 1] & 0x80) != 0;
      if (length < 2 || at + length > end) return EFI_VOLUME_CORRUPTED;
      if (depth == 0) start = at;
      // The length test ensures that the GUID compared below lies within the opcode.
      bool candidate = depth == 0 && op == EFI_IFR_FORM_SET_OP && length >= sizeof(EFI_IFR_FORM_SET);
      if (op == EFI_IFR_END_OP) {
        if (depth == 0) return EFI_VOLUME_CORRUPTED;
        depth--;
      } else if (scope) {
        // A form set that does not match is stepped over by this same walk: its contents sit at
        // depth 1 or more and cannot become candidates.
        depth++;
      }
      at += length;
      if (candidate && (Guid == nullptr || std::memcmp(List + start + 2, Guid, sizeof(EFI_GUID)) == 0)) {
        // Find its end, then parse the copy.
        while (depth > 0 && at < end) {
          if (at + 2 > end) return EFI_VOLUME_CORRUPTED;
          size_t l = List[at + 1] & 0x7F;
          if (l < 2 || at + l > end) return EFI_VOLUME_CORRUPTED;
          if (List[at] == EFI_IFR_END_OP) {
            depth--;
          } else if (List[at + 1] & 0x80) {
            depth++;
          }
          at += l;
        }
        if (depth != 0) return EFI_VOLUME_CORRUPTED;
        Out = ParsedFormSet{};
        // From here offsets count from the FORM_SET opcode, which is at 0. One that opened no
        // scope arrives as a lone opcode, and the parser refuses it.
        Out.Ops.assign(List + start, List + at);
        if (!Parser(Out).Run()) return EFI_VOLUME_CORRUPTED;
        return EFI_SUCCESS;
      }
    }
    // A form set may not continue into the next package.
    if (depth != 0) return EFI_VOLUME_CORRUPTED;
  }
  return EFI_NOT_FOUND;
}

}  // namespace testbed::browser
