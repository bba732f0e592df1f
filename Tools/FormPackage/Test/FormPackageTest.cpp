// The form-package compiler on small sources: the bytes of the structural opcodes, conditions
// and expressions (a table), release marks, the generated header, and the errors (a table).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "FormOutput.h"
#include "FormSource.h"
#include "StringSource.h"

namespace qor::formpkg {
namespace {

// STR_A and STR_B come out as string ids 2 and 3, and the byte tables below spell those ids out
// (2, 0 and 3, 0). Adding or reordering strings here shifts them. STR_OLD is marked for the older
// release alone and stands last, so its presence leaves the other two ids as they are.
const char kStrings[] =
    "[languages]\nen-US: English\n"
    "[STR_A]\nen-US: A\n"
    "[STR_B]\nen-US: B\n"
    "[STR_OLD]\nreleases: older\nen-US: Old\n";

// Uses EXPECT_TRUE because gtest's fatal ASSERT macros work only in functions returning void. A
// failed parse is therefore reported, but the table is still returned and the calling test goes
// on.
strpkg::StringTable Strings(std::string_view Release = {}) {
  strpkg::StringTable table;
  std::string error;
  EXPECT_TRUE(strpkg::ParseStringSource(kStrings, table, error, Release)) << error;
  return table;
}

// The same release goes to the string table and to the form source, so both apply their release
// marks alike and the ids in the opcodes belong to that release.
bool Compile(const std::string &Source, FormPackage &Out, std::string &Error, std::string_view Release = {}) {
  return CompileFormSource(Source, Strings(Release), Out, Error, Release);
}

// A form set with one form around Body (lines indented by four), the form set and form bytes
// taken off again: what Body makes.
const char kPrefix[] =
    "formset guid=01020304-0506-0708-090a-0b0c0d0e0f10 title=STR_A\n"
    "  varstore STORE id=1 guid=11111111-2222-3333-4444-555555555555 name=S size=16\n"
    "    field B offset=0 width=1\n"
    "    field W offset=2 width=2\n"
    "    field D offset=4 width=4\n"
    "    field T offset=8 width=3\n"
    "  end\n"
    "  form FORM id=1 title=STR_A\n";

// Compiles the prefix twice, once with an empty form and once with Body in it, and cuts the common
// bytes away. Both results end in two END opcodes of two bytes each (0x29, 2), one for the form
// and one for the form set, hence the 4. For a body of "modal" what remains is 0x61, 2. This holds
// only while Body changes nothing in the bytes written before it.
Bytes BodyOf(const std::string &Body, std::string_view Release = {}) {
  FormPackage empty, full;
  std::string error;
  EXPECT_TRUE(Compile(std::string(kPrefix) + "  end\nend\n", empty, error, Release)) << error;
  EXPECT_TRUE(Compile(std::string(kPrefix) + Body + "  end\nend\n", full, error, Release)) << error;
  size_t prefix = empty.OpCodes.size() - 4;
  // A failed compile above does not stop this function, so the opcodes may be too short to cut;
  // the caller then compares against an empty result.
  if (full.OpCodes.size() < prefix + 4) return {};
  return Bytes(full.OpCodes.begin() + prefix, full.OpCodes.end() - 4);
}

TEST(FormPackage, FormSetVarStoreAndFormBytes) {
  FormPackage out;
  std::string error;
  ASSERT_TRUE(Compile(
      "formset guid=01020304-0506-0708-090a-0b0c0d0e0f10 title=STR_A help=STR_B "
      "class=11111111-2222-3333-4444-555555555555\n"
      "  defaultstore id=1 name=STR_B\n"
      "  efivarstore V id=2 guid=01020304-0506-0708-090a-0b0c0d0e0f10 name=Ab size=4 attributes=3\n"
      "  form id=1 title=STR_B\n"
      "  end\n"
      "end\n",
      out, error))
      << error;
  // The first three GUID fields are stored little-endian, so 01020304 becomes 4, 3, 2, 1, while
  // the last eight bytes keep the order in which they are written.
  const Bytes guid = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes cls = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
  // The second byte of an opcode holds the length in its low seven bits and the scope flag in
  // 0x80. The length of 39 is 2 for the header, 16 for the GUID, 2 each for title and help, 1 for
  // flags and 16 for the class GUID. The flags byte, the 1 after the string ids, counts the class
  // GUIDs.
  Bytes expected = {0x0E, 0x80 | 39};
  expected.insert(expected.end(), guid.begin(), guid.end());
  expected.insert(expected.end(), {2, 0, 3, 0, 1});
  expected.insert(expected.end(), cls.begin(), cls.end());
  expected.insert(expected.end(), {0x5C, 6, 3, 0, 1, 0});
  // The length of 29 is 2 for the header, 2 for the store id, 16 for the GUID, 4 for attributes, 2
  // for size and 3 for the name "Ab" with its terminating zero.
  expected.insert(expected.end(), {0x26, 29, 2, 0});
  expected.insert(expected.end(), guid.begin(), guid.end());
  expected.insert(expected.end(), {3, 0, 0, 0, 4, 0, 'A', 'b', 0});
  // A form without statements still opens a scope (0x86 is length 6 with the flag), so it needs
  // its own END ahead of the one that closes the form set.
  expected.insert(expected.end(), {0x01, 0x86, 1, 0, 3, 0, 0x29, 2, 0x29, 2});
  EXPECT_EQ(out.OpCodes, expected);

  Bytes package;
  ASSERT_TRUE(BuildFormsPackage(out, package, error));
  EXPECT_EQ(package.size(), 4 + expected.size());
  // The package header is a 24-bit little-endian length, which counts the four header bytes too,
  // followed by the package type.
  EXPECT_EQ(package[0] | package[1] << 8 | package[2] << 16, static_cast<int>(package.size()));
  EXPECT_EQ(package[3], 0x02);
}

TEST(FormPackage, StatementsConditionsAndExpressions) {
  struct Case {
    const char *Body;
    Bytes Expected;
  };
  // Expressions come out in postfix order with the smallest constant opcode that fits: in "not
  // (false or 300 == 0x12345)" 300 takes 16 bits (0x2C, 1) and 0x12345 takes 32, then follow equal
  // (0x2F), or (0x16) and not (0x17). The numeric takes its 16-bit width from field STORE.W, so
  // min=-5 is stored as 0xFB, 0xFF. It opens a scope for the lines under it, and each condition
  // among them closes with its own END.
  const Case cases[] = {
      {"    modal\n    locked\n", {0x61, 2, 0x0B, 2}},
      {"    subtitle prompt=STR_B flags=horizontal\n", {0x02, 7, 3, 0, 0, 0, 1}},
      {"    resetbutton prompt=STR_A help=STR_B default=1\n", {0x0D, 8, 2, 0, 3, 0, 1, 0}},
      {"    password id=9 prompt=STR_A var=STORE.D minsize=1 maxsize=0x100\n",
       {0x08, 17, 2, 0, 0, 0, 9, 0, 1, 0, 4, 0, 0, 1, 0, 0, 1}},
      {"    date id=9 prompt=STR_A\n", {0x1A, 14, 2, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0x10}},
      {"    time id=9 prompt=STR_A var=STORE.T flags=second-suppress\n",
       {0x1B, 14, 2, 0, 0, 0, 9, 0, 1, 0, 8, 0, 0, 0x04}},
      {"    banner title=STR_B line=3 align=right\n",
       {0x5F, 24, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 1, 3,
        0, 3, 0, 2}},
      {"    class value=4\n",
       {0x5F, 21, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 3, 4,
        0}},
      {"    suppressif true\n      text prompt=STR_A\n    end\n",
       {0x0A, 0x82, 0x46, 2, 0x03, 8, 2, 0, 0, 0, 0, 0, 0x29, 2}},
      {"    grayoutif not (false or 300 == 0x12345)\n      text prompt=STR_A\n    end\n",
       {0x19, 0x82, 0x47, 2, 0x43, 4, 0x2C, 1, 0x44, 6, 0x45, 0x23, 1, 0, 0x2F, 2, 0x16, 2, 0x17, 2, 0x03, 8, 2, 0,
        0, 0, 0, 0, 0x29, 2}},
      {"    numeric Q id=7 prompt=STR_A var=STORE.W display=signed min=-5 max=50\n"
       "      inconsistentif error=STR_B question(Q) > 40 and ideqid(Q, 7)\n"
       "      nosubmitif error=STR_A ideqvallist(7, 1, 2)\n"
       "      warningif warning=STR_B timeout=5 question(7) <= 2\n"
       "      refresh interval=3\n"
       "    end\n",
       {0x07, 0x80 | 20, 2, 0, 0, 0, 7, 0, 1, 0, 2, 0, 0, 0x01, 0xFB, 0xFF, 50, 0, 0, 0,
        0x11, 0x84, 3, 0, 0x40, 4, 7, 0, 0x42, 3, 40, 0x31, 2, 0x13, 6, 7, 0, 7, 0, 0x15, 2, 0x29, 2,
        0x10, 0x84, 2, 0, 0x14, 10, 7, 0, 2, 0, 1, 0, 2, 0, 0x29, 2,
        0x63, 0x85, 3, 0, 5, 0x40, 4, 7, 0, 0x42, 3, 2, 0x34, 2, 0x29, 2,
        0x1D, 3, 3,
        0x29, 2}},
      {"    text prompt=STR_OLD releases=older\n    text prompt=STR_B releases=current\n", {0x03, 8, 3, 0, 0, 0, 0, 0}},
  };
  // Every body is compiled for the current release; the last case relies on it, since only its
  // second text line may survive.
  for (const Case &c : cases) EXPECT_EQ(BodyOf(c.Body, "current"), c.Expected) << c.Body;
  // The older release has the other text (STR_OLD is its id 4).
  EXPECT_EQ(BodyOf("    text prompt=STR_OLD releases=older\n    text prompt=STR_B releases=current\n", "older"),
            (Bytes{0x03, 8, 4, 0, 0, 0, 0, 0}));
  // A dropped line takes what lies under it and its end along.
  EXPECT_EQ(BodyOf("    suppressif releases=older true\n      text prompt=STR_OLD\n    end\n    modal\n", "current"),
            (Bytes{0x61, 2}));
}

// Stores prefix their constants with their own name (STORE_ID, STORE_W_OFFSET), while forms,
// questions and labels use theirs unchanged. Code including the header depends on these spellings.
TEST(FormPackage, HeaderNamesEveryIdAndFieldOffset) {
  FormPackage out;
  std::string error;
  ASSERT_TRUE(Compile(std::string(kPrefix) + "    checkbox Q_ONE id=0x10 prompt=STR_A var=STORE.B\n"
                                             "    label L_START id=0x1000\n  end\nend\n",
                      out, error))
      << error;
  std::string header = WriteFormsHeader(out, "Test", "test.forms");
  // Each entry is searched for as a substring, so the GUID line can be given by its beginning
  // alone.
  for (const char *line : {"inline constexpr UINT16 STORE_ID = 0x0001;", "inline constexpr UINT16 STORE_SIZE = 0x0010;",
                           "inline constexpr UINT16 STORE_W_OFFSET = 0x0002;",
                           "inline constexpr UINT16 STORE_T_WIDTH = 0x0003;", "inline constexpr UINT16 FORM = 0x0001;",
                           "inline constexpr UINT16 Q_ONE = 0x0010;", "inline constexpr UINT16 L_START = 0x1000;",
                           "inline constexpr EFI_GUID STORE_GUID = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55,",
                           "extern const UINT8 TestForms[];"}) {
    EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
  }
  // The array starts with a 32-bit little-endian size that counts itself: four package bytes give
  // 8, written as 0x08, 0x00, 0x00, 0x00.
  std::string code = WriteFormsSource({1, 2, 3, 4}, "Test");
  EXPECT_NE(code.find("TestForms[] = {\n  0x08, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,\n};"), std::string::npos)
      << code;
}

TEST(FormPackage, ErrorsNameTheLine) {
  const std::string set = "formset guid=01020304-0506-0708-090a-0b0c0d0e0f10 title=STR_A\n";
  const std::string form = "  form id=1 title=STR_A\n";
  const std::string store =
      "  varstore S id=1 guid=01020304-0506-0708-090a-0b0c0d0e0f10 name=S size=4\n    field A offset=0 width=2\n";
  struct Case {
    std::string Source;
    const char *Error;
  };
  // The range cases sit at or just past a limit: a 2-byte field at offset 3 ends at 5 in a 4-byte
  // store, -129 is one below the signed 8-bit minimum, and 70000 exceeds 65535. A numeric with
  // neither var= nor width= is checked as 8 bits. A scope that is never closed is reported at the
  // line that opened it, not at the end of the source.
  const Case cases[] = {
      {"form id=1 title=STR_A\nend\n", "1: only form sets stand at the top level"},
      {set + form, "1: 'formset' has no end"},
      {set + form + "    modal\nend\n", "4: 'form' (line 2) needs an end before this line"},
      {set + "  end\nend\n", "2: end matches no open scope at its indentation"},
      {set + form + "\tmodal\n  end\nend\n", "3: indent with spaces, not tabs"},
      {set + form + "    bogus\n  end\nend\n", "3: unknown opcode 'bogus'"},
      {set + form + "    text prompt=STR_NONE\n  end\nend\n", "3: unknown string 'STR_NONE'"},
      {set + form + "    text help=STR_A\n  end\nend\n", "3: 'text' needs prompt="},
      {set + form + "    text prompt=STR_A colour=red\n  end\nend\n", "3: 'text' takes no key 'colour'"},
      {set + form + "    text prompt=STR_A prompt=STR_B\n  end\nend\n", "3: key 'prompt' given twice"},
      {set + form + "    text prompt=STR_A junk\n  end\nend\n", "3: expected key=value, found 'junk'"},
      {set + form + "  end\n  form id=1 title=STR_A\n  end\nend\n", "4: form id 1 is used twice"},
      {set + form + "    checkbox id=0 prompt=STR_A\n  end\nend\n", "3: 'checkbox' needs an id other than 0"},
      {set + form + "    checkbox id=3 prompt=STR_A\n    action id=3 prompt=STR_A\n  end\nend\n",
       "4: question id 3 is used twice"},
      {set + store + "    field B offset=1 width=1\n  end\nend\n", "4: field 'B' overlaps the field of line 3"},
      {set + store + "    field B offset=3 width=2\n  end\nend\n", "4: field 'B' ends beyond the store's 4 bytes"},
      {set + store + "  end\n" + form + "    numeric id=2 prompt=STR_A var=S.A width=1\n  end\nend\n",
       "6: width= disagrees with the field's width"},
      {set + store + "  end\n" + form + "    numeric id=2 prompt=STR_A var=S.Z\n  end\nend\n",
       "6: unknown field in var=S.Z"},
      {set + store + "  end\n" + form + "    numeric id=2 prompt=STR_A var=S.A max=70000\n  end\nend\n",
       "6: '70000' does not fit 16 bits"},
      {set + form + "    numeric id=2 prompt=STR_A min=-129\n  end\nend\n", "3: '-129' does not fit 8 bits"},
      {set + form + "    oneof id=2 prompt=STR_A\n  end\nend\n", "3: 'oneof' needs options"},
      {set + form + "    checkbox id=2 prompt=STR_A flags=sparkle\n  end\nend\n", "3: 'checkbox' has no flag 'sparkle'"},
      {set + form + "    suppressif\n      modal\n    end\n  end\nend\n", "3: a condition needs an expression"},
      {set + form + "    suppressif true and\n      modal\n    end\n  end\nend\n",
       "3: expected a value in the expression"},
      {set + form + "    suppressif question(NOPE)\n      modal\n    end\n  end\nend\n", "3: unknown question 'NOPE'"},
      {set + form + "    suppressif (true\n      modal\n    end\n  end\nend\n", "3: expected ')' in the expression"},
      {set + form + "    suppressif true\n  end\nend\n", "3: 'suppressif' needs lines under it"},
      {set + form + "    default value=1\n  end\nend\n", "3: 'default' does not belong here"},
      {set + form + "    text prompt=STR_A releases=newer\n  end\nend\n", "3: unknown release 'newer'"},
      {set + form + "    text prompt=STR_A\n      modal\n    end\n  end\nend\n", "3: 'text' holds nothing"},
      {"formset guid=01020304-0506-0708-090a-0b0c0d0e0f10 title=STR_A class=" +
           std::string("01020304-0506-0708-090a-0b0c0d0e0f10,").append(3, 'x') + "\nend\n",
       "1: 'xxx' is not a GUID"},
  };
  for (const Case &c : cases) {
    FormPackage out;
    std::string error;
    EXPECT_FALSE(Compile(c.Source, out, error, "current")) << c.Source;
    // The whole message is compared, so rewording an error in the compiler means changing this
    // table as well.
    EXPECT_EQ(error, c.Error) << c.Source;
  }
}

TEST(FormPackage, PackageListJoinsFormsAndStrings) {
  FormPackage out;
  std::string error;
  ASSERT_TRUE(Compile(std::string(kPrefix) + "  end\nend\n", out, error));
  Bytes forms, list;
  ASSERT_TRUE(BuildFormsPackage(out, forms, error));
  strpkg::Guid guid;
  ASSERT_TRUE(strpkg::ParseGuid("01020304-0506-0708-090a-0b0c0d0e0f10", guid));
  ASSERT_TRUE(BuildFormsPackageList(forms, Strings(), guid, list, error)) << error;
  // The list header is 20 bytes: the 16-byte GUID, then a 32-bit length that covers the whole
  // list, header included.
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 16), Bytes(guid.begin(), guid.end()));
  EXPECT_EQ(list[16] | list[17] << 8 | list[18] << 16, static_cast<int>(list.size()));
  EXPECT_EQ(Bytes(list.begin() + 20, list.begin() + 20 + forms.size()), forms);
  size_t strings = 20 + forms.size();
  EXPECT_EQ(list[strings + 3], 0x04);  // the (one) string package
  // The string package's own 24-bit length leads to the byte after it, where a bare four-byte
  // header of type 0xDF must close the list.
  size_t end = strings + (list[strings] | list[strings + 1] << 8 | list[strings + 2] << 16);
  EXPECT_EQ(Bytes(list.begin() + end, list.end()), (Bytes{4, 0, 0, 0xDF}));
}

TEST(FormPackage, OpCodesLongerThan127BytesAreRefused) {
  std::string list = "ideqvallist(1";
  for (int i = 0; i < 61; i++) list += ", " + std::to_string(i);
  FormPackage out;
  std::string error;
  EXPECT_FALSE(Compile(std::string(kPrefix) + "    suppressif " + list + ")\n      modal\n    end\n  end\nend\n", out,
                       error));
  EXPECT_EQ(error, "9: ideqvallist holds at most 60 values");
}

}  // namespace
}  // namespace qor::formpkg
