// Names of statuses for "%r": warnings 0 to 5 and errors 1 to 33.
#include "PrintLibInternal.h"

namespace {

// Maps a status to fixed text by its top bit: when clear, the value indexes the warning names
// directly; when set, the bit is masked off and the rest selects an error name. Both arrays are
// addressed by position, so the order of their rows is the mapping. Numbers outside the two ranges
// give NULL.
constexpr CONST CHAR8 *mWarningNames[] = {
    "Success",                   // 0
    "Warning Unknown Glyph",     // 1
    "Warning Delete Failure",    // 2
    "Warning Write Failure",     // 3
    "Warning Buffer Too Small",  // 4
    "Warning Stale Data",        // 5
};

constexpr CONST CHAR8 *mErrorNames[] = {
    "Load Error",            // 1
    "Invalid Parameter",     // 2
    "Unsupported",           // 3
    "Bad Buffer Size",       // 4
    "Buffer Too Small",      // 5
    "Not Ready",             // 6
    "Device Error",          // 7
    "Write Protected",       // 8
    "Out of Resources",      // 9
    "Volume Corrupt",        // 10
    "Volume Full",           // 11
    "No Media",              // 12
    "Media changed",         // 13
    "Not Found",             // 14
    "Access Denied",         // 15
    "No Response",           // 16
    "No mapping",            // 17
    "Time out",              // 18
    "Not started",           // 19
    "Already started",       // 20
    "Aborted",               // 21
    "ICMP Error",            // 22
    "TFTP Error",            // 23
    "Protocol Error",        // 24
    "Incompatible Version",  // 25
    "Security Violation",    // 26
    "CRC Error",             // 27
    "End of Media",          // 28
    "Reserved (29)",         // 29
    "Reserved (30)",         // 30
    "End of File",           // 31
    "Invalid Language",      // 32
    "Compromised Data",      // 33
};

// PrintStatusName repeats these counts as literals, so a row added or lost must stop the build.
// Two swapped rows would still pass.
static_assert(sizeof(mWarningNames) / sizeof(mWarningNames[0]) == 6, "warnings 0 to 5");
static_assert(sizeof(mErrorNames) / sizeof(mErrorNames[0]) == 33, "errors 1 to 33");

}  // namespace

CONST CHAR8 *EFIAPI PrintStatusName(RETURN_STATUS Status) {
  if ((Status & MAX_BIT) == 0) {
    return Status < 6 ? mWarningNames[Status] : NULL;
  }
  // Error numbers start at 1: error 14 is row 13, "Not Found", and number 0 has no name.
  UINTN Number = Status & ~MAX_BIT;
  return (Number >= 1 && Number <= 33) ? mErrorNames[Number - 1] : NULL;
}
