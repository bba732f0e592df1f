// The dumpers' shared text helpers and the names of memory types and pixel formats.
#include "DumpInternal.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>

namespace dump {

namespace {

// Supplies the dumpers with protocol lookup, a growing text and names for numeric types. Text
// replaces its whole buffer on every append: CatFormat or CatFormatV makes a longer string and
// Grow swaps it in. A NULL result frees the text and sets Failed_, after which appends do nothing
// and Take gives NULL. Take otherwise passes the buffer to the caller.
constexpr UINTN kBytesPerLine = 16;
constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";

}  // namespace

VOID *Protocol(EFI_HANDLE Handle, EFI_GUID *Guid, BOOLEAN NoAgent) {
  VOID *Interface = NULL;
  if (Handle == NULL ||
      EFI_ERROR(gBS->OpenProtocol(Handle, Guid, &Interface, NoAgent ? NULL : gImageHandle, NULL,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  return Interface;
}

Text::~Text() {
  if (Value_ != NULL) {
    FreePoolBuffer(Value_);
  }
}

VOID Text::Grow(CHAR16 *Longer) {
  // Longer has to be a new buffer and never Value_ itself, because the old text is freed before
  // the new one is stored.
  if (Value_ != NULL) {
    FreePoolBuffer(Value_);
  }
  Value_ = Longer;
  if (Longer == NULL) {
    Failed_ = TRUE;
  }
}

VOID Text::FormatV(UINTN MaxCharacters, EFI_STRING_ID StringId, VA_LIST Marker) {
  if (Failed_) {
    return;
  }
  CHAR16 *Pattern = HandleParsingHii() ? HiiGetString(mHandleParsingHiiHandle, StringId, NULL) : NULL;
  if (Pattern == NULL) {
    Fail();
    return;
  }
  CHAR16 *Longer = CatFormatV(Value_, Pattern, Marker);
  FreePoolBuffer(Pattern);
  // The extra 1 is the NUL: with a limit of 160, a text of 159 characters fits and one of 160 does
  // not. Format passes MAX_UINTN and so has no limit.
  if (Longer != NULL && StrLen(Longer) + 1 > MaxCharacters) {
    FreePoolBuffer(Longer);  // does not fit: the text stays as it was
    return;
  }
  Grow(Longer);
}

VOID EFIAPI Text::Format(UINTN StringId, ...) {
  VA_LIST Marker;
  VA_START(Marker, StringId);
  FormatV(MAX_UINTN, static_cast<EFI_STRING_ID>(StringId), Marker);
  VA_END(Marker);
}

VOID EFIAPI Text::FormatWithin(UINTN MaxCharacters, UINTN StringId, ...) {
  VA_LIST Marker;
  VA_START(Marker, StringId);
  FormatV(MaxCharacters, static_cast<EFI_STRING_ID>(StringId), Marker);
  VA_END(Marker);
}

VOID Text::Append(CONST CHAR16 *Literal) {
  if (!Failed_) {
    // Passed through %s so that a '%' in Literal is not taken for a conversion.
    Grow(CatFormat(Value_, u"%s", Literal));
  }
}

VOID Text::HexDump(UINTN Indent, UINTN Offset, UINTN Size, CONST UINT8 *Data) {
  for (UINTN Done = 0; Done < Size && !Failed_; Done += kBytesPerLine) {
    UINTN Take = MIN(Size - Done, kBytesPerLine);
    // Three characters a byte make 48 for a full line, the width of %-48a below. A last line of 4
    // bytes fills 12 and is padded, so the character column stays aligned.
    CHAR8 Hex[kBytesPerLine * 3 + 1];
    CHAR8 Chars[kBytesPerLine + 1];
    for (UINTN Index = 0; Index < Take; Index++) {
      UINT8 Byte = Data[Done + Index];
      Hex[Index * 3] = kHexDigits[Byte >> 4];
      Hex[Index * 3 + 1] = kHexDigits[Byte & 0xF];
      // The dash follows the eighth byte and splits a full line in two halves.
      Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
      // The text goes through the caller's colour print, where '%' would start a colour code.
      Chars[Index] = Byte >= 0x20 && Byte <= 0x7A && Byte != '%' ? static_cast<CHAR8>(Byte) : '.';
    }
    Hex[Take * 3] = '\0';
    Chars[Take] = '\0';
    Grow(CatFormat(Value_, u"%*a%08X: %-48a *%a*\r\n", Indent, "", Offset + Done, Hex, Chars));
  }
}

VOID Text::Fail() {
  Grow(NULL);
}

CHAR16 *Text::Take() {
  if (Failed_) {
    return NULL;
  }
  CHAR16 *Result = Value_;
  // Gives up ownership; otherwise the destructor would free the buffer the caller now holds.
  Value_ = NULL;
  return Result;
}

CHAR16 *Copy(CONST CHAR16 *Literal) { return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Literal), Literal)); }

}  // namespace dump

CHAR16 *EFIAPI MemoryTypeName(UINTN Type) {
  static constexpr CONST CHAR16 *kNames[] = {
      u"EfiReservedMemoryType", u"EfiLoaderCode",          u"EfiLoaderData",        u"EfiBootServicesCode",
      u"EfiBootServicesData",   u"EfiRuntimeServicesCode", u"EfiRuntimeServicesData", u"EfiConventionalMemory",
      u"EfiUnusableMemory",     u"EfiACPIReclaimMemory",   u"EfiACPIMemoryNVS",     u"EfiMemoryMappedIO",
      u"EfiMemoryMappedIOPortSpace", u"EfiPalCode",
  };
  if (Type < ARRAY_SIZE(kNames)) {
    return dump::Copy(kNames[Type]);
  }
  // The table covers 0 to 13, so 14 and everything above 15 give NULL, which DumpLoadedImage
  // prints as an empty text.
  return Type == 15 ? dump::Copy(u"EfiMaxMemoryType") : NULL;
}

CHAR16 *EFIAPI PixelFormatName(UINTN Format) {
  static constexpr CONST CHAR16 *kNames[] = {
      u"PixelRedGreenBlueReserved8BitPerColor", u"PixelBlueGreenRedReserved8BitPerColor", u"PixelBitMask",
      u"PixelBltOnly", u"PixelFormatMax",
  };
  return Format < ARRAY_SIZE(kNames) ? dump::Copy(kNames[Format]) : NULL;
}

CHAR16 *EFIAPI DevicePathTextTail(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Verbose, UINTN Length) {
  if (DevicePath == NULL) {
    return NULL;
  }
  CHAR16 *Text = DevicePathToText(DevicePath, TRUE, TRUE);
  // A Length below 2 leaves no room for the two dots, so the full text is returned.
  if (Text == NULL || Verbose || Length < 2) {
    return Text;
  }
  UINTN TextLength = StrLen(Text);
  if (TextLength <= Length) {
    return Text;
  }
  // Keeps the end of the path: with Length 30 and a text of 50 characters, the last 28 from
  // position 22 on follow the dots, 30 in all.
  CHAR16 *Short = CatFormat(NULL, u"..%s", Text + TextLength - (Length - 2));
  FreePoolBuffer(Text);
  return Short;
}
