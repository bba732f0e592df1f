// The checker and the lookups over fixture databases made by the generator for this test's
// release: every storage kind, SKU resolution with and without the SKU in force, pointer sizes,
// external tokens, names; and one corruption per rule of the checker.
#include <gtest/gtest.h>

#include <Library/PcdDatabaseLib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "PcdDeclarations.h"
#include "PcdImageBuilder.h"

namespace {

using namespace qor::pcddb;

// Builds an early and a DXE database from one declarations text, runs the checker over both, and
// then tries the lookups on the views it filled in. Fixture does the building, and the SKU given
// to it decides which copies its Value helper reads. The corruption test takes copies of the
// accepted images, changes a few bytes in each, and expects the checker to refuse them. Layout
// differences between the two releases are chosen through QOR_RELEASE_OLDER.
constexpr EFI_GUID kSpaceA = {0x6B0E5C3A, 0x2F41, 0x4D8E, {0x9A, 0x7B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
constexpr EFI_GUID kSpaceB = {0x7C1F6D4B, 0x3052, 0x4E9F, {0x8B, 0x8C, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72}};

// A database in memory as a service holds it: the image, then its zero-initialised part.
struct Fixture {
  Databases Db;
  // The lookups read and write these bytes through the views, so the vectors must keep their
  // storage as long as the views are used. Copying a Fixture would leave the copy's views on the
  // bytes of the first.
  std::vector<uint8_t> Early, Dxe;
  PCD_DATABASE_VIEW EarlyView{}, DxeView{};

  explicit Fixture(uint64_t sku) {
    std::ifstream in(FIXTURE_TOKENS);
    std::stringstream text;
    text << in.rdbuf();
    Declarations d;
    std::string error;
    EXPECT_TRUE(ParseDeclarations(text.str(), d, error)) << error;
    BuildOptions options;
    // The release fixes the layout of the images, so it has to match the one the library under
    // test was built for.
    options.Release = QOR_RELEASE_OLDER ? kReleaseOlder : kReleaseCurrent;
    options.SystemSkuId = sku;
    EXPECT_TRUE(BuildDatabases(d, options, Db, error)) << error;
    Early = Memory(Db.Early);
    Dxe = Memory(Db.Dxe);
    EXPECT_EQ(PcdDatabaseCheck(Early.data(), Early.size(), 1, &EarlyView), RETURN_SUCCESS);
    // Token numbers run on from the early image, which starts at 1: with its ten tokens the DXE
    // image starts at 11.
    EXPECT_EQ(PcdDatabaseCheck(Dxe.data(), Dxe.size(), uint16_t(1 + Db.Early.Tokens.size()), &DxeView), RETURN_SUCCESS);
  }
  static std::vector<uint8_t> Memory(const DatabaseImage &image) {
    std::vector<uint8_t> m(image.Bytes);
    // The checker is given the whole memory size, so the part that the image leaves uninitialised
    // must be present too. It reads as zero, which is what PcdZero expects.
    m.resize(m.size() + image.UninitSize, 0);
    return m;
  }
  size_t Index(const DatabaseImage &image, const char *name) const {
    for (size_t i = 0; i < image.Tokens.size(); i++) {
      if (image.Tokens[i] == name) return i;
    }
    // An unknown name fails the test but still returns index 0, so the caller goes on with the
    // wrong token.
    ADD_FAILURE() << name;
    return 0;
  }
  // Reads for the view's own SKU, so a test picks the copy through the Fixture argument.
  const uint8_t *Value(const PCD_DATABASE_VIEW &view, const DatabaseImage &image, const char *name) const {
    return static_cast<const uint8_t *>(
        PcdDatabaseValueAddress(&view, PcdDatabaseResolveToken(&view, Index(image, name), view.SystemSkuId)));
  }
};

uint64_t Le(const uint8_t *p, size_t width) {
  uint64_t v = 0;
  // Byte by byte, lowest first, which needs no alignment: C0 29 gives 0x29C0.
  for (size_t i = 0; i < width; i++) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

TEST(PcdDatabaseLib, EveryKindResolvesAndReads) {
  Fixture f(3);
  const PCD_DATABASE_VIEW &e = f.EarlyView, &d = f.DxeView;
  EXPECT_EQ(e.SystemSkuId, 3u);
  EXPECT_EQ(e.LocalTokenCount, 10);
  EXPECT_EQ(e.ExTokenCount, 3);
  EXPECT_EQ(d.FirstToken, 11);
  EXPECT_EQ(*f.Value(e, f.Db.Early, "PcdByte"), 0x5A);
  EXPECT_EQ(PcdDatabaseTypeOf(PcdDatabaseRawToken(&e, f.Index(f.Db.Early, "PcdFlag"))), EFI_PCD_TYPE_BOOL);
  EXPECT_EQ(PcdDatabaseTypeOf(PcdDatabaseRawToken(&e, f.Index(f.Db.Early, "PcdByte"))), EFI_PCD_TYPE_8);
  EXPECT_EQ(PcdDatabaseTypeOf(PcdDatabaseRawToken(&e, f.Index(f.Db.Early, "PcdBuffer"))), EFI_PCD_TYPE_PTR);
  EXPECT_EQ(Le(f.Value(e, f.Db.Early, "PcdZero"), 4), 0u);
  // SKU 3 has its own copy; SKU 2 reads 200 from the same token in the next test.
  EXPECT_EQ(Le(f.Value(e, f.Db.Early, "PcdPerSku"), 4), 300u);
  EXPECT_EQ(0, memcmp(f.Value(e, f.Db.Early, "PcdBufferPerSku"), "\x0c\x0d\x0e\x0f", 4));
  EXPECT_EQ(PcdDatabaseTokenSize(&e, f.Index(f.Db.Early, "PcdBufferPerSku"), 3), 4u);
  // Eight bytes are three CHAR16 letters and the terminator.
  EXPECT_EQ(0, memcmp(f.Value(e, f.Db.Early, "PcdText"), u"Qor", 8));
  EXPECT_EQ(Le(f.Value(d, f.Db.Dxe, "PcdDxeWord"), 2), 0x29C0u);

  // Variable kinds: head, name, GUID and the default slot.
  uint32_t timeout = PcdDatabaseResolveToken(&d, f.Index(f.Db.Dxe, "PcdTimeout"), d.SystemSkuId);
  PCD_HII_VARIABLE_HEAD *head = PcdDatabaseVariableHead(&d, timeout);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(0, memcmp(PcdDatabaseVariableName(&d, head), u"Timeout", 16));
  EXPECT_EQ(PcdDatabaseGuid(&d, head->GuidTableIndex)->Data1, 0x8BE4DF61u);
  EXPECT_EQ(head->Attributes, 7u);
  EXPECT_EQ(Le(static_cast<uint8_t *>(PcdDatabaseValueAddress(&d, timeout)), 2), 5u);
  uint32_t lang = PcdDatabaseResolveToken(&d, f.Index(f.Db.Dxe, "PcdLang"), d.SystemSkuId);
  // The flags are reached through the resolved number, whose kind bits tell
  // PcdDatabaseVariableHead that there is a head.
  EXPECT_EQ(PcdDatabaseVariableHead(&d, lang)->VariableFlags, PCD_HII_VARIABLE_LOCKED);
  EXPECT_STREQ(static_cast<char *>(PcdDatabaseValueAddress(&d, lang)), "en-US");
  // A token kept as plain data has no variable head.
  EXPECT_EQ(PcdDatabaseVariableHead(&d, PcdDatabaseResolveToken(&d, f.Index(f.Db.Dxe, "PcdDxeWord"), 0)), nullptr);

  const CHAR8 *space = nullptr, *name = nullptr;
  ASSERT_TRUE(PcdDatabaseTokenNames(&e, f.Index(f.Db.Early, "PcdText"), &space, &name));
  EXPECT_STREQ(space, "gFixtureSpaceA");
  EXPECT_STREQ(name, "PcdText");
}

TEST(PcdDatabaseLib, MissingSkuFallsBackToSkuZeroAndItsFirstSize) {
  Fixture f(2);  // PcdBufferPerSku lists 0 and 3 only
  size_t buffer = f.Index(f.Db.Early, "PcdBufferPerSku");
  // SKU 2 is not in the list, so value and size come from the first copy: two bytes, out of a
  // maximum of six.
  EXPECT_EQ(0, memcmp(f.Value(f.EarlyView, f.Db.Early, "PcdBufferPerSku"), "\x0a\x0b", 2));
  UINTN max = 0;
  EXPECT_EQ(PcdDatabaseReadPointerSize(&f.EarlyView, buffer, 2, &max), 2u);
  EXPECT_EQ(max, 6u);
  EXPECT_EQ(Le(f.Value(f.EarlyView, f.Db.Early, "PcdPerSku"), 4), 200u);
}

TEST(PcdDatabaseLib, PointerSizesAreBoundedByTheMaximum) {
  Fixture f(0);
  size_t buffer = f.Index(f.Db.Early, "PcdBuffer");
  struct Case {
    // The columns are the size asked for, whether it is stored, the size handed back to the
    // caller, and the size in the table afterwards.
    UINTN asked;
    BOOLEAN stored;
    UINTN reported;
    UINTN current;
  } cases[] = {{5, TRUE, 5, 5}, {8, TRUE, 8, 8}, {9, FALSE, 8, 8}, {MAX_UINTN, FALSE, 8, 8}, {0, TRUE, 0, 0}};
  UINTN current = 3;
  for (const Case &c : cases) {
    UINTN size = c.asked;
    EXPECT_EQ(PcdDatabaseWritePointerSize(&f.EarlyView, buffer, 0, &size), c.stored) << c.asked;
    EXPECT_EQ(size, c.reported) << c.asked;
    // A refused request must leave the last stored size in place: after 8 is stored, asking for 9
    // still reads 8.
    if (c.stored) current = c.current;
    UINTN max = 0;
    EXPECT_EQ(PcdDatabaseReadPointerSize(&f.EarlyView, buffer, 0, &max), current) << c.asked;
  }
  // The size table holds the maximum and one current size per copy of every pointer token.
  EXPECT_EQ(PcdDatabaseSizeEntryIndex(&f.EarlyView, f.Index(f.Db.Early, "PcdBufferPerSku")), 2u);
  // PcdBuffer takes 2 entries, PcdBufferPerSku takes 3 (the maximum and the sizes for SKUs 0 and
  // 3), and the remaining pointer storage 2, which makes 7.
  EXPECT_EQ(f.EarlyView.SizeEntryCount, 2u + 3 + 2);
}

TEST(PcdDatabaseLib, ExternalTokensAndTheirEnumeration) {
  Fixture f(0);
  const PCD_DATABASE_VIEW &e = f.EarlyView;
  // The map returns token numbers, which start at 1, so the expected value is the index plus 1.
  // Both spaces use 0x10 and must lead to different tokens.
  EXPECT_EQ(PcdDatabaseExTokenToToken(&e, &kSpaceA, 0x10), 1 + f.Index(f.Db.Early, "PcdExA1"));
  EXPECT_EQ(PcdDatabaseExTokenToToken(&e, &kSpaceB, 0x10), 1 + f.Index(f.Db.Early, "PcdExB1"));
  EXPECT_EQ(PcdDatabaseExTokenToToken(&e, &kSpaceA, 0x30), 0u);
  EXPECT_EQ(PcdDatabaseExTokenToToken(&f.DxeView, &kSpaceA, 0x10), 0u) << "another image's";
  EXPECT_EQ(PcdDatabaseExTokenToToken(&e, nullptr, 0x10), 0u);
  // Zero starts the enumeration; the final EFI_NOT_FOUND sets the number back to zero.
  UINTN n = 0;
  EXPECT_EQ(PcdDatabaseNextExToken(&e, &kSpaceA, &n), EFI_SUCCESS);
  EXPECT_EQ(n, 0x10u);
  EXPECT_EQ(PcdDatabaseNextExToken(&e, &kSpaceA, &n), EFI_SUCCESS);
  EXPECT_EQ(n, 0x20u);
  EXPECT_EQ(PcdDatabaseNextExToken(&e, &kSpaceA, &n), EFI_NOT_FOUND);
  EXPECT_EQ(n, 0u);
  n = 0x99;
  EXPECT_EQ(PcdDatabaseNextExToken(&e, &kSpaceA, &n), EFI_NOT_FOUND);
  EXPECT_EQ(n, 0x99u) << "an unknown number stays";
  n = 0;
  EXPECT_EQ(PcdDatabaseNextExToken(&f.DxeView, &kSpaceA, &n), EFI_NOT_FOUND) << "no such space in the image";
}

// Writes little-endian, as the image stores its offsets; the bytes must already exist in the
// vector.
void Put32(std::vector<uint8_t> &m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) m[at + i] = uint8_t(v >> (8 * i));
}

TEST(PcdDatabaseLib, CheckerRefusesEachCorruption) {
  Fixture good(0);
  const PCD_DATABASE_VIEW &v = good.EarlyView;
  // The header differs between releases. The external token count is two bytes after the start of
  // the counts, and the token table's offset is the first of the offsets.
  const size_t counts = QOR_RELEASE_OLDER ? 0x38 : 0x40;
  const size_t offsets = QOR_RELEASE_OLDER ? 0x1C : 0x24;
  // This gives the place of a token's entry in the image, while raw below gives the number stored
  // there.
  auto token = [&](const char *name) { return v.LocalTokenNumberTableOffset + 4 * good.Index(good.Db.Early, name); };
  auto raw = [&](const char *name) { return PcdDatabaseRawToken(&v, good.Index(good.Db.Early, name)); };
  struct Case {
    const char *what;
    // The size is passed separately so that a case can claim less memory than the vector holds.
    std::function<void(std::vector<uint8_t> &, size_t &)> corrupt;  // the image and the bytes in memory
    RETURN_STATUS expected;
  } cases[] = {
      {"short memory", [](std::vector<uint8_t> &, size_t &size) { size -= 1; }, RETURN_VOLUME_CORRUPTED},
      {"length beyond memory", [](std::vector<uint8_t> &m, size_t &) { Put32(m, 0x14, uint32_t(m.size() + 1)); },
       RETURN_VOLUME_CORRUPTED},
      {"token table outside", [&](std::vector<uint8_t> &m, size_t &) { Put32(m, offsets, v.Length - 4); },
       RETURN_VOLUME_CORRUPTED},
      {"more external than local tokens",
       [&](std::vector<uint8_t> &m, size_t &) { m[counts + 2] = uint8_t(v.LocalTokenCount + 1); }, RETURN_VOLUME_CORRUPTED},
      {"storage outside", [&](std::vector<uint8_t> &m, size_t &) { Put32(m, token("PcdByte"), (raw("PcdByte") & ~PCD_DATABASE_OFFSET_MASK) | (uint32_t(m.size()) & PCD_DATABASE_OFFSET_MASK)); },
       RETURN_VOLUME_CORRUPTED},
      {"datum size 3", [&](std::vector<uint8_t> &m, size_t &) { Put32(m, token("PcdByte"), (raw("PcdByte") & ~PCD_DATUM_TYPE_ALL_SET) | (3u << 24)); },
       RETURN_VOLUME_CORRUPTED},
      {"VPD token", [&](std::vector<uint8_t> &m, size_t &) { Put32(m, token("PcdByte"), raw("PcdByte") | PCD_TYPE_VPD); },
       RETURN_UNSUPPORTED},
      {"string offset outside the string table",
       [&](std::vector<uint8_t> &m, size_t &) { Put32(m, raw("PcdText") & PCD_DATABASE_OFFSET_MASK, v.StringTableSize); },
       RETURN_VOLUME_CORRUPTED},
      {"current size above the maximum",
       [&](std::vector<uint8_t> &m, size_t &) { m[v.SizeTableOffset + 2] = 9; }, RETURN_VOLUME_CORRUPTED},
      {"SKU list without SKU 0",
       [&](std::vector<uint8_t> &m, size_t &) {
         // The second word of the SKU head leads to the list. Its first id, at byte 1 in the older
         // release and byte 8 in the current one, is SKU 0; turning it into 9 leaves no SKU to
         // fall back on.
         uint32_t list = uint32_t(Le(&m[(raw("PcdPerSku") & PCD_DATABASE_OFFSET_MASK) + 4], 4));
         m[list + (QOR_RELEASE_OLDER ? 1 : 8)] = 9;
       },
       RETURN_VOLUME_CORRUPTED},
      {"SKU copies outside",
       [&](std::vector<uint8_t> &m, size_t &) { Put32(m, raw("PcdPerSku") & PCD_DATABASE_OFFSET_MASK, uint32_t(m.size() - 4)); },
       RETURN_VOLUME_CORRUPTED},
      {"ExMap token of another image",
       [&](std::vector<uint8_t> &m, size_t &) { m[v.ExMapTableOffset + 4] = uint8_t(v.LocalTokenCount + 1); },
       RETURN_VOLUME_CORRUPTED},
      {"ExMap GUID index out of range",
       [&](std::vector<uint8_t> &m, size_t &) { m[v.ExMapTableOffset + 6] = uint8_t(v.GuidTableCount); },
       RETURN_VOLUME_CORRUPTED},
      {"name outside the string table",
       [&](std::vector<uint8_t> &m, size_t &) { Put32(m, v.PcdNameTableOffset + 4, v.StringTableSize + 1); },
       RETURN_VOLUME_CORRUPTED},
  };
  for (const Case &c : cases) {
    // Each case starts from a fresh copy, so one corruption cannot hide another.
    std::vector<uint8_t> m = good.Early;
    size_t size = m.size();
    c.corrupt(m, size);
    PCD_DATABASE_VIEW view;
    EXPECT_EQ(PcdDatabaseCheck(m.data(), size, 1, &view), c.expected) << c.what;
  }
  // The variable head's GUID index, in the DXE image.
  std::vector<uint8_t> m = good.Dxe;
  uint32_t timeout = PcdDatabaseRawToken(&good.DxeView, good.Index(good.Db.Dxe, "PcdTimeout"));
  // Byte 8 of the head is the low byte of the GUID index. The table's count is the first index out
  // of range.
  m[(timeout & PCD_DATABASE_OFFSET_MASK) + 8] = uint8_t(good.DxeView.GuidTableCount);
  PCD_DATABASE_VIEW view;
  EXPECT_EQ(PcdDatabaseCheck(m.data(), m.size(), good.DxeView.FirstToken, &view), RETURN_VOLUME_CORRUPTED);
  if (!QOR_RELEASE_OLDER) {
    // The current release checks signature and version; the older reads any.
    m = good.Early;
    // One flipped bit is enough to spoil the signature.
    m[0] ^= 1;
    EXPECT_EQ(PcdDatabaseCheck(m.data(), m.size(), 1, &view), RETURN_VOLUME_CORRUPTED);
    m = good.Early;
    m[0x10] = 5;
    EXPECT_EQ(PcdDatabaseCheck(m.data(), m.size(), 1, &view), RETURN_VOLUME_CORRUPTED);
  } else {
    m = good.Early;
    m[0] ^= 1;
    EXPECT_EQ(PcdDatabaseCheck(m.data(), m.size(), 1, &view), RETURN_SUCCESS);
  }
}

}  // namespace
