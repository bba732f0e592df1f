// Text helpers of the core: UCS-2 to UTF-8 and back, and the names of status codes.
#include <cstdio>

#include "CoreInternal.h"

namespace testbed {

// Converts counted UCS-2 text to UTF-8 and back, and turns a status code into printable text. The
// functions share no state and return fresh strings. None of them reports failure: text that
// cannot be represented becomes U+FFFD, and a status without a name is printed as hex.
std::string Utf8FromUcs2(const CHAR16 *Text, size_t Length) {
  std::string Out;
  // The bound is tested before the unit is read, so a buffer filled to Length needs no terminator.
  for (size_t Index = 0; Index < Length && Text[Index] != 0; Index++) {
    uint32_t C = Text[Index];
    if (C < 0x80) {
      Out.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
      // UCS-2 has no surrogate pairs: a lone surrogate becomes U+FFFD.
      if (C >= 0xD800 && C < 0xE000) {
        C = 0xFFFD;
      }
      // U+20AC gives 0xE2 0x82 0xAC.
      Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
  }
  return Out;
}

std::u16string Ucs2FromUtf8(const std::string &Text) {
  std::u16string Out;
  for (size_t Index = 0; Index < Text.size();) {
    auto Byte = static_cast<uint8_t>(Text[Index]);
    // These defaults stand for a stray continuation byte or a two- or three-byte sequence cut off
    // by the end: one U+FFFD, then decoding resumes at the next byte.
    uint32_t C = 0xFFFD;
    size_t Length = 1;
    if (Byte < 0x80) {
      C = Byte;
    } else if ((Byte & 0xE0) == 0xC0 && Index + 1 < Text.size()) {
      // The 0x3F mask also drops the sign bits that a negative char gains when promoted to int.
      C = ((Byte & 0x1F) << 6) | (Text[Index + 1] & 0x3F);
      Length = 2;
    } else if ((Byte & 0xF0) == 0xE0 && Index + 2 < Text.size()) {
      C = ((Byte & 0x0F) << 12) | ((Text[Index + 1] & 0x3F) << 6) | (Text[Index + 2] & 0x3F);
      Length = 3;
    } else if ((Byte & 0xF8) == 0xF0) {
      // C stays U+FFFD, one for the whole sequence. Index may pass the end here, which just ends
      // the loop.
      Length = 4;  // outside UCS-2
    }
    Out.push_back(static_cast<char16_t>(C));
    Index += Length;
  }
  return Out;
}

std::string StatusName(EFI_STATUS Status) {
  // Indexed by the code without its top bit, so the null entries must hold places 29 and 30.
  static const char *const kErrors[] = {
      "EFI_SUCCESS",          "EFI_LOAD_ERROR",          "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",  "EFI_BUFFER_TOO_SMALL",    "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",  "EFI_OUT_OF_RESOURCES",    "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",         "EFI_MEDIA_CHANGED",       "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",      "EFI_NO_MAPPING",          "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",  "EFI_ABORTED",             "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",   "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",     nullptr,                   nullptr,                 "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE", "EFI_COMPROMISED_DATA"};
  static const char *const kWarnings[] = {nullptr, "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                          "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL",
                                          "EFI_WARN_STALE_DATA"};
  const char *Name = nullptr;
  if (Status == EFI_SUCCESS) {
    Name = kErrors[0];
  } else if (EFI_ERROR(Status)) {
    // 0x800000000000000E becomes 14, EFI_NOT_FOUND.
    UINTN Code = Status & ~MAX_BIT;
    if (Code < sizeof(kErrors) / sizeof(kErrors[0])) {
      Name = kErrors[Code];
    }
  } else if (Status < sizeof(kWarnings) / sizeof(kWarnings[0])) {
    Name = kWarnings[Status];
  }
  if (Name != nullptr) {
    return Name;
  }
  // The longest result takes 30 bytes: 13 of prefix, 16 digits and the terminator.
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "EFI_STATUS 0x%llx", static_cast<unsigned long long>(Status));
  return Buffer;
}

}  // namespace testbed
