// The print engine: one pass over the format, one conversion at a time, every write bounded by
// the room left so that nothing lands at or beyond the reserved last character of the buffer;
// texts are written as runs, fills through PrintFillBuffer.
#include <Library/BaseLib.h>
#include <Library/PcdLib.h>

#include "PrintLibInternal.h"

namespace {

// Where the output goes: the buffer (none in count-only mode), how many characters may be
// written before the terminator, and how many were written (or counted) so far.
struct PRINT_OUTPUT {
  CHAR8 *Buffer;
  UINTN Limit;  // MAX_UINTN: no limit
  UINTN Count;
  UINTN Increment;  // bytes per output character
  BOOLEAN CountOnly;
};

// Where the arguments come from: the packed list when there is one, else the variable list.
struct PRINT_ARGUMENTS {
  VA_LIST Va;
  BASE_LIST Base;
};

constexpr UINTN mKeptFlags = PRINT_FLAG_OUT_UCS2 | PRINT_FLAG_FMT_UCS2 | PRINT_FLAG_COUNT_ONLY | PRINT_FLAG_NO_ASSERT;
// Widths and precisions written as digits stop growing here.
constexpr UINTN mMaximumWidth = MAX_UINT32;

UINTN Room(const PRINT_OUTPUT &Out) {
  return Out.Limit - Out.Count;
}

// Writes Character Length times; a count of zero or less writes nothing.
VOID Emit(PRINT_OUTPUT &Out, INTN Length, UINTN Character) {
  if (Length <= 0) {
    return;
  }
  UINTN Times = (UINTN)Length < Room(Out) ? (UINTN)Length : Room(Out);
  if (!Out.CountOnly) {
    CHAR8 *Position = Out.Buffer + Out.Count * Out.Increment;
    PrintFillBuffer(Position, Position + Times * Out.Increment, (INTN)Times, Character, (INTN)Out.Increment);
  }
  Out.Count += Times;
}

// Writes the first Length characters of a text (as many as there is room for) in one run: a
// plain copy where the text and the output have the same width, else character by character
// (an ASCII output keeps the low byte of a UCS-2 character, as PrintFillBuffer does).
VOID EmitRun(PRINT_OUTPUT &Out, CONST CHAR8 *Text, UINTN Length, BOOLEAN Ucs2) {
  UINTN Times = Length < Room(Out) ? Length : Room(Out);
  if (!Out.CountOnly && Times != 0) {
    CHAR8 *Position = Out.Buffer + Out.Count * Out.Increment;
    UINTN TextIncrement = Ucs2 ? 2 : 1;
    if (TextIncrement == Out.Increment) {
      for (UINTN Index = 0; Index < Times * TextIncrement; Index++) {
        Position[Index] = Text[Index];
      }
    } else {
      for (UINTN Index = 0; Index < Times; Index++, Position += Out.Increment) {
        UINTN Character = Ucs2 ? (UINTN)(UINT8)Text[Index * 2] | ((UINTN)(UINT8)Text[Index * 2 + 1] << 8)
                               : (UINTN)(UINT8)Text[Index];
        Position[0] = (CHAR8)Character;
        if (Out.Increment != 1) {
          Position[1] = (CHAR8)(Character >> 8);
        }
      }
    }
  }
  Out.Count += Times;
}

UINTN NextSlot(PRINT_ARGUMENTS &Arguments) {
  if (Arguments.Base != NULL) {
    return BASE_ARG (Arguments.Base, UINTN);
  }
  return VA_ARG (Arguments.Va, UINTN);
}

// One character of a UCS-2 (two bytes, low byte first) or ASCII text; no alignment needed.
UINTN CharacterAt(CONST CHAR8 *Text, UINTN Index, BOOLEAN Ucs2) {
  if (Ucs2) {
    return (UINTN)(UINT8)Text[Index * 2] | ((UINTN)(UINT8)Text[Index * 2 + 1] << 8);
  }
  return (UINT8)Text[Index];
}

// How many characters a text has before its NUL, counting at most Bound. Past the first few a
// word at a time: each word read is aligned and lies wholly before Bound, so the scan reads no
// byte that a character-by-character scan would not reach or that shares no word with one it
// does (an aligned word never crosses a page). Outside the address checker: the word holding the
// NUL may reach past the end of the text's allocation.
__attribute__((no_sanitize("address"))) UINTN TextLength(CONST CHAR8 *Text, UINTN Bound, BOOLEAN Ucs2) {
  UINTN Size = Ucs2 ? 2 : 1;
  UINTN Count = 0;
  if (Ucs2 && ((UINTN)Text & 1) != 0) {
    while (Count < Bound && CharacterAt(Text, Count, TRUE) != 0) {
      Count++;
    }
    return Count;
  }
  while (Count < Bound && ((UINTN)(Text + Count * Size) & 7) != 0) {
    if (CharacterAt(Text, Count, Ucs2) == 0) {
      return Count;
    }
    Count++;
  }
  UINT64 Ones = Ucs2 ? 0x0001000100010001ULL : 0x0101010101010101ULL;
  UINT64 Highs = Ones << (Size * 8 - 1);
  UINTN PerWord = 8 / Size;
  while (Bound - Count >= PerWord) {
    UINT64 Word = *(CONST UINT64 *)(CONST VOID *)(Text + Count * Size);
    if (((Word - Ones) & ~Word & Highs) != 0) {
      break;  // a NUL in this word
    }
    Count += PerWord;
  }
  while (Count < Bound && CharacterAt(Text, Count, Ucs2) != 0) {
    Count++;
  }
  return Count;
}

UINT32 ReadBytes(CONST UINT8 *Bytes, UINTN Count) {
  UINT32 Value = 0;
  for (UINTN Index = Count; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

// A number: prefix, zeros up to the precision, the digits (grouped), within the width.
VOID EmitNumber(PRINT_OUTPUT &Out, UINTN Flags, UINTN Width, UINTN Precision, UINTN Slot) {
  INT64 Value = (Flags & PRINT_FLAG_WIDE_VALUE) != 0 ? (INT64)Slot : (INT64)(INT32)(UINT32)Slot;
  if ((Flags & PRINT_FLAG_WIDE_VALUE) == 0 && (Flags & (PRINT_FLAG_HEX | PRINT_FLAG_UNSIGNED)) != 0) {
    Value = (INT64)(UINT32)Value;
  }
  if ((Flags & PRINT_FLAG_HEX) != 0) {
    Flags &= ~(UINTN)PRINT_FLAG_COMMA;  // grouping is for decimal digits only
  }
  if ((Flags & PRINT_FLAG_COMMA) != 0) {
    Flags &= ~(UINTN)PRINT_FLAG_ZERO;
    Precision = 1;
  }
  UINTN Prefix = 0;
  if ((Flags & (PRINT_FLAG_HEX | PRINT_FLAG_UNSIGNED)) == 0 && Value < 0) {
    Value = (INT64)((UINT64)0 - (UINT64)Value);
    Prefix = '-';
  } else if ((Flags & PRINT_FLAG_PLUS) != 0 && (Flags & PRINT_FLAG_UNSIGNED) == 0) {
    Prefix = '+';
  } else if ((Flags & PRINT_FLAG_BLANK) != 0) {
    Prefix = ' ';
  }

  CHAR8 Digits[PRINT_SCRATCH_SIZE];
  CHAR8 *Last = PrintValueToDigits(Digits, Value, (Flags & PRINT_FLAG_HEX) != 0 ? 16 : 10);
  UINTN DigitCount = (Value == 0 && Precision == 0) ? 0 : (UINTN)(Last - Digits);
  UINTN Count = DigitCount;
  if ((Flags & PRINT_FLAG_COMMA) != 0 && DigitCount > 0) {
    Count += (DigitCount - 1) / 3;
  }
  if (Prefix != 0) {
    Count++;
    Precision++;
  }
  if ((Flags & (PRINT_FLAG_ZERO | PRINT_FLAG_LEFT | PRINT_FLAG_WIDTH | PRINT_FLAG_PRECISION)) ==
      (PRINT_FLAG_ZERO | PRINT_FLAG_WIDTH)) {
    Precision = Width;
  }
  if (Precision < Count) {
    Precision = Count;
  }

  if ((Flags & (PRINT_FLAG_WIDTH | PRINT_FLAG_LEFT)) == PRINT_FLAG_WIDTH) {
    Emit(Out, (INTN)Width - (INTN)Precision, ' ');
  }
  if (Prefix != 0) {
    Emit(Out, 1, Prefix);
  }
  Emit(Out, (INTN)(Precision - Count), '0');
  UINTN FirstGroup = DigitCount % 3 == 0 ? 3 : DigitCount % 3;
  for (UINTN Index = 0; Index < DigitCount && Room(Out) != 0; Index++) {
    Emit(Out, 1, (UINT8)Last[-(INTN)Index]);
    UINTN Written = Index + 1;
    if ((Flags & PRINT_FLAG_COMMA) != 0 && Written < DigitCount && Written >= FirstGroup &&
        (Written - FirstGroup) % 3 == 0) {
      Emit(Out, 1, ',');
    }
  }
  if ((Flags & (PRINT_FLAG_WIDTH | PRINT_FLAG_LEFT)) == (PRINT_FLAG_WIDTH | PRINT_FLAG_LEFT)) {
    Emit(Out, (INTN)Width - (INTN)Precision, ' ');
  }
}

// A text: at most Precision characters when a precision was given, padded on the left with
// blanks up to the precision, within the width.
VOID EmitText(PRINT_OUTPUT &Out, UINTN Flags, UINTN Width, UINTN Precision, CONST CHAR8 *Text, BOOLEAN Ucs2) {
  // Past the room left and the width, more characters change nothing that is written, so the
  // text is not read further (the count-only mode without a limit reads it all).
  UINTN Bound = (Flags & PRINT_FLAG_PRECISION) != 0 ? Precision : MAX_UINTN;
  if (Room(Out) != MAX_UINTN && Room(Out) + Width >= Room(Out) && Room(Out) + Width < Bound) {
    Bound = Room(Out) + Width;
  }
  UINTN Count = TextLength(Text, Bound, Ucs2);
  if ((Flags & PRINT_FLAG_PRECISION) == 0 || Precision < Count) {
    Precision = Count;
  }

  if ((Flags & (PRINT_FLAG_WIDTH | PRINT_FLAG_LEFT)) == PRINT_FLAG_WIDTH) {
    Emit(Out, (INTN)Width - (INTN)Precision, ' ');
  }
  Emit(Out, (INTN)(Precision - Count), ' ');
  EmitRun(Out, Text, Count, Ucs2);
  if ((Flags & (PRINT_FLAG_WIDTH | PRINT_FLAG_LEFT)) == (PRINT_FLAG_WIDTH | PRINT_FLAG_LEFT)) {
    Emit(Out, (INTN)Width - (INTN)Precision, ' ');
  }
}

// The entry checks: a buffer where one is written, a format where one is read, and (in the current
// release) a buffer size and a format length within the configured string limits. FALSE when the
// call is refused (after the assertion, when assertions are on).
BOOLEAN EntryChecksPass(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format) {
  BOOLEAN CountOnly = (Flags & PRINT_FLAG_COUNT_ONLY) != 0;
  if (BufferSize != 0 && !CountOnly) {
    PRINT_CHECK (Flags, Buffer != NULL);
    if (Buffer == NULL) {
      return FALSE;
    }
  }
  if (BufferSize != 0 || CountOnly) {
    PRINT_CHECK (Flags, Format != NULL);
    if (Format == NULL) {
      return FALSE;
    }
  }
#if !QOR_RELEASE_OLDER
  UINTN UnicodeLimit = FixedPcdGet32(PcdMaximumUnicodeStringLength);
  UINTN AsciiLimit = FixedPcdGet32(PcdMaximumAsciiStringLength);
  UINTN OutputLimit = (Flags & PRINT_FLAG_OUT_UCS2) != 0 ? UnicodeLimit : AsciiLimit;
  if (OutputLimit != 0) {
    PRINT_CHECK (Flags, BufferSize <= OutputLimit);
    if (BufferSize > OutputLimit) {
      return FALSE;
    }
  }
  if (Format != NULL) {
    if ((Flags & PRINT_FLAG_FMT_UCS2) != 0 && UnicodeLimit != 0) {
      UINTN Length = StrnLenS((CONST CHAR16 *)(CONST VOID *)Format, UnicodeLimit + 1);
      PRINT_CHECK (Flags, Length <= UnicodeLimit);
      if (Length > UnicodeLimit) {
        return FALSE;
      }
    } else if ((Flags & PRINT_FLAG_FMT_UCS2) == 0 && AsciiLimit != 0) {
      UINTN Length = AsciiStrnLenS(Format, AsciiLimit + 1);
      PRINT_CHECK (Flags, Length <= AsciiLimit);
      if (Length > AsciiLimit) {
        return FALSE;
      }
    }
  }
#endif
  return TRUE;
}

// One conversion's flags, width and precision, as its characters after the '%' give them.
struct PRINT_SPEC {
  UINTN Flags;
  UINTN Width;
  UINTN Precision;
};

// Reads the flags, width and precision after a '%' (Format points at the '%'); leaves Format at
// the conversion's type (or the NUL that ends the format) and returns that character.
UINTN ParseConversion(CONST CHAR8 *&Format, UINTN Step, BOOLEAN FormatUcs2, PRINT_ARGUMENTS &Arguments,
                      PRINT_SPEC &Spec) {
  for (;;) {
    Format += Step;
    UINTN Character = CharacterAt(Format, 0, FormatUcs2);
    if (Character == '.') {
      Spec.Flags |= PRINT_FLAG_PRECISION;
      Spec.Precision = 0;
    } else if (Character == '-') {
      Spec.Flags |= PRINT_FLAG_LEFT;
    } else if (Character == '+') {
      Spec.Flags |= PRINT_FLAG_PLUS;
    } else if (Character == ' ') {
      Spec.Flags |= PRINT_FLAG_BLANK;
    } else if (Character == ',') {
      Spec.Flags |= PRINT_FLAG_COMMA;
    } else if (Character == 'l' || Character == 'L') {
      Spec.Flags |= PRINT_FLAG_WIDE_VALUE;
    } else if (Character == '*') {
      UINTN Value = (UINT32)NextSlot(Arguments);
      if ((Spec.Flags & PRINT_FLAG_PRECISION) != 0) {
        Spec.Precision = Value;
      } else {
        Spec.Width = Value;
        Spec.Flags |= PRINT_FLAG_WIDTH;
      }
    } else if (Character >= '0' && Character <= '9') {
      if (Character == '0' && (Spec.Flags & PRINT_FLAG_PRECISION) == 0) {
        Spec.Flags |= PRINT_FLAG_ZERO;
      }
      UINTN Value = 0;
      for (;;) {
        Value = Value * 10 + (Character - '0');
        if (Value > mMaximumWidth) {
          Value = mMaximumWidth;
        }
        Character = CharacterAt(Format, 1, FormatUcs2);
        if (Character < '0' || Character > '9') {
          break;
        }
        Format += Step;
      }
      if ((Spec.Flags & PRINT_FLAG_PRECISION) != 0) {
        Spec.Precision = Value;
      } else {
        Spec.Width = Value;
        Spec.Flags |= PRINT_FLAG_WIDTH;
      }
    } else {
      return Character;  // the conversion's type, or the NUL that ends the format
    }
  }
}

// Writes one conversion of type Character (anything but a line end). TRUE when the format ended
// inside the conversion, which ends the output.
BOOLEAN EmitConversion(PRINT_OUTPUT &Out, PRINT_ARGUMENTS &Arguments, UINTN Character, PRINT_SPEC Spec) {
  UINTN Flags = Spec.Flags;
  UINTN Width = Spec.Width;
  UINTN Precision = Spec.Precision;
  CHAR8 Scratch[PRINT_SCRATCH_SIZE];
  CONST CHAR8 *Pointer;
  switch (Character) {
    case 'p':
      Flags &= ~(UINTN)(PRINT_FLAG_PLUS | PRINT_FLAG_BLANK);
      Flags |= PRINT_FLAG_WIDE_VALUE | PRINT_FLAG_HEX | PRINT_FLAG_ZERO;
      EmitNumber(Out, Flags, Width, Precision, NextSlot(Arguments));
      return FALSE;
    case 'X':
      Flags |= PRINT_FLAG_ZERO;
      [[fallthrough]];
    case 'x':
      EmitNumber(Out, Flags | PRINT_FLAG_HEX, Width, Precision, NextSlot(Arguments));
      return FALSE;
    case 'u':
      EmitNumber(Out, Flags | PRINT_FLAG_UNSIGNED, Width, Precision, NextSlot(Arguments));
      return FALSE;
    case 'd':
      EmitNumber(Out, Flags, Width, Precision, NextSlot(Arguments));
      return FALSE;
    case 'c': {
      UINTN Value = NextSlot(Arguments) & 0xFFFF;
      CHAR8 Single[4] = {(CHAR8)Value, (CHAR8)(Value >> 8), 0, 0};
      EmitText(Out, Flags, Width, Precision, Single, TRUE);
      return FALSE;
    }
    case 'a':
      Pointer = (CONST CHAR8 *)NextSlot(Arguments);
      EmitText(Out, Flags, Width, Precision, Pointer != NULL ? Pointer : "<null string>", FALSE);
      return FALSE;
    case 's':
    case 'S':
      Pointer = (CONST CHAR8 *)NextSlot(Arguments);
      if (Pointer == NULL) {
        EmitText(Out, Flags, Width, Precision, "<null string>", FALSE);
      } else {
        EmitText(Out, Flags, Width, Precision, Pointer, TRUE);
      }
      return FALSE;
    case 'g':
      Pointer = (CONST CHAR8 *)NextSlot(Arguments);
      if (Pointer == NULL) {
        EmitText(Out, Flags, Width, Precision, "<null guid>", FALSE);
      } else {
        CONST UINT8 *Guid = (CONST UINT8 *)Pointer;
        InternalPrintFormat(Scratch, sizeof(Scratch), Flags & PRINT_FLAG_NO_ASSERT,
                            "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", ReadBytes(Guid, 4),
                            ReadBytes(Guid + 4, 2), ReadBytes(Guid + 6, 2), Guid[8], Guid[9], Guid[10], Guid[11],
                            Guid[12], Guid[13], Guid[14], Guid[15]);
        EmitText(Out, Flags, Width, Precision, Scratch, FALSE);
      }
      return FALSE;
    case 't':
      Pointer = (CONST CHAR8 *)NextSlot(Arguments);
      if (Pointer == NULL) {
        EmitText(Out, Flags, Width, Precision, "<null time>", FALSE);
      } else {
        // EFI_TIME: Year (16 bits), Month, Day, Hour, Minute, ...
        CONST UINT8 *Time = (CONST UINT8 *)Pointer;
        InternalPrintFormat(Scratch, sizeof(Scratch), Flags & PRINT_FLAG_NO_ASSERT, "%02d/%02d/%04d  %02d:%02d",
                            (UINTN)Time[2], (UINTN)Time[3], (UINTN)ReadBytes(Time, 2), (UINTN)Time[4],
                            (UINTN)Time[5]);
        EmitText(Out, Flags, Width, Precision, Scratch, FALSE);
      }
      return FALSE;
    case 'r': {
      UINTN Status = NextSlot(Arguments);
      CONST CHAR8 *Name = PrintStatusName(Status);
      if (Name == NULL) {
        InternalPrintFormat(Scratch, sizeof(Scratch), Flags & PRINT_FLAG_NO_ASSERT, "%08X", Status);
        Name = Scratch;
      }
      EmitText(Out, Flags, Width, Precision, Name, FALSE);
      return FALSE;
    }
    case 0:
      // The format ended inside the conversion: an empty text, then stop.
      EmitText(Out, Flags, Width, Precision, "", FALSE);
      return TRUE;
    default: {
      CHAR8 Single[4] = {(CHAR8)Character, (CHAR8)(Character >> 8), 0, 0};
      EmitText(Out, Flags, Width, Precision, Single, TRUE);
      return FALSE;
    }
  }
}

// A line end at Format: "\r\n", "\n" and "\n\r" all become "\r\n" (Format is moved past the
// pair's first character); a "\r" alone stays.
VOID EmitLineEnd(PRINT_OUTPUT &Out, CONST CHAR8 *&Format, UINTN Step, BOOLEAN FormatUcs2, UINTN Character,
                 const PRINT_SPEC &Spec) {
  UINTN Next = CharacterAt(Format, 1, FormatUcs2);
  if ((Character == '\r' && Next == '\n') || (Character == '\n' && Next == '\r')) {
    Format += Step;
  }
  CONST CHAR8 *LineEnd = (Character == '\r' && Next != '\n') ? "\r" : "\r\n";
  EmitText(Out, Spec.Flags, Spec.Width, Spec.Precision, LineEnd, FALSE);
}

}  // namespace

UINTN EFIAPI InternalPrintFormatMarker(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format,
                                       VA_LIST VaMarker, BASE_LIST BaseMarker) {
  if (!EntryChecksPass(Buffer, BufferSize, Flags, Format)) {
    return 0;
  }
  BOOLEAN CountOnly = (Flags & PRINT_FLAG_COUNT_ONLY) != 0;
  if (BufferSize == 0 && !CountOnly) {
    return 0;
  }

  PRINT_OUTPUT Out = {CountOnly ? NULL : Buffer, BufferSize == 0 ? MAX_UINTN : BufferSize - 1, 0,
                      (Flags & PRINT_FLAG_OUT_UCS2) != 0 ? 2u : 1u, CountOnly};
  PRINT_ARGUMENTS Arguments = {VaMarker, BaseMarker};
  BOOLEAN FormatUcs2 = (Flags & PRINT_FLAG_FMT_UCS2) != 0;
  UINTN Step = FormatUcs2 ? 2 : 1;

  while (Room(Out) != 0) {
    UINTN Character = CharacterAt(Format, 0, FormatUcs2);
    if (Character == 0) {
      break;
    }
    PRINT_SPEC Spec = {Flags & mKeptFlags, 0, 1};
    if (Character == '%') {
      Character = ParseConversion(Format, Step, FormatUcs2, Arguments, Spec);
      if (Character != '\r' && Character != '\n') {
        if (EmitConversion(Out, Arguments, Character, Spec)) {
          break;
        }
        Format += Step;
        continue;
      }
    }
    if (Character == '\r' || Character == '\n') {
      EmitLineEnd(Out, Format, Step, FormatUcs2, Character, Spec);
    } else {
      CHAR8 Single[4] = {(CHAR8)Character, (CHAR8)(Character >> 8), 0, 0};
      EmitText(Out, Spec.Flags, Spec.Width, Spec.Precision, Single, TRUE);
    }
    Format += Step;
  }

  if (CountOnly) {
    return Out.Count;
  }
  PrintFillBuffer(Buffer + Out.Count * Out.Increment, Buffer + (Out.Count + 1) * Out.Increment, 1, 0,
                  (INTN)Out.Increment);
  return Out.Count;
}

UINTN EFIAPI InternalPrintFormat(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Count = InternalPrintFormatMarker(Buffer, BufferSize, Flags, Format, Marker, NULL);
  VA_END (Marker);
  return Count;
}
