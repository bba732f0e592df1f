// The serial worker's line formatting over fuzzed status codes and data records. The record is
// a malloc block of exactly its stated size (HeaderSize + Size), so reading past it is seen by
// the sanitizers. A debug record's argument slots and a string record's pointer are pointers
// the reporting module gives; here they point at a valid text, as theirs do, and the format
// needs no more than the twelve slots.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../StatusCodeHandlerPei.h"

namespace {

const char kText[64] = "argument text";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 14) return 0;
  UINT32 CodeType, Value, Instance;
  std::memcpy(&CodeType, Data, 4);
  std::memcpy(&Value, Data + 4, 4);
  std::memcpy(&Instance, Data + 8, 4);
  const uint8_t Form = Data[12];
  Data += 13, Size -= 13;
  EFI_GUID Caller = {};
  std::memcpy(&Caller, Data, Size < sizeof(Caller) ? Size : sizeof(Caller));

  EFI_STATUS_CODE_DATA *Record = nullptr;
  if ((Form & 1) != 0 && Size >= sizeof(EFI_STATUS_CODE_DATA)) {
    size_t Length = Size > 0xFFFF ? 0xFFFF : Size;
    Record = static_cast<EFI_STATUS_CODE_DATA *>(std::malloc(Length));
    std::memcpy(Record, Data, Length);
    if (Record->HeaderSize > Length) Record->HeaderSize = UINT16(Length);
    Record->Size = UINT16(Length - Record->HeaderSize);
    switch ((Form >> 1) & 3) {
      case 1:
        Record->Type = gEfiStatusCodeDataTypeDebugGuid;
        for (size_t At = 24; At + 8 <= 120 && At + 8 <= Length; At += 8) {
          const char *Text = kText;
          std::memcpy(reinterpret_cast<uint8_t *>(Record) + At, &Text, 8);
        }
        // At most 16 format characters: their conversions take no more than the 12 slots.
        if (Length > 120 + 16) reinterpret_cast<uint8_t *>(Record)[120 + 16] = 0;
        break;
      case 2:
        Record->Type = gEfiStatusCodeDataTypeStringGuid;
        if (Length >= sizeof(EFI_STATUS_CODE_STRING_DATA)) {
          reinterpret_cast<EFI_STATUS_CODE_STRING_DATA *>(Record)->String.Ascii = const_cast<CHAR8 *>(kText);
        }
        break;
      default:
        break;
    }
  }
  CHAR8 Line[STATUS_CODE_SERIAL_LINE_SIZE];
  UINTN Count = FormatStatusCodeLine(Line, sizeof(Line), CodeType, Value, Instance, (Form & 8) ? &Caller : nullptr, Record);
  if (Count >= sizeof(Line) || Line[Count] != 0) std::abort();
  std::free(Record);
  return 0;
}
