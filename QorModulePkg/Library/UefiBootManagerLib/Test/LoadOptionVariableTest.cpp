// Load options between record and variable: round trips, the exact variable form, the order
// variables kept consistent as options come and go (and healed when an option is gone), free
// numbers and the platform-recovery enumeration.
#include "BmTestSupport.h"

#include <Library/BaseMemoryLib.h>
#include <Protocol/VariableLock.h>
#include <Testbed/Devices.h>

#include <cstring>

namespace bmtest {
namespace {

// These tests drive the load-option functions against a variable store and compare both the
// returned records and the raw variables. The fixture builds option records through the library,
// or puts option variables straight into the store, so that an option can exist without its order
// entry and the reverse. Some tests replace a runtime service or install a fake protocol backed by
// globals; those globals are set up before the replacement is used, and the real service is put
// back at the end of the test. Records the library hands out own pool memory and are freed through
// the library.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const char16_t *kDisk = u"PciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)/\\EFI\\BOOT\\BOOTX64.EFI";

class LoadOptionTest : public BmTest {
 protected:
  // A record initialised from the arguments; the caller frees it.
  BOOT_MANAGER_LOAD_OPTION Make(UINTN Number, LOAD_OPTION_TYPE Type, const std::u16string &Description,
                                const Bytes &Data = {}) {
    // The record is returned by value, which copies its pointers and not what they point to, so
    // just one of the copies may be freed. The path is released here while the tests go on using
    // Option.FilePath, which holds only because the record has a path of its own.
    BOOT_MANAGER_LOAD_OPTION Option;
    EFI_DEVICE_PATH_PROTOCOL *FilePath = Path(kDisk);
    // Empty data goes in as a null pointer with size 0, since a pointer with size 0 is refused.
    // The check is an EXPECT because a GoogleTest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_EQ(EfiBootManagerInitLoadOption(&Option, Number, Type, LOAD_OPTION_ACTIVE, Description.c_str(), FilePath,
                                           Data.empty() ? nullptr : Data.data(), UINT32(Data.size())),
              EFI_SUCCESS);
    FreePoolBuffer(FilePath);
    return Option;
  }
  // A valid option variable for number N of the type.
  void Plant(const std::u16string &Name, const std::u16string &Description, UINT32 Attributes = kNvBsRt) {
    // The variable is written directly, without the library's writer, so no order variable
    // changes. A test that wants the option listed sets the order itself.
    EFI_DEVICE_PATH_PROTOCOL *FilePath = Path(kDisk);
    SetGlobal(Name, LoadOptionBytes(LOAD_OPTION_ACTIVE, Description, PathBytes(FilePath)), Attributes);
    FreePoolBuffer(FilePath);
  }
};

// Each case goes through the writer, is compared byte for byte with an independently built
// variable, and is then read back. The number becomes four uppercase hexadecimal digits after the
// type's prefix: 10 gives Boot000A and 0x20 gives SysPrep0020.
TEST_F(LoadOptionTest, WriteThenReadGivesTheSameOptionAndTheStandardForm) {
  struct Case {
    const char *Name;
    UINTN Number;
    LOAD_OPTION_TYPE Type;
    Bytes Data;
    const char16_t *Variable;
  } const Cases[] = {
      {"boot with data", 10, LoadOptionTypeBoot, {0xDE, 0xAD, 0xBE, 0xEF, 0x01}, u"Boot000A"},
      {"boot without data", 0xBEEF, LoadOptionTypeBoot, {}, u"BootBEEF"},
      {"driver", 1, LoadOptionTypeDriver, {7}, u"Driver0001"},
      {"sysprep", 0x20, LoadOptionTypeSysPrep, {}, u"SysPrep0020"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    BOOT_MANAGER_LOAD_OPTION Option = Make(C.Number, C.Type, u"Debian GNU/Linux", C.Data);
    ASSERT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_SUCCESS);
    Bytes Raw;
    UINT32 Attributes = 0;
    ASSERT_TRUE(GetGlobal(C.Variable, Raw, &Attributes));
    EXPECT_EQ(Attributes, kNvBsRt);
    // The raw bytes are checked apart from the read below, because a writer and a reader that
    // shared the same mistake would still agree with each other.
    EXPECT_EQ(Raw, LoadOptionBytes(LOAD_OPTION_ACTIVE, u"Debian GNU/Linux", PathBytes(Option.FilePath), C.Data));

    BOOT_MANAGER_LOAD_OPTION Read;
    ASSERT_EQ(EfiBootManagerReadLoadOptionFromVariable(C.Variable, &Read), EFI_SUCCESS);
    EXPECT_EQ(Read.OptionNumber, C.Number);
    EXPECT_EQ(Read.OptionType, C.Type);
    EXPECT_EQ(Read.Attributes, static_cast<UINT32>(LOAD_OPTION_ACTIVE));
    EXPECT_EQ(std::u16string(Read.Description), u"Debian GNU/Linux");
    EXPECT_EQ(PathBytes(Read.FilePath), PathBytes(Option.FilePath));
    EXPECT_EQ(Read.OptionalDataSize, C.Data.size());
    // Absent optional data must come back as a null pointer, not as an allocation of size zero.
    if (C.Data.empty()) {
      EXPECT_EQ(Read.OptionalData, nullptr);
    } else {
      EXPECT_EQ(Bytes(Read.OptionalData, Read.OptionalData + Read.OptionalDataSize), C.Data);
    }
    EXPECT_TRUE(CompareGuid(&Read.VariableGuid, &gEfiGlobalVariableGuid));
    // The option read back is searched for in an array of one, so a match is index 0.
    EXPECT_EQ(EfiBootManagerFindLoadOption(&Option, &Read, 1), 0);
    EfiBootManagerFreeLoadOption(&Read);
    EfiBootManagerFreeLoadOption(&Option);
  }
}

// Data pointer and size must agree: a pointer with size 0 and a null pointer with size 1 are both
// refused. The type must lie below LoadOptionTypeMax.
TEST_F(LoadOptionTest, RecordAndWriteRefuseWhatCannotBeAnOption) {
  BOOT_MANAGER_LOAD_OPTION Option;
  EFI_DEVICE_PATH_PROTOCOL *FilePath = Path(kDisk);
  UINT8 Data = 1;
  EXPECT_EQ(EfiBootManagerInitLoadOption(nullptr, 1, LoadOptionTypeBoot, 0, u"x", FilePath, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiBootManagerInitLoadOption(&Option, 1, LoadOptionTypeBoot, 0, nullptr, FilePath, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiBootManagerInitLoadOption(&Option, 1, LoadOptionTypeBoot, 0, u"x", nullptr, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiBootManagerInitLoadOption(&Option, 1, LoadOptionTypeBoot, 0, u"x", FilePath, &Data, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiBootManagerInitLoadOption(&Option, 1, LoadOptionTypeBoot, 0, u"x", FilePath, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiBootManagerInitLoadOption(&Option, 1, LoadOptionTypeMax, 0, u"x", FilePath, nullptr, 0), EFI_INVALID_PARAMETER);

  // A record may be made before its number is known; only the write insists on one.
  ASSERT_EQ(EfiBootManagerInitLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 0, u"x", FilePath,
                                         nullptr, 0),
            EFI_SUCCESS);
  EXPECT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);  // no number yet
  // A missing description is written as the empty string.
  Option.OptionNumber = 3;
  // The record owns its description, so it is released before the pointer is cleared. The later
  // free of the record then meets a null description.
  FreePoolBuffer(Option.Description);
  Option.Description = nullptr;
  ASSERT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_SUCCESS);
  Bytes Raw;
  ASSERT_TRUE(GetGlobal(u"Boot0003", Raw));
  EXPECT_EQ(Raw, LoadOptionBytes(0, u"", PathBytes(FilePath)));
  EfiBootManagerFreeLoadOption(&Option);
  FreePoolBuffer(FilePath);
  EXPECT_EQ(EfiBootManagerFreeLoadOption(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(EfiBootManagerFreeLoadOptions(nullptr, 0), EFI_NOT_FOUND);
}

// The variable-lock protocol: records the names it is asked to lock and answers Answer.
struct FakeLock {
  VARIABLE_LOCK_PROTOCOL Protocol;
  EFI_STATUS Answer;
  std::vector<std::u16string> Locked;
};
// The fake ignores its This and Guid arguments and works on this one global, so a test resets it
// before installing the protocol.
FakeLock gLock;
EFI_STATUS EFIAPI FakeRequestToLock(CONST VARIABLE_LOCK_PROTOCOL *This, CONST CHAR16 *Name, CONST EFI_GUID *Guid) {
  gLock.Locked.push_back(Name);
  return gLock.Answer;
}

TEST_F(LoadOptionTest, PlatformRecoveryOptionsAreVolatileLockedAndListedByNumber) {
  gLock = {};
  gLock.Protocol.RequestToLock = FakeRequestToLock;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gVariableLockProtocolGuid, EFI_NATIVE_INTERFACE, &gLock.Protocol),
            EFI_SUCCESS);
  // The numbers are written out of order on purpose: the locks must follow the order of writing
  // (3, 1, 2), while the enumeration further down must come back sorted (1, 2, 3).
  for (UINTN Number : {3, 1, 2}) {
    BOOT_MANAGER_LOAD_OPTION Option = Make(Number, LoadOptionTypePlatformRecovery, u"Recovery");
    ASSERT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_SUCCESS);
    EfiBootManagerFreeLoadOption(&Option);
  }
  EXPECT_EQ(gLock.Locked, (std::vector<std::u16string>{u"PlatformRecovery0003", u"PlatformRecovery0001", u"PlatformRecovery0002"}));
  Bytes Raw;
  UINT32 Attributes = 0;
  ASSERT_TRUE(GetGlobal(u"PlatformRecovery0001", Raw, &Attributes));
  // The non-volatile bit is missing here, unlike in the other option types, so these options do
  // not outlast a reset.
  EXPECT_EQ(Attributes, static_cast<UINT32>(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  // Look-alikes that are not recovery options of the global GUID.
  Plant(u"Boot0000", u"boot");
  // The copied bytes are a valid option and the name has the right form, so the GUID alone rules
  // this variable out. Both look-alikes carry number 0: if one were taken, the count would be 4
  // and the first number 0 instead of 1.
  EFI_GUID Other = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
  Bytes Copy = Raw;
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformRecovery0000"), &Other, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                             Copy.size(), Copy.data()),
            EFI_SUCCESS);

  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypePlatformRecovery);
  ASSERT_EQ(Count, 3u);
  for (UINTN Index = 0; Index < Count; Index++) {
    EXPECT_EQ(Options[Index].OptionNumber, Index + 1);
    EXPECT_EQ(Options[Index].OptionType, LoadOptionTypePlatformRecovery);
  }
  EfiBootManagerFreeLoadOptions(Options, Count);

  // A refused lock writes nothing.
  gLock.Answer = EFI_ACCESS_DENIED;
  // Number 9 has not been used before, so the absence of its variable shows that the lock is
  // requested before anything is written.
  BOOT_MANAGER_LOAD_OPTION Option = Make(9, LoadOptionTypePlatformRecovery, u"Recovery");
  EXPECT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_ACCESS_DENIED);
  EXPECT_FALSE(Exists(u"PlatformRecovery0009"));
  EfiBootManagerFreeLoadOption(&Option);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &gVariableLockProtocolGuid, &gLock.Protocol), EFI_SUCCESS);
}

TEST_F(LoadOptionTest, GatheringHealsTheOrderOnlyForOptionsThatAreGone) {
  Plant(u"Boot0001", u"first");
  // Boot0002 is absent; Boot0003 exists but does not decode; Boot0004 is fine.
  SetGlobal(u"Boot0003", {1, 0, 0, 0, 0, 0});
  Plant(u"Boot0004", u"fourth");
  SetOrder(u"BootOrder", {1, 2, 3, 4});
  // Earlier debug output is dropped so that a message found below must come from this gathering.
  testbed::devices::ClearDebugPortText();
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeBoot);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(std::u16string(Options[0].Description), u"first");
  EXPECT_EQ(std::u16string(Options[1].Description), u"fourth");
  EXPECT_EQ(Options[1].OptionNumber, 4u);
  EfiBootManagerFreeLoadOptions(Options, Count);
  // The missing option leaves the order; the unreadable one keeps its place and its variable.
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{1, 3, 4}));
  EXPECT_TRUE(Exists(u"Boot0003"));
  if (!QOR_RELEASE_OLDER) {
    EXPECT_NE(testbed::devices::DebugPortText().find(
                  "[Bds] Boot0002 doesn't exist - Update ****Order variable to remove the reference!!"),
              std::string::npos)
        << testbed::devices::DebugPortText();
  }
  // No order variable, or an order of nothing: no options.
  EXPECT_EQ(EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeDriver), nullptr);
  // Count still held 2 from the gathering above, so the call itself must have set it to 0 along
  // with the null result.
  EXPECT_EQ(Count, 0u);
  // SysPrep0005 does not exist, so its only reference is removed and the order ends up empty.
  SetOrder(u"SysPrepOrder", {5});
  EXPECT_EQ(EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeSysPrep), nullptr);
  EXPECT_EQ(Order(u"SysPrepOrder"), std::vector<UINT16>{});
  EXPECT_EQ(EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeMax), nullptr);
}

// The answer is the lowest number that is neither in the type's order, nor in BootNext for boot
// options, nor taken by an existing variable. In the first case 0, 1 and 3 are in the order and 2
// is in BootNext, which leaves 4. In the third, the order holds 1 and stray variables hold 0 and
// 2, which leaves 3.
TEST_F(LoadOptionTest, FreeNumbersSkipOrderBootNextAndExistingVariables) {
  struct Case {
    const char *Name;
    LOAD_OPTION_TYPE Type;
    std::vector<UINT16> Order;
    // Kept as an int so that -1 can mean "none" while 0 remains a usable option number.
    int BootNext;  // -1: none
    std::vector<std::u16string> Stray;
    UINT16 Expected;
  } const Cases[] = {
      {"order and boot next", LoadOptionTypeBoot, {0, 1, 3}, 2, {}, 4},
      {"gap at zero", LoadOptionTypeBoot, {1, 2}, -1, {}, 0},
      {"stray variable outside the order", LoadOptionTypeBoot, {1}, -1, {u"Boot0000", u"Boot0002"}, 3},
      {"boot next does not count for drivers", LoadOptionTypeDriver, {0}, 1, {}, 1},
      {"no order", LoadOptionTypeSysPrep, {}, -1, {}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The set-up is repeated for each case so that orders, BootNext and stray variables of the
    // previous one do not take numbers away from this one.
    SetUp();
    if (!C.Order.empty()) {
      SetOrder(mBmLoadOptionOrderName[C.Type], C.Order);
    }
    if (C.BootNext >= 0) {
      // BootNext holds a single 16-bit number, the same layout as an order with one entry.
      SetOrder(u"BootNext", {UINT16(C.BootNext)});
    }
    for (const std::u16string &Name : C.Stray) {
      Plant(Name, u"stray");
    }
    // The starting value differs from every expected number, so a call that succeeds without
    // storing a result fails the comparison.
    UINT16 Free = 0xFFFF;
    ASSERT_EQ(BmGetFreeOptionNumber(C.Type, &Free), EFI_SUCCESS);
    EXPECT_EQ(Free, C.Expected);
  }
  UINT16 Free;
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypePlatformRecovery, &Free), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptionTest, AddAndDeleteKeepTheOrderInStep) {
  SetOrder(u"BootOrder", {5, 6});
  BOOT_MANAGER_LOAD_OPTION Option = Make(LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, u"new");
  // Number 0 is the lowest free one beside 5 and 6. Position 1 puts it between them, and the
  // chosen number is stored back into the caller's record.
  ASSERT_EQ(EfiBootManagerAddLoadOptionVariable(&Option, 1), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 0u);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{5, 0, 6}));
  EXPECT_TRUE(Exists(u"Boot0000"));
  // A position past the end appends.
  Option.OptionNumber = 9;
  ASSERT_EQ(EfiBootManagerAddLoadOptionVariable(&Option, 100), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{5, 0, 6, 9}));
  // A number already in the order: refused, nothing written.
  Option.OptionNumber = 6;
  // Only the order named number 6; no Boot0006 variable was ever planted. Its absence afterwards
  // therefore shows that the refusal came before the option was written.
  EXPECT_EQ(EfiBootManagerAddLoadOptionVariable(&Option, 0), EFI_ALREADY_STARTED);
  EXPECT_FALSE(Exists(u"Boot0006"));
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{5, 0, 6, 9}));
  // Cut to 16 bits this would be 1, which is free, so the range has to be checked before the
  // number is narrowed.
  Option.OptionNumber = 0x10001;
  EXPECT_EQ(EfiBootManagerAddLoadOptionVariable(&Option, 0), EFI_INVALID_PARAMETER);
  Option.OptionType = LoadOptionTypePlatformRecovery;
  EXPECT_EQ(EfiBootManagerAddLoadOptionVariable(&Option, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiBootManagerAddLoadOptionVariable(nullptr, 0), EFI_INVALID_PARAMETER);
  EfiBootManagerFreeLoadOption(&Option);

  ASSERT_EQ(EfiBootManagerDeleteLoadOptionVariable(0, LoadOptionTypeBoot), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{5, 6, 9}));
  EXPECT_FALSE(Exists(u"Boot0000"));
  // A number outside the order: the order stays, the (absent) variable's deletion answers.
  EXPECT_EQ(EfiBootManagerDeleteLoadOptionVariable(7, LoadOptionTypeBoot), EFI_NOT_FOUND);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{5, 6, 9}));
  // Cut to 16 bits this would be 0, an option already deleted, and the answer would be
  // EFI_NOT_FOUND instead.
  EXPECT_EQ(EfiBootManagerDeleteLoadOptionVariable(0x10000, LoadOptionTypeBoot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiBootManagerDeleteLoadOptionVariable(1, LoadOptionTypeMax), EFI_INVALID_PARAMETER);
}

// SetVariable that fails for one name with a chosen status.
std::u16string gFailName;
EFI_STATUS gFailStatus;
EFI_SET_VARIABLE gRealSetVariable;
// A size of 0 is how a variable is deleted, so deletions pass through and only real writes of the
// chosen name fail. The GUID plays no part in the choice.
EFI_STATUS EFIAPI FailingSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  if (gFailName == Name && Size != 0) {
    return gFailStatus;
  }
  return gRealSetVariable(Name, Guid, Attributes, Size, Data);
}

TEST_F(LoadOptionTest, FailedWritesUndoOrReportTheirFailure) {
  // The real service is saved before the replacement goes in, because the replacement forwards to
  // it.
  gRealSetVariable = gRT->SetVariable;
  gRT->SetVariable = FailingSetVariable;
  gFailStatus = EFI_OUT_OF_RESOURCES;

  // The option variable cannot be written: the order change is undone.
  SetOrder(u"BootOrder", {1});
  gFailName = u"Boot0002";
  BOOT_MANAGER_LOAD_OPTION Option = Make(2, LoadOptionTypeBoot, u"x");
  // Position 0 would make the order {2, 1}; finding {1} afterwards shows that no reference to the
  // unwritten Boot0002 stays behind.
  EXPECT_EQ(EfiBootManagerAddLoadOptionVariable(&Option, 0), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{1}));
  EXPECT_FALSE(Exists(u"Boot0002"));

  // The order cannot be rewritten on a delete: that failure is the answer, even though the
  // variable itself went.
  SetOrder(u"BootOrder", {1, 5});
  Plant(u"Boot0001", u"one");
  Plant(u"Boot0005", u"five");
  // The failing name changes only once the order and both options are in place, so that the
  // failure hits the delete and not the preparation.
  gFailName = u"BootOrder";
  EXPECT_EQ(EfiBootManagerDeleteLoadOptionVariable(1, LoadOptionTypeBoot), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Exists(u"Boot0001"));
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{1, 5}));
  // ... and the next gathering heals it.
  gFailName.clear();
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeBoot);
  // The order still reads {1, 5} here, but Boot0001 is gone. The gathering returns option 5 alone
  // and can now write the shortened order.
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Options[0].OptionNumber, 5u);
  EfiBootManagerFreeLoadOptions(Options, Count);
  EXPECT_EQ(Order(u"BootOrder"), std::vector<UINT16>{5});
  EfiBootManagerFreeLoadOption(&Option);
  gRT->SetVariable = gRealSetVariable;
}

// GetNextVariableName that fails with Status after Good answers.
UINTN gGoodAnswers;
EFI_GET_NEXT_VARIABLE_NAME gRealGetNext;
// The failure is EFI_DEVICE_ERROR rather than EFI_NOT_FOUND, because EFI_NOT_FOUND is the normal
// end of the enumeration and would make the walk succeed.
EFI_STATUS EFIAPI FailingGetNext(UINTN *Size, CHAR16 *Name, EFI_GUID *Guid) {
  if (gGoodAnswers == 0) {
    return EFI_DEVICE_ERROR;
  }
  gGoodAnswers--;
  return gRealGetNext(Size, Name, Guid);
}
VOID EFIAPI CountVisits(CHAR16 *Name, EFI_GUID *Guid, VOID *Context) { ++*static_cast<UINTN *>(Context); }

TEST_F(LoadOptionTest, TheVariableWalkStopsAtAnUnexpectedError) {
  for (int Index = 0; Index < 5; Index++) {
    Plant(u"Boot000" + std::u16string(1, char16_t(u'0' + Index)), u"x");
  }
  UINTN Visits = 0;
  ASSERT_EQ(BmForEachVariable(CountVisits, &Visits), EFI_SUCCESS);
  // The full count is measured instead of assumed, since the store may hold more than the five
  // variables planted here.
  UINTN All = Visits;
  EXPECT_GE(All, 5u);
  gRealGetNext = gRT->GetNextVariableName;
  gRT->GetNextVariableName = FailingGetNext;
  // Three good answers are fewer than the five planted variables, so the walk must break off
  // before it has seen everything.
  gGoodAnswers = 3;
  Visits = 0;
  EXPECT_EQ(BmForEachVariable(CountVisits, &Visits), EFI_DEVICE_ERROR);
  EXPECT_LT(Visits, All);
  gRT->GetNextVariableName = gRealGetNext;
}

}  // namespace
}  // namespace bmtest
