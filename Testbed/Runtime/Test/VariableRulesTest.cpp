// SetVariable, GetVariable, GetNextVariableName and QueryVariableInfo against UEFI's rules.
#include <map>
#include <set>

#include "RuntimeFixture.h"
#include "VariableStore.h"

namespace testbed {
namespace {

// Checks the rules for writing, reading, listing and accounting variables, mostly through the
// runtime table and at the end on a VariableStore directly. Rows of SetCase drive one
// parameterised test, which compares both the returned status and the data left behind; kAbsent
// matches the text that the fixture's Get returns for any failed read. WalkNames feeds each
// returned name and GUID back in until the list ends. Each test builds its own machine or store,
// so none depends on variables left by another.
constexpr const char *kAbsent = "<absent>";

// Each case starts from "Existing" (NV+BS+RT, "abc") and "Scratch" (BS, "v") under kTestGuid.
struct SetCase {
  const char *What;
  const char16_t *Name;
  UINT32 Attributes;
  const char *Data;      // nullptr: a NULL data pointer with DataSize bytes
  size_t DataSize;       // used when Data is nullptr, or to cut Data short
  // Status and aftermath are separate columns because a refused write must also leave the old data
  // in place.
  EFI_STATUS Expected;
  const char *After;     // the variable's data afterwards, or kAbsent
};

// Deletion has two forms. Size 0 deletes only with the variable's own attributes and without the
// append bit, so kBs with size 0 on Existing is refused and an empty append keeps "abc".
// Attributes without any access bit delete whatever the data: EFI_VARIABLE_NON_VOLATILE with "zz"
// removes Existing. Append is not part of the stored attributes, so kNvBsRt plus append still
// matches Existing, while Scratch, stored with kBs, refuses it.
const SetCase kSetCases[] = {
    {"creates a variable", u"New", kNvBsRt, "xyz", 3, EFI_SUCCESS, "xyz"},
    {"runtime access needs boot-service access", u"New", EFI_VARIABLE_RUNTIME_ACCESS, "xyz", 3,
     EFI_INVALID_PARAMETER, kAbsent},
    {"non-volatile runtime without boot-service access", u"New",
     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS, "xyz", 3, EFI_INVALID_PARAMETER, kAbsent},
    {"replaces the data with the same attributes", u"Existing", kNvBsRt, "defg", 4, EFI_SUCCESS, "defg"},
    {"attributes of an existing variable cannot change", u"Existing", kBs, "defg", 4, EFI_INVALID_PARAMETER,
     "abc"},
    {"size 0 deletes", u"Existing", kNvBsRt, "", 0, EFI_SUCCESS, kAbsent},
    {"size 0 with other attributes does not delete", u"Existing", kBs, "", 0, EFI_INVALID_PARAMETER, "abc"},
    {"attributes 0 delete", u"Existing", 0, "zz", 2, EFI_SUCCESS, kAbsent},
    {"no access attributes delete", u"Existing", EFI_VARIABLE_NON_VOLATILE, "zz", 2, EFI_SUCCESS, kAbsent},
    {"deleting an absent variable", u"Missing", kNvBsRt, "", 0, EFI_NOT_FOUND, kAbsent},
    {"append write adds to the end", u"Existing", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, "de", 2, EFI_SUCCESS,
     "abcde"},
    {"appending nothing keeps the variable", u"Existing", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, "", 0,
     EFI_SUCCESS, "abc"},
    {"append write creates an absent variable", u"New", kBs | EFI_VARIABLE_APPEND_WRITE, "q", 1, EFI_SUCCESS,
     "q"},
    {"append write with other attributes", u"Scratch", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, "q", 1,
     EFI_INVALID_PARAMETER, "v"},
    {"authenticated writes are not offered", u"New", kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
     "xyz", 3, EFI_UNSUPPORTED, kAbsent},
    {"count-based authenticated writes are not offered", u"New",
     kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "xyz", 3, EFI_UNSUPPORTED, kAbsent},
    {"unknown attribute bit", u"New", kBs | 0x100, "xyz", 3, EFI_INVALID_PARAMETER, kAbsent},
    {"data pointer missing", u"New", kBs, nullptr, 3, EFI_INVALID_PARAMETER, kAbsent},
    {"empty name", u"", kBs, "xyz", 3, EFI_INVALID_PARAMETER, kAbsent},
    {"hardware error record without runtime access", u"HwErrRec0001",
     EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, "e", 1,
     EFI_INVALID_PARAMETER, kAbsent},
};

class VariableRules : public ::testing::TestWithParam<SetCase> {};

TEST_P(VariableRules, SetVariable) {
  const SetCase &Case = GetParam();
  RuntimeMachineForTest M;
  ASSERT_EQ(M.Set(u"Existing", kTestGuid, kNvBsRt, "abc"), EFI_SUCCESS);
  ASSERT_EQ(M.Set(u"Scratch", kTestGuid, kBs, "v"), EFI_SUCCESS);
  EFI_STATUS Status =
      M.Rt.SetVariable(const_cast<CHAR16 *>(Case.Name), const_cast<EFI_GUID *>(&kTestGuid), Case.Attributes,
                       Case.DataSize, const_cast<char *>(Case.Data));
  EXPECT_EQ(Status, Case.Expected) << Case.What;
  // An empty name cannot name a variable, so that row is judged by its status alone.
  if (Case.Name[0] != 0) {
    EXPECT_EQ(M.Get(Case.Name, kTestGuid), Case.After) << Case.What;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VariableRules, ::testing::ValuesIn(kSetCases));

TEST(VariableRules, SameNameUnderAnotherGuidIsAnotherVariable) {
  RuntimeMachineForTest M;
  // The machine already holds a Lang under the global GUID, seeded at its start, so this write
  // creates a second one beside it.
  ASSERT_EQ(M.Set(u"Lang", kTestGuid, kBs, "mine"), EFI_SUCCESS);
  EXPECT_EQ(M.Get(u"Lang", kTestGuid), "mine");
  EXPECT_EQ(M.Get(u"Lang", kGlobalGuid), std::string("eng", 4));
}

TEST(VariableRules, TooLargeAndStorageFull) {
  RuntimeMachineForTest M;
  std::string Huge(kMaximumVariableSize, 'h');
  // The limit covers name and data together: the data alone already fills it, and the name takes
  // it over.
  EXPECT_EQ(M.Set(u"Huge", kTestGuid, kBs, Huge), EFI_INVALID_PARAMETER);
  // A variable as large as allowed, name included, fits; storage runs out after a few.
  std::string Largest(kMaximumVariableSize - sizeof(u"Big0"), 'b');
  EFI_STATUS Status = EFI_SUCCESS;
  int Stored = 0;
  // Stops at the first refusal and makes at most ten attempts, so storage must run out within ten
  // variables for the check below to hold.
  for (char16_t Index = u'0'; Index <= u'9' && !EFI_ERROR(Status); Index++) {
    char16_t Name[] = {u'B', u'i', u'g', Index, 0};
    Status = M.Set(Name, kTestGuid, kBs, Largest);
    Stored += Status == EFI_SUCCESS;
  }
  EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
  // Each stored variable costs the full allowed size plus a header, and the integer division gives
  // how many of these fit.
  EXPECT_EQ(Stored, int(kVariableStorageSize / (kMaximumVariableSize + kVariableHeaderSize)));
  // Volatile and non-volatile storage are counted apart.
  EXPECT_EQ(M.Set(u"Small", kTestGuid, kNvBsRt, "s"), EFI_SUCCESS);
}

TEST(VariableRules, GetVariableSizeProbe) {
  RuntimeMachineForTest M;
  ASSERT_EQ(M.Set(u"Probe", kTestGuid, kNvBsRt, "12345"), EFI_SUCCESS);
  UINT32 Attributes = 0;
  // Two bytes are offered for a value of five, so the call must fail and report the size needed.
  UINTN Size = 2;
  char Buffer[8] = {};
  EXPECT_EQ(M.Rt.GetVariable(const_cast<CHAR16 *>(u"Probe"), const_cast<EFI_GUID *>(&kTestGuid), &Attributes, &Size,
                             Buffer),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  // The attributes are filled in even though the data did not fit.
  EXPECT_EQ(Attributes, kNvBsRt);
  EXPECT_EQ(Buffer[0], 0) << "nothing copied into a short buffer";

  // Size is both input and output and now holds 5, so it is set back to the buffer's real size
  // before the next call.
  Size = 8;
  EXPECT_EQ(M.Rt.GetVariable(const_cast<CHAR16 *>(u"Probe"), const_cast<EFI_GUID *>(&kTestGuid), nullptr, &Size,
                             nullptr),
            EFI_INVALID_PARAMETER);
  Size = 8;
  EXPECT_EQ(M.Rt.GetVariable(nullptr, const_cast<EFI_GUID *>(&kTestGuid), nullptr, &Size, Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Rt.GetVariable(const_cast<CHAR16 *>(u"Probe"), const_cast<EFI_GUID *>(&kTestGuid), nullptr, nullptr,
                             Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Rt.GetVariable(const_cast<CHAR16 *>(u"Probe"), const_cast<EFI_GUID *>(&kGlobalGuid), nullptr, &Size,
                             Buffer),
            EFI_NOT_FOUND);
}

TEST(VariableRules, FirstRunSeedsLanguages) {
  RuntimeMachineForTest M;
  UINT32 Attributes = 0;
  // The seeded values are stored with their terminating zero: "en-US" takes 6 bytes and "eng"
  // takes 4. The explicit lengths keep that zero in the expected string.
  EXPECT_EQ(M.Get(u"PlatformLang", kGlobalGuid, &Attributes), std::string("en-US", 6));
  EXPECT_EQ(Attributes, kNvBsRt);
  EXPECT_EQ(M.Get(u"Lang", kGlobalGuid), std::string("eng", 4));
}

// Walks every variable with a buffer that starts too small and grows to the size asked for.
std::set<std::pair<std::u16string, std::string>> WalkNames(EFI_RUNTIME_SERVICES &Rt) {
  // The GUID is kept as its raw bytes, which a std::set can order and compare.
  std::set<std::pair<std::u16string, std::string>> Seen;
  // A single zero character is the empty name, which starts the walk at the first variable.
  std::vector<CHAR16> Name(1, 0);
  EFI_GUID Guid{};
  for (;;) {
    UINTN Size = Name.size() * sizeof(CHAR16);
    EFI_STATUS Status = Rt.GetNextVariableName(&Size, Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      EXPECT_GT(Size, Name.size() * sizeof(CHAR16));
      // Resizing keeps the characters already there, so the retry still starts from the previous
      // variable. "LongerVariableName" needs 19 characters with its terminator, so Size comes back
      // as 38 bytes.
      Name.resize(Size / sizeof(CHAR16));
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      return Seen;
    }
    EXPECT_EQ(Status, EFI_SUCCESS);
    // EXPECT_EQ records a failure but goes on, so this return is what ends the walk on an
    // unexpected status.
    if (EFI_ERROR(Status)) {
      return Seen;
    }
    std::u16string Text(Name.data());
    // On success too, Size reports the name's bytes with its terminator.
    EXPECT_EQ(Size, (Text.size() + 1) * sizeof(CHAR16));
    Seen.insert({Text, std::string(reinterpret_cast<char *>(&Guid), sizeof(Guid))});
  }
}

TEST(VariableRules, GetNextVariableNameWalksAllGuids) {
  RuntimeMachineForTest M;
  ASSERT_EQ(M.Set(u"A", kTestGuid, kBs, "1"), EFI_SUCCESS);
  ASSERT_EQ(M.Set(u"LongerVariableName", kTestGuid, kNvBsRt, "2"), EFI_SUCCESS);
  auto Key = [](const char16_t *Name, const EFI_GUID &Guid) {
    return std::make_pair(std::u16string(Name), std::string(reinterpret_cast<const char *>(&Guid), sizeof(Guid)));
  };
  // Comparing whole sets shows that nothing is missing and nothing extra is listed: two seeded
  // variables and the two created here, under both GUIDs.
  std::set<std::pair<std::u16string, std::string>> Expected = {
      Key(u"PlatformLang", kGlobalGuid), Key(u"Lang", kGlobalGuid), Key(u"A", kTestGuid),
      Key(u"LongerVariableName", kTestGuid)};
  EXPECT_EQ(WalkNames(M.Rt), Expected);
}

TEST(VariableRules, GetNextVariableNameRejectsBadStarts) {
  RuntimeMachineForTest M;
  CHAR16 Name[16] = u"NoSuchVariable";
  EFI_GUID Guid = kTestGuid;
  UINTN Size = sizeof(Name);
  // A start that names no variable is a bad parameter; EFI_NOT_FOUND is kept for the end of the
  // walk.
  EXPECT_EQ(M.Rt.GetNextVariableName(&Size, Name, &Guid), EFI_INVALID_PARAMETER);
  // The name must end inside the size the caller gives.
  CHAR16 Lang[] = u"Lang";
  Guid = kGlobalGuid;
  // Eight bytes hold the four letters of "Lang" but not its terminator; the full array is 10
  // bytes.
  Size = 4 * sizeof(CHAR16);
  EXPECT_EQ(M.Rt.GetNextVariableName(&Size, Lang, &Guid), EFI_INVALID_PARAMETER);
  Size = sizeof(Lang);
  EXPECT_EQ(M.Rt.GetNextVariableName(nullptr, Lang, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Rt.GetNextVariableName(&Size, Lang, nullptr), EFI_INVALID_PARAMETER);
}

TEST(VariableRules, QueryVariableInfo) {
  RuntimeMachineForTest M;
  UINT64 Maximum = 0, Remaining = 0, Largest = 0;
  // The seeded variables already take up some non-volatile space, so this reading serves as the
  // baseline for the difference below.
  ASSERT_EQ(M.Rt.QueryVariableInfo(kNvBsRt, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, kVariableStorageSize);
  EXPECT_EQ(Largest, kMaximumVariableSize);
  ASSERT_EQ(M.Set(u"Counted", kTestGuid, kNvBsRt, std::string(100, 'c')), EFI_SUCCESS);
  UINT64 After = 0;
  ASSERT_EQ(M.Rt.QueryVariableInfo(kNvBsRt, &Maximum, &After, &Largest), EFI_SUCCESS);
  // A variable costs its header, its name with terminator and its data: here the header plus 16
  // plus 100 bytes.
  EXPECT_EQ(Remaining - After, kVariableHeaderSize + sizeof(u"Counted") + 100);
  // Volatile storage is untouched by it.
  UINT64 Volatile = 0;
  ASSERT_EQ(M.Rt.QueryVariableInfo(kBs, &Maximum, &Volatile, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Volatile, kVariableStorageSize);

  // Most rows lack a bit that another one requires: runtime access needs boot-service access, and
  // the hardware error row has neither the non-volatile nor the runtime bit. The authenticated row
  // is well formed but not offered, hence its different status.
  const std::pair<UINT32, EFI_STATUS> kBad[] = {
      {0, EFI_INVALID_PARAMETER},
      {EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},
      {EFI_VARIABLE_NON_VOLATILE, EFI_INVALID_PARAMETER},
      {kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {EFI_VARIABLE_HARDWARE_ERROR_RECORD | kBs, EFI_INVALID_PARAMETER},
  };
  for (const auto &[Attributes, Expected] : kBad) {
    EXPECT_EQ(M.Rt.QueryVariableInfo(Attributes, &Maximum, &Remaining, &Largest), Expected) << Attributes;
  }
  EXPECT_EQ(M.Rt.QueryVariableInfo(kBs, nullptr, &Remaining, &Largest), EFI_INVALID_PARAMETER);
}

// The store is indexed by name and GUID: among 10,000 variables (loaded as a state file loads
// them) each is found, the walk keeps creation order through a delete in the middle, and an
// undone change puts the variable back where it was.
TEST(VariableRules, StoreFindsEachOfTenThousandByNameAndGuid) {
  constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
  std::vector<Variable> Loaded;
  for (int Index = 0; Index < 10000; Index++) {
    std::string Text = "v" + std::to_string(Index);
    // Odd numbers go under kTestGuid and even ones under kOtherGuid; the lookups below rely on
    // this split.
    Loaded.push_back({std::u16string(Text.begin(), Text.end()), Index % 2 ? kTestGuid : kOtherGuid, kBs,
                      std::vector<uint8_t>(Text.begin(), Text.end())});
  }
  VariableStore Store;
  Store.Replace(Loaded);
  // The step is odd, so the samples alternate between both GUIDs: 0, 7, 14 and so on.
  for (int Index = 0; Index < 10000; Index += 7) {
    std::string Text = "v" + std::to_string(Index);
    std::u16string Name(Text.begin(), Text.end());
    const Variable *Found = Store.Find(Name, Index % 2 ? kTestGuid : kOtherGuid);
    ASSERT_NE(Found, nullptr) << Text;
    EXPECT_EQ(std::string(Found->Data.begin(), Found->Data.end()), Text);
    // The same name under the other GUID must not be found, so the index cannot go by the name
    // alone.
    EXPECT_EQ(Store.Find(Name, Index % 2 ? kOtherGuid : kTestGuid), nullptr);
  }
  // Returns the name that follows the given one. The GUID is taken by value because the call
  // overwrites it, and copying at most 15 characters into the zeroed buffer keeps a terminator.
  auto NextAfter = [&](const char16_t *Name, EFI_GUID Guid) {
    CHAR16 Buffer[16] = {};
    std::u16string(Name).copy(reinterpret_cast<char16_t *>(Buffer), 15);
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(Store.GetNextName(&Size, Buffer, &Guid), EFI_SUCCESS);
    return std::u16string(reinterpret_cast<char16_t *>(Buffer));
  };
  EXPECT_EQ(NextAfter(u"v4999", kTestGuid), u"v5000");
  ASSERT_EQ(Store.Set(u"v5000", &kOtherGuid, kBs, 0, nullptr), EFI_SUCCESS);  // deletes
  EXPECT_EQ(Store.Find(u"v5000", kOtherGuid), nullptr);
  EXPECT_EQ(NextAfter(u"v4999", kTestGuid), u"v5001");
  // This start lies behind the deleted entry, so lookups past the gap must still lead to the right
  // neighbour.
  EXPECT_EQ(NextAfter(u"v9998", kOtherGuid), u"v9999");
  Store.UndoLastChange();
  // The undone deletion puts v5000 back between its old neighbours, not at the end of the list.
  EXPECT_EQ(NextAfter(u"v4999", kTestGuid), u"v5000");
  EXPECT_EQ(NextAfter(u"v5000", kOtherGuid), u"v5001");
  // A store this full takes no larger variable; within its room a replaced value is undone too.
  EXPECT_EQ(Store.Set(u"v3", &kTestGuid, kBs, 3, "xyz"), EFI_OUT_OF_RESOURCES);
  // Ten small variables leave room, so the same three-byte write that was just refused now
  // succeeds.
  Store.Replace(std::vector<Variable>(Loaded.begin(), Loaded.begin() + 10));
  ASSERT_EQ(Store.Set(u"v3", &kTestGuid, kBs, 3, "xyz"), EFI_SUCCESS);
  EXPECT_EQ(Store.Find(u"v3", kTestGuid)->Data, (std::vector<uint8_t>{'x', 'y', 'z'}));
  Store.UndoLastChange();
  // Undoing a replacement brings back the old two bytes, and the next line checks that v3 also
  // kept its place after v2.
  EXPECT_EQ(Store.Find(u"v3", kTestGuid)->Data, (std::vector<uint8_t>{'v', '3'}));
  EXPECT_EQ(NextAfter(u"v2", kOtherGuid), u"v3");
}

}  // namespace
}  // namespace testbed
