// Parsing of key script files.
#include <cctype>

#include "Keys.h"

namespace testbed {
namespace {

// A row sets either ScanCode or UnicodeChar and leaves the other 0.
struct NamedKey {
  const char *Name;
  uint16_t ScanCode;
  char16_t UnicodeChar;
};

// Names must be upper case, because ParseBraced looks them up with an upper-cased copy of the
// script's text. LBRACE and RBRACE exist because a bare brace is syntax in a script.
constexpr NamedKey kNamedKeys[] = {
    {"UP", SCAN_UP, 0},          {"DOWN", SCAN_DOWN, 0},          {"RIGHT", SCAN_RIGHT, 0},
    {"LEFT", SCAN_LEFT, 0},      {"HOME", SCAN_HOME, 0},          {"END", SCAN_END, 0},
    {"INS", SCAN_INSERT, 0},     {"INSERT", SCAN_INSERT, 0},      {"DEL", SCAN_DELETE, 0},
    {"DELETE", SCAN_DELETE, 0},  {"PGUP", SCAN_PAGE_UP, 0},       {"PAGEUP", SCAN_PAGE_UP, 0},
    {"PGDN", SCAN_PAGE_DOWN, 0}, {"PAGEDOWN", SCAN_PAGE_DOWN, 0}, {"F1", SCAN_F1, 0},
    {"F2", SCAN_F2, 0},          {"F3", SCAN_F3, 0},              {"F4", SCAN_F4, 0},
    {"F5", SCAN_F5, 0},          {"F6", SCAN_F6, 0},              {"F7", SCAN_F7, 0},
    {"F8", SCAN_F8, 0},          {"F9", SCAN_F9, 0},              {"F10", SCAN_F10, 0},
    {"F11", SCAN_F11, 0},        {"F12", SCAN_F12, 0},            {"ESC", SCAN_ESC, 0},
    {"ENTER", 0, CHAR_CARRIAGE_RETURN}, {"TAB", 0, CHAR_TAB},     {"BS", 0, CHAR_BACKSPACE},
    {"BACKSPACE", 0, CHAR_BACKSPACE},   {"SPACE", 0, u' '},       {"LBRACE", 0, u'{'},
    {"RBRACE", 0, u'}'},
};

// Works byte by byte and keeps the length, so an offset in the result is also valid in Text.
// ParseBraced relies on this. The cast is needed because toupper is undefined for negative char
// values.
std::string Upper(std::string_view Text) {
  std::string Out(Text);
  for (char &C : Out) {
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  return Out;
}

bool StartsWith(std::string_view Text, std::string_view Prefix) { return Text.substr(0, Prefix.size()) == Prefix; }

// One UTF-8 character of the script as a key; the number of bytes used, 0 when malformed.
size_t ScriptCharacter(std::string_view Text, ConsoleKey *Key) {
  // Text must not be empty, as the first byte is read without a check.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Text.data());
  if (Bytes[0] < 0x80) {
    *Key = ConsoleKey{SCAN_NULL, char16_t(Bytes[0]), 0};
    return 1;
  }
  // Final is true because the whole script is already there: a sequence cut short at the end must
  // be decoded as it stands, not wait for more bytes.
  size_t Used = DecodeTerminalKey(Bytes, Text.size(), true, Key);
  return Key->UnicodeChar == 0xFFFD ? 0 : Used;
}

// A signed decimal count of at most 7 digits.
bool ParseCount(std::string_view Text, int32_t *Value) {
  // True for either sign; it only tells that one character has to be skipped. The last assignment
  // looks at Text[0] again, so "-12" gives -12 and "+12" gives 12.
  bool Negative = !Text.empty() && (Text[0] == '-' || Text[0] == '+');
  std::string_view Digits = Negative ? Text.substr(1) : Text;
  // Seven digits reach at most 9999999, so Count cannot overflow.
  if (Digits.empty() || Digits.size() > 7) {
    return false;
  }
  int32_t Count = 0;
  for (char C : Digits) {
    if (C < '0' || C > '9') {
      return false;
    }
    Count = Count * 10 + int32_t(C - '0');
  }
  *Value = Text[0] == '-' ? -Count : Count;
  return true;
}

// "POINTER X Y" and the buttons held ("L", "R" or "LR"), words split by single blanks.
bool ParsePointer(std::string_view Rest, ScriptStep *Step) {
  std::vector<std::string_view> Words;
  // The bound is inclusive so that a trailing blank yields a last, empty word. "1 2 " then fails
  // on its buttons, and "1  2" fails because its second word is empty.
  for (size_t Start = 0; Start <= Rest.size();) {
    size_t End = Rest.find(' ', Start);
    if (End == std::string_view::npos) {
      End = Rest.size();
    }
    Words.push_back(Rest.substr(Start, End - Start));
    Start = End + 1;
  }
  PointerMove Moved;
  if (Words.size() < 2 || Words.size() > 3 || !ParseCount(Words[0], &Moved.X) || !ParseCount(Words[1], &Moved.Y)) {
    return false;
  }
  if (Words.size() == 3) {
    std::string Buttons = Upper(Words[2]);
    if (Buttons != "L" && Buttons != "R" && Buttons != "LR") {
      return false;
    }
    Moved.Left = Buttons.find('L') != std::string::npos;
    Moved.Right = Buttons.find('R') != std::string::npos;
  }
  *Step = ScriptStep{ScriptStep::Pointer, {}, 0, Moved};
  return true;
}

// The inside of one {...}.
bool ParseBraced(std::string_view Inside, ScriptStep *Step) {
  // Name serves for the keyword comparisons; Inside keeps the case as written, for the single
  // character that may follow a modifier.
  std::string Name = Upper(Inside);
  if (StartsWith(Name, "POINTER ")) {
    return ParsePointer(Inside.substr(8), Step);
  }
  bool Polls = StartsWith(Name, "POLLS ");
  if (StartsWith(Name, "WAIT ") || Polls) {
    std::string_view Digits = Inside.substr(Polls ? 6 : 5);
    if (Digits.empty() || Digits.size() > 7) {
      return false;
    }
    // For POLLS the same field carries a number of polls.
    uint32_t Milliseconds = 0;
    for (char C : Digits) {
      if (C < '0' || C > '9') {
        return false;
      }
      Milliseconds = Milliseconds * 10 + uint32_t(C - '0');
    }
    *Step = ScriptStep{Polls ? ScriptStep::Polls : ScriptStep::Wait, {}, Milliseconds};
    return true;
  }
  uint8_t Modifiers = 0;
  for (;;) {
    // The size checks demand something behind the prefix, so {ALT--} is Alt with '-'. Prefixes add
    // up in any order: {CTRL-ALT-DEL} gives 4 | 2 = 6.
    if (StartsWith(Name, "CTRL-") && Name.size() > 5) {
      Modifiers |= kModifierControl;
    } else if (StartsWith(Name, "ALT-") && Name.size() > 4) {
      Modifiers |= kModifierAlt;
    } else if (StartsWith(Name, "SHIFT-") && Name.size() > 6) {
      Modifiers |= kModifierShift;
    } else {
      break;
    }
    // Name and Inside must be cut by the same amount to stay in step.
    size_t Dash = Name.find('-') + 1;
    Name.erase(0, Dash);
    Inside.remove_prefix(Dash);
  }
  ConsoleKey Key;
  bool Found = false;
  for (const NamedKey &Named : kNamedKeys) {
    if (Name == Named.Name) {
      Key = ConsoleKey{Named.ScanCode, Named.UnicodeChar, 0};
      Found = true;
      break;
    }
  }
  if (!Found) {
    // A lone character such as {a} is refused, and so is {ALT-ab}, where the character does not
    // use up the rest. A modifier that was set also guarantees that Inside is not empty here.
    if (Modifiers == 0 || ScriptCharacter(Inside, &Key) != Inside.size()) {
      return false;
    }
  }
  if ((Modifiers & kModifierControl) != 0 && Key.ScanCode == SCAN_NULL) {
    // Control with a character is the control character, as a terminal sends it.
    char16_t C = Key.UnicodeChar;
    if (C >= u'a' && C <= u'z') {
      C = char16_t(C - u'a' + u'A');
    }
    // After upper-casing, only '@' to '_' have a control character: {CTRL-c} gives 0x43 - 0x40 =
    // 3, while {CTRL-1} is an error. Keys with a scan code, such as {CTRL-UP}, skip this step.
    if (C < u'@' || C > u'_') {
      return false;
    }
    Key.UnicodeChar = char16_t(C - u'@');
  }
  // Set last, since the table lookup and ScriptCharacter both overwrite the whole key.
  Key.Modifiers = Modifiers;
  *Step = ScriptStep{ScriptStep::Key, Key, 0};
  return true;
}

}  // namespace

EFI_STATUS ParseKeyScript(std::string_view Text, std::vector<ScriptStep> *Steps, std::string *Error) {
  // Steps are collected here and moved out at the end, so *Steps stays untouched when the script
  // has a mistake.
  std::vector<ScriptStep> Parsed;
  unsigned Line = 1;
  size_t LineStart = 0;
  auto Fail = [&](size_t At, const char *What) {
    if (Error != nullptr) {
      *Error = "line " + std::to_string(Line) + ", column " + std::to_string(At - LineStart + 1) + ": " + What;
    }
    return EFI_INVALID_PARAMETER;
  };
  size_t Index = 0;
  while (Index < Text.size()) {
    char C = Text[Index];
    // Line ends only lay out the script and type nothing; the Enter key has to be written {ENTER}.
    if (C == '\n') {
      Line++;
      LineStart = ++Index;
      continue;
    }
    if (C == '\r') {
      Index++;
      continue;
    }
    if (C == '}') {
      return Fail(Index, "'}' outside a key name (write {RBRACE})");
    }
    if (C == '{') {
      // Stopping at a newline too keeps an unclosed '{' from swallowing the following lines.
      size_t Close = Text.find_first_of("}\n", Index + 1);
      if (Close == std::string_view::npos || Text[Close] != '}') {
        return Fail(Index, "'{' without '}' on its line");
      }
      ScriptStep Step;
      if (!ParseBraced(Text.substr(Index + 1, Close - Index - 1), &Step)) {
        return Fail(Index + 1, "unknown key name");
      }
      Parsed.push_back(Step);
      Index = Close + 1;
      continue;
    }
    ConsoleKey Key;
    size_t Used = ScriptCharacter(Text.substr(Index), &Key);
    if (Used == 0) {
      return Fail(Index, "malformed UTF-8");
    }
    if (Key.UnicodeChar < 0x20 && Key.UnicodeChar != CHAR_TAB) {
      return Fail(Index, "control character (use a key name)");
    }
    Parsed.push_back(ScriptStep{ScriptStep::Key, Key, 0});
    Index += Used;
  }
  *Steps = std::move(Parsed);
  return EFI_SUCCESS;
}

}  // namespace testbed
