// Question values: the value text of every question kind, what selecting a question starts,
// the repair of stored values that match no option, typed comparison of values, option lookup,
// the ordered-list array accessors and the numeric formatter.
#include "FormDisplay.h"

namespace {

// Byte 13 is the first byte after the 2-byte opcode header and the 11-byte question header. A
// numeric keeps its flags there and an ordered list its container count, which is why both offsets
// are equal.
constexpr UINTN kNumericFlagsOffset = 0x0D;
constexpr UINTN kMaxContainersOffset = 0x0D;
// In a one-of option the value follows the header (2 bytes), the text id (2), the flags (1) and
// the type (1).
constexpr UINTN kOptionValueOffset = 6;
// In bytes, not characters: 42 bytes are 21 characters. That holds the 20 digits of 2^64 - 1 and a
// NUL, or a minus sign, the 19 digits of 2^63 and a NUL.
constexpr UINTN kFormattedNumberSize = 42;

// The value text buffer: (option width + 1) x (statement area's bottom row) characters.
UINTN ValueTextCapacity() {
  // A bottom row of 0 counts as one row, so the capacity does not collapse to zero. With an option
  // width of 30 and a bottom row of 20 the result is 31 * 20 = 620 characters.
  UINTN Rows = gStatementDimensions.BottomRow != 0 ? gStatementDimensions.BottomRow : 1;
  return (UINTN) (gOptionBlockWidth + 1) * Rows;
}

// The zero fill is part of the contract: the check box text is written without a NUL, and
// AppendNarrowText has to find an empty string on its first call. The result is NULL when the pool
// is exhausted; otherwise the caller owns it.
CHAR16 *AllocateValueText(UINTN Copies) {
  return static_cast<CHAR16 *>(AllocateZeroedPool(ValueTextCapacity() * Copies * sizeof(CHAR16)));
}

DISPLAY_QUESTION_OPTION *FirstOption(FORM_PAINTER_STATEMENT *Question) {
  if (IsListEmpty(&Question->OptionListHead)) {
    return NULL;
  }
  return OPTION_FROM_LINK(Question->OptionListHead.ForwardLink);
}

// The option's value as a question value (its bytes from offset 6, inside the opcode).
VOID OptionValue(CONST DISPLAY_QUESTION_OPTION *Option, QUESTION_VALUE *Value) {
  // An opcode may hold fewer bytes than the union. Clearing the rest first lets callers read the
  // value as u64: a one-byte 5 becomes exactly 5, with no stale upper bytes.
  ZeroMem(Value, sizeof(*Value));
  Value->Type = OptionTypeOf(Option);
  CopyMem(&Value->Value, &Option->OptionOpCode->Value, OptionValueLength(Option->OptionOpCode));
}

// The mismatch message until Enter.
VOID ShowMismatch() {
  EFI_INPUT_KEY Key;
  // Any key but Enter brings the same dialog up again.
  do {
    CreateDialog(&Key, EngineString(STR_EMPTY), EngineString(STR_OPTION_MISMATCH), EngineString(STR_PRESS_ENTER),
                 EngineString(STR_EMPTY), NULL);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

// Appends "<name>", and for ordered lists a carriage return that puts each option on its own line.
// The name is a copy from GetToken and is released here. Text that exceeds Capacity is cut by
// AppendNarrowText.
VOID AppendOptionLine(CHAR16 *Text, UINTN Capacity, DISPLAY_QUESTION_OPTION *Option, BOOLEAN WithBreak) {
  CHAR16 *Name = GetToken(OptionTextOf(Option), gFormData->HiiHandle);
  AppendNarrowText(Text, Capacity, u"<");
  AppendNarrowText(Text, Capacity, Name);
  AppendNarrowText(Text, Capacity, u">");
  if (WithBreak) {
    AppendNarrowText(Text, Capacity, u"\r");
  }
  FreePoolBuffer(Name);
}

// Gives the text of the option that equals the current value. Without a match the outcome depends
// on SkipErrorValue: either the first option is shown quietly, or the user is told, the first
// option's value is placed in gUserInput as the replacement and EFI_NOT_FOUND is returned with no
// text.
EFI_STATUS OneOfText(UI_MENU_OPTION *MenuOption, CHAR16 **OptionString, BOOLEAN SkipErrorValue) {
  FORM_PAINTER_STATEMENT *Question = MenuOption->ThisTag;
  CHAR16 *Text = AllocateValueText(1);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  DISPLAY_QUESTION_OPTION *Option = FindOptionByValue(Question, &Question->CurrentValue);
  if (Option == NULL && SkipErrorValue) {
    Option = FirstOption(Question);
  }
  if (Option == NULL) {
    ShowMismatch();
    // Not NULL here, because ProcessQuestion returns before this call when the option list is
    // empty.
    DISPLAY_QUESTION_OPTION *First = FirstOption(Question);
    gUserInput->InputValue.Type = OptionTypeOf(First);
    // Copies the smaller of the type's width and the bytes present in the opcode. A 16-bit option
    // whose opcode carries 8 value bytes copies 2; the other bytes of the input value stay as they
    // were.
    CopyMem(&gUserInput->InputValue.Value, &First->OptionOpCode->Value,
            ValueTypeWidth(OptionTypeOf(First)) < OptionValueLength(First->OptionOpCode)
                ? ValueTypeWidth(OptionTypeOf(First))
                : OptionValueLength(First->OptionOpCode));
    gUserInput->SelectedStatement = Question;
    gMisMatch = TRUE;
    FreePoolBuffer(Text);
    return EFI_NOT_FOUND;
  }
  AppendOptionLine(Text, ValueTextCapacity(), Option, FALSE);
  *OptionString = Text;
  return EFI_SUCCESS;
}

// Works in two passes. The first prints the array's elements in their stored order; the second
// deals with options that the array does not contain. With SkipErrorValue set, unknown elements
// are passed over and absent options are only added to the text. Otherwise either case shows the
// mismatch dialog, leaves a repaired array in gUserInput and returns EFI_NOT_FOUND.
EFI_STATUS OrderedListText(UI_MENU_OPTION *MenuOption, CHAR16 **OptionString, BOOLEAN SkipErrorValue) {
  FORM_PAINTER_STATEMENT *Question = MenuOption->ThisTag;
  UINT8 Type = OrderedListValueType(Question);
  UINTN Capacity = OrderedListCapacity(Question, Type);
  UINTN MaxContainers = OpCodeUint8(Question->OpCode, kMaxContainersOffset);
  // Must describe the same size as the allocation on the next line: one full value text for each
  // container, and at least one.
  UINTN TextCapacity = ValueTextCapacity() * (MaxContainers != 0 ? MaxContainers : 1);
  CHAR16 *Text = AllocateValueText(MaxContainers != 0 ? MaxContainers : 1);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CONST UINT8 *Array = Question->CurrentValue.Buffer;
  UINTN Index = 0;
  // A zero element ends the array, but an array filled to its capacity has no terminator, so the
  // index has to be tested before the read.
  while (Index < Capacity && ReadArrayValue(Array, Type, Index) != 0) {
    QUESTION_VALUE Element;
    ZeroMem(&Element, sizeof(Element));
    Element.Type = Type;
    Element.Value.u64 = ReadArrayValue(Array, Type, Index);
    DISPLAY_QUESTION_OPTION *Option = FindOptionByValue(Question, &Element);
    if (Option != NULL) {
      AppendOptionLine(Text, TextCapacity, Option, TRUE);
    } else if (!SkipErrorValue) {
      // Repair: the options' values in list order.
      ShowMismatch();
      gUserInput->SelectedStatement = Question;
      gMisMatch = TRUE;
      // As long as the stored buffer, so it has room for Capacity elements of this width.
      UINT8 *Repaired = static_cast<UINT8 *>(AllocateZeroedPool(Question->CurrentValue.BufferLen));
      if (Repaired != NULL) {
        UINTN Count = 0;
        for (LIST_ENTRY *Link = Question->OptionListHead.ForwardLink;
             Link != &Question->OptionListHead && Count < Capacity; Link = Link->ForwardLink, Count++) {
          QUESTION_VALUE Value;
          OptionValue(OPTION_FROM_LINK(Link), &Value);
          WriteArrayValue(Repaired, Type, Count, Value.Value.u64);
        }
        // The terminator is written only if a slot is left. Three options in a capacity of 5 fill
        // slots 0 to 2 and put the zero in slot 3; five options fill the array and need none.
        if (Count < Capacity) {
          WriteArrayValue(Repaired, Type, Count, 0);
        }
      }
      gUserInput->InputValue.Buffer = Repaired;
      gUserInput->InputValue.BufferLen = Question->CurrentValue.BufferLen;
      gUserInput->InputValue.Type = Question->CurrentValue.Type;
      FreePoolBuffer(Text);
      return EFI_NOT_FOUND;
    }
    Index++;
  }
  // A full array has no slot for a further option, so absent options are no mismatch here. Three
  // containers out of four options is a valid setting.
  if (Index >= Capacity) {
    *OptionString = Text;
    return EFI_SUCCESS;
  }
  // Options the array lacks.
  UINT8 *Copy = NULL;
  BOOLEAN Repairing = FALSE;
  for (LIST_ENTRY *Link = Question->OptionListHead.ForwardLink; Link != &Question->OptionListHead;
       Link = Link->ForwardLink) {
    DISPLAY_QUESTION_OPTION *Option = OPTION_FROM_LINK(Link);
    QUESTION_VALUE Value;
    OptionValue(Option, &Value);
    // Compares at the array's element width and stops at the first zero, so just the used part of
    // the array is searched.
    if (FindArrayValue(Array, Type, Value.Value.u64, Capacity, NULL)) {
      continue;
    }
    if (SkipErrorValue) {
      AppendOptionLine(Text, TextCapacity, Option, TRUE);
      continue;
    }
    // The dialog and the copy happen once, at the first absent option; later ones only extend the
    // copy. Index still points at the first free slot. With options 1, 2, 3, 4 and the 8-bit array
    // {3, 1, 0, 0}, Index is 2 and the copy ends as {3, 1, 2, 4}, which keeps the user's order at
    // the front.
    if (!Repairing) {
      Repairing = TRUE;
      ShowMismatch();
      gUserInput->SelectedStatement = Question;
      gMisMatch = TRUE;
      Copy = static_cast<UINT8 *>(AllocateCopyPool(Question->CurrentValue.BufferLen, Array));
      gUserInput->InputValue.Buffer = Copy;
      gUserInput->InputValue.BufferLen = Question->CurrentValue.BufferLen;
      gUserInput->InputValue.Type = Question->CurrentValue.Type;
      if (Copy == NULL) {
        break;
      }
    }
    // Options beyond the last free slot are left out of the copy.
    if (Copy != NULL && Index < Capacity) {
      WriteArrayValue(Copy, Type, Index, Value.Value.u64);
      Index++;
    }
  }
  // Also reached when the copy could not be allocated. The text built so far is dropped, and
  // *OptionString keeps the NULL that ProcessQuestion gave it.
  if (Repairing) {
    FreePoolBuffer(Text);
    return EFI_NOT_FOUND;
  }
  *OptionString = Text;
  return EFI_SUCCESS;
}

// Writes one field of a date or time; Sequence (0 to 2) picks the field, as each has its own menu
// option. March 7, 2024 gives "[03/", then four blanks and "07/", then seven blanks and "2024]".
VOID DateTimeText(UI_MENU_OPTION *MenuOption, CHAR16 *Text, UINTN Capacity) {
  CONST QUESTION_VALUE *Value = &MenuOption->ThisTag->CurrentValue;
  BOOLEAN Date = MenuOption->ThisTag->OpCode->OpCode == EFI_IFR_DATE_OP;
  UINTN Field = MenuOption->Sequence;
  // The blanks are as wide as the fields before: "[03/" takes 4 columns and "[03/07/" takes 7.
  static constexpr CONST CHAR16 *kLead[3] = {u"[", u"    ", u"       "};
  CHAR16 Tail = Field == 2 ? u']' : (Date ? u'/' : u':');
  UINTN Number;
  BOOLEAN Unknown;
  BOOLEAN Year = Date && Field == 2;
  if (Date) {
    Number = Field == 0 ? Value->Value.date.Month : (Field == 1 ? Value->Value.date.Day : Value->Value.date.Year);
  } else {
    Number = Field == 0 ? Value->Value.time.Hour : (Field == 1 ? Value->Value.time.Minute : Value->Value.time.Second);
  }
  // The browser stores 0xFF (the year 0x00FF) when it failed to read the date or time.
  Unknown = Number == 0xFF;
  if (Unknown) {
    PrintToUnicodeBuffer(Text, Capacity * sizeof(CHAR16), u"%s%s%c", kLead[Field], Year ? u"????" : u"??", Tail);
  } else {
    PrintToUnicodeBuffer(Text, Capacity * sizeof(CHAR16), Year ? u"%s%04d%c" : u"%s%02d%c", kLead[Field], Number,
                         Tail);
  }
}

// Lets the user edit a copy of the text, so a cancelled or failed input leaves both the question
// and gUserInput's value untouched. On success the new text is handed over twice: as a buffer and
// under a string id.
EFI_STATUS StringSelected(UI_MENU_OPTION *MenuOption) {
  FORM_PAINTER_STATEMENT *Question = MenuOption->ThisTag;
  UINT16 Minimum, Maximum;
  GetStringLengthBounds(Question->OpCode, &Minimum, &Maximum);
  // Whole characters and a terminating NUL past the current text (an odd length rounds up).
  UINTN Size = ((UINTN) Question->CurrentValue.BufferLen + 1) / sizeof(CHAR16) * sizeof(CHAR16) + sizeof(CHAR16);
  // The edit buffer must hold the longest text the opcode allows as well as the present one. A
  // BufferLen of 21 asks for 24 bytes; with a maximum of 40 characters the size grows to 82.
  if (Size < ((UINTN) Maximum + 1) * sizeof(CHAR16)) {
    Size = ((UINTN) Maximum + 1) * sizeof(CHAR16);
  }
  CHAR16 *Edit = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  if (Edit == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Question->CurrentValue.Buffer != NULL) {
    CopyMem(Edit, Question->CurrentValue.Buffer, Question->CurrentValue.BufferLen);
  }
  EFI_STATUS Status = ReadStringInput(MenuOption, EngineString(STR_STRING_PROMPT), Edit);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Edit);
    return Status;
  }
  // The result has the length of the question's storage, not of the typed text. Edit is at least
  // that long and was zeroed, so the copy stays inside it.
  gUserInput->InputValue.Buffer = static_cast<UINT8 *>(AllocateCopyPool(Question->CurrentValue.BufferLen, Edit));
  gUserInput->InputValue.BufferLen = Question->CurrentValue.BufferLen;
  gUserInput->InputValue.Type = Question->CurrentValue.Type;
  // HiiSetString updates the string whose id is already in the input value, or creates one when
  // that id is 0, and returns the id in use.
  gUserInput->InputValue.Value.string =
      HiiSetString(gFormData->HiiHandle, gUserInput->InputValue.Value.string, Edit, NULL);
  FreePoolBuffer(Edit);
  return EFI_SUCCESS;
}

}  // namespace

// Width in bytes of one array element. Zero marks a type that cannot be an array element here,
// booleans and strings included, and the array helpers treat it as "no array".
UINTN ValueTypeWidth(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    default:
      return 0;
  }
}

// Counts the value bytes an option opcode really carries, limited to the size of the union they
// are copied into. A length of 7 gives 1, a length of 14 gives 8, and 6 or less gives 0.
UINTN OptionValueLength(CONST EFI_IFR_ONE_OF_OPTION *Option) {
  UINTN Length = Option->Header.Length;
  if (Length <= kOptionValueOffset) {
    return 0;
  }
  Length -= kOptionValueOffset;
  return Length > sizeof(EFI_IFR_TYPE_VALUE) ? sizeof(EFI_IFR_TYPE_VALUE) : Length;
}

// An opcode too short to reach its type byte yields 0xFF. That type has width 0 and
// CompareQuestionValues rejects it, so such an option matches no value.
UINT8 OptionTypeOf(CONST DISPLAY_QUESTION_OPTION *Option) {
  return Option->OptionOpCode->Header.Length > OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Type) ? Option->OptionOpCode->Type : 0xFF;
}

EFI_STRING_ID OptionTextOf(CONST DISPLAY_QUESTION_OPTION *Option) {
  return OpCodeUint16(&Option->OptionOpCode->Header, OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Option));
}

// The array has no type of its own: the first option's type decides the element width for every
// reader and writer. An empty list falls back to 8 bits.
UINT8 OrderedListValueType(FORM_PAINTER_STATEMENT *Question) {
  DISPLAY_QUESTION_OPTION *First = FirstOption(Question);
  return First != NULL ? OptionTypeOf(First) : EFI_IFR_TYPE_NUM_SIZE_8;
}

// The number of elements that may be touched, whatever the opcode claims. With 8 containers,
// 16-bit elements and a 10-byte buffer the result is 5. A missing buffer or a type without width
// gives 0, which keeps the loops over the array from running.
UINTN OrderedListCapacity(FORM_PAINTER_STATEMENT *Question, UINT8 ValueType) {
  UINTN MaxContainers = OpCodeUint8(Question->OpCode, kMaxContainersOffset);
  UINTN Width = ValueTypeWidth(ValueType);
  if (Width == 0 || Question->CurrentValue.Buffer == NULL) {
    return 0;
  }
  UINTN Fit = Question->CurrentValue.BufferLen / Width;
  return MaxContainers < Fit ? MaxContainers : Fit;
}

VOID AppendNarrowText(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Text) {
  UINTN Length = StrnLenS(Destination, Capacity);
  // One character for the marker and one for the NUL must be free; this also keeps the subtraction
  // below from wrapping. With a capacity of 10 and a length of 4, the marker goes to 4 and up to
  // 10 - 4 - 2 = 4 characters follow, with the NUL at 9 at the latest.
  if (Length + 1 >= Capacity) {
    return;
  }
  Destination[Length] = NARROW_CHAR;
  Destination[Length + 1] = 0;
  StrnAppendS(Destination, Capacity, Text, Capacity - Length - 2);
}

// Reads only the bytes that belong to the type, so leftovers in the rest of the union do not
// disturb a comparison. Types without a case of their own return the first eight bytes.
UINT64 ValueAsUint64(CONST QUESTION_VALUE *Value) {
  UINT64 Bytes = 0;
  CopyMem(&Bytes, &Value->Value, sizeof(Bytes));
  switch (Value->Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return Value->Value.u8;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return Value->Value.u16;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return Value->Value.u32;
    case EFI_IFR_TYPE_TIME:
      // Hour, minute and second take three bytes; the fourth and higher ones are masked off.
      return Bytes & 0xFFFFFF;
    default:
      return Bytes;
  }
}

// Widens an element to 64 bits. Copying bytes needs no alignment, and the zeroed target supplies
// the upper bytes. Index is not checked, so callers must stay below OrderedListCapacity. An
// unreadable array returns 0, which callers take for its end.
UINT64 ReadArrayValue(CONST VOID *Array, UINT8 Type, UINTN Index) {
  UINTN Width = ValueTypeWidth(Type);
  if (Width == 0 || Array == NULL) {
    return 0;
  }
  UINT64 Value = 0;
  CopyMem(&Value, static_cast<CONST UINT8 *>(Array) + Index * Width, Width);
  return Value;
}

// Stores the low bytes of Value: 0x1234 written to an 8-bit array leaves 0x34. The index is the
// caller's responsibility, as for reading.
VOID WriteArrayValue(VOID *Array, UINT8 Type, UINTN Index, UINT64 Value) {
  UINTN Width = ValueTypeWidth(Type);
  if (Width == 0 || Array == NULL) {
    return;
  }
  CopyMem(static_cast<UINT8 *>(Array) + Index * Width, &Value, Width);
}

BOOLEAN FindArrayValue(CONST VOID *Array, UINT8 Type, UINT64 Value, UINTN ElementCount, UINTN *Index) {
  UINTN Width = ValueTypeWidth(Type);
  if (Width == 0) {
    return FALSE;
  }
  // Cuts the wanted value to the element width before comparing, for instance with 0xFFFF for 16
  // bits. Eight bytes are handled apart because shifting a 64-bit one by 64 is undefined.
  UINT64 Wanted = Width == 8 ? Value : (Value & ((1ull << (8 * Width)) - 1));
  for (UINTN At = 0; At < ElementCount; At++) {
    UINT64 Element = ReadArrayValue(Array, Type, At);
    // Zero is the terminator, so looking for the value 0 fails too. *Index is written only on a
    // match.
    if (Element == 0) {
      return FALSE;
    }
    if (Element == Wanted) {
      if (Index != NULL) {
        *Index = At;
      }
      return TRUE;
    }
  }
  return FALSE;
}

// Compares within three families: two strings, two values held as bytes, or two numbers or
// booleans. Other pairs are EFI_UNSUPPORTED. *Result is meaningful only on success: zero for
// equal, otherwise its sign gives the order.
EFI_STATUS CompareQuestionValues(CONST QUESTION_VALUE *Value1, CONST QUESTION_VALUE *Value2, INTN *Result,
                                 EFI_HII_HANDLE HiiHandle) {
  auto InBuffer = [](UINT8 Type) {
    return Type == EFI_IFR_TYPE_TIME || Type == EFI_IFR_TYPE_DATE || Type == EFI_IFR_TYPE_BUFFER ||
           Type == EFI_IFR_TYPE_REF;
  };
  // Time, date and reference values lie inside the union and have fixed lengths; a buffer value
  // lies behind the pointer, and a NULL pointer counts as length 0.
  auto BufferOf = [](CONST QUESTION_VALUE *Value, UINTN *Length) -> CONST UINT8 * {
    switch (Value->Type) {
      case EFI_IFR_TYPE_TIME:
        *Length = sizeof(EFI_HII_TIME);
        return reinterpret_cast<CONST UINT8 *>(&Value->Value);
      case EFI_IFR_TYPE_DATE:
        *Length = sizeof(EFI_HII_DATE);
        return reinterpret_cast<CONST UINT8 *>(&Value->Value);
      case EFI_IFR_TYPE_REF:
        *Length = sizeof(EFI_HII_REF);
        return reinterpret_cast<CONST UINT8 *>(&Value->Value);
      default:
        *Length = Value->Buffer != NULL ? Value->BufferLen : 0;
        return Value->Buffer;
    }
  };
  if (Value1->Type == EFI_IFR_TYPE_STRING && Value2->Type == EFI_IFR_TYPE_STRING) {
    // Id 0 names no string, so there is nothing to compare.
    if (Value1->Value.string == 0 || Value2->Value.string == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (Value1->Value.string == Value2->Value.string) {
      *Result = 0;
      return EFI_SUCCESS;
    }
    if (HiiHandle == NULL) {
      // Without a package, different ids are different values.
      *Result = Value1->Value.string > Value2->Value.string ? 1 : -1;
      return EFI_SUCCESS;
    }
    CHAR16 *Text1 = GetToken(Value1->Value.string, HiiHandle);
    CHAR16 *Text2 = GetToken(Value2->Value.string, HiiHandle);
    // One text may have been loaded although the other failed, and it must still be released.
    if (Text1 == NULL || Text2 == NULL) {
      if (Text1 != NULL) FreePoolBuffer(Text1);
      if (Text2 != NULL) FreePoolBuffer(Text2);
      return EFI_NOT_FOUND;
    }
    *Result = StrCompare(Text1, Text2);
    FreePoolBuffer(Text1);
    FreePoolBuffer(Text2);
    return EFI_SUCCESS;
  }
  if (InBuffer(Value1->Type) && InBuffer(Value2->Type)) {
    UINTN Length1, Length2;
    CONST UINT8 *Buffer1 = BufferOf(Value1, &Length1);
    CONST UINT8 *Buffer2 = BufferOf(Value2, &Length2);
    // Compares the common length first; if that is equal, the longer value is the greater one. {1,
    // 2} against {1, 2, 0} gives -1.
    UINTN Length = Length1 < Length2 ? Length1 : Length2;
    *Result = 0;
    for (UINTN Index = 0; Index < Length; Index++) {
      if (Buffer1[Index] != Buffer2[Index]) {
        *Result = (INTN) Buffer1[Index] - (INTN) Buffer2[Index];
        break;
      }
    }
    if (*Result == 0 && Length1 != Length2) {
      *Result = Length1 > Length2 ? 1 : -1;
    }
    return EFI_SUCCESS;
  }
  // Relies on the numeric types and boolean having the lowest type numbers. The widths may differ:
  // an 8-bit 5 equals a 32-bit 5.
  if (Value1->Type <= EFI_IFR_TYPE_BOOLEAN && Value2->Type <= EFI_IFR_TYPE_BOOLEAN) {
    INT64 Difference = (INT64) (ValueAsUint64(Value1) - ValueAsUint64(Value2));
    *Result = Difference > 0 ? 1 : (Difference < 0 ? -1 : 0);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

DISPLAY_QUESTION_OPTION *FindOptionByValue(FORM_PAINTER_STATEMENT *Question, QUESTION_VALUE *OptionValue_) {
  for (LIST_ENTRY *Link = Question->OptionListHead.ForwardLink; Link != &Question->OptionListHead;
       Link = Link->ForwardLink) {
    DISPLAY_QUESTION_OPTION *Option = OPTION_FROM_LINK(Link);
    QUESTION_VALUE Value;
    OptionValue(Option, &Value);
    INTN Result;
    // No package is passed, so strings match by id and not by text. A failed comparison counts as
    // no match, and the test order keeps the unset Result from being read. Among duplicate values
    // the first option in the list wins.
    if (!EFI_ERROR(CompareQuestionValues(&Value, OptionValue_, &Result, NULL)) && Result == 0) {
      return Option;
    }
  }
  return NULL;
}

EFI_STATUS FormatNumericValue(FORM_PAINTER_STATEMENT *Question, CHAR16 *FormattedNumber, UINTN BufferSize) {
  // BufferSize is in bytes.
  if (BufferSize < kFormattedNumberSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 Flags = OpCodeUint8(Question->OpCode, kNumericFlagsOffset);
  UINT64 Value;
  // The unsigned formats print all eight bytes whatever the type, so a narrower value needs zero
  // upper bytes.
  CopyMem(&Value, &Question->CurrentValue.Value, sizeof(Value));
  switch (Flags & EFI_IFR_DISPLAY) {
    case EFI_IFR_DISPLAY_UINT_DEC:
      // Unsigned: a value of 2^63 or more prints as the number it is.
      PrintToUnicodeBuffer(FormattedNumber, BufferSize, u"%lu", Value);
      return EFI_SUCCESS;
    case EFI_IFR_DISPLAY_UINT_HEX:
      PrintToUnicodeBuffer(FormattedNumber, BufferSize, u"%lx", Value);
      return EFI_SUCCESS;
    case EFI_IFR_DISPLAY_INT_DEC: {
      INT64 Signed;
      // The sign bit sits at the top of the stored width, so the value has to be narrowed before
      // it is widened: an 8-bit 0xFE becomes -2, not 254.
      switch (Question->CurrentValue.Type) {
        case EFI_IFR_TYPE_NUM_SIZE_8:
          Signed = (INT8) Question->CurrentValue.Value.u8;
          break;
        case EFI_IFR_TYPE_NUM_SIZE_16:
          Signed = (INT16) Question->CurrentValue.Value.u16;
          break;
        case EFI_IFR_TYPE_NUM_SIZE_32:
          Signed = (INT32) Question->CurrentValue.Value.u32;
          break;
        default:
          Signed = (INT64) Value;
          break;
      }
      if (Signed < 0) {
        // The magnitude is computed unsigned because -2^63 has no positive INT64 counterpart.
        PrintToUnicodeBuffer(FormattedNumber, BufferSize, u"-%lu", 0 - (UINT64) Signed);
      } else {
        PrintToUnicodeBuffer(FormattedNumber, BufferSize, u"%ld", Signed);
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

// With Selected set it starts the input for the question and yields no text; otherwise it returns
// a newly allocated text that the caller must free. *OptionString stays NULL for kinds without a
// text and on failure, so callers have to test it as well as the status.
EFI_STATUS ProcessQuestion(UI_MENU_OPTION *MenuOption, BOOLEAN Selected, CHAR16 **OptionString, BOOLEAN SkipErrorValue) {
  *OptionString = NULL;
  FORM_PAINTER_STATEMENT *Question = MenuOption->ThisTag;
  switch (Question->OpCode->OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      if (IsListEmpty(&Question->OptionListHead)) {
        return EFI_SUCCESS;
      }
      if (Selected) {
        return SelectFromPopUp(MenuOption);
      }
      return Question->OpCode->OpCode == EFI_IFR_ONE_OF_OP ? OneOfText(MenuOption, OptionString, SkipErrorValue)
                                                         : OrderedListText(MenuOption, OptionString, SkipErrorValue);
    case EFI_IFR_CHECKBOX_OP:
      if (Selected) {
        gUserInput->InputValue.Type = Question->CurrentValue.Type;
        // Any nonzero stored value counts as checked and toggles to 0.
        gUserInput->InputValue.Value.b = Question->CurrentValue.Value.b == 0 ? 1 : 0;
        return EFI_SUCCESS;
      }
      *OptionString = AllocateValueText(1);
      if (*OptionString == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      (*OptionString)[0] = u'[';
      (*OptionString)[1] = Question->CurrentValue.Value.b != 0 ? u'X' : u' ';
      (*OptionString)[2] = u']';
      return EFI_SUCCESS;
    case EFI_IFR_NUMERIC_OP: {
      if (Selected) {
        return ReadNumericInput(MenuOption);
      }
      CHAR16 *Text = AllocateValueText(1);
      if (Text == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      CHAR16 Number[kFormattedNumberSize / sizeof(CHAR16)] = {0};
      // A display format that cannot be printed gives "[]" instead of failing the question.
      if (EFI_ERROR(FormatNumericValue(Question, Number, sizeof(Number)))) {
        Number[0] = 0;
      }
      PrintToUnicodeBuffer(Text, ValueTextCapacity() * sizeof(CHAR16), u"[%s]", Number);
      *OptionString = Text;
      return EFI_SUCCESS;
    }
    case EFI_IFR_PASSWORD_OP:
      // An unselected password gets no text, so nothing about it reaches the screen from here.
      return Selected ? ProcessPassword(MenuOption) : EFI_SUCCESS;
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP: {
      if (Selected) {
        // Date and time are edited one field at a time through the numeric input, since each field
        // is its own menu option.
        return ReadNumericInput(MenuOption);
      }
      CHAR16 *Text = AllocateValueText(1);
      if (Text == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      DateTimeText(MenuOption, Text, ValueTextCapacity());
      *OptionString = Text;
      return EFI_SUCCESS;
    }
    case EFI_IFR_STRING_OP: {
      if (Selected) {
        return StringSelected(MenuOption);
      }
      CHAR16 *Text = AllocateValueText(1);
      if (Text == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      CONST CHAR16 *Current = reinterpret_cast<CONST CHAR16 *>(Question->CurrentValue.Buffer);
      // The stored text may fill its buffer without a NUL, so the search is bounded: a BufferLen
      // of 20 bytes means 10 characters at most.
      UINTN Length = Current != NULL ? StrnLenS(Current, Question->CurrentValue.BufferLen / sizeof(CHAR16)) : 0;
      if (Length == 0) {
        // An empty string would leave nothing to see in the value column; the underscore marks the
        // place.
        Text[0] = u'_';
      } else {
        UINTN Capacity = ValueTextCapacity();
        // Cuts long text so that the NUL still fits.
        if (Length > Capacity - 1) {
          Length = Capacity - 1;
        }
        CopyMem(Text, Current, Length * sizeof(CHAR16));
        Text[Length] = 0;
      }
      *OptionString = Text;
      return EFI_SUCCESS;
    }
    default:
      return EFI_SUCCESS;
  }
}
