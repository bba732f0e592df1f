// Keys as the console input delivers them, and the two places they come from: bytes a terminal
// sends (escape sequences included) and key script files. Pure functions; host code.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

enum KeyModifier : uint8_t {
  kModifierShift = 1,
  kModifierAlt = 2,
  kModifierControl = 4,
};

struct ConsoleKey {
  uint16_t ScanCode = SCAN_NULL;
  char16_t UnicodeChar = CHAR_NULL;
  uint8_t Modifiers = 0;  // KeyModifier bits
  bool operator==(const ConsoleKey &) const = default;
};

// Decodes the key at the front of Bytes and returns how many bytes it used:
//   - 0 when the bytes so far are the start of a longer sequence and more may follow; with
//     Final (nothing more came for a while) the start is decoded as it stands, so a lone ESC is
//     the Escape key;
//   - a count with *Key all zero for a sequence this console does not know (it is skipped).
// Terminal conventions: DEL (0x7F) and BS are backspace, CR and LF are Enter (CR), control
// characters other than BS, TAB, LF and CR carry the control modifier, ESC before a character
// is Alt, "ESC [ ... ~"/"ESC [ ... letter"/"ESC O letter" are the cursor, editing and function keys
// with xterm's modifier parameter, and UTF-8 is decoded to UCS-2.
size_t DecodeTerminalKey(const uint8_t *Bytes, size_t Size, bool Final, ConsoleKey *Key);

// What the pointer reports for one {POINTER X Y [L][R]} step: movement in counts, buttons down.
struct PointerMove {
  int32_t X = 0;
  int32_t Y = 0;
  bool Left = false;
  bool Right = false;
  bool operator==(const PointerMove &) const = default;
};

// A key script: what to type, in order.
struct ScriptStep {
  enum Kind : uint8_t { Key, Wait, Polls, Pointer } What = Key;
  ConsoleKey Typed;           // Key
  uint32_t Milliseconds = 0;  // Wait; Polls: how many polls of an empty queue to let pass
  PointerMove Moved;          // Pointer
  bool operator==(const ScriptStep &) const = default;
};

// Parses a key script (format in README.md). On a mistake returns EFI_INVALID_PARAMETER and
// says where in *Error.
EFI_STATUS ParseKeyScript(std::string_view Text, std::vector<ScriptStep> *Steps, std::string *Error);

}  // namespace testbed
