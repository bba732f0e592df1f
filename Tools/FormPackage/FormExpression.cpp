// Condition expressions: infix text to IFR expression opcodes in postfix order.
//
//   expr   := and ("or" and)*
//   and    := unary ("and" unary)*
//   unary  := "not" unary | cmp
//   cmp    := atom [("==" | "!=" | "<" | "<=" | ">" | ">=") atom]
//   atom   := "true" | "false" | number | "(" expr ")" | "question" "(" q ")"
//           | "ideqval" "(" q "," number ")" | "ideqid" "(" q "," q ")"
//           | "ideqvallist" "(" q ("," number)+ ")"
//
// A number becomes the smallest of the UINT8/16/32/64 opcodes that holds it.
#include "FormSource.h"

#include <Uefi/UefiInternalFormRepresentation.h>

namespace qor::formpkg {

namespace {

// Bounds the recursion, which grows by one level for each "(" and each "not". Level 64 is still
// accepted. Chains of "and" or "or" are loops and do not count.
constexpr int kMaxDepth = 64;

// Text keeps the token as written, for messages and question lookup; Number has a meaning for
// kNumber alone.
struct Token {
  enum Kind { kEnd, kWord, kNumber, kPunct } Type = kEnd;
  std::string Text;
  uint64_t Number = 0;
};

// Recursive descent with one token of lookahead: each rule starts with Current_ on its first token
// and leaves it on the first token after it. Operands are emitted as they are read and an operator
// after its operands, which gives the postfix order: "1 == 2 or not true" becomes 1, 2, EQUAL,
// TRUE, NOT, OR.
class ExpressionParser {
 public:
  ExpressionParser(std::string_view Text, const QuestionResolver &Questions, Bytes &Out, std::string &Error)
      : Text_(Text), Questions_(Questions), Out_(Out), Error_(Error) {}

  bool Parse() {
    if (!Next()) return false;
    if (Current_.Type == Token::kEnd) return Fail("a condition needs an expression");
    if (!Or(0)) return false;
    // Catches what the grammar leaves over, such as the second number in "1 2" or the second "<"
    // in "1 < 2 < 3".
    if (Current_.Type != Token::kEnd) return Fail("unexpected '" + Current_.Text + "' in the expression");
    return true;
  }

 private:
  // Keeps the first message, which is the one nearest the cause, and returns false so that callers
  // can return it directly.
  bool Fail(const std::string &What) {
    if (Error_.empty()) Error_ = What;
    return false;
  }

  // The end of the text is a kEnd token and not a failure; false means a bad number or an unknown
  // character.
  bool Next() {
    while (At_ < Text_.size() && (Text_[At_] == ' ' || Text_[At_] == '\t')) At_++;
    Current_ = Token{};
    if (At_ >= Text_.size()) return true;
    char c = Text_[At_];
    auto isWord = [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    };
    // Takes letters along with the digits, so "12ab" is one token that ParseNumber rejects, not a
    // number followed by a word.
    if (c >= '0' && c <= '9') {
      size_t start = At_;
      while (At_ < Text_.size() && isWord(Text_[At_])) At_++;
      Current_.Type = Token::kNumber;
      Current_.Text = std::string(Text_.substr(start, At_ - start));
      return ParseNumber(Current_.Text, Current_.Number);
    }
    if (isWord(c)) {
      size_t start = At_;
      while (At_ < Text_.size() && isWord(Text_[At_])) At_++;
      Current_.Type = Token::kWord;
      Current_.Text = std::string(Text_.substr(start, At_ - start));
      return true;
    }
    // Two-character operators come first; otherwise "<=" would be read as "<" and leave a "=" that
    // matches nothing.
    static const char *const kPunct[] = {"==", "!=", "<=", ">=", "<", ">", "(", ")", ","};
    for (const char *p : kPunct) {
      std::string_view s(p);
      if (Text_.substr(At_, s.size()) == s) {
        At_ += s.size();
        Current_.Type = Token::kPunct;
        Current_.Text = p;
        return true;
      }
    }
    return Fail(std::string("unexpected character '") + c + "' in the expression");
  }

  bool ParseNumber(const std::string &s, uint64_t &Value) {
    std::string_view v(s);
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and fails at the
    // "x".
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) base = 16, v.remove_prefix(2);
    Value = 0;
    for (char ch : v) {
      int d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
            : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : 99;
      if (d >= base) return Fail("bad number '" + s + "'");
      // Tested before multiplying, so Value never wraps. For 18446744073709551615 the last step
      // has Value 1844674407370955161, equal to the limit, and passes; a final 6 lowers the limit
      // by one and fails.
      if (Value > (UINT64_MAX - d) / base) return Fail("number '" + s + "' exceeds 64 bits");
      Value = Value * base + d;
    }
    return true;
  }

  // Writes the two-byte opcode header and the body. The length counts the header too, so the
  // number 5 becomes the UINT8 opcode, 3, 5. The top bit of the length byte is the scope flag,
  // which stays clear for these short bodies.
  void Emit(uint8_t OpCode, std::initializer_list<uint8_t> Body = {}) {
    Out_.push_back(OpCode);
    Out_.push_back(static_cast<uint8_t>(2 + Body.size()));
    Out_.insert(Out_.end(), Body.begin(), Body.end());
  }

  void Put16(uint16_t v) {
    Out_.push_back(static_cast<uint8_t>(v));
    Out_.push_back(static_cast<uint8_t>(v >> 8));
  }

  bool Expect(const char *Punct) {
    if (Current_.Type != Token::kPunct || Current_.Text != Punct) {
      return Fail(std::string("expected '") + Punct + "' in the expression");
    }
    return Next();
  }

  // The token may be a word or a number; either way its text goes to the resolver as written, and
  // the resolver reports its own error.
  bool Question(uint16_t &Id) {
    if (Current_.Type != Token::kWord && Current_.Type != Token::kNumber) return Fail("expected a question");
    if (!Questions_.Resolve(Current_.Text, Id, Error_)) return false;
    return Next();
  }

  // For the ideqval and ideqvallist operands, whose opcodes store 16-bit values.
  bool Value16(uint16_t &Value) {
    if (Current_.Type != Token::kNumber) return Fail("expected a number");
    if (Current_.Number > 0xFFFF) return Fail("value " + Current_.Text + " exceeds 16 bits");
    Value = static_cast<uint16_t>(Current_.Number);
    return Next();
  }

  bool Or(int Depth) {
    if (Depth > kMaxDepth) return Fail("expression nested too deeply");
    if (!And(Depth)) return false;
    while (Current_.Type == Token::kWord && Current_.Text == "or") {
      if (!Next() || !And(Depth)) return false;
      // Emitted after each right operand, which groups to the left: "a or b or c" gives a, b, OR,
      // c, OR.
      Emit(EFI_IFR_OR_OP);
    }
    return true;
  }

  bool And(int Depth) {
    if (!Unary(Depth)) return false;
    while (Current_.Type == Token::kWord && Current_.Text == "and") {
      if (!Next() || !Unary(Depth)) return false;
      Emit(EFI_IFR_AND_OP);
    }
    return true;
  }

  // "not" takes in a whole comparison: "not 1 == 2" gives 1, 2, EQUAL, NOT. It calls itself for
  // "not not x", so it checks the depth as well.
  bool Unary(int Depth) {
    if (Depth > kMaxDepth) return Fail("expression nested too deeply");
    if (Current_.Type == Token::kWord && Current_.Text == "not") {
      if (!Next() || !Unary(Depth + 1)) return false;
      Emit(EFI_IFR_NOT_OP);
      return true;
    }
    return Compare(Depth);
  }

  bool Compare(int Depth) {
    if (!Atom(Depth)) return false;
    static const struct {
      const char *Text;
      uint8_t OpCode;
    } kCompare[] = {{"==", EFI_IFR_EQUAL_OP},     {"!=", EFI_IFR_NOT_EQUAL_OP}, {"<", EFI_IFR_LESS_THAN_OP},
                    {"<=", EFI_IFR_LESS_EQUAL_OP}, {">", EFI_IFR_GREATER_THAN_OP}, {">=", EFI_IFR_GREATER_EQUAL_OP}};
    if (Current_.Type != Token::kPunct) return true;
    for (const auto &c : kCompare) {
      if (Current_.Text == c.Text) {
        if (!Next() || !Atom(Depth)) return false;
        Emit(c.OpCode);
        return true;
      }
    }
    // Other punctuation, such as ")" or ",", is left unread for the caller.
    return true;
  }

  bool Atom(int Depth) {
    if (Current_.Type == Token::kNumber) {
      uint64_t v = Current_.Number;
      if (v <= 0xFF) {
        Emit(EFI_IFR_UINT8_OP, {static_cast<uint8_t>(v)});
      } else if (v <= 0xFFFF) {
        Emit(EFI_IFR_UINT16_OP, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
      } else {
        // 0x10000 takes the 4-byte form: the UINT32 opcode, length 6, then 00 00 01 00, low byte
        // first.
        int width = v <= 0xFFFFFFFFu ? 4 : 8;
        Out_.push_back(width == 4 ? EFI_IFR_UINT32_OP : EFI_IFR_UINT64_OP);
        Out_.push_back(static_cast<uint8_t>(2 + width));
        for (int i = 0; i < width; i++) Out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
      }
      return Next();
    }
    // Parentheses emit nothing; the order of the opcodes already carries the grouping.
    if (Current_.Type == Token::kPunct && Current_.Text == "(") {
      if (!Next() || !Or(Depth + 1)) return false;
      return Expect(")");
    }
    if (Current_.Type != Token::kWord) return Fail("expected a value in the expression");
    std::string word = Current_.Text;
    if (word == "true" || word == "false") {
      Emit(word == "true" ? EFI_IFR_TRUE_OP : EFI_IFR_FALSE_OP);
      return Next();
    }
    uint16_t q = 0, q2 = 0, v = 0;
    if (word == "question") {
      // The call is read through its ")" before anything is emitted, so a malformed one adds no
      // bytes of its own. The ideq forms below do the same.
      if (!Next() || !Expect("(") || !Question(q) || !Expect(")")) return false;
      Emit(EFI_IFR_QUESTION_REF1_OP, {static_cast<uint8_t>(q), static_cast<uint8_t>(q >> 8)});
      return true;
    }
    if (word == "ideqval") {
      if (!Next() || !Expect("(") || !Question(q) || !Expect(",") || !Value16(v) || !Expect(")")) return false;
      Emit(EFI_IFR_EQ_ID_VAL_OP, {static_cast<uint8_t>(q), static_cast<uint8_t>(q >> 8), static_cast<uint8_t>(v),
                                  static_cast<uint8_t>(v >> 8)});
      return true;
    }
    if (word == "ideqid") {
      if (!Next() || !Expect("(") || !Question(q) || !Expect(",") || !Question(q2) || !Expect(")")) return false;
      Emit(EFI_IFR_EQ_ID_ID_OP, {static_cast<uint8_t>(q), static_cast<uint8_t>(q >> 8), static_cast<uint8_t>(q2),
                                 static_cast<uint8_t>(q2 >> 8)});
      return true;
    }
    if (word == "ideqvallist") {
      if (!Next() || !Expect("(") || !Question(q)) return false;
      std::vector<uint16_t> values;
      while (Current_.Type == Token::kPunct && Current_.Text == ",") {
        if (!Next() || !Value16(v)) return false;
        values.push_back(v);
      }
      if (!Expect(")")) return false;
      if (values.empty()) return Fail("ideqvallist needs at least one value");
      // Two header bytes, two for the question, two for the count, then two per value.
      size_t length = 6 + 2 * values.size();
      // The length field has 7 bits: 60 values make 126 bytes, and 61 would make 128.
      if (length > 0x7F) return Fail("ideqvallist holds at most 60 values");
      // Written without Emit, whose initializer list cannot take a number of values known only at
      // run time.
      Out_.push_back(EFI_IFR_EQ_ID_VAL_LIST_OP);
      Out_.push_back(static_cast<uint8_t>(length));
      Put16(q);
      Put16(static_cast<uint16_t>(values.size()));
      for (uint16_t each : values) Put16(each);
      return true;
    }
    return Fail("unknown word '" + word + "' in the expression");
  }

  // A view, like the references below, so the parser must not outlive the arguments of
  // CompileExpression.
  std::string_view Text_;
  size_t At_ = 0;
  Token Current_;
  const QuestionResolver &Questions_;
  Bytes &Out_;
  std::string &Error_;
};

}  // namespace

// Appends to Out without clearing it. After a failure Out may already hold opcodes from the part
// that parsed, so the caller must discard them. Error is cleared first because Fail does not
// replace an existing message.
bool CompileExpression(std::string_view Text, const QuestionResolver &Questions, Bytes &Out, std::string &Error) {
  Error.clear();
  return ExpressionParser(Text, Questions, Out, Error).Parse();
}

}  // namespace qor::formpkg
