// What the protocol dumpers share: reaching a protocol, appending formatted package strings to a
// growing text, and a hex dump of bytes.
#pragma once

#include "HandleParsingInternal.h"

#include <Library/UefiBootServicesTableLib.h>

namespace dump {

// The protocol instance on the handle (get-protocol mode, the image as agent, or none when
// NoAgent); NULL when it is not there.
VOID *Protocol(EFI_HANDLE Handle, EFI_GUID *Guid, BOOLEAN NoAgent = FALSE);

// A growing text. Every append after a failure does nothing, and Take then gives NULL, so a
// dumper can append step by step and check once at the end.
class Text {
 public:
  Text() = default;
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  ~Text();

  // Appends the package string StringId formatted with the arguments; a missing string fails.
  VOID EFIAPI Format(UINTN StringId, ...);  // an EFI_STRING_ID, widened for the argument list
  // The same, left out when the text would then be longer than MaxCharacters - 1 characters.
  VOID EFIAPI FormatWithin(UINTN MaxCharacters, UINTN StringId, ...);
  // Appends a literal text.
  VOID Append(CONST CHAR16 *Literal);
  // Appends lines of 16 bytes: Indent blanks, the offset, the bytes in hex and as characters.
  VOID HexDump(UINTN Indent, UINTN Offset, UINTN Size, CONST UINT8 *Data);
  // Marks the text as failed.
  VOID Fail();
  BOOLEAN Failed() const { return Failed_; }
  // The text (the caller frees it), or NULL after a failure or when nothing was appended.
  CHAR16 *Take();

 private:
  VOID Grow(CHAR16 *Longer);
  VOID FormatV(UINTN MaxCharacters, EFI_STRING_ID StringId, VA_LIST Marker);
  CHAR16 *Value_ = nullptr;
  BOOLEAN Failed_ = FALSE;
};

// A copy of Literal (allocated), NULL when memory is short.
CHAR16 *Copy(CONST CHAR16 *Literal);

}  // namespace dump
