// The emulator's small text files: booleans and decimal numbers.
#include "Platform.h"

#include <Library/ToviFwCfgLib.h>

// Both size checks come before any byte is read, so an empty input never touches Bytes, and Value
// is written only on success.
EFI_STATUS ParseBoolText(CONST UINT8 *Bytes, UINTN Size, BOOLEAN *Value) {
  if (Size > 3) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Size == 0) {
    return EFI_PROTOCOL_ERROR;
  }
  // One character, then nothing, "\n" or "\r\n".
  if ((Size == 2 && Bytes[1] != '\n') || (Size == 3 && (Bytes[1] != '\r' || Bytes[2] != '\n'))) {
    return EFI_PROTOCOL_ERROR;
  }
  switch (Bytes[0]) {
    case '0':
    case 'N':
    case 'n':
      *Value = FALSE;
      return EFI_SUCCESS;
    case '1':
    case 'Y':
    case 'y':
      *Value = TRUE;
      return EFI_SUCCESS;
    default:
      return EFI_PROTOCOL_ERROR;
  }
}

EFI_STATUS ParseEmulatorBoolFile(CONST CHAR8 *FileName, BOOLEAN *Value) {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  EFI_STATUS Status = FwCfgFindFile(FileName, &Item, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // ParseBoolText makes the same check, but only after the read; here it keeps a larger file from
  // overrunning the 3-byte buffer.
  if (Size > 3) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 Bytes[3];
  FwCfgSelectItem(Item);
  FwCfgReadBytes(Size, Bytes);
  return ParseBoolText(Bytes, Size, Value);
}

UINT64 ParseDecimalText(CONST CHAR8 *Text) {
  while (*Text == ' ' || *Text == '\t') {
    Text++;
  }
  UINT64 Value = 0;
  for (; *Text >= '0' && *Text <= '9'; Text++) {
    CONST UINT64 Digit = (UINT64) (*Text - '0');
    // Tested before multiplying, because a wrapped product could look valid. With
    // 1844674407370955161 so far, a digit 5 gives exactly MAX_UINT64 and passes, while a 6 lowers
    // the bound to 1844674407370955160 and stops.
    if (Value > (MAX_UINT64 - Digit) / 10) {
      return MAX_UINT64;
    }
    Value = Value * 10 + Digit;
  }
  return Value;
}
