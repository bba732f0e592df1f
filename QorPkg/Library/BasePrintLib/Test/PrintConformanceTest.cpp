// The engine against independent references: integer conversions against the C library's
// snprintf (leaving out the engine's documented differences), and "%r" against the status table.
#include <gtest/gtest.h>

#include <Library/PrintLib.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "PrintTestSupport.h"

namespace {

// Engine conversion -> C conversion. Hexadecimal digits are always upper case, and "X" always
// zero-fills up to a width (as the C "0" flag does).
struct Conversion {
  const char *Engine;
  const char *C;
  // Set for 64-bit conversions; the others are compared on the low 32 bits of the value.
  bool Wide;
  // Selects int or unsigned for the C call when Wide is false, and whether a blank flag counts as
  // a difference.
  bool Signed;
  bool ZeroFill;
};

constexpr Conversion kConversions[] = {
    {"d", "d", false, true, false},     {"u", "u", false, false, false},  {"x", "X", false, false, false},
    {"X", "X", false, false, true},     {"ld", "lld", true, true, false}, {"lu", "llu", true, false, false},
    {"lx", "llX", true, false, false},  {"lX", "llX", true, false, true},
};

constexpr const char *kFlags[] = {"", "-", "+", " ", "0", "+0", "-+", "-0", " 0"};
constexpr const char *kWidths[] = {"", "1", "8", "25"};
constexpr const char *kPrecisions[] = {"", ".0", ".3", ".12"};
// The values above 32 bits are used with narrow conversions too: UINT32_MAX through "%d" is
// expected as -1, and INT64_MIN as 0, since only the low half counts.
constexpr INT64 kValues[] = {0,         1,         -1,        42,        -42,       1234567,     -1234567,
                             INT32_MIN, INT32_MAX, UINT32_MAX, INT64_MIN, INT64_MAX, 0x123456789ABCDEFll};

// The engine puts "+" or a blank before a hexadecimal number and a blank before an unsigned one;
// C does neither.
bool IsDocumentedDifference(const std::string &Flags, const Conversion &Type) {
  // Hexadecimal keeps four of the nine flag texts ("", "-", "0" and "-0"), unsigned keeps the
  // seven without a blank, and signed keeps all nine. A "+" on an unsigned conversion is still
  // compared, as C ignores it there.
  bool Plus = Flags.find('+') != std::string::npos;
  bool Blank = Flags.find(' ') != std::string::npos;
  bool Hex = std::string(Type.C).find('X') != std::string::npos;
  return (Hex && (Plus || Blank)) || (!Type.Signed && Blank);
}

TEST(PrintConformance, IntegerConversionsMatchSnprintf) {
  unsigned Compared = 0;
  for (const Conversion &Type : kConversions) {
    for (const char *FlagText : kFlags) {
      std::string Flags = FlagText;
      if (IsDocumentedDifference(Flags, Type)) {
        continue;
      }
      for (const char *Width : kWidths) {
        for (const char *Precision : kPrecisions) {
          std::string EngineFormat = "%" + Flags + Width + Precision + Type.Engine;
          // Gives C the zero fill that the engine's "X" has built in: "%8X" is checked against
          // "%08X", so 42 must print as "0000002A". The "0" has to come before the width, or it
          // would be read as part of it. Together with "-" or a precision, C ignores the flag, and
          // the engine is held to the same result.
          std::string CFlags = Flags + (Type.ZeroFill && Flags.find('0') == std::string::npos ? "0" : "");
          std::string CFormat = "%" + CFlags + Width + Precision + Type.C;
          for (INT64 Value : kValues) {
            // 128 is ample: the widest field is 25, and a 64-bit number has at most 20 characters
            // with its sign.
            char Expected[128];
            if (Type.Wide) {
              // The C argument must have exactly the type its format names, hence three calls; a
              // mismatch would be undefined behaviour.
              snprintf(Expected, sizeof(Expected), CFormat.c_str(), (long long)Value);
            } else if (Type.Signed) {
              snprintf(Expected, sizeof(Expected), CFormat.c_str(), (int)Value);
            } else {
              snprintf(Expected, sizeof(Expected), CFormat.c_str(), (unsigned)Value);
            }
            // The engine is handed all 64 bits whatever the conversion, so this also checks that
            // the narrow ones drop the upper half. A fatal check stops at the first mismatch
            // instead of reporting thousands.
            ASSERT_EQ(printtest::Ascii(EngineFormat.c_str(), (UINT64)Value), Expected)
                << EngineFormat << " of " << Value;
            Compared++;
          }
        }
      }
    }
  }
  // Guards against a filter that skips nearly everything and lets the test pass without comparing.
  // The tables now give 48 pairs of conversion and flags, times 4 widths, 4 precisions and 13
  // values: 9984 comparisons.
  EXPECT_GT(Compared, 1000u);
}

struct StatusName {
  RETURN_STATUS Status;
  const char *Name;
};

// Written out separately from the arrays in StatusNames.cpp, so a row misplaced there shows up as
// a mismatch. The last entries sit just outside the ranges: error 0, error 34 and warning 6.
constexpr StatusName kStatusNames[] = {
    {RETURN_SUCCESS, "Success"},
    {RETURN_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {RETURN_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {RETURN_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {RETURN_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {RETURN_WARN_STALE_DATA, "Warning Stale Data"},
    {RETURN_LOAD_ERROR, "Load Error"},
    {RETURN_INVALID_PARAMETER, "Invalid Parameter"},
    {RETURN_UNSUPPORTED, "Unsupported"},
    {RETURN_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {RETURN_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {RETURN_NOT_READY, "Not Ready"},
    {RETURN_DEVICE_ERROR, "Device Error"},
    {RETURN_WRITE_PROTECTED, "Write Protected"},
    {RETURN_OUT_OF_RESOURCES, "Out of Resources"},
    {RETURN_VOLUME_CORRUPTED, "Volume Corrupt"},
    {RETURN_VOLUME_FULL, "Volume Full"},
    {RETURN_NO_MEDIA, "No Media"},
    {RETURN_MEDIA_CHANGED, "Media changed"},
    {RETURN_NOT_FOUND, "Not Found"},
    {RETURN_ACCESS_DENIED, "Access Denied"},
    {RETURN_NO_RESPONSE, "No Response"},
    {RETURN_NO_MAPPING, "No mapping"},
    {RETURN_TIMEOUT, "Time out"},
    {RETURN_NOT_STARTED, "Not started"},
    {RETURN_ALREADY_STARTED, "Already started"},
    {RETURN_ABORTED, "Aborted"},
    {RETURN_ICMP_ERROR, "ICMP Error"},
    {RETURN_TFTP_ERROR, "TFTP Error"},
    {RETURN_PROTOCOL_ERROR, "Protocol Error"},
    {RETURN_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {RETURN_SECURITY_VIOLATION, "Security Violation"},
    {RETURN_CRC_ERROR, "CRC Error"},
    {RETURN_END_OF_MEDIA, "End of Media"},
    {ENCODE_ERROR(29), "Reserved (29)"},
    {ENCODE_ERROR(30), "Reserved (30)"},
    {RETURN_END_OF_FILE, "End of File"},
    {RETURN_INVALID_LANGUAGE, "Invalid Language"},
    {RETURN_COMPROMISED_DATA, "Compromised Data"},
    // Outside the table: the low 32 bits in eight hexadecimal digits.
    {ENCODE_ERROR(100), "00000064"},
    {ENCODE_ERROR(0), "00000000"},
    {ENCODE_ERROR(34), "00000022"},
    {ENCODE_WARNING(6), "00000006"},
    {0x1234567890ull, "34567890"},
};

TEST(PrintConformance, StatusNamesFollowTheTable) {
  for (const StatusName &Entry : kStatusNames) {
    // ENCODE_ERROR(100) must print as "00000064": 100 is 0x64, and the error bit is above the 32
    // bits that are shown.
    EXPECT_EQ(printtest::Ascii("%r", (UINTN)Entry.Status), Entry.Name) << std::hex << Entry.Status;
  }
}

}  // namespace
