// The HII database, string and configuration-routing protocols, called through their tables on
// an instance of their own (no machine): package lists built by strpkg at build time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HiiSelfTestStrings.h"
#include "TestbedHii.h"

namespace testbed::hii {
namespace {

using Bytes = std::vector<UINT8>;

// The GUID of the self-test lists. kOtherGuid serves both as a list GUID and as the GUID inside a
// GUID package, so searches by package GUID have something distinct to find.
constexpr EFI_GUID kListGuid = {0xe55de112, 0x8696, 0x464b, {0xa9, 0x98, 0xd7, 0x1c, 0xba, 0x96, 0x4a, 0x38}};
constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

// The instance allocates the strings it hands to callers through this function, which is why a
// test releases them with std::free.
void *Heap(UINTN Size) { return std::malloc(Size); }

// A package list as HiiAddPackageList builds it: GUID, length, the packages of each
// size-prefixed buffer (without the size word), the end package.
Bytes MakeList(const EFI_GUID &Guid, std::initializer_list<const UINT8 *> Parts) {
  // 16 bytes of GUID and 4 of length. The length is filled in last, when the packages and the end
  // package are known.
  Bytes b(20);
  std::memcpy(b.data(), &Guid, 16);
  for (const UINT8 *part : Parts) {
    UINT32 size;
    std::memcpy(&size, part, 4);
    // The size word counts itself, so the packages run from part + 4 to part + size.
    b.insert(b.end(), part + 4, part + size);
  }
  // A bare package header: a 24-bit little-endian length of 4, then the end type 0xDF.
  const UINT8 end[4] = {4, 0, 0, 0xDF};
  b.insert(b.end(), end, end + 4);
  UINT32 length = static_cast<UINT32>(b.size());
  std::memcpy(b.data() + 16, &length, 4);
  return b;
}

// A GUID package of the given GUID, size-prefixed.
Bytes GuidPackage(const EFI_GUID &Guid) {
  // The size word 24 covers itself and the package. The package's own length is 20, a 4-byte
  // header plus the GUID, and its type is 1. MakeList turns this into a list of 20 + 20 + 4 = 44
  // bytes.
  Bytes b = {24, 0, 0, 0, 20, 0, 0, 0x01};
  b.insert(b.end(), reinterpret_cast<const UINT8 *>(&Guid), reinterpret_cast<const UINT8 *>(&Guid) + 16);
  return b;
}

// The pointer goes into the vector's own storage, so the vector must outlive its use and not be
// resized meanwhile.
const auto *Header(const Bytes &b) { return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(b.data()); }

// Each test gets a fresh instance, so handles and string ids do not carry over between tests. Hii
// must stay the first member: members are initialized in declaration order, and the three protocol
// pointers are addresses inside the instance. Driver is an arbitrary value that the tests only
// pass in and compare.
class HiiProtocols : public ::testing::Test {
 protected:
  HiiInstancePtr Hii = CreateHiiInstance(Heap);
  EFI_HII_DATABASE_PROTOCOL *Db = &Hii->Database;
  EFI_HII_STRING_PROTOCOL *Str = &Hii->String;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Cfg = &Hii->ConfigRouting;
  Bytes SelfTest = MakeList(kListGuid, {HiiSelfTestStrings});
  EFI_HANDLE Driver = reinterpret_cast<EFI_HANDLE>(0x1000);

  EFI_HII_HANDLE Add(const Bytes &List, EFI_HANDLE DriverHandle) {
    EFI_HII_HANDLE h = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, Header(List), DriverHandle, &h), EFI_SUCCESS);
    return h;
  }
  // The buffer starts zeroed, so a lookup expected to fail returns an empty text, which also shows
  // that nothing was put at its start. The size is in bytes, 128 for the 64 characters.
  std::u16string Get(EFI_HII_HANDLE h, const char *lang, EFI_STRING_ID id, EFI_STATUS expected = EFI_SUCCESS) {
    CHAR16 buf[64] = {};
    UINTN size = sizeof buf;
    EXPECT_EQ(Str->GetString(Str, lang, h, id, buf, &size, nullptr), expected) << lang << " " << id;
    return buf;
  }
  std::string Languages(EFI_HII_HANDLE h) {
    char buf[64] = {};
    UINTN size = sizeof buf;
    EXPECT_EQ(Str->GetLanguages(Str, h, buf, &size), EFI_SUCCESS);
    return buf;
  }
};

// Lists a and c have the same bytes and differ only in their driver handle, which is enough for
// the database to take both.
TEST_F(HiiProtocols, ListsKeepRegistrationOrderAndExportAsGiven) {
  Bytes guidPkg = GuidPackage(kOtherGuid);
  Bytes onlyGuid = MakeList(kOtherGuid, {guidPkg.data()});
  EFI_HII_HANDLE a = Add(SelfTest, Driver);
  EFI_HII_HANDLE b = Add(onlyGuid, nullptr);
  EFI_HII_HANDLE c = Add(SelfTest, nullptr);  // same GUID, another driver

  struct Case {
    UINT8 Type;
    const EFI_GUID *Guid;
    std::vector<EFI_HII_HANDLE> Expected;
  } cases[] = {
      {EFI_HII_PACKAGE_TYPE_ALL, nullptr, {a, b, c}},
      {EFI_HII_PACKAGE_STRINGS, nullptr, {a, c}},
      {EFI_HII_PACKAGE_TYPE_GUID, &kOtherGuid, {b}},
  };
  for (const auto &k : cases) {
    UINTN size = 0;
    // A size of 0 with no buffer asks for the size needed. The call leaves it in size, and the
    // second call passes it on unchanged.
    ASSERT_EQ(Db->ListPackageLists(Db, k.Type, k.Guid, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    ASSERT_EQ(size, k.Expected.size() * sizeof(EFI_HII_HANDLE));
    std::vector<EFI_HII_HANDLE> got(k.Expected.size());
    ASSERT_EQ(Db->ListPackageLists(Db, k.Type, k.Guid, &size, got.data()), EFI_SUCCESS);
    EXPECT_EQ(got, k.Expected) << int(k.Type);
  }
  UINTN size = 0;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FORMS, nullptr, &size, nullptr), EFI_NOT_FOUND);
  // A search for GUID packages needs to be told which GUID.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);

  // Export of one list gives back its bytes; export of all, every list in order.
  size = 0;
  ASSERT_EQ(Db->ExportPackageLists(Db, a, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes out(size);
  ASSERT_EQ(Db->ExportPackageLists(Db, a, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(out.data())),
            EFI_SUCCESS);
  EXPECT_EQ(out, SelfTest);
  size = 0;
  ASSERT_EQ(Db->ExportPackageLists(Db, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // A null handle exports all three lists: the self-test list counts twice, for a and c, and the
  // GUID list once.
  EXPECT_EQ(size, 2 * SelfTest.size() + onlyGuid.size());

  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(Db->GetPackageListHandle(Db, a, &driver), EFI_SUCCESS);
  EXPECT_EQ(driver, Driver);
  EXPECT_EQ(Db->RemovePackageList(Db, b), EFI_SUCCESS);
  // A removed handle must be recognized as stale by each later call instead of being followed.
  EXPECT_EQ(Db->RemovePackageList(Db, b), EFI_NOT_FOUND);
  EXPECT_EQ(Db->GetPackageListHandle(Db, b, &driver), EFI_NOT_FOUND);
  size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, b, &size, nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiProtocols, RefusesDuplicateAndMalformedLists) {
  Add(SelfTest, Driver);
  EFI_HII_HANDLE h;
  // The same GUID with the same driver is a duplicate. The malformed lists below use a null
  // driver, so they cannot be refused for that reason.
  EXPECT_EQ(Db->NewPackageList(Db, Header(SelfTest), Driver, &h), EFI_INVALID_PARAMETER);
  Bytes truncated = SelfTest;
  // The bytes are all still there, but the stated length now stops before the end package, and a
  // list without one is refused.
  UINT32 shorter = static_cast<UINT32>(truncated.size() - 4);  // the end package cut off
  std::memcpy(truncated.data() + 16, &shorter, 4);
  EXPECT_EQ(Db->NewPackageList(Db, Header(truncated), nullptr, &h), EFI_INVALID_PARAMETER);
  Bytes badString = SelfTest;
  // Byte 8 of the package is the low byte of StringInfoOffset, after 4 bytes of package header and
  // 4 of HdrSize. The package and list lengths stay right, so only a check of the string header
  // itself can refuse the list.
  badString[20 + 8] = 0;  // the first string package's HdrSize
  EXPECT_EQ(Db->NewPackageList(Db, Header(badString), nullptr, &h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->NewPackageList(Db, nullptr, nullptr, &h), EFI_INVALID_PARAMETER);
}

TEST_F(HiiProtocols, GetStringPicksTheLanguageAndProbesTheSize) {
  EFI_HII_HANDLE h = Add(SelfTest, Driver);
  EXPECT_EQ(Get(h, "en-US", STR_SELF_TEST_TITLE), u"HII self-test");
  EXPECT_EQ(Get(h, "fr-FR", STR_SELF_TEST_TITLE), u"Autotest HII");
  EXPECT_EQ(Get(h, "EN-us", 1), u"English");
  // The language exists but has no text for this id, which is EFI_NOT_FOUND. A language the list
  // lacks altogether is EFI_INVALID_LANGUAGE, as with de-DE below.
  EXPECT_EQ(Get(h, "fr-FR", STR_SELF_TEST_ONLY_ENGLISH, EFI_NOT_FOUND), u"");
  EXPECT_EQ(Get(h, "en-US", STR_SELF_TEST_ONLY_ENGLISH + 1, EFI_NOT_FOUND), u"");
  EXPECT_EQ(Get(h, "de-DE", STR_SELF_TEST_TITLE, EFI_INVALID_LANGUAGE), u"");
  EXPECT_EQ(Get(reinterpret_cast<EFI_HII_HANDLE>(0x10), "en-US", 1, EFI_NOT_FOUND), u"");

  UINTN size = 0;
  ASSERT_EQ(Str->GetString(Str, "en-US", h, STR_SELF_TEST_TITLE, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Sizes are in bytes and include the terminator: 13 characters and the terminator make 28.
  EXPECT_EQ(size, sizeof(u"HII self-test"));
  std::vector<CHAR16> exact(size / 2);
  // With 27 bytes the call fails and puts 28 back into size. The next call depends on that, since
  // size is not set again in between.
  size -= 1;
  EXPECT_EQ(Str->GetString(Str, "en-US", h, STR_SELF_TEST_TITLE, exact.data(), &size, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Str->GetString(Str, "en-US", h, STR_SELF_TEST_TITLE, exact.data(), &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(exact.data()), u"HII self-test");
  size = 4;
  // A null buffer is accepted only as a size query with size 0; with a size of 4 it is an error.
  EXPECT_EQ(Str->GetString(Str, "en-US", h, STR_SELF_TEST_TITLE, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetString(Str, nullptr, h, STR_SELF_TEST_TITLE, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);

  char langs[4];
  size = sizeof langs;
  EXPECT_EQ(Str->GetLanguages(Str, h, langs, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof("en-US;fr-FR"));
  EXPECT_EQ(Languages(h), "en-US;fr-FR");
  // The "x" proves that a language without secondary ones gives a written empty string, not an
  // untouched buffer.
  char secondary[8] = "x";
  size = sizeof secondary;
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, h, "en-US", secondary, &size), EFI_SUCCESS);
  EXPECT_EQ(std::string(secondary), "");
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, h, "it-IT", secondary, &size), EFI_INVALID_LANGUAGE);
}

TEST_F(HiiProtocols, NewStringTakesOneIdInEveryLanguage) {
  EFI_HII_HANDLE h = Add(SelfTest, Driver);
  EFI_STRING_ID id = 0;
  ASSERT_EQ(Str->NewString(Str, h, &id, "en-US", nullptr, const_cast<CHAR16 *>(u"Added"), nullptr), EFI_SUCCESS);
  // The new id follows the highest id of the whole list, which only the English package defines,
  // so it is the same number in both languages.
  EXPECT_EQ(id, STR_SELF_TEST_ONLY_ENGLISH + 1);
  EXPECT_EQ(Get(h, "en-US", id), u"Added");
  EXPECT_EQ(Get(h, "fr-FR", id), u"Added");  // reserved there, with the text as a stand-in
  ASSERT_EQ(Str->SetString(Str, h, id, "fr-FR", const_cast<CHAR16 *>(u"Ajout\u00e9"), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(h, "fr-FR", id), u"Ajout\u00e9");
  EXPECT_EQ(Get(h, "en-US", id), u"Added");
  // A language the list lacks gets its own package, named by string 1, and the next id.
  EFI_STRING_ID de = 0;
  ASSERT_EQ(Str->NewString(Str, h, &de, "de-DE", u"Deutsch", const_cast<CHAR16 *>(u"Neu"), nullptr), EFI_SUCCESS);
  EXPECT_EQ(de, id + 1);
  EXPECT_EQ(Languages(h), "en-US;fr-FR;de-DE");
  EXPECT_EQ(Get(h, "de-DE", 1), u"Deutsch");
  EXPECT_EQ(Get(h, "de-DE", de), u"Neu");
  EXPECT_EQ(Get(h, "en-US", de), u"Neu");
  // Setting a skipped id of a language defines it; ids beyond the list's are not strings.
  ASSERT_EQ(Str->SetString(Str, h, STR_SELF_TEST_ONLY_ENGLISH, "fr-FR", const_cast<CHAR16 *>(u"Seulement"), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Get(h, "fr-FR", STR_SELF_TEST_ONLY_ENGLISH), u"Seulement");
  EXPECT_EQ(Str->SetString(Str, h, de + 1, "en-US", const_cast<CHAR16 *>(u"x"), nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, h, id, "it-IT", const_cast<CHAR16 *>(u"x"), nullptr), EFI_NOT_FOUND);
  // A language new to the list needs a name for its string 1, and none is given. The refused call
  // must leave id alone, because the lookup in the exported copy below still uses it.
  EXPECT_EQ(Str->NewString(Str, h, &id, "it-IT", nullptr, const_cast<CHAR16 *>(u"x"), nullptr), EFI_INVALID_PARAMETER);

  // The export carries the changes: a new database reads them back.
  UINTN size = 0;
  ASSERT_EQ(Db->ExportPackageLists(Db, h, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes out(size);
  ASSERT_EQ(Db->ExportPackageLists(Db, h, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(out.data())),
            EFI_SUCCESS);
  // Reading from a second instance shows that the texts travel in the exported bytes and not in
  // state shared with the first.
  HiiInstancePtr other = CreateHiiInstance(Heap);
  EFI_HII_HANDLE h2;
  ASSERT_EQ(other->Database.NewPackageList(&other->Database, Header(out), nullptr, &h2), EFI_SUCCESS);
  CHAR16 buf[16];
  size = sizeof buf;
  ASSERT_EQ(other->String.GetString(&other->String, "fr-FR", h2, id, buf, &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buf), u"Ajout\u00e9");
}

// What RecordNotification saw, in order. It is global because the callback has no context
// argument, so the test clears it before registering.
std::vector<std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>> gSeen;

EFI_STATUS EFIAPI RecordNotification(UINT8 Type, const EFI_GUID *, const EFI_HII_PACKAGE_HEADER *, EFI_HII_HANDLE,
                                     EFI_HII_DATABASE_NOTIFY_TYPE What) {
  gSeen.push_back({Type, What});
  return EFI_SUCCESS;
}

TEST_F(HiiProtocols, UpdateReplacesPackagesOfTheTypesGivenAndNotifies) {
  gSeen.clear();
  EFI_HANDLE n;
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_STRINGS, nullptr, RecordNotification,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
                                          EFI_HII_DATABASE_NOTIFY_ADD_PACK,
                                      &n),
            EFI_SUCCESS);
  Bytes guidPkg = GuidPackage(kOtherGuid);
  Bytes both = MakeList(kListGuid, {guidPkg.data(), HiiSelfTestStrings});
  EFI_HII_HANDLE h = Add(both, Driver);
  EXPECT_EQ(gSeen.size(), 2u);  // the two string packages, not the GUID package

  // An update with one English-only string package replaces both string packages.
  const UINT8 *english = HiiSelfTestStrings + 4;
  // The package length is the low 24 bits of its header, least significant byte first; the fourth
  // byte is the type and is left out.
  UINT32 englishSize = english[0] | english[1] << 8 | english[2] << 16;
  Bytes part(4);
  // The package gets a size word of its own again, counting itself, because MakeList expects one.
  UINT32 partSize = 4 + englishSize;
  std::memcpy(part.data(), &partSize, 4);
  part.insert(part.end(), english, english + englishSize);
  Bytes update = MakeList(kListGuid, {part.data()});
  ASSERT_EQ(Db->UpdatePackageList(Db, h, Header(update)), EFI_SUCCESS);
  EXPECT_EQ(Languages(h), "en-US");
  UINTN size = 0;
  EFI_HII_HANDLE found;
  size = sizeof found;
  // The update held no GUID package, so the old one has to survive it. Room for one handle is
  // enough, as only this list is registered.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_GUID, &kOtherGuid, &size, &found), EFI_SUCCESS);
  // Two new packages from the registration, then the update: both old packages are reported
  // removed before the single replacement is reported added.
  std::vector<std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>> expected = {
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_ADD_PACK}};
  EXPECT_EQ(gSeen, expected);
  ASSERT_EQ(Db->UnregisterPackageNotify(Db, n), EFI_SUCCESS);
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, n), EFI_NOT_FOUND);
  ASSERT_EQ(Db->RemovePackageList(Db, h), EFI_SUCCESS);
  // Removing the list after unregistering adds no entry, so the count stays at five.
  EXPECT_EQ(gSeen.size(), expected.size());
}

TEST_F(HiiProtocols, ConfigRoutingConvertsBlocksAndFindsNoHandlers) {
  UINT8 block[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  CHAR16 request[] = u"GUID=00&NAME=0041&PATH=00&OFFSET=1&WIDTH=2";
  EFI_STRING config = nullptr, progress = nullptr;
  ASSERT_EQ(Cfg->BlockToConfig(Cfg, request, block, sizeof block, &config, &progress), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(config), u"GUID=00&NAME=0041&PATH=00&OFFSET=1&WIDTH=2&VALUE=1211");
  // On success Progress points at the terminator of the caller's own request.
  EXPECT_EQ(progress, request + std::char_traits<char16_t>::length(request));
  UINT8 back[8] = {};
  UINTN size = sizeof back;
  ASSERT_EQ(Cfg->ConfigToBlock(Cfg, config, back, &size, &progress), EFI_SUCCESS);
  EXPECT_EQ(back[1], 0x11);
  EXPECT_EQ(back[2], 0x12);
  std::free(config);

  CHAR16 bad[] = u"GUID=00&NAME=0041&PATH=00&OFFSET=7&WIDTH=2";
  EXPECT_EQ(Cfg->BlockToConfig(Cfg, bad, block, sizeof block, &config, &progress), EFI_DEVICE_ERROR);
  // 7 + 2 = 9 is beyond the 8-byte block. The header takes 7 + 10 + 8 = 25 characters, so Progress
  // points at the '&' before OFFSET.
  EXPECT_EQ(progress, bad + 25);
  EXPECT_EQ(Cfg->BlockToConfig(Cfg, request, nullptr, 0, &config, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, request);

  // Results starts out non-null to show that ExtractConfig clears it even when it fails. With no
  // handler to route to, the three routing calls give EFI_NOT_FOUND.
  EFI_STRING results = request;
  EXPECT_EQ(Cfg->ExtractConfig(Cfg, request, &progress, &results), EFI_NOT_FOUND);
  EXPECT_EQ(progress, request);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(Cfg->RouteConfig(Cfg, request, &progress), EFI_NOT_FOUND);
  EXPECT_EQ(Cfg->ExportConfig(Cfg, &results), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace testbed::hii
