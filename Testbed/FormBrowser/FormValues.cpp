// Question values: read from and written to the edit buffers of their variable stores (or kept
// by question id when a question has no storage; the clock for a date or time of storage
// "time"), and the evaluator of condition expressions over them.
#include <cstring>

#include <Testbed/Machine.h>

#include "FormBrowserInternal.h"

namespace testbed::browser {

namespace {

// Deepest operand stack an expression may build; the push of a 65th item makes the condition
// false.
constexpr size_t kMaxStack = 64;

// One operand. A boolean is kept in Number as 0 or 1. An undefined item stands for a question
// without a usable number.
struct Item {
  enum Kind { kBool, kNumber, kUndefined } Type = kUndefined;
  UINT64 Number = 0;
};

// Little-endian, put together byte by byte because opcode fields need not be aligned.
UINT16 Get16(const UINT8 *p) { return static_cast<UINT16>(p[0] | p[1] << 8); }

}  // namespace

// Values that are neither numeric nor boolean give 0, so a caller that must tell them from a real
// 0 has to check the type first, as EvaluateCondition does.
UINT64 NumberOf(const Value &V) {
  switch (V.Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8: return V.V.u8;
    case EFI_IFR_TYPE_NUM_SIZE_16: return V.V.u16;
    case EFI_IFR_TYPE_NUM_SIZE_32: return V.V.u32;
    case EFI_IFR_TYPE_NUM_SIZE_64: return V.V.u64;
    case EFI_IFR_TYPE_BOOLEAN: return V.V.b ? 1 : 0;
    default: return 0;
  }
}

// Runs a postfix expression: operands are pushed, and operators pop theirs and push the result. If
// question 5 holds 3, "5 equals 3" pushes 1, and a NOT after it pops that and pushes 0, so the
// condition is false. Malformed, empty or unknown input also gives false, so such a condition
// counts as not met.
bool EvaluateCondition(const UINT8 *Ops, size_t Length, const ValueSource &Values) {
  std::vector<Item> stack;
  auto pop = [&](Item &Out) {
    if (stack.empty()) return false;
    Out = stack.back();
    stack.pop_back();
    return true;
  };
  // Leaves Out undefined when the question is missing or its type lies beyond boolean, such as a
  // string or a date. A checkbox arrives as the number 0 or 1.
  auto question = [&](UINT16 Id, Item &Out) {
    Value v;
    Out = Item{};
    if (!Values.QuestionValue(Id, v) || v.Type > EFI_IFR_TYPE_BOOLEAN) return;
    Out.Type = Item::kNumber;
    Out.Number = NumberOf(v);
  };
  for (size_t at = 0; at < Length;) {
    if (at + 2 > Length) return false;
    UINT8 op = Ops[at];
    // The low seven bits are the length; the top bit is the scope flag. A length below 2 is
    // rejected because it cannot cover the header, and 0 would never advance the loop.
    size_t length = Ops[at + 1] & 0x7F;
    if (length < 2 || at + length > Length) return false;
    const UINT8 *p = Ops + at;
    Item a, b, r;
    r.Type = Item::kBool;
    switch (op) {
      case EFI_IFR_TRUE_OP: r.Number = 1; break;
      case EFI_IFR_FALSE_OP: r.Number = 0; break;
      case EFI_IFR_UINT8_OP:
      case EFI_IFR_UINT16_OP:
      case EFI_IFR_UINT32_OP:
      case EFI_IFR_UINT64_OP: {
        size_t width = op == EFI_IFR_UINT8_OP ? 1 : op == EFI_IFR_UINT16_OP ? 2 : op == EFI_IFR_UINT32_OP ? 4 : 8;
        if (length < 2 + width) return false;
        r.Type = Item::kNumber;
        // Lowest byte first: the operand bytes 34 12 give 0x1234.
        for (size_t i = 0; i < width; i++) r.Number |= UINT64{p[2 + i]} << (8 * i);
        break;
      }
      case EFI_IFR_QUESTION_REF1_OP:
        if (length < 4) return false;
        question(Get16(p + 2), r);
        break;
      case EFI_IFR_EQ_ID_VAL_OP:
        if (length < 6) return false;
        question(Get16(p + 2), a);
        // An undefined question makes the whole condition false, not just this comparison; a NOT
        // further on cannot turn it into true.
        if (a.Type == Item::kUndefined) return false;
        r.Number = a.Number == Get16(p + 4);
        break;
      case EFI_IFR_EQ_ID_ID_OP:
        if (length < 6) return false;
        question(Get16(p + 2), a);
        question(Get16(p + 4), b);
        if (a.Type == Item::kUndefined || b.Type == Item::kUndefined) return false;
        r.Number = a.Number == b.Number;
        break;
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        if (length < 6) return false;
        size_t count = Get16(p + 4);
        // The count comes from the opcode itself, so it is checked against the length before the
        // list is read: 3 values need 12 bytes.
        if (length < 6 + 2 * count) return false;
        question(Get16(p + 2), a);
        if (a.Type == Item::kUndefined) return false;
        for (size_t i = 0; i < count; i++) r.Number |= a.Number == Get16(p + 6 + 2 * i);
        break;
      }
      case EFI_IFR_NOT_OP:
        if (!pop(a) || a.Type != Item::kBool) return false;
        r.Number = !a.Number;
        break;
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP:
        // The right operand was pushed last and so comes off first.
        if (!pop(b) || !pop(a) || a.Type != Item::kBool || b.Type != Item::kBool) return false;
        r.Number = op == EFI_IFR_AND_OP ? (a.Number && b.Number) : (a.Number || b.Number);
        break;
      case EFI_IFR_EQUAL_OP:
      case EFI_IFR_NOT_EQUAL_OP:
      case EFI_IFR_GREATER_THAN_OP:
      case EFI_IFR_GREATER_EQUAL_OP:
      case EFI_IFR_LESS_THAN_OP:
      case EFI_IFR_LESS_EQUAL_OP:
        // Compared as unsigned numbers, with a as the left operand: pushing 5, then 3, then
        // "greater than" tests 5 > 3.
        if (!pop(b) || !pop(a) || a.Type == Item::kUndefined || b.Type == Item::kUndefined) return false;
        r.Number = op == EFI_IFR_EQUAL_OP       ? a.Number == b.Number
                 : op == EFI_IFR_NOT_EQUAL_OP   ? a.Number != b.Number
                 : op == EFI_IFR_GREATER_THAN_OP ? a.Number > b.Number
                 : op == EFI_IFR_GREATER_EQUAL_OP ? a.Number >= b.Number
                 : op == EFI_IFR_LESS_THAN_OP   ? a.Number < b.Number
                                                : a.Number <= b.Number;
        break;
      default:
        return false;  // an expression opcode this browser does not evaluate
    }
    if (stack.size() >= kMaxStack) return false;
    stack.push_back(r);
    at += length;
  }
  // A well-formed condition leaves exactly one item, and it must be boolean; a leftover number
  // does not count as true.
  return stack.size() == 1 && stack[0].Type == Item::kBool && stack[0].Number != 0;
}

// The pointer leads into the parsed forms and dangles once Reread replaces them. Code that runs
// callbacks must look the question up again or work on a copy.
const Statement *OpenFormSet::Find(UINT16 QuestionId) const {
  for (const Form &f : Set.Forms) {
    for (const Statement &s : f.Statements) {
      if (s.IsQuestion && s.QuestionId == QuestionId) return &s;
    }
  }
  return nullptr;
}

// Gives EvaluateCondition its values. They come from Read, so conditions see edits that are not
// submitted yet.
bool OpenFormSet::QuestionValue(UINT16 QuestionId, Value &Out) const {
  const Statement *s = Find(QuestionId);
  return s != nullptr && Read(*s, Out);
}

namespace {

// The store of a question and the bytes of its value in the edit buffer, or -1.
int StoreIndex(const OpenFormSet &Set, const Statement &S) {
  if (S.VarStoreId == 0) return -1;
  for (size_t i = 0; i < Set.Set.VarStores.size(); i++) {
    if (Set.Set.VarStores[i].Id == S.VarStoreId) {
      const Bytes &edit = Set.Edit[i];
      // The value must lie wholly inside the buffer. An offset of 6 with a width of 4 in an 8-byte
      // store gives -1, and the question is then handled as one without storage.
      return size_t{S.VarOffset} + S.Width <= edit.size() ? static_cast<int>(i) : -1;
    }
  }
  return -1;
}

// Storage "time" of a date or time without a variable store: the clock.
bool UsesClock(const Statement &S) {
  if (S.OpCode != EFI_IFR_DATE_OP && S.OpCode != EFI_IFR_TIME_OP) return false;
  return S.VarStoreId == 0 || (S.OpFlags & EFI_QF_DATE_STORAGE) == QF_DATE_STORAGE_TIME;
}

}  // namespace

// Looks at the clock first, then at the loose values, then at the edit buffer. False is returned
// only for a statement that is not a question; a value that cannot be fetched still gives true
// with a fallback.
bool OpenFormSet::Read(const Statement &S, Value &Out) const {
  Out = Value{};
  // Every byte of the value union, not only its first member: the engine reads a numeric's
  // value field as 64 bits.
  std::memset(&Out.V, 0, sizeof(Out.V));
  Out.Type = S.ValueType;
  if (!S.IsQuestion) return false;
  if (UsesClock(S)) {
    EFI_TIME time = {};
    EFI_RUNTIME_SERVICES *rt = RuntimeServices();
    bool ok = rt != nullptr && !EFI_ERROR(rt->GetTime(&time, nullptr));
    if (S.OpCode == EFI_IFR_DATE_OP) {
      // A clock that cannot be read shows 0xFF in every field (the year as 0x00FF).
      Out.V.date.Year = ok ? time.Year : 0xFF;
      Out.V.date.Month = ok ? time.Month : 0xFF;
      Out.V.date.Day = ok ? time.Day : 0xFF;
    } else {
      Out.V.time.Hour = ok ? time.Hour : 0xFF;
      Out.V.time.Minute = ok ? time.Minute : 0xFF;
      Out.V.time.Second = ok ? time.Second : 0xFF;
    }
    auto it = Loose.find(S.QuestionId);
    // An edit of the date or time that is still pending hides the running clock until it is
    // submitted or discarded.
    if (it != Loose.end()) Out = it->second;
    return true;
  }
  int store = StoreIndex(*this, S);
  if (store < 0) {
    auto it = Loose.find(S.QuestionId);
    if (it != Loose.end()) Out = it->second;
    // Callers get a buffer of the full width even when nothing has been entered yet.
    if (Out.Buffer.empty() && (S.ValueType == EFI_IFR_TYPE_STRING || S.ValueType == EFI_IFR_TYPE_BUFFER)) {
      Out.Buffer.assign(S.Width, 0);
    }
    return true;
  }
  if (S.Width == 0) return true;
  const UINT8 *at = Edit[store].data() + S.VarOffset;
  if (S.ValueType == EFI_IFR_TYPE_STRING || S.ValueType == EFI_IFR_TYPE_BUFFER) {
    Out.Buffer.assign(at, at + S.Width);
  } else {
    // A narrow value fills the low bytes and the rest stays zero from the memset above; a field
    // wider than the union is cut.
    std::memcpy(&Out.V, at, S.Width < sizeof(Out.V) ? S.Width : sizeof(Out.V));
  }
  return true;
}

// Counterpart of Read. It changes memory only and does not touch Changed; callers that need the
// question recorded there insert it themselves.
void OpenFormSet::Write(const Statement &S, const Value &V) {
  int store = StoreIndex(*this, S);
  // A date or time may name a store and still use the clock, so the store index alone does not
  // decide. Such a value waits in Loose for SubmitStorage.
  if (store < 0 || UsesClock(S)) {
    Loose[S.QuestionId] = V;
    return;
  }
  if (S.Width == 0) return;
  UINT8 *at = Edit[store].data() + S.VarOffset;
  if (S.ValueType == EFI_IFR_TYPE_STRING || S.ValueType == EFI_IFR_TYPE_BUFFER) {
    // Cleared first, so a shorter text leaves no tail of the old one behind it.
    std::memset(at, 0, S.Width);
    if (!V.Buffer.empty()) std::memcpy(at, V.Buffer.data(), V.Buffer.size() < S.Width ? V.Buffer.size() : S.Width);
  } else {
    std::memcpy(at, &V.V, S.Width < sizeof(V.V) ? S.Width : sizeof(V.V));
  }
}

}  // namespace testbed::browser
