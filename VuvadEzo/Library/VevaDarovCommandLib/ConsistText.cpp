// The items of a consistent name: formatted text appended to a growing string, numbers in digits
// or in letters, and hexadecimal texts recoded so that a name holds only digits and letters.
#include "ConsistMappingInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

// Builds the text of a name's items. Numbers and hexadecimal texts are turned into digits or
// letters according to Item->Digital, which flips after each item, and everything reaches the
// string through AppendFormatV. The alternation separates neighbours without a delimiter: 1 and
// then 12 become "b12".
constexpr UINTN kScratchBytes = 4096;
constexpr UINT64 kLetterBase = 25;  // 'a' to 'y'; 'z' never occurs

EFI_STATUS AppendFormatV(CONSIST_TEXT *Text, CONST CHAR16 *Format, VA_LIST Marker) {
  CHAR16 *Scratch = static_cast<CHAR16 *>(AllocatePoolBuffer(kScratchBytes));
  if (Scratch == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Formatting is complete before the string is reallocated, so an argument may point into Text
  // itself. Longer output is cut to fit the scratch buffer.
  UINTN Added = PrintToUnicodeBufferV(Scratch, kScratchBytes, Format, Marker);
  UINTN Existing = Text->Len == 0 ? 0 : Text->Len - sizeof(CHAR16);  // bytes without the NUL
  // The new text starts over the old NUL. Appending "cd" to "ab" with Len 6 gives Existing 4 and
  // NewSize 4 + 6 = 10.
  UINTN NewSize = Existing + (Added + 1) * sizeof(CHAR16);
  CHAR16 *Grown = static_cast<CHAR16 *>(ReallocatePoolBuffer(Text->Len, NewSize, Text->Str));
  if (Grown == NULL) {
    FreePoolBuffer(Scratch);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(reinterpret_cast<UINT8 *>(Grown) + Existing, Scratch, (Added + 1) * sizeof(CHAR16));
  // Str and Len change together and only after success, so a failed append leaves a usable string
  // behind.
  Text->Str = Grown;
  Text->Len = NewSize;
  FreePoolBuffer(Scratch);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ConsistAppendFormat(CONSIST_TEXT *Text, CONST CHAR16 *Format, ...) {
  ASSERT (Text != NULL && Format != NULL);
  VA_LIST Marker;
  VA_START (Marker, Format);
  EFI_STATUS Status = AppendFormatV(Text, Format, Marker);
  VA_END (Marker);
  return Status;
}

EFI_STATUS EFIAPI ConsistAppendLetters(CONSIST_TEXT *Text, UINT64 Number) {
  // 64 bits need at most 14 base-25 digits.
  CHAR16 Letters[16];
  UINTN Start = ARRAY_SIZE(Letters) - 1;
  Letters[Start] = u'\0';
  // The digits are filled in from the end of the array backwards. The body runs at least once, so
  // 0 gives "a"; 24 gives "y", 25 "ba" and 27 "bc".
  do {
    Letters[--Start] = static_cast<CHAR16>(u'a' + Number % kLetterBase);
    Number /= kLetterBase;
  } while (Number != 0);
  return ConsistAppendFormat(Text, u"%s", &Letters[Start]);
}

EFI_STATUS EFIAPI ConsistAppendNumber(CONSIST_NAME_ITEM *Item, UINT64 Number) {
  ASSERT (Item != NULL);
  EFI_STATUS Status =
      Item->Digital ? ConsistAppendFormat(&Item->Csd, u"%ld", Number) : ConsistAppendLetters(&Item->Csd, Number);
  // Flips even when the append failed, so after an error the item should not be continued.
  Item->Digital = !Item->Digital;
  return Status;
}

EFI_STATUS EFIAPI ConsistAppendText(CONSIST_NAME_ITEM *Item, CONST CHAR16 *Text) {
  ASSERT (Item != NULL && Text != NULL);
  // Every character becomes at most two.
  UINTN Size = (StrLen(Text) * 2 + 1) * sizeof(CHAR16);
  CHAR16 *Recoded = static_cast<CHAR16 *>(AllocatePoolBuffer(Size));
  if (Recoded == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Out = 0;
  for (CONST CHAR16 *Char = Text; *Char != u'\0'; Char++) {
    UINTN Value;
    if (*Char >= u'0' && *Char <= u'9') {
      Value = *Char - u'0';
    } else if (*Char >= u'A' && *Char <= u'F') {
      Value = *Char - u'A' + 10;
    } else if (*Char >= u'a' && *Char <= u'f') {
      Value = *Char - u'a' + 10;
    } else {
      continue;
    }
    // The mode holds for the whole text. In digits a 1 always opens a two-digit code, which is why
    // 1 itself becomes 16: "1A0" gives "16100", whereas a plain 1 would make "10" and "A" look the
    // same.
    if (!Item->Digital) {
      Recoded[Out++] = static_cast<CHAR16>(u'a' + Value);
    } else if (Value == 0 || (Value >= 2 && Value <= 9)) {
      Recoded[Out++] = *Char;
    } else {
      // 1 and 10-15 are written as 16 and 10-15, two digits each.
      UINTN Wide = Value == 1 ? 16 : Value;
      Recoded[Out++] = static_cast<CHAR16>(u'0' + Wide / 10);
      Recoded[Out++] = static_cast<CHAR16>(u'0' + Wide % 10);
    }
  }
  Recoded[Out] = u'\0';
  EFI_STATUS Status = ConsistAppendFormat(&Item->Csd, u"%s", Recoded);
  FreePoolBuffer(Recoded);
  // Flips even when every character was dropped, but not when the buffer above could not be
  // allocated.
  Item->Digital = !Item->Digital;
  return Status;
}
