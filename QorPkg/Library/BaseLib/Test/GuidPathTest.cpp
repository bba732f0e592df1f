// GUID text (against Python's uuid module), hexadecimal byte arrays and the path editors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Testbed/Devices.h>

#include "StringTestSupport.h"
#include <TestSupport/HostCapability.h>

namespace dev = testbed::devices;
using basetest::Narrow;
using basetest::U16;

namespace {

// Runs python3 and returns its output lines; empty when python3 cannot be run.
std::vector<std::string> Python(const std::string &Program) {
  // The program goes between single quotes in the shell command, so its text must not contain one;
  // the Python code passed in uses double quotes.
  std::string Command = "python3 -c '" + Program + "' 2>/dev/null";
  std::vector<std::string> Lines;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return Lines;
  }
  char Line[256];
  // A line longer than 255 characters would arrive as several entries. The lines read here have
  // 69: 36 of GUID text, a space and 32 hexadecimal digits.
  while (fgets(Line, sizeof(Line), Pipe) != nullptr) {
    std::string Text = Line;
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) {
      Text.pop_back();
    }
    Lines.push_back(Text);
  }
  pclose(Pipe);
  return Lines;
}

// Writes the bytes in memory order as lower-case digits, so 0x0A, 0xFF gives "0aff". Expected
// strings compared with the result must be lower case too.
std::string Hex(const void *Bytes, size_t Size) {
  std::string Text;
  char Pair[3];
  for (size_t Index = 0; Index < Size; Index++) {
    snprintf(Pair, sizeof(Pair), "%02x", ((const UINT8 *)Bytes)[Index]);
    Text += Pair;
  }
  return Text;
}

// Each line from Python: a GUID's text (in mixed case) and its in-memory layout (bytes_le).
TEST(Guids, ParseLikePythonsUuidBytesLe) {
  dev::ResetDevices();
  ASSERT_TRUE(testbed::test::ToolsInstalled({"python3"}));
  // The fixed seed keeps the GUIDs repeatable. The case of the text cycles through all upper, all
  // lower, and a mix in which the first three groups (18 characters with their hyphens) are lower
  // and the rest upper.
  std::vector<std::string> Lines = Python(
      "import uuid, random\n"
      "random.seed(11)\n"
      "for i in range(300):\n"
      "    u = uuid.UUID(int=random.getrandbits(128))\n"
      "    s = str(u)\n"
      "    s = s.upper() if i % 3 == 0 else (s if i % 3 == 1 else s[:18] + s[18:].upper())\n"
      "    print(s, u.bytes_le.hex())\n");
  ASSERT_EQ(Lines.size(), 300u);
  for (const std::string &Line : Lines) {
    std::string Text = Line.substr(0, 36);
    std::string Layout = Line.substr(37);
    GUID Guid;
    ASSERT_EQ(StrParseGuid(U16(Text).c_str(), &Guid), RETURN_SUCCESS) << Text;
    // This compares raw memory, so it also checks the byte order of the fields: bytes_le holds the
    // first three fields with their low byte first.
    EXPECT_EQ(Hex(&Guid, sizeof(Guid)), Layout) << Text;
    // The print engine's "%g" gives the same text back, in upper case.
    CHAR16 Printed[40];
    PrintToUnicodeBuffer(Printed, sizeof(Printed), u"%g", &Guid);
    std::string Upper = Text;
    for (char &Ch : Upper) {
      Ch = char(toupper((unsigned char)Ch));
    }
    EXPECT_EQ(Narrow(Printed), Upper);
  }
}

TEST(Guids, MalformedTextLeavesTheGuidUntouched) {
  struct Case {
    const char *Text;
    RETURN_STATUS Status;
  };
  const Case Cases[] = {
      {"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", RETURN_SUCCESS},
      {"8BE4DF61-93CA-11D2-AA0D-00E098032B8C trailing text", RETURN_SUCCESS},
      {"8BE4DF61-93CA-11D2-AA0D00E098032B8C", RETURN_UNSUPPORTED},  // last hyphen missing
      {"8BE4DF61-93CA-11D2-AA0D-00E098032B8", RETURN_UNSUPPORTED},  // one digit short
      {"8BE4DF6-193CA-11D2-AA0D-00E098032B8C", RETURN_UNSUPPORTED},
      {"8BE4DF61-93CA-11D2-AA0D-00E098032BXC", RETURN_UNSUPPORTED},
      {"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", RETURN_UNSUPPORTED},
      {"", RETURN_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    GUID Guid;
    // The fill makes any write visible: after a failed parse Data1 must still read 0x5A5A5A5A.
    memset(&Guid, 0x5A, sizeof(Guid));
    EXPECT_EQ(StrParseGuid(U16(C.Text).c_str(), &Guid), C.Status) << C.Text;
    if (C.Status == RETURN_SUCCESS) {
      EXPECT_EQ(Guid.Data1, 0x8BE4DF61u);
      EXPECT_EQ(Guid.Data2, 0x93CA);
      EXPECT_EQ(Guid.Data3, 0x11D2);
      // Unlike the three numeric fields before it, Data4 keeps its bytes in the order of the text.
      EXPECT_EQ(Hex(Guid.Data4, 8), "aa0d00e098032b8c");
    } else {
      EXPECT_EQ(Guid.Data1, 0x5A5A5A5Au) << C.Text;
    }
  }
  dev::ResetDevices();
  dev::AssertionCatcher Catcher;
  GUID Guid;
  EXPECT_EQ(StrParseGuid(nullptr, &Guid), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrParseGuid(u"", nullptr), RETURN_INVALID_PARAMETER);
}

TEST(ByteArrays, HexTextToBytes) {
  dev::ResetDevices();
  struct Case {
    const char *Text;
    // Length counts characters and BufferSize counts bytes, so 4 characters need a buffer of 2.
    UINTN Length, BufferSize;
    RETURN_STATUS Status;
    const char *Bytes;  // hexadecimal, as stored
  };
  const Case Cases[] = {
      {"0aFF", 4, 2, RETURN_SUCCESS, "0aff"},
      {"0aFF77", 4, 2, RETURN_SUCCESS, "0aff"},
      {"0aFF", 3, 2, RETURN_INVALID_PARAMETER, ""},
      {"0aFF", 4, 1, RETURN_BUFFER_TOO_SMALL, ""},
      {"0aFG", 4, 2, RETURN_UNSUPPORTED, ""},
      {"0a", 4, 2, RETURN_UNSUPPORTED, ""},  // the terminator is not a digit
      {"", 0, 0, RETURN_SUCCESS, ""},
  };
  dev::AssertionCatcher Catcher;
  for (const Case &C : Cases) {
    UINT8 Buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(StrHexToByteArray(U16(C.Text).c_str(), C.Length, Buffer, C.BufferSize), C.Status) << C.Text;
    // Only as many bytes as the case expects are compared. A failing case expects none, and the
    // check of the first byte below covers it instead.
    std::string Stored = Hex(Buffer, strlen(C.Bytes) / 2);
    EXPECT_EQ(Stored, C.Bytes) << C.Text;
    if (C.Status != RETURN_SUCCESS) {
      // A failure must not leave a partial result. "0aFG" begins with a valid pair, yet the first
      // byte has to keep its fill.
      EXPECT_EQ(Buffer[0], 0xEE) << C.Text;
    }
  }
}

TEST(Paths, StripLastItem) {
  struct Case {
    const char *Path;
    bool Cut;
    const char *Result;
  };
  const Case Cases[] = {
      {"fs0:\\a\\b", true, "fs0:\\a\\"},
      {"fs0:\\a\\", true, "fs0:\\"},
      {"fs0:\\", false, "fs0:\\"},
      {"fs0:a", true, "fs0:"},
      {"fs0:", false, "fs0:"},
      {"name", false, "name"},
      {"", false, ""},
  };
  for (const Case &C : Cases) {
    // The editors work in place, so each case needs its own writable copy.
    std::u16string Path = U16(C.Path);
    // The return value tells whether something was cut. "fs0:\a\" loses "a\" and gives TRUE;
    // "fs0:\" is already a root and gives FALSE, as does "name", which has no separator to cut
    // back to.
    EXPECT_EQ(bool(PathStripLastItem(Path.data())), C.Cut) << C.Path;
    EXPECT_EQ(Narrow(Path.c_str()), C.Result) << C.Path;
  }
}

TEST(Paths, CleanUpDots) {
  dev::ResetDevices();
  struct Case {
    const char *Path, *Result;
  };
  const Case Cases[] = {
      {"fs0:/a/./b/../c/.", "fs0:\\a\\c\\"},
      {"fs0:\\a\\b\\..\\..\\c", "fs0:\\c"},  // consecutive ".." items each remove one parent
      {"fs0:\\..\\..\\a", "fs0:\\a"},
      {"fs0:\\..", "fs0:\\"},
      {"fs0:\\a\\..", "fs0:\\"},
      {"fs0:\\a\\\\b", "fs0:\\a\\b"},
      {"fs0:\\a\\...\\b", "fs0:\\a\\...\\b"},
      {"fs0:\\a\\..x\\b", "fs0:\\a\\..x\\b"},
      {"\\.", "\\"},
      {"a/b", "a\\b"},
      {"", ""},
  };
  for (const Case &C : Cases) {
    std::u16string Path = U16(C.Path);
    // In the first case the slashes turn into backslashes, "." disappears, ".." takes "b" with it,
    // and the final "." leaves a trailing backslash: "fs0:\a\c\". A ".." at the root removes
    // nothing more, while "..." and "..x" are ordinary names.
    EXPECT_EQ(PathCleanUpDots(Path.data()), Path.data());
    // Passing c_str() compares up to the new terminator; Path.size() still gives the length from
    // before the edit.
    EXPECT_EQ(Narrow(Path.c_str()), C.Result) << C.Path;
  }
  EXPECT_EQ(PathCleanUpDots(nullptr), nullptr);
}

}  // namespace
