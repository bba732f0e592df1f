// The generator's images decoded by this test's own reader, written from the image format (the
// header of either release, local token numbers, SKU copies, the string, size, GUID, ExMap and
// name tables); the refusals; the parser's errors; the token header.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <Guid/PcdDataBaseSignatureGuid.h>

#include "PcdDeclarations.h"
#include "PcdImageBuilder.h"

namespace {

using namespace qor::pcddb;
using Bytes = std::vector<uint8_t>;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters: bytes 37 12 with width 2 give 0x1237. The width may be at most 8, since a larger one
// would shift a 64-bit value by 64 bits or more.
uint64_t Le(const uint8_t *p, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; i++) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

std::string FormatGuidHelper(const uint8_t *p) {
  // Copied into a struct first, because the bytes in the image need not be aligned for EFI_GUID.
  // The text takes 36 characters and a terminator, which fits the 40-byte buffer.
  EFI_GUID g;
  memcpy(&g, p, sizeof g);
  char t[40];
  snprintf(t, sizeof t, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
           g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return t;
}

// One image in memory (its zero-initialised part appended), read as the services read it.
struct Reader {
  // Offsets read from the image index this vector directly, so they count from the start of the
  // header. Offsets at or beyond the stored image's length land in the appended zeros.
  Bytes Memory;
  bool Older;
  uint64_t Sku;
  // Byte offsets of the tables, not indices. A NameTable of 0 means that the image has no names.
  uint32_t TokenTable, ExMap, Guids, Strings, Sizes, SkuTable, NameTable;
  uint16_t Count, ExCount, GuidCount;

  // The two headers differ in where the fields lie. The older one has the zero-part size at 0x18,
  // seven table offsets from 0x1C, the counts at 0x38 and a one-byte SKU id at 0x3E. The current
  // one has an eight-byte SKU id at 0x18, which moves the zero-part size to 0x20, the tables to
  // 0x24 and the counts to 0x40. In both, the counts follow directly on the seven offsets: 0x24 +
  // 7 * 4 = 0x40.
  Reader(const DatabaseImage &image, bool older) : Memory(image.Bytes), Older(older) {
    const uint8_t *h = Memory.data();
    EXPECT_EQ(0, memcmp(h, &gPcdDataBaseSignatureGuid, 16));
    size_t base = older ? 0x1C : 0x24;
    // Length covers the initialised bytes alone, so it has to be compared before the zero part is
    // appended below.
    EXPECT_EQ(Le(h + 0x14, 4), Memory.size()) << "Length";
    uint32_t uninit = uint32_t(Le(h + (older ? 0x18 : 0x20), 4));
    EXPECT_EQ(uninit, image.UninitSize);
    if (!older) EXPECT_EQ(Le(h + 0x10, 4), 6u) << "BuildVersion";
    Sku = older ? h[0x3E] : Le(h + 0x18, 8);
    TokenTable = uint32_t(Le(h + base, 4));
    ExMap = uint32_t(Le(h + base + 4, 4));
    Guids = uint32_t(Le(h + base + 8, 4));
    Strings = uint32_t(Le(h + base + 12, 4));
    Sizes = uint32_t(Le(h + base + 16, 4));
    SkuTable = uint32_t(Le(h + base + 20, 4));
    NameTable = uint32_t(Le(h + base + 24, 4));
    size_t counts = older ? 0x38 : 0x40;
    Count = uint16_t(Le(h + counts, 2));
    ExCount = uint16_t(Le(h + counts + 2, 2));
    GuidCount = uint16_t(Le(h + counts + 4, 2));
    for (uint32_t t : {TokenTable, ExMap, Guids, Strings, Sizes, SkuTable, NameTable}) EXPECT_EQ(t % 8, 0u);
    // Growing the vector may move its storage and leave h dangling, so every header read comes
    // before this line.
    Memory.resize(Memory.size() + uninit, 0);
  }

  // Takes a zero-based index, one less than the local token number. The 32-bit entry packs the
  // storage offset, the datum size in bits 24 to 27 and the type flags.
  uint32_t Raw(unsigned i) const { return uint32_t(Le(&Memory[TokenTable + 4 * i], 4)); }
  // Gives 0 for a pointer token, whose length comes from the size table instead.
  uint32_t DatumSize(uint32_t raw) const { return (raw >> 24) & 0xF; }

  // The position of the SKU in force in a SKU list, or of id 0; the list's count first.
  size_t SkuIndex(uint32_t list, bool fallBackToZero, bool &found) const {
    // The older form stores the count and each id in one byte, the current form in eight. The ids
    // therefore start at list + 1 or at list + 8.
    uint64_t n = Older ? Memory[list] : Le(&Memory[list], 8);
    for (uint64_t i = 0; i < n; i++) {
      uint64_t id = Older ? Memory[list + 1 + i] : Le(&Memory[list + 8 + 8 * i], 8);
      if (id == Sku) {
        found = true;
        return size_t(i);
      }
    }
    // Without the fallback, the returned 0 is a mere placeholder and the caller has to look at
    // found. With it, found stays false although the index returned is a real one, that of id 0.
    found = false;
    if (!fallBackToZero) return 0;
    for (uint64_t i = 0; i < n; i++) {
      if ((Older ? Memory[list + 1 + i] : Le(&Memory[list + 8 + 8 * i], 8)) == 0) return size_t(i);
    }
    ADD_FAILURE() << "SKU list without id 0";
    return 0;
  }

  // Entries vary in number per token, so the start is found by walking all tokens before this one.
  // A plain pointer token takes two entries, maximum and current size; one with a SKU list takes
  // the maximum and one size per SKU. After two plain pointer tokens and one with a two-SKU list,
  // the next starts at entry 2 + 2 + 3 = 7.
  size_t SizeEntry(unsigned index) const {
    size_t entry = 0;
    for (unsigned i = 0; i < index; i++) {
      uint32_t raw = Raw(i);
      // Tokens of a fixed size have no entries in the size table.
      if (DatumSize(raw) != 0) continue;
      if (!(raw & PCD_TYPE_SKU_ENABLED) || (raw & PCD_TYPE_VPD)) {
        entry += 2;
      } else {
        // For a SKU-enabled token the storage offset leads to a pair of 32-bit offsets: the first
        // copy of the value, then the SKU list.
        uint32_t list = uint32_t(Le(&Memory[(raw & PCD_DATABASE_OFFSET_MASK) + 4], 4));
        entry += 1 + size_t(Older ? Memory[list] : Le(&Memory[list], 8));
      }
    }
    return entry;
  }
  // Takes an entry number, not a byte offset; entries are two bytes wide.
  uint16_t SizeAt(size_t entry) const { return uint16_t(Le(&Memory[Sizes + 2 * entry], 2)); }

  // Maximum and current size of a pointer token.
  std::pair<uint16_t, uint16_t> PointerSize(unsigned index) const {
    uint32_t raw = Raw(index);
    size_t entry = SizeEntry(index);
    if (!(raw & PCD_TYPE_SKU_ENABLED)) return {SizeAt(entry), SizeAt(entry + 1)};
    uint32_t list = uint32_t(Le(&Memory[(raw & PCD_DATABASE_OFFSET_MASK) + 4], 4));
    bool found = false;
    size_t k = SkuIndex(list, false, found);
    // On a miss the size right after the maximum is taken, which belongs to id 0 because that id
    // leads the list. PcdBufferPerSku has the sizes 6, 2, 4 for its list 0, 3: SKU 3 gives k = 1
    // and so {6, 4}, while SKU 2 is not found and gives {6, 2}.
    return {SizeAt(entry), SizeAt(entry + 1 + (found ? k : 0))};
  }

  // Takes away the SKU indirection, so that Value can treat tokens with and without a SKU list
  // alike. The datum size is not kept in the result for a SKU-enabled token.
  uint32_t Resolve(unsigned index) const {
    uint32_t raw = Raw(index);
    if (!(raw & PCD_TYPE_SKU_ENABLED)) return raw;
    // Cleared first so that the flag cannot end up in kind or in the returned value, where it
    // would keep Value's switch from matching.
    raw &= ~PCD_TYPE_SKU_ENABLED;
    // Copies of a pointer token lie a maximum size apart, however short each value is. For SKU 3,
    // PcdBufferPerSku is read at first + 1 * 6, not at first + 2.
    uint32_t size = DatumSize(raw) ? DatumSize(raw) : PointerSize(index).first;
    uint32_t head = raw & PCD_DATABASE_OFFSET_MASK;
    uint32_t first = uint32_t(Le(&Memory[head], 4)), list = uint32_t(Le(&Memory[head + 4], 4));
    bool found = false;
    size_t i = SkuIndex(list, true, found);
    uint32_t kind = raw & PCD_TYPE_ALL_SET;
    // What is repeated per SKU depends on the kind: a 20-byte variable head, a 4-byte offset for
    // strings and VPD, or the value itself. The variable test comes first because a
    // variable-backed string has both flags and still repeats the head.
    uint32_t stride = (kind & PCD_TYPE_HII) ? 20 : (kind & (PCD_TYPE_STRING | PCD_TYPE_VPD)) ? 4 : size;
    uint32_t offset = first + uint32_t(i) * stride;
    return kind == PCD_TYPE_DATA ? offset : (offset | kind);
  }

  // The address of the value (for a variable-backed token: of its default).
  const uint8_t *Value(unsigned index) const {
    uint32_t r = Resolve(index);
    uint32_t offset = r & PCD_DATABASE_OFFSET_MASK;
    // Each kind needs its own number of hops. Plain data lies at the offset itself, and a string
    // token stores an offset into the string table. A variable head holds the offset of its
    // default at byte 4, and for a string variable that default is again a string-table offset. A
    // VPD token has no case here and ends in the failure below.
    switch (r & PCD_TYPE_ALL_SET) {
      case PCD_TYPE_DATA: return &Memory[offset];
      case PCD_TYPE_STRING: return &Memory[Strings + Le(&Memory[offset], 4)];
      case PCD_TYPE_HII: return &Memory[Le(&Memory[offset + 4], 4)];
      case PCD_TYPE_HII | PCD_TYPE_STRING: return &Memory[Strings + Le(&Memory[Le(&Memory[offset + 4], 4)], 4)];
    }
    ADD_FAILURE() << "unknown kind";
    return Memory.data();
  }

  std::string Name(unsigned index) const {
    // Offset 0 is the header, so it can stand for a missing table. Otherwise each 8-byte entry
    // holds two string-table offsets, the token space's name and then the token's.
    if (!NameTable) return "";
    const uint8_t *e = &Memory[NameTable + 8 * index];
    return std::string(reinterpret_cast<const char *>(&Memory[Strings + Le(e, 4)])) + "." +
           reinterpret_cast<const char *>(&Memory[Strings + Le(e + 4, 4)]);
  }

  // The system-wide token of (space, external number), 0 when none.
  uint16_t ExToken(const EFI_GUID &space, uint32_t ex) const {
    // Both the space and the number have to match, since two spaces may use the same number. An
    // ExMap entry is eight bytes: the external number (4), the token number (2) and the index into
    // the GUID table (2), hence the comparison with g rather than with the GUID.
    for (uint16_t g = 0; g < GuidCount; g++) {
      if (memcmp(&Memory[Guids + 16 * g], &space, 16) != 0) continue;
      for (uint16_t e = 0; e < ExCount; e++) {
        const uint8_t *m = &Memory[ExMap + 8 * e];
        if (Le(m, 4) == ex && Le(m + 6, 2) == g) return uint16_t(Le(m + 4, 2));
      }
    }
    return 0;
  }
};

// Values are picked so that a wrong width or byte order shows: 0x1237 has two different bytes,
// 4000000000 needs all 32 bits and 0x8000000000000001 sets both ends of 64. PcdZero leaves out its
// default, PcdExA and PcdExB share number 0x10 in different spaces, and PcdCurrentOnly makes the
// token counts of the two releases differ. Tests below rely on these values and on the number of
// tokens.
const char *kSample = R"(
[space gSpaceA = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]
[space gSpaceB = 1A512005-303E-41BC-A1D7-CD56720309AF]

[PcdByte]
space: gSpaceA
type: UINT8
phase: early
default: 0x5A

[PcdWord]
space: gSpaceA
type: UINT16
phase: early
default: 0x1237

[PcdLong]
space: gSpaceA
type: UINT32
phase: early
default: 4000000000

[PcdQuad]
space: gSpaceA
type: UINT64
phase: early
default: 0x8000000000000001

[PcdFlag]
space: gSpaceA
type: BOOLEAN
phase: early
default: 1

[PcdZero]
space: gSpaceA
type: UINT64
phase: early

[PcdBuffer]
space: gSpaceA
type: pointer 8
phase: early
default: 01 02 03

[PcdText]
space: gSpaceA
type: pointer 16
phase: early
string
default: L"Qor"

[PcdPerSku]
space: gSpaceA
type: UINT32
phase: early
default: 100
sku: 2 = 200
sku: 3 = 300

[PcdBufferPerSku]
space: gSpaceA
type: pointer 6
phase: early
default: 0a 0b
sku: 3 = 0c 0d 0e 0f

[PcdExA]
space: gSpaceA
type: UINT16
phase: early
default: 7
ex: 0x10

[PcdTimeout]
space: gSpaceB
type: UINT16
phase: dxe
default: 5
variable: Timeout 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 0 7

[PcdLang]
space: gSpaceB
type: pointer 12
phase: dxe
string
default: "en-US"
variable: Lang 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 4 0 lock

[PcdExB]
space: gSpaceB
type: UINT32
phase: dxe
default: 9
ex: 0x10

[PcdCurrentOnly]
space: gSpaceB
type: UINT8
phase: dxe
default: 1
releases: current
)";

Databases BuildSample(unsigned release, uint64_t sku) {
  Declarations d;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(ParseDeclarations(kSample, d, error)) << error;
  BuildOptions options;
  options.Release = release;
  options.SystemSkuId = sku;
  Databases out;
  EXPECT_TRUE(BuildDatabases(d, options, out, error)) << error;
  return out;
}

// Gives the zero-based position that Reader's methods take. An unknown name fails the test but
// still returns 0, so checks that follow it look at the first token.
int Index(const DatabaseImage &image, const char *name) {
  for (size_t i = 0; i < image.Tokens.size(); i++) {
    if (image.Tokens[i] == name) return int(i);
  }
  ADD_FAILURE() << name;
  return 0;
}

TEST(PcdDatabaseGenerator, EveryKindDecodesInBothHeaderForms) {
  for (unsigned release : {kReleaseCurrent, kReleaseOlder}) {
    // SKU 3 in force: PcdPerSku has it, the SKU list of PcdBuffer has only 0.
    SCOPED_TRACE(release == kReleaseOlder ? "older" : "current");
    Databases db = BuildSample(release, 3);
    bool older = release == kReleaseOlder;
    // The zero-initialised part starts right after these bytes, so a rounded length lets it begin
    // on an 8-byte boundary.
    EXPECT_EQ(db.Early.Bytes.size() % 8, 0u);
    Reader early(db.Early, older), dxe(db.Dxe, older);
    EXPECT_EQ(early.Sku, 3u);
    ASSERT_EQ(early.Count, 11);
    EXPECT_EQ(early.ExCount, 1);
    // PcdCurrentOnly is left out of the older release, which leaves PcdTimeout, PcdLang and
    // PcdExB.
    EXPECT_EQ(dxe.Count, older ? 3 : 4);
    auto e = [&](const char *name) { return unsigned(Index(db.Early, name)); };
    EXPECT_EQ(Le(early.Value(e("PcdByte")), 1), 0x5Au);
    EXPECT_EQ(Le(early.Value(e("PcdWord")), 2), 0x1237u);
    EXPECT_EQ(Le(early.Value(e("PcdLong")), 4), 4000000000u);
    EXPECT_EQ(Le(early.Value(e("PcdQuad")), 8), 0x8000000000000001u);
    // A BOOLEAN is stored as a one-byte datum and told apart from UINT8 by the extra flag alone.
    EXPECT_EQ(early.Raw(e("PcdFlag")) & (PCD_DATUM_TYPE_ALL_SET | PCD_DATUM_TYPE_BOOL_FLAG),
              PCD_DATUM_TYPE_UINT8 | PCD_DATUM_TYPE_BOOL_FLAG);
    EXPECT_EQ(*early.Value(e("PcdFlag")), 1);
    // A zero default lies in the zero-initialised part.
    EXPECT_GE(early.Raw(e("PcdZero")) & PCD_DATABASE_OFFSET_MASK, db.Early.Bytes.size());
    EXPECT_EQ(Le(early.Value(e("PcdZero")), 8), 0u);
    // The maximum comes from the declared type and the current size from the three default bytes.
    EXPECT_EQ(early.PointerSize(e("PcdBuffer")), (std::pair<uint16_t, uint16_t>{8, 3}));
    EXPECT_EQ(0, memcmp(early.Value(e("PcdBuffer")), "\x01\x02\x03", 3));
    EXPECT_EQ(early.Raw(e("PcdText")) & PCD_TYPE_ALL_SET, PCD_TYPE_STRING);
    EXPECT_EQ(0, memcmp(early.Value(e("PcdText")), u"Qor", 8));
    // The current size counts the terminator: four UTF-16 units make 8 bytes.
    EXPECT_EQ(early.PointerSize(e("PcdText")), (std::pair<uint16_t, uint16_t>{16, 8}));
    EXPECT_EQ(Le(early.Value(e("PcdPerSku")), 4), 300u);
    EXPECT_EQ(0, memcmp(early.Value(e("PcdBufferPerSku")), "\x0c\x0d\x0e\x0f", 4));
    EXPECT_EQ(early.PointerSize(e("PcdBufferPerSku")), (std::pair<uint16_t, uint16_t>{6, 4}));
    // SKU 0 comes first in every list, and in the image's own.
    uint32_t head = early.Raw(e("PcdPerSku")) & PCD_DATABASE_OFFSET_MASK;
    uint32_t list = uint32_t(Le(&early.Memory[head + 4], 4));
    EXPECT_EQ(older ? early.Memory[list + 1] : Le(&early.Memory[list + 8], 8), 0u);
    // The image's own table starts with a count of distinct ids. PcdPerSku brings 0, 2 and 3, and
    // PcdBufferPerSku's 0 and 3 add nothing new.
    EXPECT_EQ(older ? early.Memory[early.SkuTable] : Le(&early.Memory[early.SkuTable], 8), 3u) << "ids 0, 2, 3";
    // External tokens come last, and the two spaces keep their own numbers.
    EXPECT_EQ(e("PcdExA"), 10u);
    // The map holds system-wide numbers, so index 10 appears as token 11.
    EXPECT_EQ(early.ExToken(EFI_GUID{0xC5BB75AD, 0x9CB4, 0x4E66, {0x84, 0x0F, 0xA0, 0xE6, 0xED, 0xDF, 0xDB, 0x68}}, 0x10), 11);
    auto d = [&](const char *name) { return unsigned(Index(db.Dxe, name)); };
    // DXE numbers continue after the 11 early tokens, so index i is token 11 + 1 + i. Using the
    // index keeps this true in both releases, whose DXE tokens differ in number.
    EXPECT_EQ(dxe.ExToken(EFI_GUID{0x1A512005, 0x303E, 0x41BC, {0xA1, 0xD7, 0xCD, 0x56, 0x72, 0x03, 0x09, 0xAF}}, 0x10),
              11 + 1 + d("PcdExB"));
    // Variable kinds 0x8 and 0x9.
    uint32_t timeout = dxe.Raw(d("PcdTimeout"));
    EXPECT_EQ(timeout & PCD_TYPE_ALL_SET, PCD_TYPE_HII);
    // The variable head holds the name's string offset at 0, the default's offset at 4, the GUID
    // index at 8, the offset within the variable at 10, the attributes at 12 and the property at
    // 16. These are 18 bytes, stored at a stride of 20. The declaration's trailing "0 7" is thus
    // read back as offset 0 and attributes 7.
    const uint8_t *v = &dxe.Memory[timeout & PCD_DATABASE_OFFSET_MASK];
    EXPECT_EQ(0, memcmp(&dxe.Memory[dxe.Strings + Le(v, 4)], u"Timeout", 16));
    EXPECT_EQ(FormatGuidHelper(&dxe.Memory[dxe.Guids + 16 * Le(v + 8, 2)]), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
    EXPECT_EQ(Le(v + 10, 2), 0u);
    EXPECT_EQ(Le(v + 12, 4), 7u);
    EXPECT_EQ(Le(v + 16, 2), 0u);
    EXPECT_EQ(Le(dxe.Value(d("PcdTimeout")), 2), 5u);
    uint32_t lang = dxe.Raw(d("PcdLang"));
    EXPECT_EQ(lang & PCD_TYPE_ALL_SET, PCD_TYPE_HII | PCD_TYPE_STRING);
    const uint8_t *l = &dxe.Memory[lang & PCD_DATABASE_OFFSET_MASK];
    EXPECT_EQ(Le(l + 10, 2), 4u);
    EXPECT_EQ(Le(l + 16, 2), PCD_HII_VARIABLE_LOCKED);
    EXPECT_STREQ(reinterpret_cast<const char *>(dxe.Value(d("PcdLang"))), "en-US");
    // Names.
    EXPECT_EQ(early.Name(e("PcdWord")), "gSpaceA.PcdWord");
    EXPECT_EQ(dxe.Name(d("PcdLang")), "gSpaceB.PcdLang");
  }
}

TEST(PcdDatabaseGenerator, SkuInForceMissingFallsBackToSkuZero) {
  Databases db = BuildSample(kReleaseCurrent, 2);  // PcdBufferPerSku lists 0 and 3 only
  Reader early(db.Early, false);
  unsigned buffer = unsigned(Index(db.Early, "PcdBufferPerSku"));
  EXPECT_EQ(0, memcmp(early.Value(buffer), "\x0a\x0b", 2)) << "the id-0 copy";
  EXPECT_EQ(early.PointerSize(buffer), (std::pair<uint16_t, uint16_t>{6, 2})) << "the first size after the maximum";
  // PcdPerSku does list SKU 2, so the fallback is decided per token and not for the whole image.
  EXPECT_EQ(Le(early.Value(unsigned(Index(db.Early, "PcdPerSku"))), 4), 200u);
}

TEST(PcdDatabaseGenerator, TokenHeaderNumbersEarlyThenDxe) {
  Databases db = BuildSample(kReleaseOlder, 0);
  std::string header = TokenHeader(db);
  EXPECT_NE(header.find("#define PcdToken(Name) _PCD_TOKEN_##Name"), std::string::npos);
  // The newline is part of the searched text, so the whole number and its suffix have to match.
  EXPECT_NE(header.find("#define _PCD_TOKEN_PcdByte 1U\n"), std::string::npos);
  EXPECT_NE(header.find("#define _PCD_TOKEN_PcdExA 11U\n"), std::string::npos);
  EXPECT_NE(header.find("#define _PCD_TOKEN_PcdTimeout 12U\n"), std::string::npos);
  EXPECT_EQ(header.find("PcdCurrentOnly"), std::string::npos) << "a current-release token";
}

// The platform's own declarations: the 16 early values as tokens 1 to 16, in their order, then
// the DXE ones.
TEST(PcdDatabaseGenerator, PlatformTokensKeepTheirNumbers) {
  // If the file cannot be read, the text stays empty, and the parse or the check for 16 early
  // tokens stops the test.
  std::ifstream in(PLATFORM_TOKENS);
  std::stringstream text;
  text << in.rdbuf();
  Declarations d;
  std::string error;
  ASSERT_TRUE(ParseDeclarations(text.str(), d, error)) << error;
  // Position i is token i + 1. Inserting, removing or reordering early declarations shifts the
  // numbers that clients compile in, so this list has to change with them.
  const char *const Early[] = {"PcdEncryptionCBitMask",     "PcdSetNxForStack",
                               "PcdHostBridgeDevId",        "PcdPciIoBase",
                               "PcdPciIoSize",              "PcdPciMmio32Base",
                               "PcdPciMmio32Size",          "PcdPciMmio64Base",
                               "PcdPciMmio64Size",          "PcdTsegMbytes",
                               "PcdEmuVariableStoreBase",   "PcdPciBusEnumerationDisabled",
                               "PcdPropertiesTableEnable",  "PcdAcpiS3Enable",
                               "PcdMaxLogicalProcessors",   "PcdApInitTimeoutMicroseconds"};
  for (unsigned release : {kReleaseCurrent, kReleaseOlder}) {
    BuildOptions options;
    options.Release = release;
    Databases db;
    ASSERT_TRUE(BuildDatabases(d, options, db, error)) << error;
    // Fatal, because the loop below indexes 16 entries without checking again.
    ASSERT_EQ(db.Early.Tokens.size(), 16u);
    ASSERT_EQ(db.Dxe.Tokens.size(), 6u);
    std::string header = TokenHeader(db);
    for (size_t i = 0; i < 16; i++) {
      EXPECT_EQ(db.Early.Tokens[i], Early[i]);
      std::string line = "#define _PCD_TOKEN_" + std::string(Early[i]) + " " + std::to_string(i + 1) + "U\n";
      EXPECT_NE(header.find(line), std::string::npos) << line;
    }
    Reader dxe(db.Dxe, release == kReleaseOlder);
    EXPECT_EQ(dxe.Raw(unsigned(Index(db.Dxe, "PcdBootTimeout"))) & PCD_TYPE_ALL_SET, PCD_TYPE_HII);
  }
}

// The extra lines are repeated in every token and must bring their own newline. Repeating them is
// what makes "ex: 5" a duplicate in the second token.
std::string Many(int count, const char *phase, const char *type, const char *extra = "") {
  std::string text = "[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n";
  for (int i = 0; i < count; i++) {
    text += "[PcdN" + std::to_string(i) + "]\nspace: gS\ntype: " + type + "\nphase: " + phase + "\n" + extra;
  }
  return text;
}

TEST(PcdDatabaseGenerator, RefusalsNameTheToken) {
  // With the default these make 17 copies, spaced by the maximum size even though each value is
  // one byte. At 0xFFFF bytes each that is 1,114,095 bytes, past the limit of 0x100000
  // (1,048,576), so the token stored after them is refused. Sixteen copies alone would come to
  // 1,048,560.
  std::string sixteenSkus;
  for (int i = 1; i <= 16; i++) sixteenSkus += "sku: " + std::to_string(i) + " = 01\n";
  // The callback case sits right at its limit: at the default of 8 slots of 8 bytes, 1023 tokens
  // need 65,472 bytes and fit below 0xFFE0 (65,504), while 1024 need 65,536. The error therefore
  // names PcdN1023, the last token.
  struct Case {
    std::string text;
    unsigned release;
    const char *expected;
  } cases[] = {
      {Many(1, "early", "pointer 0xFFF0", "default: 01\n"), kReleaseCurrent, "PcdN0: the early image with its zero-initialised part"},
      {Many(1024, "early", "UINT8"), kReleaseCurrent, "PcdN1023: the early callback table needs 65536 bytes"},
      {Many(2, "dxe", "pointer 0xFFFF", ("default: 01\n" + sixteenSkus).c_str()), kReleaseCurrent,
       "PcdN1: its storage offset 0x"},
      {Many(1, "dxe", "UINT8", "default: 1\nsku: 256 = 2\n"), kReleaseOlder, "PcdN0: SKU id 256 is above 255"},
      {Many(1, "dxe", "UINT8", "vpd\n"), kReleaseCurrent, "PcdN0: VPD tokens need a VPD base"},
      {Many(2, "dxe", "UINT8", "ex: 5\n"), kReleaseCurrent, "PcdN1: external number 5 of gS is PcdN0's too"},
  };
  for (const Case &c : cases) {
    Declarations d;
    // Fresh for each case, so a message from an earlier refusal cannot satisfy the search below.
    std::string error;
    // The text has to parse, which shows that the refusal comes from the layout and not from the
    // parser.
    ASSERT_TRUE(ParseDeclarations(c.text, d, error)) << error;
    BuildOptions options;
    options.Release = c.release;
    Databases db;
    EXPECT_FALSE(BuildDatabases(d, options, db, error)) << c.expected;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  // The same SKU id fits the current release.
  Declarations d;
  std::string error;
  ASSERT_TRUE(ParseDeclarations(Many(1, "dxe", "UINT8", "default: 1\nsku: 256 = 2\n"), d, error));
  Databases db;
  // The default options select the current release, whose SKU ids are eight bytes wide, so 256
  // fits.
  EXPECT_TRUE(BuildDatabases(d, BuildOptions{}, db, error)) << error;
}

TEST(PcdDatabaseDeclarations, ParserErrorsNameLineAndToken) {
  struct Case {
    const char *text;
    // Matched as a substring, so a case may leave out the line number. Where it is given, lines
    // count from 1, and a missing setting is reported at the end of the token: four lines without
    // a type give "4:".
    const char *expected;
  } cases[] = {
      {"[PcdA]\nspace: gX\n", "2: PcdA: unknown token space 'gX'"},
      {"[space gS = 1234]\n", "1: [space NAME = GUID]"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nspace: gS\nphase: early\n", "4: PcdA: no 'type:' line"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nspace: gS\ntype: UINT8\n", "no 'phase:' line"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nspace: gS\ntype: UINT8\nphase: dxe\n[PcdA]\n",
       "6: PcdA: declared twice (first at line 2)"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nspace: gS\ntype: pointer 0x10000\n",
       "sizes above 0xFFFF"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nspace: gS\ntype: UINT8\nphase: dxe\ndefault: 256\n",
       "PcdA: default: '256' does not fit the token's type"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nspace: gS\ntype: pointer 2\nphase: dxe\ndefault: 01 02 03\n",
       "longer than the maximum size 2"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nspace: gS\ntype: UINT8\nphase: dxe\nsku: 0 = 1\n",
       "an id other than 0"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nspace: gS\ntype: UINT8\nphase: dxe\nstring\n",
       "'string' is for pointer tokens"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\ncolour: red\n", "unknown setting 'colour'"},
      {"space: gS\n", "1: a setting outside a token"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nvariable: Timeout 12 0 7\n", "'variable: NAME GUID"},
      {"[space gS = C5BB75AD-9CB4-4E66-840F-A0E6EDDFDB68]\n[PcdA]\nreleases: newest\n", "unknown release 'newest'"},
  };
  for (const Case &c : cases) {
    Declarations d;
    std::string error;
    // The failed call has to return false as well as fill in the message, since callers such as
    // the tests above go by the result.
    EXPECT_FALSE(ParseDeclarations(c.text, d, error)) << c.text;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n" << error;
  }
}

}  // namespace
