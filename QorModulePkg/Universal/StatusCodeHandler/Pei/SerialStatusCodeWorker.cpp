// The serial line of a status code. Assertion, debug and string records are recognised only
// when what the line reads of them lies inside the record (HeaderSize + Size bytes); any other
// record falls through to the error, progress or "Undefined" line.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

#include "StatusCodeHandlerPei.h"

namespace {

// Where the assertion and debug readers of the debug library find their strings.
constexpr UINTN kAssertFileNameOffset = 60;
// Counted from the start of the record, header included, as StringsInside indexes from Data.
constexpr UINTN kDebugFormatOffset = 120;

// The cast widens the sum, so two large 16-bit sizes can't wrap around.
UINTN RecordBytes(CONST EFI_STATUS_CODE_DATA *Data) { return (UINTN) Data->HeaderSize + Data->Size; }

// The number of NUL-terminated strings that start at From and end inside the record, up to Wanted.
UINTN StringsInside(CONST EFI_STATUS_CODE_DATA *Data, UINTN From, UINTN Wanted) {
  CONST CHAR8 *Bytes = (CONST CHAR8 *) Data;
  UINTN Found = 0;
  // A From at or past the record's end finds nothing, so a record that is too short is turned down
  // without a byte of it being read. A NUL right at From counts as one, empty, string.
  for (UINTN At = From; At < RecordBytes(Data) && Found < Wanted; At++) {
    if (Bytes[At] == 0) {
      Found++;
    }
  }
  return Found;
}

}  // namespace

// Picks the first form that fits, so the order of the tests matters: an error code that carries a
// valid assertion or debug record is printed as that record, not as an ERROR line. The string
// checks stand before the library's readers in each condition, so those readers see only records
// that passed them.
UINTN FormatStatusCodeLine(CHAR8 *Buffer, UINTN BufferSize, EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                           UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  CHAR8 *Filename = NULL, *Description = NULL, *Format = NULL;
  UINT32 LineNumber = 0, ErrorLevel = 0;
  BASE_LIST Marker = NULL;
  UINTN CharCount = 0;
  // The line prints two strings, file name and description, and %a reads up to a NUL, so both must
  // end inside the record.
  if (Data != NULL && StringsInside(Data, kAssertFileNameOffset, 2) == 2 &&
      StatusCodeGetAssertInfo(CodeType, Value, Data, &Filename, &Description, &LineNumber)) {
    CharCount = PrintToAsciiBuffer(Buffer, BufferSize, "\n\rPEI_ASSERT!: %a (%d): %a\n\r", Filename, LineNumber,
                                   Description);
  } else if (Data != NULL && StringsInside(Data, kDebugFormatOffset, 1) == 1 &&
             StatusCodeGetDebugInfo(Data, &ErrorLevel, &Marker, &Format)) {
    // The format comes from the record, and its arguments are taken from Marker, which the reader
    // set along with it.
    CharCount = PrintToAsciiBufferFromList(Buffer, BufferSize, Format, Marker);
  } else if ((CodeType & EFI_STATUS_CODE_TYPE_MASK) == EFI_ERROR_CODE) {
    // Type 0x2 with value 0x03020000 and instance 0 starts the line as "ERROR: C00000002:V03020000
    // I0"; the caller's GUID and the data follow only if given.
    CharCount = PrintToAsciiBuffer(Buffer, BufferSize, "ERROR: C%08x:V%08x I%x", CodeType, Value, Instance);
    ASSERT (CharCount > 0);
    if (CallerId != NULL) {
      // Each further piece starts on the NUL of the one before and gets only the space that is
      // left, so the whole line stays within BufferSize.
      CharCount += PrintToAsciiBuffer(&Buffer[CharCount], BufferSize - CharCount, " %g", CallerId);
    }
    if (Data != NULL) {
      CharCount += PrintToAsciiBuffer(&Buffer[CharCount], BufferSize - CharCount, " %x", Data);
    }
    CharCount += PrintToAsciiBuffer(&Buffer[CharCount], BufferSize - CharCount, "\n\r");
  } else if ((CodeType & EFI_STATUS_CODE_TYPE_MASK) == EFI_PROGRESS_CODE) {
    // The print engine emits the closing \n\r as \r\n, so value 0x03020000 arrives on the port as
    // "PROGRESS CODE: V03020000 I0" and \r\n.
    CharCount = PrintToAsciiBuffer(Buffer, BufferSize, "PROGRESS CODE: V%08x I%x\n\r", Value, Instance);
  } else if (Data != NULL && RecordBytes(Data) >= sizeof(EFI_STATUS_CODE_STRING_DATA) &&
             CompareGuid(&Data->Type, &gEfiStatusCodeDataTypeStringGuid) &&
             ReadUnaligned32((CONST UINT32 *) ((CONST UINT8 *) Data + OFFSET_OF(EFI_STATUS_CODE_STRING_DATA, StringType))) ==
                 EfiStringAscii) {
    CharCount = PrintToAsciiBuffer(Buffer, BufferSize, "%a\n\r", ((CONST EFI_STATUS_CODE_STRING_DATA *) Data)->String.Ascii);
  } else {
    // Also taken by a debug-type code without data, or with a record that failed the checks above.
    CharCount = PrintToAsciiBuffer(Buffer, BufferSize, "Undefined: C%08x:V%08x I%x\n\r", CodeType, Value, Instance);
  }
  return CharCount;
}

VOID WriteStatusCodeLine(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                         CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  // On the stack, so a report nested inside another formats into a buffer of its own.
  CHAR8 Buffer[STATUS_CODE_SERIAL_LINE_SIZE];
  UINTN CharCount = FormatStatusCodeLine(Buffer, sizeof(Buffer), CodeType, Value, Instance, CallerId, Data);
  // CharCount leaves out the NUL, so the terminator isn't sent.
  SerialPortWriteBytes((CONST UINT8 *) Buffer, CharCount);
}

// Fits the line writer to the signature the router calls; PeiServices isn't needed.
EFI_STATUS EFIAPI SerialStatusCodeReportWorker(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                               CONST EFI_STATUS_CODE_DATA *Data) {
  WriteStatusCodeLine(CodeType, Value, Instance, CallerId, Data);
  return EFI_SUCCESS;
}
