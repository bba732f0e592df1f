// The system event log (type 15): the structure's fields, the descriptors of the record kinds it
// may hold and, from SHOW_DETAIL, the log area itself when it is memory-mapped. Log records are
// read only inside the log area: a record of length 0 or one whose fixed 8 bytes pass the end
// ends the walk with a line saying so.
#include "../Debug1Commands.h"
#include "PrintInfo.h"
#include "QueryTable.h"
#include "SmbiosView.h"

namespace {

// The one access method whose log area SelStructureShow reads, because it is reached through an
// ordinary pointer. At SHOW_DETAIL every other method ends in EFI_UNSUPPORTED.
constexpr UINT8 kAccessMemoryMapped = 3;
constexpr UINT8 kEndOfLog = 0xFF;
// Bytes 0 to 7 of a record: the event type, the length byte and six date and time bytes. Variable
// data starts at byte 8, so only a longer record has any.
constexpr UINTN kRecordFixedSize = 8;
constexpr UINTN kType1HeaderSize = 16;

// Folds the bytes in from last to first, so the byte at the lowest address ends up in the low
// bits: 34 12 gives 0x1234. Reading by bytes works at any alignment. The result holds four bytes,
// so Size must not exceed 4, and the caller must have checked the bounds.
UINT32 ReadLe(CONST UINT8 *Bytes, UINTN Size) {
  UINT32 Value = 0;
  for (UINTN Index = Size; Index > 0; Index--) {
    Value = Value << 8 | Bytes[Index - 1];
  }
  return Value;
}

// Prints the title at every level and returns TRUE only when the caller should go on to decode.
// SHOW_NONE stops after the title, and the levels below SHOW_DETAIL add the raw value in hex.
BOOLEAN Frame(EFI_STRING_ID Title, UINT8 Value, UINT8 Option) {
  SMBIOS_PRINT_HII(Title);
  if (Option == SHOW_NONE) {
    return FALSE;
  }
  if (Option < SHOW_DETAIL) {
    ShellPrintFmt(-1, -1, u"0x%x\n", Value);
    return FALSE;
  }
  return TRUE;
}

// Prints a four-byte counter only if it lies wholly inside the data; a truncated one is left out
// without a message.
VOID PrintCounter(CONST UINT8 *Data, UINTN Size, UINTN Offset) {
  if (Offset + 4 <= Size) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_EVENT_COUNTER, ReadLe(Data + Offset, 4));
  }
}

// The handle sits in bytes 1 and 2, after the format byte, hence the minimum of 3. The title is
// printed even when the data is too short for the handle.
VOID PrintHandle(CONST UINT8 *Data, UINTN Size) {
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_FAILED_ELEMENT);
  if (3 <= Size) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_STRUCTURE_HANDLE, ReadLe(Data + 1, 2));
  }
}

// Prints one little-endian field of the structure, provided its last byte is within Length.
// Shorter structures therefore just lack the later lines.
VOID PrintHex(CONST UINT8 *Structure, UINTN Length, CONST CHAR8 *Name, UINTN Offset, UINTN Size) {
  if (Offset + Size <= Length) {
    ShellPrintFmt(-1, -1, u"%a: 0x%x\n", Name, ReadLe(Structure + Offset, Size));
  }
}

}  // namespace

VOID SelAccessMethodShow(UINT8 Value, UINT8 Option) {
  static constexpr EFI_STRING_ID kMethods[] = {
      STR_SMBIOSVIEW_ACCESS_METHOD_0, STR_SMBIOSVIEW_ACCESS_METHOD_1, STR_SMBIOSVIEW_ACCESS_METHOD_2,
      STR_SMBIOSVIEW_ACCESS_METHOD_3, STR_SMBIOSVIEW_ACCESS_METHOD_4,
  };
  if (!Frame(STR_SMBIOSVIEW_ACCESS_METHOD, Value, Option)) {
    return;
  }
  // Values past the table split at 128: 5 to 127 get the future text, 128 to 255 the OEM text.
  if (Value < ARRAY_SIZE(kMethods)) {
    SMBIOS_PRINT_HII(kMethods[Value]);
  } else {
    SMBIOS_PRINT_HII(Value < 128 ? STR_SMBIOSVIEW_ACCESS_METHOD_FUTURE : STR_SMBIOSVIEW_ACCESS_METHOD_OEM);
  }
}

VOID SelLogStatusShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_LOG_STATUS, Value, Option)) {
    return;
  }
  SMBIOS_PRINT_HII((Value & 1) != 0 ? STR_SMBIOSVIEW_LOG_AREA_VALID : STR_SMBIOSVIEW_LOG_AREA_INVALID);
  SMBIOS_PRINT_HII((Value & 2) != 0 ? STR_SMBIOSVIEW_LOG_AREA_FULL : STR_SMBIOSVIEW_LOG_AREA_NOT_FULL);
  if ((Value & 0xFC) != 0) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_LOG_RESERVED_BITS, Value & 0xFC);
  }
}

VOID SelHeaderFormatShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_LOG_HEADER_FORMAT, Value, Option)) {
    return;
  }
  if (Value == 0) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_NO_HEADER);
  } else if (Value == 1) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_TYPE1_LOG_HEADER);
  } else {
    SMBIOS_PRINT_HII(Value < 128 ? STR_SMBIOSVIEW_AVAILABLE_FOR_FUTURE : STR_SMBIOSVIEW_OEM_FORMAT);
  }
}

VOID SelRecordLengthShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_LOG_HEADER_LEN, Value, Option)) {
    return;
  }
  // The length takes the low seven bits and the top bit is a separate flag, so 0x90 shows a length
  // of 16.
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_LOG_LEN_VALUE, Value & 0x7F);
  SMBIOS_PRINT_HII((Value & 0x80) != 0 ? STR_SMBIOSVIEW_RECORD_READ : STR_SMBIOSVIEW_RECORD_NOT_READ);
}

// Reads up to Header[15] without a size check of its own; the caller must provide kType1HeaderSize
// bytes.
VOID SelType1HeaderShow(CONST UINT8 *Header) {
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_LOG_HEADER_TYPE1);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_OEM_RESERVED, Header[0], Header[1], Header[2], Header[3], Header[4]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_TIME_WINDOW, Header[5]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_COUNT_INCREMENT, Header[6]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_CMOS_ADDRESS, Header[7]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_CMOS_BIT_INDEX, Header[8]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_CHECKSUM_OFFSET, Header[9]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_CHECKSUM_COUNT, Header[10]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_HEADER_RESERVED, Header[12], Header[13], Header[14]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_HEADER_REVISION, Header[15]);
}

VOID SelHeaderShow(UINT8 Format, CONST UINT8 *Header, UINTN Size) {
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_LOG_HEADER);
  if (Format == 0) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_NO_HEADER);
  } else if (Format == 1) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_TYPE1_LOG_HEADER);
    if (Size >= kType1HeaderSize) {
      SelType1HeaderShow(Header);
    }
  } else {
    SMBIOS_PRINT_HII(Format < 128 ? STR_SMBIOSVIEW_FUTURE_ASSIGNMENT : STR_SMBIOSVIEW_OEM_FORMAT);
  }
}

// Data[0] is the format byte itself, so the payload offsets below start at 1. Each payload part is
// checked against Size on its own, and a short record still shows the parts that fit.
VOID SelVariableDataShow(UINT8 Format, CONST UINT8 *Data, UINTN Size) {
  SmbiosDisplay(DisplaySelVariableFormat, Format, SHOW_DETAIL);
  switch (Format) {
    case 0:
      SMBIOS_PRINT_HII(STR_SMBIOSVIEW_NO_STANDARD_FORMAT);
      break;
    case 1:
      PrintHandle(Data, Size);
      break;
    case 2:
      PrintCounter(Data, Size, 1);
      break;
    case 3:
      PrintHandle(Data, Size);
      PrintCounter(Data, Size, 3);
      break;
    case 4:
      if (5 <= Size) {
        SmbiosDisplay(DisplayPostResultsFirst, ReadLe(Data + 1, 4), SHOW_DETAIL);
      }
      // The two result words are independent: five bytes of data carry the first, and nine are
      // needed for both.
      if (9 <= Size) {
        SmbiosDisplay(DisplayPostResultsSecond, ReadLe(Data + 5, 4), SHOW_DETAIL);
      }
      break;
    case 5:
    case 6:
      if (5 <= Size) {
        DisplaySystemManagementType(ReadLe(Data + 1, 4), SHOW_DETAIL);
      }
      // Format 6 is format 5 followed by a counter, which comes after the format byte and the
      // four-byte type.
      if (Format == 6) {
        PrintCounter(Data, Size, 5);
      }
      break;
    default:
      SMBIOS_PRINT_HII(Format < 128 ? STR_SMBIOSVIEW_FORMAT_UNUSED : STR_SMBIOSVIEW_FORMAT_OEM);
      break;
  }
}

VOID SelRecordsShow(CONST UINT8 *LogData, UINT16 Length) {
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_SEL_RECORDS);
  UINTN Offset = 0;
  CONST UINT8 *Record = LogData;
  while (LogData != NULL && Offset < Length && Record[0] != kEndOfLog) {
    Record = LogData + Offset;
    // Checked before the length and date bytes are read. With Length 100, a record at offset 93
    // would need 101 bytes and ends the walk.
    if (Offset + kRecordFixedSize > Length) {
      SMBIOS_PRINT_HII(STR_SMBIOSVIEW_RECORD_PAST_END);
      return;
    }
    UINTN RecordLength = Record[1] & 0x7F;
    // A zero length would leave Offset where it is and the loop would never finish.
    if (RecordLength == 0) {
      SMBIOS_PRINT_HII(STR_SMBIOSVIEW_RECORD_LENGTH_ZERO);
      return;
    }
    SmbiosDisplay(DisplaySelEventType, Record[0], SHOW_DETAIL);
    SelRecordLengthShow(Record[1], SHOW_DETAIL);
    // Keeps the record's own offset, since Offset moves on next and the variable data size is
    // counted from here. A 15-byte record that fits the area passes on 7 bytes, enough for format
    // 3: format byte, handle and counter.
    UINTN Start = Offset;
    // Has to happen before the year check, whose error branch continues the loop and would
    // otherwise meet the same record again.
    Offset += RecordLength;
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_DATE_TIME);
    UINT8 Year = Record[2];
    if (Year >= 80 && Year <= 99) {
      ShellPrintFmt(-1, -1, u"19");
    } else if (Year <= 79) {
      ShellPrintFmt(-1, -1, u"20");
    } else {
      ShellPrintFmt(-1, -1, u"error");
      continue;
    }
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_DATE_TIME_VALUE, Year, Record[3], Record[4], Record[5], Record[6], Record[7]);
    if (RecordLength > kRecordFixedSize) {
      // The variable data: inside the record and inside the log area.
      UINTN End = Start + RecordLength < Length ? Start + RecordLength : Length;
      SelVariableDataShow(Record[8], Record + 8, End - Start - 8);
    }
  }
}

// Shows the fixed fields and descriptors at every level, then the log area at SHOW_DETAIL. Returns
// EFI_UNSUPPORTED only for a log area it has no way to read; a structure too short to locate the
// area is still EFI_SUCCESS.
EFI_STATUS SelStructureShow(CONST UINT8 *Structure, UINT8 Option) {
  UINTN Length = Structure[1];
  UINTN Left = SmbiosBytesLeft(Structure);
  // The structure states its own length, so it is cut to the bytes left in the table; the checks
  // below all use the reduced value.
  if (Left < Length) {
    Length = Left;
  }
  PrintHex(Structure, Length, "LogAreaLength", 0x04, 2);
  PrintHex(Structure, Length, "LogHeaderStartOffset", 0x06, 2);
  PrintHex(Structure, Length, "LogDataStartOffset", 0x08, 2);
  if (Length > 0x0a) {
    SelAccessMethodShow(Structure[0x0a], Option);
  }
  PrintHex(Structure, Length, "AccessMethodAddress", 0x10, 4);
  if (Length > 0x0b) {
    SelLogStatusShow(Structure[0x0b], Option);
  }
  PrintHex(Structure, Length, "LogChangeToken", 0x0c, 4);
  if (Length > 0x14) {
    SelHeaderFormatShow(Structure[0x14], Option);
  }
  PrintHex(Structure, Length, "NumberOfSupportedLogTypeDescriptors", 0x15, 1);
  PrintHex(Structure, Length, "LengthOfLogTypeDescriptor", 0x16, 1);
  UINTN Descriptors = Length > 0x15 ? Structure[0x15] : 0;
  // Two-byte descriptors start at 0x17, and the walk stops at the count or the structure's end,
  // whichever comes first. A Length of 0x1B has room for two even if the count says five.
  for (UINTN Index = 0; Index < Descriptors && 0x17 + 2 * Index + 2 <= Length; Index++) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_SUPPORTED_DESCRIPTOR, Index + 1);
    SmbiosDisplay(DisplaySelEventType, Structure[0x17 + 2 * Index], Option);
    SmbiosDisplay(DisplaySelVariableFormat, Structure[0x18 + 2 * Index], Option);
  }
  // The area code below reads fields up to byte 0x14, so the length must be at least 0x15.
  if (Option <= SHOW_NORMAL || Length < 0x15) {
    return EFI_SUCCESS;
  }
  UINT8 Method = Structure[0x0a];
  if (Method != kAccessMemoryMapped) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_ACCESS_METHOD_UNSUPPORTED, Method);
    return EFI_UNSUPPORTED;
  }
  UINTN AreaLength = ReadLe(Structure + 0x04, 2);
  UINTN HeaderStart = ReadLe(Structure + 0x06, 2);
  UINTN DataStart = ReadLe(Structure + 0x08, 2);
  // The field is 32 bits wide, so it goes through UINTN to reach pointer width. The header and
  // data offsets are added to this base.
  CONST UINT8 *Area = reinterpret_cast<CONST UINT8 *>(static_cast<UINTN>(ReadLe(Structure + 0x10, 4)));
  if (Area == NULL) {
    // No log area is mapped at address 0: nothing to read.
    SelRecordsShow(NULL, 0);
    return EFI_SUCCESS;
  }
  SelHeaderShow(Structure[0x14], Area + HeaderStart, AreaLength);
  // The records lie between the data start and the end of the area; a data start past that end
  // leaves none.
  UINTN AreaEnd = HeaderStart + AreaLength;
  // For example, header start 0, area length 0x1000 and data start 0x10 leave 0xFF0 bytes of
  // records.
  SelRecordsShow(Area + DataStart, DataStart <= AreaEnd ? static_cast<UINT16>(AreaEnd - DataStart) : 0);
  return EFI_SUCCESS;
}
