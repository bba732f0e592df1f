// The checks of outside data: option names, the variable form's validity, file-path lists,
// images for an option type, and the record comparison.
#include "BmTestSupport.h"

#include <cstring>

namespace bmtest {
namespace {

// A name is taken as a prefix followed by its last four characters. The prefix must match exactly
// and the four must be digits or A to F, so Boot000A is number 10. Type and Number of the refused
// cases are left at zero and not compared.
TEST(BmNames, OnlyExactPrefixesAndFourUpperCaseHexDigitsAreOptionNames) {
  struct Case {
    const char16_t *Name;
    bool Valid;
    LOAD_OPTION_TYPE Type;
    UINT16 Number;
  } const Cases[] = {
      {u"Boot000A", true, LoadOptionTypeBoot, 10},
      {u"Boot000a", false},
      {u"BootOrder", false},
      {u"Driver0001", true, LoadOptionTypeDriver, 1},
      {u"SysPrepFFFF", true, LoadOptionTypeSysPrep, 0xFFFF},
      {u"PlatformRecovery0002", true, LoadOptionTypePlatformRecovery, 2},
      {u"Boot", false},
      {u"0001", false},
      {u"Boot00001", false},  // prefix "Boot0"
      {u"boot0001", false},
      {u"Key0001", false},
      {u"Boot00G1", false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
    // Start values that no valid case expects, so a parser that returned true without setting its
    // outputs would fail.
    LOAD_OPTION_TYPE Type = LoadOptionTypeMax;
    UINT16 Number = 0x1234;
    EXPECT_EQ(BmParseLoadOptionName(C.Name, &Type, &Number), C.Valid);
    if (C.Valid) {
      EXPECT_EQ(Type, C.Type);
      EXPECT_EQ(Number, C.Number);
    }
  }
  // A null name is refused, here with null outputs as well.
  EXPECT_FALSE(BmParseLoadOptionName(nullptr, nullptr, nullptr));
  // All ones marks a character that is not a digit; it can't be confused with a value from 0 to
  // 15.
  EXPECT_EQ(BmHexCharToUint(u'f'), (UINTN)-1);
  EXPECT_EQ(BmHexCharToUint(u'F'), 15u);
  EXPECT_EQ(BmHexCharToUint(u'9'), 9u);
}

// The node that ends a whole path: type 0x7F, subtype 0xFF and a length of 4, low byte first.
Bytes EndNode() { return {0x7F, 0xFF, 0x04, 0x00}; }
// Writes Length into the header as given, even when it is impossible, but always makes at least
// the four header bytes. Node(1, 1, 0) is thus 01 01 00 00: a complete header with a false length.
Bytes Node(UINT8 Type, UINT8 SubType, UINT16 Length) {
  Bytes Raw(Length < 4 ? 4 : Length, 0);
  Raw[0] = Type;
  Raw[1] = SubType;
  Raw[2] = UINT8(Length);
  Raw[3] = UINT8(Length >> 8);
  return Raw;
}
Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// Expected is the size in bytes up to and including the first end node, or 0 for a refused list. A
// node of 6 and the end node of 4 give 10. A length below 4 has to be refused because it can't
// cover its own header, and with 0 a walk would never advance.
TEST(BmValidity, FilePathListsMustHoldWholeNodesOfAtLeastFourBytes) {
  struct Case {
    const char *Name;
    Bytes List;
    UINTN Expected;
  } const Cases[] = {
      {"one node and the end", Join({Node(1, 1, 6), EndNode()}), 10},
      {"end only", EndNode(), 4},
      {"second instance ignored", Join({EndNode(), Node(1, 1, 6)}), 4},
      {"length zero", Join({Node(1, 1, 0), EndNode()}), 0},
      {"length three", Join({Node(1, 1, 3), EndNode()}), 0},
      {"node past the size", Join({Node(1, 1, 40)}), 0},
      {"no end node", Node(1, 1, 8), 0},
      {"header cut short", Join({Node(1, 1, 6), {0x7F, 0xFF}}), 0},
      {"empty", {}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(BmIsValidFilePathList(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(C.List.data()), C.List.size()),
              C.Expected);
  }
}

TEST(BmValidity, OnlyWellFormedVariablesAreLoadOptions) {
  // 8 + 4 = 12 bytes. The good variable is 4 bytes of attributes, 2 of path length, 10 of
  // description with its terminator, these 12 and 2 of data.
  Bytes Path = Join({Node(4, 4, 8), EndNode()});
  Bytes Good = BmTest::LoadOptionBytes(1, u"Disk", Path, {9, 9});
  Bytes NoPathLength = Good;
  // Bytes 4 and 5 hold the path length, after the 32-bit attributes.
  NoPathLength[4] = NoPathLength[5] = 0;
  Bytes LongPathLength = Good;
  // Says 15 where only 14 bytes follow the description: the path's 12 and the 2 of optional data.
  LongPathLength[4] = UINT8(Path.size() + 3);  // past the end of the variable
  Bytes ShortPathLength = Good;
  // Says 10, which takes in the first node and only half of the end node.
  ShortPathLength[4] = UINT8(Path.size() - 2);  // cuts the end node
  // The path length of 4 is plausible, so the missing terminator is what must be noticed.
  Bytes Unterminated = {1, 0, 0, 0, 4, 0, 'D', 0, 'i', 0, 's', 0};
  Bytes OddTail = {1, 0, 0, 0, 4, 0, 'D', 0, 0};  // the terminator's second byte is missing
  struct Case {
    const char *Name;
    Bytes Variable;
    bool Valid;
  } const Cases[] = {
      {"good", Good, true},
      {"good without data", BmTest::LoadOptionBytes(1, u"", Path), true},
      {"list length 0", NoPathLength, false},
      {"list past the variable", LongPathLength, false},
      {"list cuts the path", ShortPathLength, false},
      {"description without terminator", Unterminated, false},
      {"half a terminator", OddTail, false},
      {"header only", Bytes(6, 0), false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(BmIsValidLoadOptionData(C.Variable.data(), C.Variable.size()), C.Valid);
  }
  // The description's terminator is found without reading past the size.
  EXPECT_EQ(BmBoundedStrSize(reinterpret_cast<const CHAR16 *>(u"ab"), 6), 6u);
  // Five bytes hold two whole characters and half of the terminator; 0 says that none was found
  // within the size.
  EXPECT_EQ(BmBoundedStrSize(reinterpret_cast<const CHAR16 *>(u"ab"), 5), 0u);
}

// A minimal PE32+ header: machine, magic and subsystem as given.
Bytes Image(UINT16 Machine, UINT16 Magic, UINT16 Subsystem, UINT32 PeOffset = 0x80, size_t Size = 0x400) {
  Bytes Raw(Size, 0);
  Raw[0] = 'M';
  Raw[1] = 'Z';
  // Offset 0x3C of the DOS header holds the position of the PE header.
  std::memcpy(&Raw[0x3C], &PeOffset, 4);
  // 0x108 is the signature (4), the file header (20) and a PE32+ optional header (240). With
  // PeOffset 0x380 the sum is 0x488, past the 0x400 bytes of the file, so only the offset is
  // written.
  if (PeOffset + 0x108 <= Size) {
    std::memcpy(&Raw[PeOffset], "PE\0\0", 4);
    std::memcpy(&Raw[PeOffset + 4], &Machine, 2);
    // The optional header starts 24 bytes in and begins with the magic. The subsystem lies 68
    // bytes further in both PE32 and PE32+, so one layout serves for either magic.
    std::memcpy(&Raw[PeOffset + 24], &Magic, 2);
    std::memcpy(&Raw[PeOffset + 24 + 68], &Subsystem, 2);
  }
  return Raw;
}

// Subsystem 10 is an application, 11 a boot service driver and 12 a runtime driver.
// LoadOptionTypeMax lifts the subsystem check alone: 3 passes, but a foreign machine or an unknown
// magic is still refused.
TEST(BmValidity, ImagesMustSuitTheOptionType) {
  struct Case {
    const char *Name;
    LOAD_OPTION_TYPE Type;
    Bytes File;
    bool Suits;
  } const Cases[] = {
      {"application for boot", LoadOptionTypeBoot, Image(0x8664, 0x20B, 10), true},
      {"application for a driver option", LoadOptionTypeDriver, Image(0x8664, 0x20B, 10), false},
      {"boot driver for a driver option", LoadOptionTypeDriver, Image(0x8664, 0x20B, 11), true},
      {"runtime driver for a driver option", LoadOptionTypeDriver, Image(0x8664, 0x20B, 12), true},
      {"driver for boot", LoadOptionTypeBoot, Image(0x8664, 0x20B, 11), false},
      {"byte code for sysprep", LoadOptionTypeSysPrep, Image(0x0EBC, 0x10B, 10), true},
      {"any type", LoadOptionTypeMax, Image(0x8664, 0x20B, 3), true},
      {"other machine", LoadOptionTypeMax, Image(0x014C, 0x10B, 10), false},
      {"other magic", LoadOptionTypeMax, Image(0x8664, 0x107, 10), false},
      {"header past the file", LoadOptionTypeMax, Image(0x8664, 0x20B, 10, 0x380), false},
      {"too small", LoadOptionTypeMax, Bytes{'M', 'Z'}, false},
      {"not MZ", LoadOptionTypeMax, Bytes(0x400, 0), false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes File = C.File;
    EXPECT_EQ(BmIsValidPeImageForOption(C.Type, File.data(), File.size()), C.Suits);
  }
  // A null buffer is refused even when the size given with it would be large enough.
  EXPECT_FALSE(BmIsValidPeImageForOption(LoadOptionTypeMax, nullptr, 0x400));
}

TEST(BmRecords, FindComparesEverythingButTheNumberAndPathsBySizeFirst) {
  Bytes Short = Join({Node(4, 4, 8), EndNode()});
  Bytes Long = Join({Node(4, 4, 8), Node(4, 4, 6), EndNode()});
  UINT8 Data[] = {1, 2, 3};
  // The records only borrow the description, path and data, so they must not be passed to
  // EfiBootManagerFreeLoadOption. Path is a reference because the record keeps a pointer into the
  // caller's bytes.
  auto Record = [&](UINTN Number, UINT32 Attributes, const char16_t *Description, Bytes &Path, UINT32 DataSize) {
    BOOT_MANAGER_LOAD_OPTION Option = {};
    Option.OptionNumber = Number;
    Option.OptionType = LoadOptionTypeBoot;
    Option.Attributes = Attributes;
    Option.Description = const_cast<CHAR16 *>(Description);
    Option.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    // All records share the same data bytes, so records 4 and 5 differ in data size alone.
    Option.OptionalData = DataSize ? Data : nullptr;
    Option.OptionalDataSize = DataSize;
    return Option;
  };
  BOOT_MANAGER_LOAD_OPTION Array[] = {
      Record(1, 1, u"Disk", Long, 3),   // the key's path is a prefix of this one: not equal
      Record(2, 0, u"Disk", Short, 3),  // other attributes
      Record(3, 1, u"disk", Short, 3),  // other description
      Record(4, 1, u"Disk", Short, 2),  // other data size
      Record(5, 1, u"Disk", Short, 3),  // equal
  };
  BOOT_MANAGER_LOAD_OPTION Key = Record(99, 1, u"Disk", Short, 3);
  // The result is an index into the array, not an option number: record 5 is at index 4, and the
  // key's own number 99 plays no part.
  EXPECT_EQ(EfiBootManagerFindLoadOption(&Key, Array, 5), 4);
  // With a count of 4 the equal record is out of range, and -1 says nothing was found.
  EXPECT_EQ(EfiBootManagerFindLoadOption(&Key, Array, 4), -1);
  // And the other way round: a longer key never matches a shorter path.
  BOOT_MANAGER_LOAD_OPTION LongKey = Record(99, 1, u"Disk", Long, 3);
  EXPECT_EQ(EfiBootManagerFindLoadOption(&LongKey, &Array[4], 1), -1);
  // The same key does match a record with the long path, so the -1 above comes from the path and
  // not from another field.
  EXPECT_EQ(EfiBootManagerFindLoadOption(&LongKey, Array, 1), 0);
}

}  // namespace
}  // namespace bmtest
