/*
 * Turns dependency expressions into opcode bytes and checks where such bytes end. Both compilers
 * split the text into tokens first; one then runs a recursive-descent parser that emits postfix
 * code as it goes, the other maps tokens to bytes one by one. They share the GUID lookup and
 * encoding, and fill a local buffer that reaches the caller's output only on success, so a failed
 * call leaves that output as it was.
 */
#include "Depex.h"

#include <cstring>
#include <vector>

namespace qor::fvbuild {
namespace {

// Parentheses are tokens even without blanks around them, so "(A)" gives three; every other run of
// non-blank characters is one token.
std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      i++;
    } else if (c == '(' || c == ')') {
      tokens.emplace_back(1, c);
      i++;
    } else {
      size_t start = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n' &&
             text[i] != '(' && text[i] != ')') {
        i++;
      }
      tokens.emplace_back(text.substr(start, i - start));
    }
  }
  return tokens;
}

// A token that parses as a GUID literal wins over a name spelled the same.
bool ResolveGuid(const std::string &token, const GuidNames &names, EFI_GUID &guid, std::string &error) {
  if (ParseGuid(token, guid)) return true;
  auto found = names.find(token);
  if (found != names.end()) {
    guid = found->second;
    return true;
  }
  error = "unknown GUID name '" + token + "'";
  return false;
}

void PutGuid(Bytes &out, uint8_t opcode, const EFI_GUID &guid) {
  out.push_back(opcode);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&guid);
  out.insert(out.end(), p, p + sizeof guid);
}

// Each level emits its operator after both operands, which yields postfix order without a tree. "A
// OR B AND C" becomes PUSH A, PUSH B, PUSH C, AND, OR. The members are references, so the tokens
// and the output must outlive the parser.
struct Parser {
  const std::vector<std::string> &Tok;
  const GuidNames &Names;
  Bytes &Out;
  std::string &Error;
  size_t At = 0;

  bool Peek(const char *word) const { return At < Tok.size() && Tok[At] == word; }

  bool Or() {
    if (!And()) return false;
    while (Peek("OR")) {
      At++;
      if (!And()) return false;
      Out.push_back(kDepexOr);
    }
    return true;
  }
  bool And() {
    if (!Not()) return false;
    while (Peek("AND")) {
      At++;
      if (!Not()) return false;
      Out.push_back(kDepexAnd);
    }
    return true;
  }
  bool Not() {
    if (At >= Tok.size()) {
      Error = "expression ends where an operand is expected";
      return false;
    }
    const std::string &t = Tok[At++];
    if (t == "NOT") {
      // Recursing here and not into Or makes NOT bind tightest: "NOT A AND B" negates A alone.
      if (!Not()) return false;
      Out.push_back(kDepexNot);
      return true;
    }
    if (t == "(") {
      if (!Or()) return false;
      if (!Peek(")")) {
        Error = "missing ')'";
        return false;
      }
      At++;
      return true;
    }
    if (t == "TRUE" || t == "FALSE") {
      Out.push_back(t == "TRUE" ? kDepexTrue : kDepexFalse);
      return true;
    }
    if (t == ")" || t == "AND" || t == "OR" || t == "END") {
      Error = "unexpected '" + t + "'";
      return false;
    }
    EFI_GUID guid;
    if (!ResolveGuid(t, Names, guid, Error)) return false;
    PutGuid(Out, kDepexPush, guid);
    return true;
  }
};

}  // namespace

bool CompileDepex(std::string_view text, const GuidNames &names, Bytes &out, std::string &error) {
  std::vector<std::string> tokens = Tokens(text);
  // Only one final END is dropped; empty text or a lone END then fails for want of an operand.
  if (!tokens.empty() && tokens.back() == "END") tokens.pop_back();
  Bytes code;
  Parser parser{tokens, names, code, error};
  if (!parser.Or()) return false;
  // The parser stops at the first token it cannot continue with, so leftovers such as the B in "A
  // B" are caught here.
  if (parser.At != tokens.size()) {
    error = "unexpected '" + tokens[parser.At] + "'";
    return false;
  }
  code.push_back(kDepexEnd);
  out = std::move(code);
  return true;
}

bool CompileRawDepex(std::string_view text, const GuidNames &names, Bytes &out, std::string &error) {
  static constexpr struct {
    const char *Name;
    uint8_t Opcode;
    bool TakesGuid;
  } kOpcodes[] = {{"BEFORE", kDepexBefore, true}, {"AFTER", kDepexAfter, true}, {"PUSH", kDepexPush, true},
                  {"AND", kDepexAnd, false},      {"OR", kDepexOr, false},       {"NOT", kDepexNot, false},
                  {"TRUE", kDepexTrue, false},    {"FALSE", kDepexFalse, false}, {"END", kDepexEnd, false},
                  {"SOR", kDepexSor, false}};
  std::vector<std::string> tokens = Tokens(text);
  Bytes code;
  for (size_t i = 0; i < tokens.size(); i++) {
    const std::string &t = tokens[i];
    bool matched = false;
    for (const auto &op : kOpcodes) {
      if (t != op.Name) continue;
      matched = true;
      if (!op.TakesGuid) {
        code.push_back(op.Opcode);
        break;
      }
      if (i + 1 >= tokens.size()) {
        error = std::string(op.Name) + " needs a GUID";
        return false;
      }
      EFI_GUID guid;
      if (!ResolveGuid(tokens[++i], names, guid, error)) return false;
      PutGuid(code, op.Opcode, guid);
      break;
    }
    if (matched) continue;
    char *end = nullptr;
    unsigned long value = (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
                              ? strtoul(t.c_str() + 2, &end, 16)
                              : 0x100;
    // A token without the 0x prefix, or with nothing after it, leaves end null and is refused, as
    // is a value over one byte such as 0x100.
    if (end == nullptr || *end != 0 || value > 0xFF) {
      error = "unknown raw dependency token '" + t + "'";
      return false;
    }
    code.push_back(uint8_t(value));
  }
  out = std::move(code);
  return true;
}

bool DepexEndsWithEnd(const Bytes &expression) {
  size_t at = 0;
  while (at < expression.size()) {
    uint8_t op = expression[at];
    if (op == kDepexEnd) return at + 1 == expression.size();
    // Stepping over the 16 GUID bytes keeps a 0x08 inside them from passing for END. A GUID cut
    // short moves the position past the end, and the result is false.
    at += (op == kDepexPush || op == kDepexBefore || op == kDepexAfter) ? 1 + sizeof(EFI_GUID) : 1;
  }
  return false;
}

}  // namespace qor::fvbuild
