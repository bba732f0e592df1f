// Terminal escape-sequence decoding and key script parsing.
#include <gtest/gtest.h>

#include <cstring>

#include "Keys.h"

namespace testbed {
// gtest prints these in failure messages.
void PrintTo(const ConsoleKey &Key, std::ostream *Out) {
  *Out << "{scan " << Key.ScanCode << ", char " << unsigned(Key.UnicodeChar) << ", mods " << unsigned(Key.Modifiers) << "}";
}
void PrintTo(const ScriptStep &Step, std::ostream *Out) {
  if (Step.What == ScriptStep::Wait) {
    *Out << "{wait " << Step.Milliseconds << "}";
  } else {
    PrintTo(Step.Typed, Out);
  }
}

namespace {

constexpr uint8_t kShift = kModifierShift, kAlt = kModifierAlt, kCtrl = kModifierControl;

// Decodes all of Bytes as a terminal would deliver them at once.
std::vector<ConsoleKey> DecodeAll(const std::string &Bytes) {
  // Keys are gathered in the order decoded. Offset is where the next undecoded byte lies, so each
  // turn hands the decoder the whole rest and not just one sequence.
  std::vector<ConsoleKey> Keys;
  size_t Offset = 0;
  while (Offset < Bytes.size()) {
    ConsoleKey Key;
    // The true says that nothing more will come, so the decoder has to settle what it sees: a last
    // lone ESC becomes SCAN_ESC instead of a request for more bytes.
    size_t Used = DecodeTerminalKey(reinterpret_cast<const uint8_t *>(Bytes.data()) + Offset, Bytes.size() - Offset,
                                    true, &Key);
    // Zero bytes used would repeat this turn for ever, so it is recorded and the loop left. An
    // ASSERT_ macro cannot stand here, because it returns without a value and this function
    // returns the keys.
    if (Used == 0) {
      ADD_FAILURE() << "no progress at " << Offset;
      break;
    }
    // A key with neither scan code nor character means the decoder consumed a sequence it has no
    // key for. It is dropped here as Enqueue drops it in the console, so "\x1b[99~z" yields only
    // the z.
    if (Key.ScanCode != SCAN_NULL || Key.UnicodeChar != 0) {
      Keys.push_back(Key);
    }
    Offset += Used;
  }
  return Keys;
}

// One row of the decoding table. Bytes is a C string that ends at its first NUL, so a NUL byte
// cannot be part of a row.
struct DecodeCase {
  const char *Bytes;
  std::vector<ConsoleKey> Keys;
};

// The parameter after ';' is one more than the modifier bits: 2 is Shift (1 + 1), 3 is Alt (1 +
// 2), 5 is Control (1 + 4). CR and LF each give a carriage return, so "\r\n" counts as two keys,
// and both 0x7f and \b give a backspace. The bytes e2 94 80 make 0x2500, while a four-byte UTF-8
// character does not fit one CHAR16 and comes out as 0xFFFD.
const DecodeCase kDecodeCases[] = {
    {"a", {{SCAN_NULL, u'a', 0}}},
    {"\x1b[A\x1b[B\x1b[C\x1b[D", {{SCAN_UP, 0, 0}, {SCAN_DOWN, 0, 0}, {SCAN_RIGHT, 0, 0}, {SCAN_LEFT, 0, 0}}},
    {"\x1bOA\x1bOD", {{SCAN_UP, 0, 0}, {SCAN_LEFT, 0, 0}}},
    {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF",
     {{SCAN_HOME, 0, 0}, {SCAN_END, 0, 0}, {SCAN_HOME, 0, 0}, {SCAN_END, 0, 0}, {SCAN_HOME, 0, 0}, {SCAN_END, 0, 0}}},
    {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {{SCAN_INSERT, 0, 0}, {SCAN_DELETE, 0, 0}, {SCAN_PAGE_UP, 0, 0}, {SCAN_PAGE_DOWN, 0, 0}}},
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", {{SCAN_F1, 0, 0}, {SCAN_F2, 0, 0}, {SCAN_F3, 0, 0}, {SCAN_F4, 0, 0}}},
    {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {{SCAN_F5, 0, 0}, {SCAN_F6, 0, 0}, {SCAN_F7, 0, 0}, {SCAN_F8, 0, 0}, {SCAN_F9, 0, 0}, {SCAN_F10, 0, 0},
      {SCAN_F11, 0, 0}, {SCAN_F12, 0, 0}}},
    {"\x1b[[A\x1b[[E", {{SCAN_F1, 0, 0}, {SCAN_F5, 0, 0}}},
    {"\x1b[1;5A\x1b[1;2B\x1b[3;3~", {{SCAN_UP, 0, kCtrl}, {SCAN_DOWN, 0, kShift}, {SCAN_DELETE, 0, kAlt}}},
    {"\x1b[Z", {{SCAN_NULL, CHAR_TAB, kShift}}},
    {"\x1b", {{SCAN_ESC, 0, 0}}},
    {"\x1b\x1b[A", {{SCAN_ESC, 0, 0}, {SCAN_UP, 0, 0}}},
    {"\x1bx", {{SCAN_NULL, u'x', kAlt}}},
    {"\r\n\x7f\b\t", {{0, CHAR_CARRIAGE_RETURN, 0}, {0, CHAR_CARRIAGE_RETURN, 0}, {0, CHAR_BACKSPACE, 0},
                      {0, CHAR_BACKSPACE, 0}, {0, CHAR_TAB, 0}}},
    {"\x03\x13", {{0, 0x03, kCtrl}, {0, 0x13, kCtrl}}},
    {"\xc3\xa9\xe2\x94\x80", {{0, 0x00E9, 0}, {0, 0x2500, 0}}},
    {"\xf0\x9f\x98\x80", {{0, 0xFFFD, 0}}},
    {"\x1b[99~z", {{0, u'z', 0}}},  // an unknown key is skipped
    {"\x1b[200;1;2;3;4;5Xq", {{0, u'q', 0}}},
};

TEST(TerminalKeys, DecodeTable) {
  for (const DecodeCase &Case : kDecodeCases) {
    // PrintToString escapes the bytes in a failure message. Written raw, they would move the
    // cursor of the terminal that shows it.
    EXPECT_EQ(DecodeAll(Case.Bytes), Case.Keys) << testing::PrintToString(std::string(Case.Bytes));
  }
}

// With the last flag false, each of these prefixes must use 0 bytes, which tells the caller to
// keep them and ask again. "\x1b" also stands in the table above, where the flag is true and it is
// the Escape key; "\xe2\x94" is two bytes of a three-byte character.
TEST(TerminalKeys, IncompleteSequencesWaitForMore) {
  const char *kStarts[] = {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1bO", "\x1b[[", "\xe2", "\xe2\x94"};
  for (const char *Start : kStarts) {
    ConsoleKey Key;
    EXPECT_EQ(DecodeTerminalKey(reinterpret_cast<const uint8_t *>(Start), strlen(Start), false, &Key), 0u)
        << testing::PrintToString(std::string(Start));
  }
}

// One row of the script table: the text and the exact steps expected from it, compared field by
// field through the steps' own equality.
struct ScriptCase {
  const char *Text;
  std::vector<ScriptStep> Steps;
};

// These short makers fill a step by position and leave the parts its kind does not use at zero, so
// that a whole step can be compared with ==.
ScriptStep K(uint16_t Scan, char16_t Char, uint8_t Modifiers = 0) { return {ScriptStep::Key, {Scan, Char, Modifiers}, 0}; }
ScriptStep W(uint32_t Milliseconds) { return {ScriptStep::Wait, {}, Milliseconds}; }
// A poll count travels in the same field as a wait's milliseconds; PollScript reads it from there
// too.
ScriptStep P(uint32_t Count) { return {ScriptStep::Polls, {}, Count}; }
ScriptStep M(int32_t X, int32_t Y, bool Left = false, bool Right = false) {
  return {ScriptStep::Pointer, {}, 0, {X, Y, Left, Right}};
}

// Key names and modifiers are taken in either case. Control with a letter gives the control
// character and keeps the modifier: C is 0x43, its low five bits are 0x03, and S (0x53) gives
// 0x13. Control with a named key such as UP leaves the scan code as it is. Pointer coordinates may
// carry a sign, and L, R or LR name the buttons held.
const ScriptCase kScriptCases[] = {
    {"ls{ENTER}", {K(0, u'l'), K(0, u's'), K(0, CHAR_CARRIAGE_RETURN)}},
    {"a\nb\r\n", {K(0, u'a'), K(0, u'b')}},  // line ends are layout only
    {"{UP}{down}{F7}{f12}{ESC}{PgUp}{PGDN}{HOME}{END}{INS}{DEL}",
     {K(SCAN_UP, 0), K(SCAN_DOWN, 0), K(SCAN_F7, 0), K(SCAN_F12, 0), K(SCAN_ESC, 0), K(SCAN_PAGE_UP, 0),
      K(SCAN_PAGE_DOWN, 0), K(SCAN_HOME, 0), K(SCAN_END, 0), K(SCAN_INSERT, 0), K(SCAN_DELETE, 0)}},
    {"{CTRL-C}{ctrl-s}{ALT-x}{CTRL-UP}{SHIFT-TAB}",
     {K(0, 0x03, kCtrl), K(0, 0x13, kCtrl), K(0, u'x', kAlt), K(SCAN_UP, 0, kCtrl), K(0, CHAR_TAB, kShift)}},
    {"{WAIT 250}x{WAIT 0}", {W(250), K(0, u'x'), W(0)}},
    {"{POLLS 40}x{polls 0}", {P(40), K(0, u'x'), P(0)}},
    {"{LBRACE}{RBRACE}{SPACE}{TAB}{BS}", {K(0, u'{'), K(0, u'}'), K(0, u' '), K(0, CHAR_TAB), K(0, CHAR_BACKSPACE)}},
    {"{POINTER 12 -3 L}{pointer +0 0}{POINTER -7 9 r}{POINTER 1 1 LR}",
     {M(12, -3, true), M(0, 0), M(-7, 9, false, true), M(1, 1, true, true)}},
    {"\xc3\xa9", {K(0, 0x00E9)}},
    {"", {}},
};

TEST(KeyScript, ParseTable) {
  for (const ScriptCase &Case : kScriptCases) {
    std::vector<ScriptStep> Steps;
    std::string Error;
    // A refused script stops the whole table here, with the parser's own message shown, since
    // there would be no steps worth comparing.
    ASSERT_EQ(ParseKeyScript(Case.Text, &Steps, &Error), EFI_SUCCESS) << Case.Text << ": " << Error;
    EXPECT_EQ(Steps, Case.Steps) << Case.Text;
  }
}

// Lines and columns count from 1. In "ab{NOPE}" the brace is column 3 and the error points at the
// name after it, column 4; a brace that is never closed is itself the place reported. Bad
// arguments get the same message as a bad name: a number that is too long, a missing or extra
// argument, or two spaces between arguments.
TEST(KeyScript, MistakesSayWhere) {
  const std::pair<const char *, const char *> kBad[] = {
      {"ab{NOPE}", "line 1, column 4: unknown key name"},
      {"ok\n  {UP", "line 2, column 3: '{' without '}' on its line"},
      {"{UP\n}", "line 1, column 1: '{' without '}' on its line"},
      {"x}", "line 1, column 2: '}' outside a key name (write {RBRACE})"},
      {"{WAIT x}", "line 1, column 2: unknown key name"},
      {"{WAIT 99999999}", "line 1, column 2: unknown key name"},
      {"{POLLS}", "line 1, column 2: unknown key name"},
      {"{POLLS -1}", "line 1, column 2: unknown key name"},
      {"{CTRL-1}", "line 1, column 2: unknown key name"},
      {"{POINTER 1}", "line 1, column 2: unknown key name"},
      {"{POINTER 1 2 X}", "line 1, column 2: unknown key name"},
      {"{POINTER 1 2 L R}", "line 1, column 2: unknown key name"},
      {"{POINTER 1  2}", "line 1, column 2: unknown key name"},
      {"{POINTER 12345678 0}", "line 1, column 2: unknown key name"},
      {"a\x01", "line 1, column 2: control character (use a key name)"},
      {"\xc3", "line 1, column 1: malformed UTF-8"},
  };
  for (const auto &[Text, Expected] : kBad) {
    // One step is put in beforehand, so a parser that cleared or extended the vector before
    // failing would be noticed by the size check below.
    std::vector<ScriptStep> Steps = {W(1)};
    std::string Error;
    EXPECT_EQ(ParseKeyScript(Text, &Steps, &Error), EFI_INVALID_PARAMETER) << Text;
    EXPECT_EQ(Error, Expected) << Text;
    EXPECT_EQ(Steps.size(), 1u) << "a failed parse leaves the steps alone";
  }
}

}  // namespace
}  // namespace testbed

