// Protocol display names in both directions, duplicates in the tables, names registered at run
// time and the list of every known GUID, in the release the test is built for.
#include "HandleParsingTestSupport.h"

#include <map>

namespace handleparsing::test {
namespace {

#if QOR_RELEASE_OLDER
// Rows of the main name table in the older release. A row added to or taken from that table
// changes this number, and the tests below that count rows fail until it follows.
constexpr UINTN kMainRows = 141;
#else
constexpr UINTN kMainRows = 256;
#endif
// Rows that AllKnownProtocolGuids lists ahead of the main table, so the first main row is at index
// 3.
constexpr UINTN kExtraRows = 3;

// Asks twice: with no buffer the call fails with EFI_BUFFER_TOO_SMALL but sets Count, which sizes
// the vector for the second call. The last check makes sure the second call reports the same
// number.
std::vector<EFI_GUID> AllGuids() {
  UINTN Count = 0;
  EXPECT_EQ(AllKnownProtocolGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_GUID> Guids(Count);
  EXPECT_EQ(AllKnownProtocolGuids(Guids.data(), &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, Guids.size());
  return Guids;
}

// A GUID without a name comes back as the text "<null>", so unknown GUIDs can sit in the same case
// table as known ones.
std::u16string NameOf(const std::string &Guid, const CHAR8 *Language = nullptr) {
  EFI_GUID G = GuidOf(Guid);
  return TakeText(ProtocolNameFromGuid(&G, Language));
}

// Folds the status into the returned text, so a case can expect "not found" where others expect a
// GUID. Any other failure gives "error", which no case expects.
std::string GuidNamed(const CHAR16 *Name) {
  EFI_GUID *Guid = nullptr;
  EFI_STATUS Status = ProtocolGuidFromName(Name, nullptr, &Guid);
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? "not found" : "error";
  return GuidText(*Guid);
}

// Where several rows share a GUID, the lookup stops at the first. For example 47c7b221 belongs to
// both ShellEnvironment2 and ShellEnvironment, and only the former is ever returned for it.
TEST_F(HandleParsingTest, NamesAGuidByItsFirstRow) {
  struct Case {
    const char *Guid;
    std::u16string Name;
  };
  // The release blocks hold GUIDs whose answer depends on the table built in: 5c198761 is
  // DriverVersion in the older release and SupportedEfiSpecVersion in the current one. In the
  // current release two different GUIDs, 13a3f0f6 and 11b34006, are both named Pcd.
  const Case Cases[] = {
      {"5b1b31a1-9562-11d2-8e3f-00a0c969723b", u"LoadedImage"},
      {"2f707ebb-4a1a-11d4-9a38-0090273fc14d", u"PCIRootBridgeIO"},  // never SmmPCIRootBridgeIO
      {"47c7b221-c42a-11d2-8e57-00a0c969723b", u"ShellEnvironment2"},
      {"47c7b223-c42a-11d2-8e57-00a0c969723b", u"ShellInterface"},
      {"f5089266-1aa0-4953-97d8-562f8a73b519", u"USBHostControler"},  // the name as it is spelt
      {"642cd590-8059-4c0a-a958-c5ec07d23c4b", u"PlatformtoDriverConfiguration"},
      {"7baec70b-57e0-4c76-8e87-2f9e28088343", u"DevicePathVT100+"},
      {"e5dd1403-d622-c24e-8488-c71b17f5e802", u"AdapterInfo"},
      {"3c7200e9-005f-4ea4-87de-a3dfac8a27c3", u"ShellDynamicCommand"},
      {"58c518b1-76f3-11d4-bcea-0080c73c8881", u"WinNTThunk"},
      {"0c95a93d-a006-11d4-bcfa-0080c73c8881", u"WinNTSerialPort"},
#if QOR_RELEASE_OLDER
      {"5c198761-16a8-4e69-972c-89d67954f81d", u"DriverVersion"},
      {"8f644fa9-e850-4db1-9ce2-0b44698e8da4", u"<null>"},  // FirmwareVolumeBlock: current only
      {"5be40f57-fa68-4610-bbbf-e9c5fcdad365", u"<null>"},
#else
      {"5c198761-16a8-4e69-972c-89d67954f81d", u"SupportedEfiSpecVersion"},
      {"8f644fa9-e850-4db1-9ce2-0b44698e8da4", u"FirmwareVolumeBlock"},
      {"607f766c-7455-42be-930b-e4d76db2720f", u"TrEE"},
      {"13a3f0f6-264a-3ef0-f2e0-dec512342f34", u"Pcd"},
      {"5be40f57-fa68-4610-bbbf-e9c5fcdad365", u"GetPcdInfoProtocol"},
#endif
      {"11b34006-d85b-4d0a-a290-d5a571310ef7", u"Pcd"},
      {"01234567-89ab-cdef-0123-456789abcdef", u"<null>"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(NameOf(C.Guid), C.Name) << C.Guid;
  }
  // Neither an explicit language nor one without a translation may change the result or make the
  // lookup fail.
  EXPECT_EQ(NameOf("5b1b31a1-9562-11d2-8e3f-00a0c969723b", "en-US"), u"LoadedImage");
  EXPECT_EQ(NameOf("5b1b31a1-9562-11d2-8e3f-00a0c969723b", "fr-FR"), u"LoadedImage");  // the package's first
  EXPECT_EQ(ProtocolNameFromGuid(nullptr, nullptr), nullptr);
}

// The reverse lookup reaches rows that the lookup by GUID hides: ShellEnvironment finds 47c7b221,
// although that GUID is displayed as ShellEnvironment2. Name to GUID and back therefore need not
// return the same name.
TEST_F(HandleParsingTest, FindsAGuidByNameCaseInsensitivelyAndTheFirstOfTwoRows) {
  struct Case {
    const CHAR16 *Name;
    const char *Guid;
  };
  // The misspelt table name is the only one that counts, so the correct spelling USBHostController
  // is expected to fail, as is an empty name.
  const Case Cases[] = {
      {u"LoadedImage", "5b1b31a1-9562-11d2-8e3f-00a0c969723b"},
      {u"pcirootbridgeio", "2f707ebb-4a1a-11d4-9a38-0090273fc14d"},
      {u"ShellEnvironment", "47c7b221-c42a-11d2-8e57-00a0c969723b"},
      {u"Pcd", "11b34006-d85b-4d0a-a290-d5a571310ef7"},  // the first of two rows
      {u"WINNTDRIVERIO", "96eb4ad6-a32a-11d4-bcfd-0080c73c8881"},
      {u"Shell", "6302d008-7f9b-4f30-87ac-60c9fef5da4e"},
#if QOR_RELEASE_OLDER
      {u"DriverVersion", "5c198761-16a8-4e69-972c-89d67954f81d"},
      {u"SmmPCIRootBridgeIO", "not found"},
#else
      {u"SmmPCIRootBridgeIO", "2f707ebb-4a1a-11d4-9a38-0090273fc14d"},
      {u"FirmwareVolumeBlock2", "8f644fa9-e850-4db1-9ce2-0b44698e8da4"},
      {u"Tcg2", "607f766c-7455-42be-930b-e4d76db2720f"},
      {u"SmartCardReader", "d2b2b828-0826-48a7-b3df-983c006024f0"},  // the first of two rows
#endif
      {u"USBHostController", "not found"},
      {u"", "not found"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(GuidNamed(C.Name), C.Guid) << Text(C.Name).size();
  }
  EFI_GUID *Guid = nullptr;
  EXPECT_EQ(ProtocolGuidFromName(u"Shell", nullptr, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(ProtocolGuidFromName(u"Shell", nullptr, &Guid), EFI_SUCCESS);
  // Two spellings of one name must give the same address, not merely equal GUIDs. Callers
  // therefore must not free or change what they receive.
  EFI_GUID *Again = nullptr;
  ASSERT_EQ(ProtocolGuidFromName(u"shell", nullptr, &Again), EFI_SUCCESS);
  EXPECT_EQ(Guid, Again);  // a pointer into the table, not a copy
}

TEST_F(HandleParsingTest, TablesHoldEveryRowWithANameAndOnlyTheKnownSharedGuids) {
  std::vector<EFI_GUID> Guids = AllGuids();
  // Fatal because the checks below index into the list. The exact total also holds only while no
  // registered name is left over from another test.
  ASSERT_EQ(Guids.size(), kExtraRows + kMainRows);
  EXPECT_EQ(GuidText(Guids[0]), "58c518b1-76f3-11d4-bcea-0080c73c8881");  // the extra rows first
  EXPECT_EQ(GuidText(Guids[kExtraRows]), "5b1b31a1-9562-11d2-8e3f-00a0c969723b");
  EXPECT_EQ(GuidText(Guids.back()),
            QOR_RELEASE_OLDER ? "3c7200e9-005f-4ea4-87de-a3dfac8a27c3" : "5be40f57-fa68-4610-bbbf-e9c5fcdad365");

  // A GUID written twice by mistake shows up here: only these rows share a GUID.
  std::map<std::string, int> Rows;
  // Counts rows per GUID by its text, since EFI_GUID has no ordering of its own for a map key.
  for (const EFI_GUID &G : Guids) Rows[GuidText(G)]++;
  std::set<std::string> Shared;
  for (const auto &[Guid, Count] : Rows) {
    if (Count > 1) Shared.insert(Guid);
    EXPECT_LE(Count, 2) << Guid;
  }
#if QOR_RELEASE_OLDER
  // The older table lacks the second rows, such as SmmPCIRootBridgeIO, that make the other GUIDs
  // shared in the current release, so one shared GUID remains.
  EXPECT_EQ(Shared, (std::set<std::string>{"47c7b221-c42a-11d2-8e57-00a0c969723b"}));
#else
  EXPECT_EQ(Shared, (std::set<std::string>{"2f707ebb-4a1a-11d4-9a38-0090273fc14d",
                                           "47c7b221-c42a-11d2-8e57-00a0c969723b",
                                           "607f766c-7455-42be-930b-e4d76db2720f",
                                           "8f644fa9-e850-4db1-9ce2-0b44698e8da4"}));
#endif
  // Every row has a name, and every name leads back to a row of that name.
  for (const EFI_GUID &G : Guids) {
    // The round trip compares names rather than GUIDs, because two GUIDs may have one name. In the
    // current release 13a3f0f6 gives Pcd, Pcd gives 11b34006, and that gives Pcd again; comparing
    // GUIDs would fail here.
    std::u16string Name = TakeText(ProtocolNameFromGuid(&G, nullptr));
    ASSERT_NE(Name, u"<null>") << GuidText(G);
    EFI_GUID *Found = nullptr;
    ASSERT_EQ(ProtocolGuidFromName(Name.c_str(), nullptr, &Found), EFI_SUCCESS) << GuidText(G);
    EXPECT_EQ(TakeText(ProtocolNameFromGuid(Found, nullptr)), Name);
  }
}

// Registration may add a GUID but never rename one, whether its name comes from the built-in
// tables or from an earlier registration.
TEST_F(HandleParsingTest, RegistersNamesForNewGuidsOnly) {
  EFI_GUID Shell = GuidOf("6302d008-7f9b-4f30-87ac-60c9fef5da4e");
  EXPECT_EQ(RegisterProtocolName(&Shell, u"MyShell", "en-US"), EFI_ACCESS_DENIED);
  EXPECT_EQ(RegisterProtocolName(nullptr, u"Name", "en-US"), EFI_INVALID_PARAMETER);
  EFI_GUID First = GuidOf("a1a1a1a1-0000-4000-8000-000000000001");
  // First is refused here for its missing name and accepted further down, so a refused call must
  // leave nothing behind.
  EXPECT_EQ(RegisterProtocolName(&First, nullptr, "en-US"), EFI_INVALID_PARAMETER);

  struct Case {
    EFI_GUID Guid;
    const CHAR16 *Name;
  };
  // Three entries rather than one, so that lookups and the list are also tried on registered rows
  // after the first.
  const Case Cases[] = {
      {First, u"FirstAdded"},
      {GuidOf("a1a1a1a1-0000-4000-8000-000000000002"), u"SecondAdded"},
      {GuidOf("a1a1a1a1-0000-4000-8000-000000000003"), u"ThirdAdded"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(RegisterProtocolName(&C.Guid, C.Name, "en-US"), EFI_SUCCESS);
  }
  // The loop that follows still expects FirstAdded for this GUID, which shows that the refused
  // call did not replace the name.
  EXPECT_EQ(RegisterProtocolName(&First, u"Again", "en-US"), EFI_ACCESS_DENIED);
  for (const Case &C : Cases) {
    EXPECT_EQ(TakeText(ProtocolNameFromGuid(&C.Guid, "en-US")), C.Name);
    EXPECT_EQ(GuidNamed(C.Name), GuidText(C.Guid));
  }
  // Registered names are matched without regard to case, like those in the tables.
  EXPECT_EQ(GuidNamed(u"thirdadded"), GuidText(Cases[2].Guid));

  UINTN Count = 0;
  EXPECT_EQ(AllKnownProtocolGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  // The older release gives 3 + 141 + 3 = 147.
  EXPECT_EQ(Count, kExtraRows + kMainRows + 3);  // 262 in the current release
  std::vector<EFI_GUID> Guids = AllGuids();
  // Registered rows follow both tables in the order they were added, so the third one is last.
  EXPECT_EQ(GuidText(Guids.back()), GuidText(Cases[2].Guid));
  EXPECT_EQ(AllKnownProtocolGuids(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The registered rows have no dumper.
  EXPECT_EQ(ProtocolInfoDump(gImageHandle, &First, TRUE), nullptr);
  // A missing handle or a missing GUID gives NULL rather than a dump.
  EXPECT_EQ(ProtocolInfoDump(nullptr, &Shell, TRUE), nullptr);
  EXPECT_EQ(ProtocolInfoDump(gImageHandle, nullptr, TRUE), nullptr);
}

}  // namespace
}  // namespace handleparsing::test
