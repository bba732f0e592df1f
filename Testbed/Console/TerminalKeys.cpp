// Decoding of the bytes a terminal sends for keys.
#include "Keys.h"

namespace testbed {
namespace {

constexpr uint8_t kEsc = 0x1B;

// Modifier parameter of xterm sequences: 1 + (shift 1, alt 2, control 4).
uint8_t ModifiersFromParameter(unsigned Parameter) {
  if (Parameter < 2) {
    return 0;
  }
  unsigned Bits = Parameter - 1;
  return static_cast<uint8_t>(((Bits & 1) ? kModifierShift : 0) | ((Bits & 2) ? kModifierAlt : 0) |
                              ((Bits & 4) ? kModifierControl : 0));
}

// "ESC [ n ~" keys.
uint16_t TildeKey(unsigned Number) {
  switch (Number) {
    case 1: case 7: return SCAN_HOME;
    case 2: return SCAN_INSERT;
    case 3: return SCAN_DELETE;
    case 4: case 8: return SCAN_END;
    case 5: return SCAN_PAGE_UP;
    case 6: return SCAN_PAGE_DOWN;
    case 11: return SCAN_F1;
    case 12: return SCAN_F2;
    case 13: return SCAN_F3;
    case 14: return SCAN_F4;
    case 15: return SCAN_F5;
    case 17: return SCAN_F6;
    case 18: return SCAN_F7;
    case 19: return SCAN_F8;
    case 20: return SCAN_F9;
    case 21: return SCAN_F10;
    case 23: return SCAN_F11;
    case 24: return SCAN_F12;
    default: return SCAN_NULL;
  }
}

// "ESC [ letter" and "ESC O letter" keys.
uint16_t LetterKey(uint8_t Letter) {
  switch (Letter) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': return SCAN_F1;
    case 'Q': return SCAN_F2;
    case 'R': return SCAN_F3;
    case 'S': return SCAN_F4;
    default: return SCAN_NULL;
  }
}

// One UTF-8 character (BMP only; others become U+FFFD).
size_t DecodeUtf8(const uint8_t *Bytes, size_t Size, bool Final, ConsoleKey *Key) {
  uint8_t Lead = Bytes[0];
  size_t Length = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
  if (Lead >= 0x80 && Lead < 0xC0) {
    *Key = ConsoleKey{SCAN_NULL, 0xFFFD, 0};
    return 1;
  }
  if (Size < Length) {
    if (!Final) {
      return 0;
    }
    *Key = ConsoleKey{SCAN_NULL, 0xFFFD, 0};
    return Size;
  }
  char32_t Code = Length == 2 ? Lead & 0x1F : Length == 3 ? Lead & 0x0F : Lead & 0x07;
  for (size_t Index = 1; Index < Length; Index++) {
    if ((Bytes[Index] & 0xC0) != 0x80) {
      *Key = ConsoleKey{SCAN_NULL, 0xFFFD, 0};
      return Index;
    }
    Code = (Code << 6) | (Bytes[Index] & 0x3F);
  }
  *Key = ConsoleKey{SCAN_NULL, Code > 0xFFFF || (Code >= 0xD800 && Code <= 0xDFFF) ? char16_t(0xFFFD) : char16_t(Code), 0};
  return Length;
}

// A plain byte (or the start of UTF-8).
size_t DecodeCharacter(const uint8_t *Bytes, size_t Size, bool Final, ConsoleKey *Key) {
  uint8_t Byte = Bytes[0];
  if (Byte >= 0x80) {
    return DecodeUtf8(Bytes, Size, Final, Key);
  }
  *Key = ConsoleKey{};
  switch (Byte) {
    case 0x7F:
    case CHAR_BACKSPACE:
      Key->UnicodeChar = CHAR_BACKSPACE;
      break;
    case CHAR_CARRIAGE_RETURN:
    case CHAR_LINEFEED:
      Key->UnicodeChar = CHAR_CARRIAGE_RETURN;
      break;
    case CHAR_TAB:
      Key->UnicodeChar = CHAR_TAB;
      break;
    default:
      Key->UnicodeChar = Byte;
      if (Byte < 0x20) {
        Key->Modifiers = kModifierControl;
      }
      break;
  }
  return 1;
}

}  // namespace

size_t DecodeTerminalKey(const uint8_t *Bytes, size_t Size, bool Final, ConsoleKey *Key) {
  if (Size == 0) {
    return 0;
  }
  if (Bytes[0] != kEsc) {
    return DecodeCharacter(Bytes, Size, Final, Key);
  }
  if (Size == 1) {
    if (!Final) {
      return 0;
    }
    *Key = ConsoleKey{SCAN_ESC, CHAR_NULL, 0};
    return 1;
  }
  uint8_t Introducer = Bytes[1];
  if (Introducer == 'O') {
    if (Size == 2) {
      if (!Final) {
        return 0;
      }
      *Key = ConsoleKey{SCAN_NULL, u'O', kModifierAlt};
      return 2;
    }
    *Key = ConsoleKey{LetterKey(Bytes[2]), CHAR_NULL, 0};
    return 3;
  }
  if (Introducer != '[') {
    if (Introducer == kEsc) {
      *Key = ConsoleKey{SCAN_ESC, CHAR_NULL, 0};
      return 1;
    }
    // Alt held with a key: the terminal sends ESC first.
    size_t Used = DecodeCharacter(Bytes + 1, Size - 1, Final, Key);
    if (Used == 0) {
      return 0;
    }
    Key->Modifiers |= kModifierAlt;
    return Used + 1;
  }
  // Control sequence: ESC [ parameters (digits and ';') final byte. The Linux console writes
  // F1-F5 as ESC [ [ A-E.
  size_t Index = 2;
  if (Index < Size && Bytes[Index] == '[') {
    if (Index + 1 >= Size) {
      if (!Final) {
        return 0;
      }
      *Key = ConsoleKey{};
      return Size;
    }
    uint8_t Letter = Bytes[Index + 1];
    *Key = ConsoleKey{Letter >= 'A' && Letter <= 'E' ? uint16_t(SCAN_F1 + (Letter - 'A')) : uint16_t(SCAN_NULL),
                      CHAR_NULL, 0};
    return Index + 2;
  }
  unsigned Parameters[4] = {0, 0, 0, 0};
  unsigned Count = 0;
  for (; Index < Size; Index++) {
    uint8_t Byte = Bytes[Index];
    if (Byte >= '0' && Byte <= '9') {
      if (Count < 4 && Parameters[Count] < 10000) {
        Parameters[Count] = Parameters[Count] * 10 + (Byte - '0');
      }
    } else if (Byte == ';') {
      Count++;
    } else if (Byte >= 0x40 && Byte <= 0x7E) {
      break;
    } else if (Byte < 0x20 || Byte > 0x3F) {
      // Not a control sequence after all: skip what was read.
      *Key = ConsoleKey{};
      return Index;
    }
  }
  if (Index == Size) {
    if (!Final) {
      return 0;
    }
    *Key = ConsoleKey{};
    return Size;
  }
  uint8_t FinalByte = Bytes[Index];
  *Key = ConsoleKey{};
  if (FinalByte == 'Z') {
    // Back tab: Shift-Tab.
    *Key = ConsoleKey{SCAN_NULL, CHAR_TAB, kModifierShift};
    return Index + 1;
  }
  if (FinalByte == '~') {
    Key->ScanCode = TildeKey(Parameters[0]);
  } else {
    Key->ScanCode = LetterKey(FinalByte);
  }
  if (Key->ScanCode != SCAN_NULL && Count >= 1) {
    Key->Modifiers = ModifiersFromParameter(Parameters[1]);
  }
  return Index + 1;
}

}  // namespace testbed
