// The environment store: volatility, the write path, loading, the in-memory list, and replacing
// the whole environment from a snapshot or an array.
#include "ShellCoreTestSupport.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>

#include <vector>

namespace shellcore::test {
namespace {

using Env = std::map<std::u16string, Variable>;

TEST(ShellVariableGuids, AreTheShellVendorGuids) {
  const EFI_GUID Env = {0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};
  const EFI_GUID Alias = {0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};
  EXPECT_EQ(memcmp(&gShellEnvVarGuid, &Env, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(memcmp(&gShellAliasVarGuid, &Alias, sizeof(EFI_GUID)), 0);
}

class EnvStoreTest : public ShellCoreTest {};

TEST_F(EnvStoreTest, IsVolatileFollowsTheNonVolatileAttribute) {
  Put(u"vol", u"1", kVolatile);
  Put(u"nv", u"1", kNonVolatile);
  struct Case {
    const char16_t *Name;
    BOOLEAN Volatile;
  } const Cases[] = {{u"vol", TRUE}, {u"nv", FALSE}, {u"missing", TRUE}};
  for (const Case &C : Cases) {
    BOOLEAN Volatile = !C.Volatile;
    EXPECT_EQ(ShellEnvIsVolatile(C.Name, &Volatile), EFI_SUCCESS);
    EXPECT_EQ(Volatile, C.Volatile);
  }
  BOOLEAN Volatile;
  EXPECT_EQ(ShellEnvIsVolatile(nullptr, &Volatile), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvIsVolatile(u"vol", nullptr), EFI_INVALID_PARAMETER);
}

// Each row: the variable before (if any), the write, what the UEFI variable and the in-memory list
// hold afterwards, and how many SetVariable calls the write took: a value whose attributes stay is
// written over in one call (a machine stopped between a delete and a write would lose it), a
// change of attributes needs the delete first.
TEST_F(EnvStoreTest, SetInternalKeepsVariableAndListInStep) {
  struct Case {
    const char *What;
    std::optional<Variable> Before;
    const char16_t *Value;
    BOOLEAN Volatile;
    EFI_STATUS Status;
    std::optional<Variable> After;
    int Writes;
  } const Cases[] = {
      {"new volatile", std::nullopt, u"abc", TRUE, EFI_SUCCESS, Variable{u"abc", kVolatile}, 1},
      {"new non-volatile", std::nullopt, u"abc", FALSE, EFI_SUCCESS, Variable{u"abc", kNonVolatile}, 1},
      {"volatile written over", Variable{u"old", kVolatile}, u"new", TRUE, EFI_SUCCESS, Variable{u"new", kVolatile}, 1},
      {"non-volatile written over", Variable{u"old", kNonVolatile}, u"new", FALSE, EFI_SUCCESS,
       Variable{u"new", kNonVolatile}, 1},
      {"volatile made non-volatile", Variable{u"old", kVolatile}, u"new", FALSE, EFI_SUCCESS,
       Variable{u"new", kNonVolatile}, 2},
      {"non-volatile made volatile", Variable{u"old", kNonVolatile}, u"new", TRUE, EFI_SUCCESS,
       Variable{u"new", kVolatile}, 2},
      {"empty value deletes", Variable{u"old", kNonVolatile}, u"", TRUE, EFI_SUCCESS, std::nullopt, 1},
      {"no value deletes", Variable{u"old", kVolatile}, nullptr, TRUE, EFI_SUCCESS, std::nullopt, 1},
      {"deleting a missing one", std::nullopt, nullptr, TRUE, EFI_NOT_FOUND, std::nullopt, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    ShellEnvSetInternal(u"x", nullptr, TRUE);
    if (C.Before) ASSERT_EQ(ShellEnvSetInternal(u"x", C.Before->Value.c_str(), C.Before->Attributes == kVolatile), EFI_SUCCESS);
    SetVariableFault::Calls() = 0;
    EXPECT_EQ(ShellEnvSetInternal(u"x", C.Value, C.Volatile), C.Status);
    EXPECT_EQ(SetVariableFault::Calls(), C.Writes);
    EXPECT_EQ(Stored(u"x"), C.After);
    EXPECT_EQ(Cached(u"x"), C.After);
  }
  EXPECT_EQ(ShellEnvSetInternal(nullptr, u"1", TRUE), EFI_INVALID_PARAMETER);
}

TEST_F(EnvStoreTest, NamesDifferingInCaseAreDistinct) {
  ASSERT_EQ(ShellEnvSetInternal(u"path", u"lower", TRUE), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetInternal(u"PATH", u"upper", FALSE), EFI_SUCCESS);
  EXPECT_EQ(AllStored(), (Env{{u"PATH", {u"upper", kNonVolatile}}, {u"path", {u"lower", kVolatile}}}));
  EXPECT_EQ(Cached(u"path"), (Variable{u"lower", kVolatile}));
  EXPECT_EQ(Cached(u"Path"), std::nullopt);
}

// The write fails after the old variable was deleted: the old value comes back, with its old
// attributes, in the variable and the list; a new variable that cannot be written is in neither.
TEST_F(EnvStoreTest, AFailedWriteKeepsTheOldValue) {
  ASSERT_EQ(ShellEnvSetInternal(u"keep", u"old", FALSE), EFI_SUCCESS);
  SetVariableFault::FailCount() = 1;
  EXPECT_EQ(ShellEnvSetInternal(u"keep", u"new", TRUE), EFI_DEVICE_ERROR);
  EXPECT_EQ(Stored(u"keep"), (Variable{u"old", kNonVolatile}));
  EXPECT_EQ(Cached(u"keep"), (Variable{u"old", kNonVolatile}));

  SetVariableFault::FailCount() = 1;
  SetVariableFault::FailStatus() = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(ShellEnvSetInternal(u"fresh", u"new", TRUE), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Stored(u"fresh"), std::nullopt);
  EXPECT_EQ(Cached(u"fresh"), std::nullopt);
}

TEST_F(EnvStoreTest, LoadAllTakesOnlyShellVariablesOfAnySize) {
  std::u16string LongName(100, u'n');      // 202 bytes: more than the first name buffer
  std::u16string LongValue(1500, u'v');    // 3000 bytes: more than the first value buffer
  Put(LongName, u"1", kVolatile);
  Put(u"big", LongValue, kNonVolatile);
  Put(u"small", u"s", kVolatile);
  Put(u"other", u"o", kVolatile, &gEfiGlobalVariableGuid);
  LIST_LINK List;
  ASSERT_EQ(ShellEnvLoadAll(&List), EFI_SUCCESS);
  Env Loaded;
  for (LIST_LINK *Node = GetFirstNode(&List); !IsHeadNode(&List, Node); Node = GetNextNode(&List, Node)) {
    SHELL_ENV_ENTRY *Entry = BASE_CR(Node, SHELL_ENV_ENTRY, Link);
    Loaded[Entry->Key] = Variable{Entry->Value, Entry->Attributes};
  }
  ShellEnvFreeList(&List);
  EXPECT_EQ(Loaded, (Env{{LongName, {u"1", kVolatile}}, {u"big", {LongValue, kNonVolatile}}, {u"small", {u"s", kVolatile}}}));
  EXPECT_EQ(ShellEnvGetList(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EnvStoreTest, LoadAllOutOfMemoryFreesWhatItLoaded) {
  for (int I = 0; I < 5; I++) Put(u"v" + std::u16string(1, u'0' + I), u"value", kVolatile);
  for (int Allowed = 0;; Allowed++) {
    PoolGuard::SucceedBeforeFailing() = Allowed;
    LIST_LINK List;
    EFI_STATUS Status = ShellEnvLoadAll(&List);
    PoolGuard::SucceedBeforeFailing() = -1;
    if (Status == EFI_SUCCESS) {
      ShellEnvFreeList(&List);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(IsListEmpty(&List));
    ASSERT_TRUE(PoolGuard::Live().empty()) << "after " << Allowed << " allocations";
  }
}

TEST_F(EnvStoreTest, CacheGetSetAndRemove) {
  EXPECT_EQ(ShellEnvCacheInit(), EFI_SUCCESS);
  EXPECT_EQ(Cached(u"a"), std::nullopt);
  EXPECT_EQ(ShellEnvCacheRemove(u"a"), EFI_NOT_FOUND);
  ASSERT_EQ(ShellEnvCacheSet(u"a", u"one", sizeof(u"one"), kVolatile), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvCacheSet(u"a", u"two", sizeof(u"two"), kNonVolatile), EFI_SUCCESS);
  EXPECT_EQ(Cached(u"a"), (Variable{u"two", kNonVolatile}));
  // A value given without its terminator still comes back terminated.
  ASSERT_EQ(ShellEnvCacheSet(u"b", u"xyz", 2 * sizeof(CHAR16), kVolatile), EFI_SUCCESS);
  EXPECT_EQ(Cached(u"b"), (Variable{u"xy", kVolatile}));
  EXPECT_EQ(ShellEnvCacheRemove(u"a"), EFI_SUCCESS);
  EXPECT_EQ(Cached(u"a"), std::nullopt);
  CHAR16 *Value;
  UINTN Size;
  EXPECT_EQ(ShellEnvCacheGet(u"b", nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvCacheGet(u"b", &Value, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EnvStoreTest, CacheInitLoadsTheVariablesAndReplacesTheList) {
  Put(u"a", u"1", kNonVolatile);
  ASSERT_EQ(ShellEnvCacheSet(u"stale", u"x", sizeof(u"x"), kVolatile), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvCacheInit(), EFI_SUCCESS);
  EXPECT_EQ(Cached(u"a"), (Variable{u"1", kNonVolatile}));
  EXPECT_EQ(Cached(u"stale"), std::nullopt);
}

// Running a command line with an environment: take a snapshot, set the array's variables, put
// the snapshot back. During the run only the array's variables exist (volatile), afterwards the
// old ones are back with their attributes; the in-memory list follows both times.
TEST_F(EnvStoreTest, SnapshotIsReplacedByAnArrayAndRestored) {
  ASSERT_EQ(ShellEnvSetInternal(u"a", u"old", FALSE), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetInternal(u"b", u"bee", TRUE), EFI_SUCCESS);
  const Env Before = AllStored();
  LIST_LINK Snapshot;
  ASSERT_EQ(ShellEnvGetList(&Snapshot), EFI_SUCCESS);

  const CHAR16 *Array[] = {u"a=1", u"c=x=y", nullptr};
  ASSERT_EQ(ShellEnvSetFromArray(Array), EFI_SUCCESS);
  EXPECT_EQ(AllStored(), (Env{{u"a", {u"1", kVolatile}}, {u"c", {u"x=y", kVolatile}}}));
  EXPECT_EQ(Cached(u"a"), (Variable{u"1", kVolatile}));
  EXPECT_EQ(Cached(u"b"), std::nullopt);

  ASSERT_EQ(ShellEnvSetList(&Snapshot), EFI_SUCCESS);
  EXPECT_EQ(AllStored(), Before);
  EXPECT_EQ(Cached(u"a"), (Variable{u"old", kNonVolatile}));
  EXPECT_EQ(Cached(u"b"), (Variable{u"bee", kVolatile}));
  EXPECT_EQ(Cached(u"c"), std::nullopt);
}

TEST_F(EnvStoreTest, SetFromArrayRefusesBadTextsWithoutChangingAnything) {
  ASSERT_EQ(ShellEnvSetInternal(u"a", u"old", FALSE), EFI_SUCCESS);
  const Env Before = AllStored();
  const CHAR16 *NoEquals[] = {u"b=1", u"junk", nullptr};
  const CHAR16 *EmptyName[] = {u"=1", nullptr};
  EXPECT_EQ(ShellEnvSetFromArray(NoEquals), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvSetFromArray(EmptyName), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvSetFromArray(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AllStored(), Before);

  const CHAR16 *Empty[] = {nullptr};
  EXPECT_EQ(ShellEnvSetFromArray(Empty), EFI_SUCCESS);
  EXPECT_EQ(AllStored(), Env{});
  EXPECT_EQ(Cached(u"a"), std::nullopt);
}

// A write of the restore that fails does not stop the others; the list is consumed, the failure
// returned and the in-memory list matches what the variables hold.
TEST_F(EnvStoreTest, SetListWritesEveryEntryAndReturnsTheFirstFailure) {
  ASSERT_EQ(ShellEnvSetInternal(u"a", u"1", TRUE), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetInternal(u"b", u"2", FALSE), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetInternal(u"c", u"3", TRUE), EFI_SUCCESS);
  LIST_LINK Snapshot;
  ASSERT_EQ(ShellEnvGetList(&Snapshot), EFI_SUCCESS);
  const CHAR16 *Array[] = {u"z=9", nullptr};
  ASSERT_EQ(ShellEnvSetFromArray(Array), EFI_SUCCESS);

  SetVariableFault::FailCount() = 1;
  EXPECT_EQ(ShellEnvSetList(&Snapshot), EFI_DEVICE_ERROR);
  Env After = AllStored();
  EXPECT_EQ(After.size(), 2u) << "one of the three entries failed, the other two were written";
  EXPECT_EQ(After.count(u"z"), 0u);
  for (const auto &[Name, Value] : After) EXPECT_EQ(Cached(Name), Value);
  EXPECT_EQ(ShellEnvSetList(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EnvStoreTest, AVariableCreatedBehindTheStoreAppearsAfterARebuild) {
  ASSERT_EQ(ShellEnvCacheInit(), EFI_SUCCESS);
  Put(u"late", u"here", kVolatile);
  EXPECT_EQ(Cached(u"late"), std::nullopt);
  ASSERT_EQ(ShellEnvCacheInit(), EFI_SUCCESS);
  EXPECT_EQ(Cached(u"late"), (Variable{u"here", kVolatile}));
}

}  // namespace
}  // namespace shellcore::test
