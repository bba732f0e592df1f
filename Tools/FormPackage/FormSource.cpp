// Compiler of form sources (format in README.md): lines to a tree by indentation and END lines,
// names declared in a first walk, opcodes emitted in a second.
#include "FormSource.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <Guid/QorModuleHii.h>
#include <Uefi/UefiHiiPackage.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include "PackageBuilder.h"

namespace qor::formpkg {

namespace {

// The second byte of an opcode holds its length in the low seven bits, beside the scope bit, so
// 127 bytes is the most that Close can record.
constexpr size_t kMaxOpCodeLength = 0x7F;
// Bounds the stack of open scopes in BuildTree, and through the tree's depth also the recursion of
// Declare and Emit.
constexpr int kMaxNesting = 64;
// The package header has 24 bits for the length; a larger value would run into the type byte above
// it.
constexpr uint32_t kMaxPackageLength = 0xFFFFFF;

// One source line after Tokenize. Number is the 1-based line in the source, kept for error
// messages even when lines around it were skipped.
struct Line {
  int Number = 0;
  int Indent = 0;
  std::string Keyword;
  std::string Name;  // the optional identifier after the keyword
  std::vector<std::pair<std::string, std::string>> Keys;
  std::string Expression;  // conditions: the text after the keys
};

// A line with the lines under it, held by value. Indentation and end lines are used up in
// BuildTree; the walks of Compiler see only this nesting.
struct Node {
  Line L;
  std::vector<Node> Children;
  bool Ended = false;  // closed by an end line right after it, without lines under it
};

// Names end up as constants in the generated C++ header, so they must follow the rules of a C
// identifier. The empty string is refused before s[0] is read.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Keys are lower case letters, digits and hyphens. The narrow set helps Tokenize tell a key from
// the start of a condition's expression.
bool IsKeyName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// These keywords take an expression after their keys and no name. Tokenize depends on this list to
// know when a word that is not a key starts the expression instead of being an error.
bool IsCondition(std::string_view k) {
  return k == "suppressif" || k == "grayoutif" || k == "disableif" || k == "inconsistentif" || k == "nosubmitif" ||
         k == "warningif";
}

// "5", "0x1F" or "-3" as a 64-bit pattern; Negative tells the sign.
bool ParseInteger(std::string_view s, uint64_t &Value, bool &Negative) {
  // The sign goes first, so "-0x1F" is read as a negative hexadecimal number.
  Negative = !s.empty() && s[0] == '-';
  if (Negative) s.remove_prefix(1);
  int base = 10;
  // A bare "0x" is too short to count as a prefix; it stays decimal and fails on the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s.remove_prefix(2);
  if (s.empty()) return false;
  Value = 0;
  for (char c : s) {
    // 99 lies above both bases, so other characters fail the test below; in base 10 the letters a
    // to f, worth 10 to 15, fail it as well.
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (d >= base) return false;
    // Tested before multiplying, because an unsigned overflow would wrap silently and give a wrong
    // small number.
    if (Value > (UINT64_MAX - d) / base) return false;
    Value = Value * base + d;
  }
  if (Negative) {
    // The magnitude may reach 2^63, the lowest signed 64-bit value. Two's complement follows: -3
    // becomes 0xFFFFFFFFFFFFFFFD.
    if (Value > (uint64_t{1} << 63)) return false;
    Value = ~Value + 1;
  }
  return true;
}

// Splits one line (comments and blank lines already gone) into keyword, name, keys, expression.
bool Tokenize(std::string_view Text, Line &L, std::string &Error) {
  // Each word keeps its offset in Text, so that an expression can be cut from the line with its
  // own spacing instead of being joined from words.
  std::vector<std::pair<size_t, std::string_view>> words;
  for (size_t at = 0; at < Text.size();) {
    while (at < Text.size() && (Text[at] == ' ' || Text[at] == '\t')) at++;
    size_t start = at;
    while (at < Text.size() && Text[at] != ' ' && Text[at] != '\t') at++;
    if (at > start) words.emplace_back(start, Text.substr(start, at - start));
  }
  // Needs at least one word; BuildTree passes no blank lines, so words[0] exists.
  L.Keyword = std::string(words[0].second);
  size_t index = 1;
  bool condition = IsCondition(L.Keyword);
  // The name is optional and is told from a key by the missing '='. Conditions skip this step,
  // since their second word may already belong to the expression.
  if (!condition && index < words.size() && words[index].second.find('=') == std::string_view::npos) {
    if (!IsIdentifier(words[index].second)) {
      Error = "'" + std::string(words[index].second) + "' is not a name";
      return false;
    }
    L.Name = std::string(words[index++].second);
  }
  for (; index < words.size(); index++) {
    std::string_view w = words[index].second;
    size_t eq = w.find('=');
    // A key needs a value that does not begin with '='. So "id=5" is a key, while "a==5" is not
    // and starts the expression of a condition.
    bool isKey = eq != std::string_view::npos && eq + 1 < w.size() && w[eq + 1] != '=' && IsKeyName(w.substr(0, eq));
    if (!isKey) {
      if (condition) {
        // The first word that is not a key ends the keys of a condition; from there to the end of
        // the line everything is expression, even words that look like key=value.
        L.Expression = std::string(Text.substr(words[index].first));
        return true;
      }
      Error = "expected key=value, found '" + std::string(w) + "'";
      return false;
    }
    std::string key(w.substr(0, eq));
    // A second value for the same key is an error, because Key returns the first match and would
    // ignore the other.
    for (const auto &k : L.Keys) {
      if (k.first == key) {
        Error = "key '" + key + "' given twice";
        return false;
      }
    }
    L.Keys.emplace_back(key, std::string(w.substr(eq + 1)));
  }
  return true;
}

// Whether Releases ("current", "older", "current,older") keeps the line in Release.
bool KeepsRelease(const std::string &Releases, std::string_view Release, std::string &Error) {
  // Returns false both for a line to drop and for an unknown release; the caller tells them apart
  // by Error, which must therefore be empty on entry.
  bool keep = false;
  size_t start = 0;
  // The bound includes the end of the text so that an empty last part is seen: in "current," the
  // second round starts at 8, the length, and reports the unknown release ''.
  while (start <= Releases.size()) {
    size_t comma = Releases.find(',', start);
    std::string part = Releases.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part != "current" && part != "older") {
      Error = "unknown release '" + part + "'";
      return false;
    }
    // The loop goes on after a match, so a misspelt release later in the list is reported
    // whichever release is built.
    keep = keep || part == Release;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Without a chosen release the lines of both releases stay.
  return Release.empty() || keep;
}

// Lines to the tree; lines of the other release (and everything under them) left out.
bool BuildTree(std::string_view Text, std::string_view Release, Node &Root, std::string &Error) {
  // First pass: the text becomes a flat list of lines with number and indentation. The nesting
  // needs a second pass, since dropping a line must look ahead at the lines after it.
  std::vector<Line> lines;
  int number = 0;
  // The last line may lack a newline; moving to size + 1 after it ends the loop.
  for (size_t at = 0; at <= Text.size();) {
    size_t end = Text.find('\n', at);
    std::string_view raw = Text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? Text.size() + 1 : end + 1;
    // Counts blank lines and comments too, so that messages match the line numbers of an editor.
    number++;
    // Accepts sources with CRLF line ends; otherwise the '\r' would end up in the last value or be
    // refused as a control character.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    int indent = 0;
    while (static_cast<size_t>(indent) < raw.size() && raw[indent] == ' ') indent++;
    std::string_view rest = raw.substr(indent);
    // Indentation decides the nesting here and is counted in spaces, so a tab has no defined
    // depth. Tabs between words are fine.
    if (!rest.empty() && rest[0] == '\t') {
      Error = std::to_string(number) + ": indent with spaces, not tabs";
      return false;
    }
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    // A '#' makes a comment only as the first character after the indentation; later in a line it
    // is ordinary text.
    if (rest.empty() || rest[0] == '#') continue;
    for (char c : rest) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        Error = std::to_string(number) + ": control character in the line";
        return false;
      }
    }
    Line L;
    L.Number = number;
    L.Indent = indent;
    if (!Tokenize(rest, L, Error)) {
      Error = std::to_string(number) + ": " + Error;
      return false;
    }
    lines.push_back(std::move(L));
  }

  // An open scope: the node that collects children and the indentation they share. -1 means that
  // no child has set it yet, which happens only for the root.
  struct Frame {
    Node *N;
    int ChildIndent;
  };
  // The bottom frame is the root and is never popped, so stack.back() is valid throughout.
  std::vector<Frame> stack{{&Root, -1}};
  for (size_t i = 0; i < lines.size(); i++) {
    Line &L = lines[i];
    std::string at = std::to_string(L.Number) + ": ";
    // A line of the other release drops with what lies under it and its end.
    for (auto it = L.Keys.begin(); it != L.Keys.end(); ++it) {
      if (it->first != "releases") continue;
      if (!KeepsRelease(it->second, Release, Error)) {
        if (!Error.empty()) {
          Error = at + Error;
          return false;
        }
        // Skips the deeper lines and, if there were any, the end at the line's own indentation. i
        // then stands on the last dropped line, and the loop's i++ moves to the first one after
        // it.
        size_t j = i + 1;
        while (j < lines.size() && lines[j].Indent > L.Indent) j++;
        if (j > i + 1 && j < lines.size() && lines[j].Indent == L.Indent && lines[j].Keyword == "end") j++;
        i = j - 1;
        // The empty keyword marks the line as dropped for the test after this loop. L still refers
        // to the line itself although i has moved on.
        L.Keyword.clear();
      } else {
        // The key has done its work and is taken out, so that CheckKeysUsed does not refuse it
        // later. erase invalidates the iterator, but the break below leaves the loop before it is
        // used again.
        L.Keys.erase(it);
      }
      break;
    }
    if (L.Keyword.empty()) continue;

    Frame &top = stack.back();
    if (L.Keyword == "end") {
      if (!L.Name.empty() || !L.Keys.empty()) {
        Error = at + "end takes nothing after it";
        return false;
      }
      // An end right under a line at its indentation closes it as an empty scope.
      if (L.Indent == top.ChildIndent && !top.N->Children.empty()) {
        // For a form without lines, its end stands at the form's own indentation while the frame
        // of the parent is still on top. The form is marked as ended and no frame is popped, since
        // none was pushed for it. Ended keeps a second end from matching the same line.
        Node &last = top.N->Children.back();
        if (last.Children.empty() && !last.Ended) {
          last.Ended = true;
          continue;
        }
      }
      // An end to the left of the open scope belongs to an outer one, so the inner scope was left
      // open. The message names the line that opened it.
      if (stack.size() > 1 && L.Indent < top.N->L.Indent) {
        Error = at + "'" + top.N->L.Keyword + "' (line " + std::to_string(top.N->L.Number) +
                ") needs an end before this line";
        return false;
      }
      if (stack.size() == 1 || L.Indent != top.N->L.Indent) {
        Error = at + "end matches no open scope at its indentation";
        return false;
      }
      // The end stands at the indentation of the line that opened this scope. Later lines join the
      // parent's children again.
      stack.pop_back();
      continue;
    }
    // The first line of the source sets the indentation of the top level, which need not be zero.
    if (top.ChildIndent < 0) top.ChildIndent = L.Indent;
    if (L.Indent == top.ChildIndent) {
      top.N->Children.push_back(Node{L, {}, false});
    } else if (L.Indent > top.ChildIndent) {
      // Tested before the push; the root takes one place in the stack, so 64 nested scopes fit.
      if (stack.size() > kMaxNesting) {
        Error = at + "scopes nested too deeply";
        return false;
      }
      // A deeper line makes the last line of this level its parent. The pointer into Children
      // stays valid while its frame is open, because only the top frame's node gets new children;
      // the parent's vector can grow again only after this frame is popped.
      Node *parent = &top.N->Children.back();
      parent->Children.push_back(Node{L, {}, false});
      stack.push_back({parent, L.Indent});
    } else {
      // Going back to the left without an end is an error, so a wrong indentation cannot silently
      // close a scope.
      Error = at + "'" + top.N->L.Keyword + "' (line " + std::to_string(top.N->L.Number) +
              ") needs an end before this line";
      return false;
    }
  }
  // After the last line only the root may remain. The innermost open scope is reported.
  if (stack.size() > 1) {
    const Line &open = stack.back().N->L;
    Error = std::to_string(open.Number) + ": '" + open.Keyword + "' has no end";
    return false;
  }
  return true;
}

// Position and size of a field inside its variable store, in bytes.
struct Field {
  uint16_t Offset, Width;
};

// What Declare keeps of a variable store: the id and size for its opcode, and the fields by name
// so that QuestionHeader can look up var=STORE.FIELD.
struct VarStore {
  uint16_t Id = 0, Size = 0;
  std::map<std::string, Field> Fields;
};

// What encloses the line being emitted, so Emit can refuse lines in the wrong place. Conditions
// hand their own context on to the lines under them: a question under a suppressif in a form still
// counts as standing in the form.
enum class Context { kTop, kFormSet, kVarStore, kForm, kQuestion };

// How a question stores its value. EmitQuestion fills it in, and EmitOption and EmitDefault read
// it for the lines under the question, so that their values get the same width and type. Width
// stays 0 for kinds without a plain number, such as strings and dates.
struct QuestionKind {
  std::string Keyword;
  uint8_t Width = 0;  // value width in bytes (numeric, one-of, ordered-list elements)
  uint8_t ValueType = EFI_IFR_TYPE_NUM_SIZE_8;
};

struct FlagName {
  const char *Name;
  uint8_t Value;
};

// Flags of the common question header. The flags that belong to one kind of question are passed to
// Flags separately and are looked up first.
constexpr FlagName kQuestionFlags[] = {{"read-only", EFI_IFR_FLAG_READ_ONLY},
                                       {"callback", EFI_IFR_FLAG_CALLBACK},
                                       {"reset-required", EFI_IFR_FLAG_RESET_REQUIRED},
                                       {"reconnect-required", EFI_IFR_FLAG_RECONNECT_REQUIRED}};

// Turns the tree into opcodes in two walks. Declare collects ids, names and field layouts of the
// whole source; Emit then writes the opcodes. So a goto may name a form that comes later in the
// source. It is also the QuestionResolver that CompileExpression asks for question ids. Errors
// stop the work at the first one, with Out_ possibly filled in part.
class Compiler : public QuestionResolver {
 public:
  Compiler(const strpkg::StringTable &Strings, FormPackage &Out, std::string &Error)
      : Out_(Out), Error_(Error) {
    for (const auto &s : Strings.Strings) StringIds_[s.Name] = s.Id;
  }

  bool Run(const Node &Root) {
    // Checked before anything is declared, so a stray line at the top gets this message and not a
    // later one about its keys.
    for (const Node &n : Root.Children) {
      if (n.L.Keyword != "formset") return Fail(n.L, "only form sets stand at the top level");
    }
    if (!Declare(Root)) return false;
    for (const Node &n : Root.Children) {
      if (!Emit(n, Context::kTop, nullptr)) return false;
    }
    return true;
  }

  bool Resolve(std::string_view Name, uint16_t &Id, std::string &Error) const override {
    // Names come before numbers. The two cannot collide, because a declared name never starts with
    // a digit. A numeric id is taken as given and need not belong to a declared question.
    auto it = Questions_.find(std::string(Name));
    if (it != Questions_.end()) {
      Id = it->second;
      return true;
    }
    uint64_t v;
    bool negative;
    if (ParseInteger(Name, v, negative) && !negative && v <= 0xFFFF) {
      Id = static_cast<uint16_t>(v);
      return true;
    }
    Error = "unknown question '" + std::string(Name) + "'";
    return false;
  }

 private:
  // ---- errors and keys ----
  bool Fail(const Line &L, const std::string &What) {
    // The text starts with the line number, and main puts the source's path in front of it. The
    // false result lets callers write "return Fail(...)".
    Error_ = std::to_string(L.Number) + ": " + What;
    return false;
  }

  // Returns null when the line lacks the key, but records the name either way. This is how
  // CheckKeysUsed knows which keys a line may have, so an optional key must be asked for through
  // here even if its value is not needed.
  const std::string *Key(const Line &L, const char *Name) {
    Used_.insert(Name);
    for (const auto &k : L.Keys) {
      if (k.first == Name) return &k.second;
    }
    return nullptr;
  }

  // Must run after the code for the line has asked for its keys; a key that nobody asked for is
  // taken as a mistake in the source.
  bool CheckKeysUsed(const Line &L) {
    for (const auto &k : L.Keys) {
      if (!Used_.count(k.first)) return Fail(L, "'" + L.Keyword + "' takes no key '" + k.first + "'");
    }
    return true;
  }

  bool Number(const Line &L, const char *Name, uint64_t Max, uint64_t &Value, bool Required = false,
              uint64_t Default = 0) {
    // A missing key gives Default, which is not compared with Max. A value that is given must be
    // plain and unsigned; even "-0" is refused for its sign.
    const std::string *v = Key(L, Name);
    if (v == nullptr) {
      if (Required) return Fail(L, "'" + L.Keyword + "' needs " + Name + "=");
      Value = Default;
      return true;
    }
    bool negative;
    if (!ParseInteger(*v, Value, negative) || negative || Value > Max) {
      return Fail(L, std::string(Name) + "=" + *v + " is not a number from 0 to " + std::to_string(Max));
    }
    return true;
  }

  bool U16(const Line &L, const char *Name, uint16_t &Value, bool Required = false, uint16_t Default = 0) {
    uint64_t v;
    if (!Number(L, Name, 0xFFFF, v, Required, Default)) return false;
    // Number has held a given value to 0xFFFF and Default is 16 bits wide, so the cast loses
    // nothing.
    Value = static_cast<uint16_t>(v);
    return true;
  }

  // A value of Width bytes: unsigned up to the width's maximum, or negative down to its minimum.
  bool Value(const Line &L, const std::string &Text, unsigned Width, uint64_t &Out) {
    bool negative;
    if (!ParseInteger(Text, Out, negative)) return Fail(L, "'" + Text + "' is not a number");
    // Eight bytes hold whatever ParseInteger accepts, and a shift by 64 would be undefined, so
    // that width skips the test.
    if (Width < 8) {
      uint64_t max = (uint64_t{1} << (8 * Width)) - 1;
      // For one byte max is 255: 200 passes, -128 has the magnitude 128 = (255 >> 1) + 1 and
      // passes, -129 fails.
      if (negative ? (~Out + 1) > (max >> 1) + 1 : Out > max) {
        return Fail(L, "'" + Text + "' does not fit " + std::to_string(Width * 8) + " bits");
      }
      // Cuts the sign extension of a negative number down to the width, so -1 in two bytes becomes
      // 0xFFFF.
      Out &= max;
    }
    return true;
  }

  bool StringId(const Line &L, const char *Name, uint16_t &Id, bool Required = false) {
    const std::string *v = Key(L, Name);
    // An optional string that is left out becomes id 0.
    Id = 0;
    if (v == nullptr) return Required ? Fail(L, "'" + L.Keyword + "' needs " + Name + "=") : true;
    return ResolveString(L, *v, Id);
  }

  bool ResolveString(const Line &L, const std::string &Text, uint16_t &Id) {
    // The string table is asked first, then the text may be a numeric id, which is used without
    // checking that the table has it.
    auto it = StringIds_.find(Text);
    if (it != StringIds_.end()) {
      Id = it->second;
      return true;
    }
    uint64_t v;
    bool negative;
    if (ParseInteger(Text, v, negative) && !negative && v <= 0xFFFF) {
      Id = static_cast<uint16_t>(v);
      return true;
    }
    return Fail(L, "unknown string '" + Text + "'");
  }

  bool Guid(const Line &L, const std::string &Text, uint8_t (&Out)[16]) {
    strpkg::Guid g;
    if (!strpkg::ParseGuid(Text, g)) return Fail(L, "'" + Text + "' is not a GUID");
    std::copy(g.begin(), g.end(), Out);
    return true;
  }

  // Flags by name from flags=a|b: question flags into QuestionFlags (when given), the kind's own
  // into KindFlags.
  bool Flags(const Line &L, std::initializer_list<FlagName> Own, uint8_t *QuestionFlags, uint8_t &KindFlags,
             bool OptionsOnly = false) {
    // Both results are cleared first, so a line without flags= gets zeros.
    KindFlags = 0;
    if (QuestionFlags) *QuestionFlags = 0;
    const std::string *v = Key(L, "flags");
    if (v == nullptr) return true;
    size_t start = 0;
    while (true) {
      // Splits at '|': "read-only|callback" gives two rounds. An empty part, as after a trailing
      // '|', matches no flag and is reported.
      size_t bar = v->find('|', start);
      std::string name = v->substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      bool found = false;
      for (const FlagName &f : Own) {
        if (name == f.Name) KindFlags |= f.Value, found = true;
      }
      // Callers pass a null QuestionFlags for lines without a question header, such as subtitles
      // and options; those accept just the flags in Own.
      if (!found && QuestionFlags) {
        for (const FlagName &f : kQuestionFlags) {
          if (name == f.Name) *QuestionFlags |= f.Value, found = true;
        }
        // A flag of the question header, but accepted just for one-of and ordered lists, whose
        // callers set OptionsOnly.
        if (OptionsOnly && name == "options-only") *QuestionFlags |= EFI_IFR_FLAG_OPTIONS_ONLY, found = true;
      }
      if (!found) return Fail(L, "'" + L.Keyword + "' has no flag '" + name + "'");
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return true;
  }

  // ---- the first walk: names ----
  bool AddConstant(const Line &L, const std::string &Name, uint16_t Value, const std::string &What) {
    // One set covers the names of all kinds, because the constants share one header. A form named
    // Setup_ID therefore clashes with a store named Setup, which makes a constant of that name.
    if (!Names_.insert(Name).second) return Fail(L, "name '" + Name + "' is used twice");
    Constant c;
    c.Name = Name;
    c.Value = Value;
    c.What = What;
    Out_.Constants.push_back(c);
    return true;
  }

  bool AddGuidConstant(const Line &L, const std::string &Name, const uint8_t (&Guid)[16], const std::string &What) {
    // Shares Names_ with AddConstant, so a GUID and a number cannot have the same name either.
    if (!Names_.insert(Name).second) return Fail(L, "name '" + Name + "' is used twice");
    Constant c;
    c.Name = Name;
    c.Type = Constant::kGuid;
    std::copy(Guid, Guid + 16, c.Guid);
    c.What = What;
    Out_.Constants.push_back(c);
    return true;
  }

  // Goes through the whole tree, conditions included, and records what later lines may refer to.
  // It writes no opcodes.
  bool Declare(const Node &N) {
    for (const Node &c : N.Children) {
      const Line &L = c.L;
      const std::string &k = L.Keyword;
      if (k == "varstore" || k == "efivarstore") {
        if (!DeclareVarStore(c)) return false;
        // DeclareVarStore reads the fields itself, so the recursion below is skipped for a store.
        continue;
      }
      const char *idKey = (k == "form" || k == "label" || k == "defaultstore" || IsQuestion(k)) ? "id" : nullptr;
      if (idKey) {
        uint16_t id = 0;
        // Labels and default stores may leave out the id or use 0; forms and questions may not.
        bool required = k != "label" && k != "defaultstore";
        if (!U16(L, idKey, id, required)) return false;
        if (required && id == 0) return Fail(L, "'" + k + "' needs an id other than 0");
        // Form ids and question ids live in separate sets, so a form and a question may share a
        // number. Each set spans all form sets of the source.
        if (k == "form" && !FormIds_.insert(id).second) return Fail(L, "form id " + std::to_string(id) + " is used twice");
        if (IsQuestion(k) && !QuestionIds_.insert(id).second) {
          return Fail(L, "question id " + std::to_string(id) + " is used twice");
        }
        // Unnamed lines still had their ids checked above; they just make no constant and cannot
        // be referred to by name.
        if (!L.Name.empty()) {
          const char *what = k == "form" ? "form" : k == "label" ? "label" : k == "defaultstore" ? "default store" : "question";
          if (!AddConstant(L, L.Name, id, what)) return false;
          if (k == "form") Forms_[L.Name] = id;
          if (k == "defaultstore") DefaultStores_[L.Name] = id;
          if (IsQuestion(k)) Questions_[L.Name] = id;
        }
      } else if (k == "formset" && !L.Name.empty()) {
        // The GUID is read here for the constant of a named form set. EmitFormSet reads it again
        // for the opcode, and is the place where an unnamed form set is checked.
        const std::string *g = Key(L, "guid");
        uint8_t guid[16];
        if (g == nullptr) return Fail(L, "'formset' needs guid=");
        if (!Guid(L, *g, guid) || !AddGuidConstant(L, L.Name, guid, "form set")) return false;
      } else if (!L.Name.empty() && k != "field") {
        return Fail(L, "'" + k + "' takes no name");
      }
      if (!Declare(c)) return false;
    }
    return true;
  }

  // Reads a store with its fields, and makes constants for both. The opcode itself is written
  // later by EmitVarStore.
  bool DeclareVarStore(const Node &N) {
    const Line &L = N.L;
    if (L.Name.empty()) return Fail(L, "'" + L.Keyword + "' needs a name");
    VarStore store;
    if (!U16(L, "id", store.Id, true) || !U16(L, "size", store.Size, true)) return false;
    if (store.Id == 0) return Fail(L, "'" + L.Keyword + "' needs an id other than 0");
    for (const auto &s : VarStores_) {
      if (s.second.Id == store.Id) return Fail(L, "variable store id " + std::to_string(store.Id) + " is used twice");
    }
    const std::string *g = Key(L, "guid");
    uint8_t guid[16];
    if (g == nullptr) return Fail(L, "'" + L.Keyword + "' needs guid=");
    if (!Guid(L, *g, guid)) return false;
    // A store named Setup gives Setup_ID, Setup_SIZE and Setup_GUID. A second store of the same
    // name already fails here, so the assignment at the end cannot replace an earlier store.
    if (!AddConstant(L, L.Name + "_ID", store.Id, "variable store") ||
        !AddConstant(L, L.Name + "_SIZE", store.Size, "variable store size") ||
        !AddGuidConstant(L, L.Name + "_GUID", guid, "variable store GUID")) {
      return false;
    }
    // Fields seen so far with their line numbers, so that an overlap can point to the other field.
    std::vector<std::pair<Field, int>> taken;
    for (const Node &c : N.Children) {
      const Line &f = c.L;
      if (f.Keyword != "field") return Fail(f, "a variable store holds only fields");
      if (f.Name.empty()) return Fail(f, "'field' needs a name");
      if (!c.Children.empty()) return Fail(f, "a field holds nothing");
      Field field;
      if (!U16(f, "offset", field.Offset, true) || !U16(f, "width", field.Width, true)) return false;
      if (!CheckKeysUsed(f)) return false;
      if (field.Width == 0) return Fail(f, "a field needs a width other than 0");
      // Added in 32 bits, as offset and width may together pass 0xFFFF. In a store of 8 bytes,
      // offset 6 with width 4 ends at 10 and is refused.
      if (uint32_t{field.Offset} + field.Width > store.Size) {
        return Fail(f, "field '" + f.Name + "' ends beyond the store's " + std::to_string(store.Size) + " bytes");
      }
      for (const auto &t : taken) {
        // The ranges exclude their end, so neighbours may touch: offsets 0 to 4 and 4 to 6 pass
        // because 4 < 4 is false.
        if (field.Offset < t.first.Offset + t.first.Width && t.first.Offset < field.Offset + field.Width) {
          return Fail(f, "field '" + f.Name + "' overlaps the field of line " + std::to_string(t.second));
        }
      }
      taken.emplace_back(field, f.Number);
      if (!store.Fields.emplace(f.Name, field).second) return Fail(f, "field '" + f.Name + "' is given twice");
      if (!AddConstant(f, L.Name + "_" + f.Name + "_OFFSET", field.Offset, "field offset") ||
          !AddConstant(f, L.Name + "_" + f.Name + "_WIDTH", field.Width, "field width")) {
        return false;
      }
    }
    // Stored under its name only after the fields have passed, for QuestionHeader and EmitVarStore
    // in the second walk.
    VarStores_[L.Name] = store;
    return true;
  }

  // The kinds that need a question id and carry the question header. Both walks depend on it, so a
  // new kind must be added here and get its branch in EmitQuestion.
  static bool IsQuestion(const std::string &k) {
    return k == "action" || k == "goto" || k == "oneof" || k == "checkbox" || k == "numeric" || k == "string" ||
           k == "password" || k == "orderedlist" || k == "date" || k == "time";
  }

  // ---- the second walk: opcodes ----
  size_t Open(uint8_t OpCode) {
    // Returns an offset and not a pointer, since the vector may move as it grows. The length byte
    // stays 0 until Close fills it in.
    size_t at = Out_.OpCodes.size();
    Out_.OpCodes.push_back(OpCode);
    Out_.OpCodes.push_back(0);
    return at;
  }

  // Measures from At to the present end, so it must run after the opcode's own bytes and before
  // anything that follows it. An action without children takes 2 + 11 + 2 = 15 bytes, giving 0x0F,
  // or 0x8F with the scope bit.
  bool Close(const Line &L, size_t At, bool Scope) {
    size_t length = Out_.OpCodes.size() - At;
    if (length > kMaxOpCodeLength) return Fail(L, "'" + L.Keyword + "' makes an opcode over 127 bytes");
    Out_.OpCodes[At + 1] = static_cast<uint8_t>(length | (Scope ? 0x80 : 0));
    return true;
  }

  void Put8(uint64_t v) { Out_.OpCodes.push_back(static_cast<uint8_t>(v)); }
  // Low byte first, as UEFI data is little-endian; Put32 and PutN keep the same order.
  void Put16(uint64_t v) { Put8(v), Put8(v >> 8); }
  void Put32(uint64_t v) { Put16(v), Put16(v >> 16); }
  void PutN(uint64_t v, unsigned Width) {
    for (unsigned i = 0; i < Width; i++) Put8(v >> (8 * i));
  }
  void PutGuid(const uint8_t (&g)[16]) { Out_.OpCodes.insert(Out_.OpCodes.end(), g, g + 16); }
  // Closes the innermost scope. The opcode is just its two header bytes, without the scope bit.
  void EndOp() { Put8(EFI_IFR_END_OP), Put8(2); }

  // Writes one line and then, by recursion, the lines under it. Question is the nearest enclosing
  // question, or null outside of one.
  bool Emit(const Node &N, Context Ctx, QuestionKind *Question) {
    const Line &L = N.L;
    const std::string &k = L.Keyword;
    // The set of known keys starts afresh for each line. It has to be checked before the recursion
    // below, which clears it again.
    Used_.clear();
    Used_.insert("id");  // read in the first walk
    bool hasChildren = !N.Children.empty();
    Context inner = Ctx;
    QuestionKind kind;
    kind.Keyword = k;
    bool scope = hasChildren;
    bool ok = true;
    // Start of this line's first opcode, needed below to set its scope bit after the fact.
    size_t First = Out_.OpCodes.size();

    // The two checks report their own error. They stand first in the && chains below, so a
    // misplaced line is refused before it writes any bytes.
    auto where = [&](std::initializer_list<Context> Allowed) {
      for (Context c : Allowed) {
        if (c == Ctx) return true;
      }
      return Fail(L, "'" + k + "' does not belong here");
    };
    auto leaf = [&]() { return !hasChildren || Fail(L, "'" + k + "' holds nothing"); };

    if (k == "formset") {
      ok = where({Context::kTop}) && EmitFormSet(N);
      inner = Context::kFormSet;
      scope = true;
    } else if (k == "defaultstore") {
      ok = where({Context::kFormSet}) && leaf() && EmitDefaultStore(L);
    } else if (k == "varstore" || k == "efivarstore") {
      // Its fields were read in the first walk; they make no opcodes.
      if (!where({Context::kFormSet})) return false;
      // Returns at once, so the fields never reach the loop over the children; EmitVarStore
      // therefore checks the keys itself.
      return EmitVarStore(L);
    } else if (k == "form") {
      uint16_t title;
      ok = where({Context::kFormSet}) && StringId(L, "title", title, true);
      if (ok) {
        size_t at = Open(EFI_IFR_FORM_OP);
        uint16_t id;
        // Declare has already read and checked this id, so the result is not tested.
        U16(L, "id", id);
        Put16(id), Put16(title);
        // A form opens a scope even when it is empty; the matching end comes at the bottom of
        // Emit.
        ok = Close(L, at, true);
      }
      inner = Context::kForm;
      scope = true;
    } else if (k == "subtitle" || k == "text" || k == "resetbutton") {
      // A subtitle may hold further statements; text and reset buttons may not.
      ok = where({Context::kForm}) && (k == "subtitle" || leaf()) && EmitStatement(L);
      inner = Context::kForm;
    } else if (IsQuestion(k)) {
      ok = where({Context::kForm}) && EmitQuestion(N, kind);
      inner = Context::kQuestion;
      if (k == "oneof" || k == "orderedlist") {
        if (ok && !hasChildren) return Fail(L, "'" + k + "' needs options");
      }
    } else if (k == "option") {
      ok = where({Context::kQuestion}) && leaf() && EmitOption(L, Question);
    } else if (k == "default") {
      ok = where({Context::kQuestion}) && leaf() && EmitDefault(L, Question);
    } else if (k == "label" || k == "banner" || k == "class" || k == "subclass") {
      ok = where({Context::kFormSet, Context::kForm}) && leaf() && EmitGuidOp(L);
    } else if (k == "modal") {
      // Open runs as an argument, before the body of Close, so the two header bytes are in place
      // when the length is taken.
      ok = where({Context::kForm}) && leaf() && Close(L, Open(EFI_IFR_MODAL_TAG_OP), false);
    } else if (k == "locked") {
      ok = where({Context::kForm, Context::kQuestion}) && leaf() && Close(L, Open(EFI_IFR_LOCKED_OP), false);
    } else if (k == "refresh") {
      uint64_t interval;
      ok = where({Context::kQuestion}) && leaf() && Number(L, "interval", 0xFF, interval, true);
      if (ok) {
        size_t at = Open(EFI_IFR_REFRESH_OP);
        Put8(interval);
        ok = Close(L, at, false);
      }
    } else if (k == "suppressif" || k == "grayoutif" || k == "disableif") {
      // These three wrap other lines, so an empty one is an error. EmitCondition writes the opcode
      // and its expression and leaves the scope open for the children.
      ok = where({Context::kFormSet, Context::kForm, Context::kQuestion}) &&
           (hasChildren || Fail(L, "'" + k + "' needs lines under it")) && EmitCondition(L, true);
      scope = true;
    } else if (k == "inconsistentif" || k == "nosubmitif" || k == "warningif") {
      // These checks contain nothing but their expression; EmitCondition closes their scope
      // itself.
      ok = where({Context::kQuestion}) && leaf() && EmitCondition(L, false);
    } else if (k == "field") {
      return Fail(L, "a field belongs to a variable store");
    } else {
      return Fail(L, "unknown opcode '" + k + "'");
    }
    // Comes after the handler, which has by then asked for each key it knows.
    if (!ok || !CheckKeysUsed(L)) return false;

    // An opcode with lines under it opens a scope.
    if (hasChildren && Out_.OpCodes.size() >= First + 2) Out_.OpCodes[First + 1] |= 0x80;
    // A question passes its own kind down; other lines pass on what they were given. So an option
    // under a suppressif inside a one-of still finds the one-of. kind lives in this call, which
    // outlasts the recursion.
    QuestionKind *childQuestion = inner == Context::kQuestion && IsQuestion(k) ? &kind : Question;
    for (const Node &c : N.Children) {
      if (!Emit(c, inner, childQuestion)) return false;
    }
    // Each scope bit needs its end opcode, or a reader would take the following lines as part of
    // this scope. Form sets and forms set the bit even without children and get their end from the
    // next line.
    if (scope && hasChildren) EndOp();
    if (scope && !hasChildren && (k == "formset" || k == "form")) EndOp();
    return true;
  }

  bool EmitFormSet(const Node &N) {
    const Line &L = N.L;
    uint8_t guid[16];
    const std::string *g = Key(L, "guid");
    if (g == nullptr) return Fail(L, "'formset' needs guid=");
    uint16_t title, help;
    if (!Guid(L, *g, guid) || !StringId(L, "title", title, true) || !StringId(L, "help", help)) return false;
    // Gathered before Open, because their number is written ahead of them and the limit must be
    // tested first.
    std::vector<std::array<uint8_t, 16>> classes;
    if (const std::string *c = Key(L, "class")) {
      size_t start = 0;
      while (true) {
        size_t comma = c->find(',', start);
        std::array<uint8_t, 16> one;
        uint8_t raw[16];
        if (!Guid(L, c->substr(start, comma == std::string::npos ? std::string::npos : comma - start), raw)) return false;
        std::copy(raw, raw + 16, one.begin());
        classes.push_back(one);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      // UEFI keeps the count in two bits of the form set's flags byte, hence the limit of 3. With
      // three classes the opcode takes 23 + 48 = 71 bytes.
      if (classes.size() > 3) return Fail(L, "a form set has at most 3 class GUIDs");
    }
    size_t at = Open(EFI_IFR_FORM_SET_OP);
    PutGuid(guid);
    Put16(title), Put16(help), Put8(classes.size());
    for (const auto &one : classes) Out_.OpCodes.insert(Out_.OpCodes.end(), one.begin(), one.end());
    return Close(L, at, true);
  }

  bool EmitDefaultStore(const Line &L) {
    uint16_t name, id;
    if (!StringId(L, "name", name, true) || !U16(L, "id", id)) return false;
    size_t at = Open(EFI_IFR_DEFAULTSTORE_OP);
    Put16(name), Put16(id);
    return Close(L, at, false);
  }

  bool EmitVarStore(const Line &L) {
    // Declare has stored each variable store by now, so the lookup finds it.
    const VarStore &store = VarStores_[L.Name];
    uint8_t guid[16];
    // DeclareVarStore has checked that guid= is present and valid, so neither result is tested
    // again.
    Guid(L, *Key(L, "guid"), guid);
    // Called only to mark size= as a known key; the value comes from store.Size.
    Key(L, "size");
    const std::string *name = Key(L, "name");
    if (name == nullptr) return Fail(L, "'" + L.Keyword + "' needs name=");
    // The name is written one byte per character, so a character outside ASCII would come out as
    // several.
    for (char c : *name) {
      if (static_cast<unsigned char>(c) >= 0x80) return Fail(L, "a variable store's name is ASCII");
    }
    size_t at;
    if (L.Keyword == "varstore") {
      at = Open(EFI_IFR_VARSTORE_OP);
      PutGuid(guid);
      // The two opcodes order their fields differently: here the GUID precedes the id, in the EFI
      // variant the id comes first.
      Put16(store.Id), Put16(store.Size);
    } else {
      uint64_t attributes;
      if (!Number(L, "attributes", 0xFFFFFFFFu, attributes, false, 7)) return false;
      at = Open(EFI_IFR_VARSTORE_EFI_OP);
      Put16(store.Id);
      PutGuid(guid);
      Put32(attributes), Put16(store.Size);
    }
    // The name ends with a zero byte and shares the 127 bytes of the opcode: after the 22 fixed
    // bytes of a varstore, 104 characters and the zero just fit.
    Out_.OpCodes.insert(Out_.OpCodes.end(), name->begin(), name->end());
    Put8(0);
    return Close(L, at, false) && CheckKeysUsed(L);
  }

  bool EmitStatement(const Line &L) {
    uint16_t prompt, help;
    if (!StringId(L, "prompt", prompt, true) || !StringId(L, "help", help)) return false;
    if (L.Keyword == "subtitle") {
      uint8_t flags;
      if (!Flags(L, {{"horizontal", EFI_IFR_FLAGS_HORIZONTAL}}, nullptr, flags)) return false;
      size_t at = Open(EFI_IFR_SUBTITLE_OP);
      Put16(prompt), Put16(help), Put8(flags);
      return Close(L, at, false);
    }
    if (L.Keyword == "text") {
      uint16_t two;
      if (!StringId(L, "text2", two)) return false;
      size_t at = Open(EFI_IFR_TEXT_OP);
      Put16(prompt), Put16(help), Put16(two);
      return Close(L, at, false);
    }
    // What remains is the reset button, whose default= names the default store it applies.
    uint16_t store;
    if (!DefaultStoreId(L, "default", store)) return false;
    size_t at = Open(EFI_IFR_RESET_BUTTON_OP);
    Put16(prompt), Put16(help), Put16(store);
    return Close(L, at, false);
  }

  bool DefaultStoreId(const Line &L, const char *Name, uint16_t &Id) {
    const std::string *v = Key(L, Name);
    // Without the key the result is store 0. Otherwise a declared name is tried first, then a
    // number, which need not belong to a declared store.
    Id = 0;
    if (v == nullptr) return true;
    auto it = DefaultStores_.find(*v);
    if (it != DefaultStores_.end()) {
      Id = it->second;
      return true;
    }
    uint64_t n;
    bool negative;
    if (ParseInteger(*v, n, negative) && !negative && n <= 0xFFFF) {
      Id = static_cast<uint16_t>(n);
      return true;
    }
    return Fail(L, "unknown default store '" + *v + "'");
  }

  // Any width other than 1, 2 or 4 is treated as 8, so callers must have checked the width before.
  static uint8_t TypeOfWidth(unsigned Width) {
    return Width == 1 ? EFI_IFR_TYPE_NUM_SIZE_8 : Width == 2 ? EFI_IFR_TYPE_NUM_SIZE_16
         : Width == 4 ? EFI_IFR_TYPE_NUM_SIZE_32 : EFI_IFR_TYPE_NUM_SIZE_64;
  }
  static uint8_t SizeFlag(unsigned Width) {
    return Width == 1 ? EFI_IFR_NUMERIC_SIZE_1 : Width == 2 ? EFI_IFR_NUMERIC_SIZE_2
         : Width == 4 ? EFI_IFR_NUMERIC_SIZE_4 : EFI_IFR_NUMERIC_SIZE_8;
  }

  // The question header; FieldWidth is the width of the field var= names (0 without one).
  bool QuestionHeader(const Line &L, uint8_t Flags, uint16_t &FieldWidth) {
    // A question without var= is written with store id 0 and offset 0.
    uint16_t prompt, help, id, store = 0, offset = 0;
    if (!StringId(L, "prompt", prompt, true) || !StringId(L, "help", help) || !U16(L, "id", id)) return false;
    FieldWidth = 0;
    if (const std::string *var = Key(L, "var")) {
      size_t dot = var->find('.');
      // "Setup.Mode" splits into store "Setup" and field "Mode". Without a dot the whole text is
      // looked up as a store, so an unknown store is reported before the missing field.
      auto s = VarStores_.find(var->substr(0, dot));
      if (s == VarStores_.end()) return Fail(L, "unknown variable store in var=" + *var);
      if (dot == std::string::npos) return Fail(L, "var= names a field: STORE.FIELD");
      auto f = s->second.Fields.find(var->substr(dot + 1));
      if (f == s->second.Fields.end()) return Fail(L, "unknown field in var=" + *var);
      store = s->second.Id;
      offset = f->second.Offset;
      FieldWidth = f->second.Width;
    }
    // These 11 bytes follow the two opcode bytes directly, and the order is that of the question
    // header in UEFI.
    Put16(prompt), Put16(help), Put16(id), Put16(store), Put16(offset), Put8(Flags);
    return true;
  }

  // The value width: width= or the field's; one of 1, 2, 4, 8 and the two in agreement.
  bool ValueWidth(const Line &L, uint16_t FieldWidth, uint8_t &Width, uint8_t Default) {
    uint64_t w;
    if (!Number(L, "width", 8, w, false, FieldWidth ? FieldWidth : Default)) return false;
    // Tested on the 64-bit value, because a width taken from the field has not been held to 8; a
    // field of 256 bytes would otherwise narrow to 0.
    if (w != 1 && w != 2 && w != 4 && w != 8) return Fail(L, "a value is 1, 2, 4 or 8 bytes wide");
    Width = static_cast<uint8_t>(w);
    return true;
  }

  bool EmitQuestion(const Node &N, QuestionKind &Kind) {
    const Line &L = N.L;
    const std::string &k = L.Keyword;
    // Each branch calls Flags before header, since the header already contains qflags. header in
    // turn sets at for Close and fieldWidth for the width checks.
    uint8_t qflags = 0, own = 0;
    uint16_t fieldWidth = 0;
    bool scope = !N.Children.empty();
    size_t at;
    // The question header's flags byte is written with the header; the kind's own bytes follow.
    auto header = [&](uint8_t OpCode) {
      at = Open(OpCode);
      return QuestionHeader(L, qflags, fieldWidth);
    };
    if (k == "action" || k == "goto") {
      if (!Flags(L, {}, &qflags, own) || !header(k == "action" ? EFI_IFR_ACTION_OP : EFI_IFR_REF_OP)) return false;
      if (k == "action") {
        uint16_t config;
        if (!StringId(L, "config", config)) return false;
        Put16(config);
        return Close(L, at, scope);
      }
      // The goto opcode has several forms, told apart by length alone: 15 bytes with the form, 17
      // with a question, 33 with a form set GUID and 35 with a device path.
      uint16_t form = 0, question = 0, path = 0;
      if (const std::string *f = Key(L, "form")) {
        auto it = Forms_.find(*f);
        uint64_t n;
        bool negative;
        if (it != Forms_.end()) {
          form = it->second;
        } else if (ParseInteger(*f, n, negative) && !negative && n <= 0xFFFF) {
          form = static_cast<uint16_t>(n);
        } else {
          return Fail(L, "unknown form '" + *f + "'");
        }
      }
      if (const std::string *q = Key(L, "question")) {
        // Resolve reports through its own string because Fail has to add the line number.
        std::string error;
        if (!Resolve(*q, question, error)) return Fail(L, error);
      }
      const std::string *set = Key(L, "formset");
      if (!StringId(L, "devicepath", path)) return false;
      Put16(form);
      // A later part forces the ones before it, so that its position is right. A device path
      // without formset= is preceded by a GUID of zeros, and by question 0 if none is given.
      if (question || set || path) Put16(question);
      if (set || path) {
        uint8_t guid[16] = {};
        if (set && !Guid(L, *set, guid)) return false;
        PutGuid(guid);
      }
      if (path) Put16(path);
      return Close(L, at, scope);
    }
    if (k == "checkbox") {
      if (!Flags(L, {{"default", EFI_IFR_CHECKBOX_DEFAULT}, {"mfg-default", EFI_IFR_CHECKBOX_DEFAULT_MFG}}, &qflags,
                 own) ||
          !header(EFI_IFR_CHECKBOX_OP)) {
        return false;
      }
      Put8(own);
      // Fixed at one byte and of type boolean; EmitDefault then accepts just true or false.
      Kind.Width = 1;
      Kind.ValueType = EFI_IFR_TYPE_BOOLEAN;
      return Close(L, at, scope);
    }
    if (k == "numeric" || k == "oneof") {
      // The order matters: header looks up the field, and ValueWidth uses the field's width as its
      // default.
      if (!Flags(L, {}, &qflags, own, k == "oneof") || !header(k == "numeric" ? EFI_IFR_NUMERIC_OP : EFI_IFR_ONE_OF_OP) ||
          !ValueWidth(L, fieldWidth, Kind.Width, 1)) {
        return false;
      }
      // The opcode and the stored field must have the same size, as the value is read from and
      // written to that field.
      if (fieldWidth && fieldWidth != Kind.Width) return Fail(L, "width= disagrees with the field's width");
      // Numbers show as unsigned decimals unless display= says otherwise; a one-of's display
      // bits stay clear unless given, as its value is shown by its options.
      uint8_t display = k == "numeric" ? EFI_IFR_DISPLAY_UINT_DEC : 0;
      if (const std::string *d = Key(L, "display")) {
        if (*d == "dec") display = EFI_IFR_DISPLAY_UINT_DEC;
        else if (*d == "signed") display = EFI_IFR_DISPLAY_INT_DEC;
        else if (*d == "hex") display = EFI_IFR_DISPLAY_UINT_HEX;
        else return Fail(L, "display= is dec, signed or hex");
      }
      // The size flag and the display bits share this one byte.
      Put8(SizeFlag(Kind.Width) | display);
      // A shift by 64 is undefined, so eight bytes are handled apart. One byte gives 255.
      uint64_t all = Kind.Width == 8 ? UINT64_MAX : (uint64_t{1} << (8 * Kind.Width)) - 1;
      // A one-of's limits mean nothing: zero unless given.
      uint64_t min = 0, max = k == "numeric" ? all : 0, step = 0;
      const std::string *v;
      // Limits may be negative: min=-10 in one byte is stored as 0xF6. Nothing here depends on
      // display=.
      if ((v = Key(L, "min")) && !Value(L, *v, Kind.Width, min)) return false;
      if ((v = Key(L, "max")) && !Value(L, *v, Kind.Width, max)) return false;
      if ((v = Key(L, "step")) && !Value(L, *v, Kind.Width, step)) return false;
      // The three limits are as wide as the value, so the opcode's length varies: 17 bytes for
      // one-byte numbers, 38 for eight-byte ones.
      PutN(min, Kind.Width), PutN(max, Kind.Width), PutN(step, Kind.Width);
      Kind.ValueType = TypeOfWidth(Kind.Width);
      return Close(L, at, scope);
    }
    if (k == "string" || k == "password") {
      if (!Flags(L, k == "string" ? std::initializer_list<FlagName>{{"multi-line", EFI_IFR_STRING_MULTI_LINE}}
                                  : std::initializer_list<FlagName>{},
                 &qflags, own) ||
          !header(k == "string" ? EFI_IFR_STRING_OP : EFI_IFR_PASSWORD_OP)) {
        return false;
      }
      // The sizes of a string are stored in one byte each, those of a password in two, so their
      // limits differ. maxsize= is required, minsize= defaults to 0.
      uint64_t limit = k == "string" ? 0xFF : 0xFFFF, min, max;
      if (!Number(L, "minsize", limit, min) || !Number(L, "maxsize", limit, max, true)) return false;
      if (min > max) return Fail(L, "minsize= is above maxsize=");
      if (k == "string") {
        Put8(min), Put8(max), Put8(own);
      } else {
        Put16(min), Put16(max);
      }
      Kind.ValueType = EFI_IFR_TYPE_STRING;
      return Close(L, at, scope);
    }
    if (k == "orderedlist") {
      if (!Flags(L, {{"unique", EFI_IFR_UNIQUE_SET}, {"no-empty", EFI_IFR_NO_EMPTY_SET}}, &qflags, own, true) ||
          !header(EFI_IFR_ORDERED_LIST_OP)) {
        return false;
      }
      uint64_t w;
      // The default is one byte and not the field's width, because the field holds the whole array
      // and this is the width of one element.
      if (!Number(L, "width", 8, w, false, 1)) return false;
      if (w != 1 && w != 2 && w != 4 && w != 8) return Fail(L, "a value is 1, 2, 4 or 8 bytes wide");
      Kind.Width = static_cast<uint8_t>(w);
      uint64_t containers;
      // w is not zero after the test above, so the division is defined. A field of 6 bytes cannot
      // hold elements of 4.
      if (fieldWidth && fieldWidth % w) return Fail(L, "the field does not hold a whole number of elements");
      // Without a field the count must be given. With one it defaults to what fits: 8 bytes with
      // elements of 2 give 4 containers. A smaller count is allowed.
      if (!Number(L, "containers", 0xFF, containers, fieldWidth == 0, fieldWidth / w)) return false;
      if (fieldWidth && containers * w > fieldWidth) return Fail(L, "containers= exceeds the field");
      Put8(containers), Put8(own);
      Kind.ValueType = TypeOfWidth(Kind.Width);
      return Close(L, at, scope);
    }
    // date, time
    bool date = k == "date";
    std::initializer_list<FlagName> own3 =
        date ? std::initializer_list<FlagName>{{"year-suppress", EFI_QF_DATE_YEAR_SUPPRESS},
                                               {"month-suppress", EFI_QF_DATE_MONTH_SUPPRESS},
                                               {"day-suppress", EFI_QF_DATE_DAY_SUPPRESS},
                                               {"storage-normal", 0x80},
                                               {"storage-time", QF_DATE_STORAGE_TIME},
                                               {"storage-wakeup", QF_DATE_STORAGE_WAKEUP}}
             : std::initializer_list<FlagName>{{"hour-suppress", QF_TIME_HOUR_SUPPRESS},
                                               {"minute-suppress", QF_TIME_MINUTE_SUPPRESS},
                                               {"second-suppress", QF_TIME_SECOND_SUPPRESS},
                                               {"storage-normal", 0x80},
                                               {"storage-time", QF_TIME_STORAGE_TIME},
                                               {"storage-wakeup", QF_TIME_STORAGE_WAKEUP}};
    if (!Flags(L, own3, &qflags, own) || !header(date ? EFI_IFR_DATE_OP : EFI_IFR_TIME_OP)) return false;
    // Without a field the value is the clock's: storage "time" unless the source says otherwise.
    if (fieldWidth == 0 && (own & 0xB0) == 0) own |= QF_DATE_STORAGE_TIME;
    // A date is a two-byte year with a month and a day of one byte each; a time is hour, minute
    // and second in one byte each.
    if (fieldWidth && fieldWidth != (date ? 4 : 3)) return Fail(L, date ? "a date field is 4 bytes" : "a time field is 3 bytes");
    // The 0x80 of storage-normal exists only inside this function: it keeps the default storage
    // above from being applied, and the mask then drops it from the written byte.
    Put8(own & 0x37);
    Kind.ValueType = date ? EFI_IFR_TYPE_DATE : EFI_IFR_TYPE_TIME;
    return Close(L, at, scope);
  }

  bool EmitOption(const Line &L, const QuestionKind *Q) {
    // Options take their width and type from the question, so kinds other than these two are
    // refused before Q is used further.
    if (Q == nullptr || (Q->Keyword != "oneof" && Q->Keyword != "orderedlist")) {
      return Fail(L, "an option belongs to a one-of or an ordered list");
    }
    uint16_t text;
    uint8_t flags;
    uint64_t value;
    const std::string *v = Key(L, "value");
    if (!StringId(L, "text", text, true) ||
        !Flags(L, {{"default", EFI_IFR_OPTION_DEFAULT}, {"mfg-default", EFI_IFR_OPTION_DEFAULT_MFG}}, nullptr, flags)) {
      return false;
    }
    if (v == nullptr) return Fail(L, "'option' needs value=");
    if (!Value(L, *v, Q->Width, value)) return false;
    size_t at = Open(EFI_IFR_ONE_OF_OPTION_OP);
    // The value is written with the question's width: an option of a one-byte one-of takes 7
    // bytes, of a four-byte one 10.
    Put16(text), Put8(flags), Put8(Q->ValueType), PutN(value, Q->Width);
    return Close(L, at, false);
  }

  bool EmitDefault(const Line &L, const QuestionKind *Q) {
    if (Q == nullptr) return Fail(L, "a default belongs to a question");
    const std::string &k = Q->Keyword;
    uint16_t store;
    if (!DefaultStoreId(L, "store", store)) return false;
    const std::string *v = Key(L, "value");
    if (v == nullptr) return Fail(L, "'default' needs value=");
    // The value differs by kind, so it is checked after the opcode has been opened. A failure
    // leaves a partial opcode, but it also ends the compilation.
    size_t at = Open(EFI_IFR_DEFAULT_OP);
    Put16(store), Put8(Q->ValueType);
    if (k == "numeric" || k == "oneof") {
      uint64_t value;
      if (!Value(L, *v, Q->Width, value)) return false;
      PutN(value, Q->Width);
    } else if (k == "checkbox") {
      if (*v != "true" && *v != "false") return Fail(L, "a check box's default is true or false");
      Put8(*v == "true");
    } else if (k == "string" || k == "password") {
      // The default of a string is the id of a string in the package, not the text itself.
      uint16_t id;
      if (!ResolveString(L, *v, id)) return false;
      Put16(id);
    } else {
      return Fail(L, "'" + k + "' takes no default here");
    }
    return Close(L, at, false);
  }

  bool EmitGuidOp(const Line &L) {
    const std::string &k = L.Keyword;
    size_t at = Open(EFI_IFR_GUID_OP);
    // Labels, banners and classes are not opcodes of their own; they are GUID opcodes under this
    // extension GUID, followed by a byte that tells which one it is.
    EFI_GUID g = gIfrExtensionGuid;
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&g);
    Out_.OpCodes.insert(Out_.OpCodes.end(), raw, raw + 16);
    if (k == "label") {
      uint16_t id;
      // Read and checked by Declare already; a label without id= gets 0.
      U16(L, "id", id);
      Put8(EFI_IFR_EXTEND_OP_LABEL), Put16(id);
    } else if (k == "banner") {
      uint16_t title, line;
      if (!StringId(L, "title", title, true) || !U16(L, "line", line)) return false;
      uint8_t align = EFI_IFR_BANNER_ALIGN_LEFT;
      if (const std::string *a = Key(L, "align")) {
        if (*a == "left") align = EFI_IFR_BANNER_ALIGN_LEFT;
        else if (*a == "center") align = EFI_IFR_BANNER_ALIGN_CENTER;
        else if (*a == "right") align = EFI_IFR_BANNER_ALIGN_RIGHT;
        else return Fail(L, "align= is left, center or right");
      }
      Put8(EFI_IFR_EXTEND_OP_BANNER), Put16(title), Put16(line), Put8(align);
    } else {
      uint16_t value;
      if (!U16(L, "value", value, true)) return false;
      // Label, class and subclass have the same layout: 2 + 16 + 1 + 2 = 21 bytes.
      Put8(k == "class" ? EFI_IFR_EXTEND_OP_CLASS : EFI_IFR_EXTEND_OP_SUBCLASS), Put16(value);
    }
    return Close(L, at, false);
  }

  // HoldsStatements is true for the conditions that wrap other lines and false for the checks
  // inside a question.
  bool EmitCondition(const Line &L, bool HoldsStatements) {
    const std::string &k = L.Keyword;
    uint8_t opcode = k == "suppressif" ? EFI_IFR_SUPPRESS_IF_OP : k == "grayoutif" ? EFI_IFR_GRAY_OUT_IF_OP
                   : k == "disableif" ? EFI_IFR_DISABLE_IF_OP : k == "inconsistentif" ? EFI_IFR_INCONSISTENT_IF_OP
                   : k == "nosubmitif" ? EFI_IFR_NO_SUBMIT_IF_OP : EFI_IFR_WARNING_IF_OP;
    uint16_t text = 0;
    uint64_t timeout = 0;
    if (k == "inconsistentif" || k == "nosubmitif") {
      if (!StringId(L, "error", text, true)) return false;
    } else if (k == "warningif") {
      if (!StringId(L, "warning", text, true) || !Number(L, "timeout", 0xFF, timeout)) return false;
    }
    size_t at = Open(opcode);
    // Only the checks carry a message, and only the warning a timeout; the wrapping conditions are
    // a bare two-byte header.
    if (!HoldsStatements) {
      Put16(text);
      if (k == "warningif") Put8(timeout);
    }
    // Closed before the expression is added, so the expression does not count towards the 127
    // bytes. The scope bit is needed even without children, because the expression lies inside the
    // scope.
    if (!Close(L, at, true)) return false;
    Bytes expression;
    std::string error;
    if (!CompileExpression(L.Expression, *this, expression, error)) return Fail(L, error);
    Out_.OpCodes.insert(Out_.OpCodes.end(), expression.begin(), expression.end());
    // A check ends right after its expression. For a wrapping condition the end must come after
    // the children, so Emit writes it.
    if (!HoldsStatements) EndOp();
    return true;
  }

  // Both belong to the caller and must outlive the compiler.
  FormPackage &Out_;
  std::string &Error_;
  std::map<std::string, uint16_t> StringIds_;
  // Name to id, filled by Declare and read by Emit. A name missing here may still be given as a
  // number in the source.
  std::map<std::string, uint16_t> Forms_, Questions_, DefaultStores_;
  std::map<std::string, VarStore> VarStores_;
  std::set<uint16_t> FormIds_, QuestionIds_;
  // Names_ spans the whole source, while Used_ holds the keys asked for on the current line during
  // the second walk.
  std::set<std::string> Names_;
  std::set<std::string> Used_;
};

}  // namespace

bool CompileFormSource(std::string_view Text, const strpkg::StringTable &Strings, FormPackage &Out,
                       std::string &Error, std::string_view Release) {
  // Starts from an empty result, so nothing from an earlier call remains. Error must be empty too,
  // as BuildTree uses it to tell a dropped line from a bad releases= key.
  Out = FormPackage{};
  Error.clear();
  Node root;
  // An empty source gives a root without children, and Run then succeeds with no opcodes.
  if (!BuildTree(Text, Release, root, Error)) return false;
  return Compiler(Strings, Out, Error).Run(root);
}

bool BuildFormsPackage(const FormPackage &Forms, Bytes &Out, std::string &Error) {
  // The length in the header counts the four header bytes as well.
  size_t length = 4 + Forms.OpCodes.size();
  if (length > kMaxPackageLength) {
    Error = "the forms package exceeds 16 MiB";
    return false;
  }
  // Length in the low 24 bits, type in the top 8. With 100 bytes of opcodes the length is 104,
  // written as 68 00 00 and then the type byte.
  uint32_t header = static_cast<uint32_t>(length) | (uint32_t{EFI_HII_PACKAGE_FORMS} << 24);
  // Cleared only after the size check, so a failure leaves Out as it was.
  Out.clear();
  for (int i = 0; i < 4; i++) Out.push_back(static_cast<uint8_t>(header >> (8 * i)));
  Out.insert(Out.end(), Forms.OpCodes.begin(), Forms.OpCodes.end());
  return true;
}

}  // namespace qor::formpkg
