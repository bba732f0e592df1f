// The PPI database on a table of cases: installs, locates, both kinds of notification and when
// each runs, reinstalls, a full database (undone whole), nested notifications, SEC's list, and
// the rebase after the move to permanent memory.
#include <string>

#include "FoundationFixture.h"

namespace {

EFI_GUID mGuidA = {0xA0000000, 0, 0, {0}};
EFI_GUID mGuidB = {0xB0000000, 0, 0, {0}};
// No test gets a PPI of this GUID installed, so notifications registered on it take up slots
// without ever running.
EFI_GUID mGuidC = {0xC0000000, 0, 0, {0}};
// The values tell the interfaces apart in the recorded runs: "c1:2" means that c1 ran against
// mInterfaceA2.
int mInterfaceA1 = 1, mInterfaceA2 = 2, mInterfaceB = 3;

// What the notify functions did, in the order they ran. It is shared by all tests of this file, so
// the fixture empties it, and a test clears it between steps to see the runs of one step alone.
std::vector<std::string> mRan;

// Descriptor must stay the first member: Record gets only the descriptor's address and casts it
// back to the whole struct to reach Name.
struct NAMED_NOTIFY {
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
  const char *Name;
};

// Works only for a descriptor that sits inside a NAMED_NOTIFY, and for an interface that points to
// an int. Tests that give it to a bare descriptor do so where it is never called.
EFI_STATUS EFIAPI Record(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  mRan.push_back(std::string(reinterpret_cast<NAMED_NOTIFY *>(Descriptor)->Name) + ":" +
                 std::to_string(*static_cast<int *>(Ppi)));
  return EFI_SUCCESS;
}

// Builds a descriptor that is a complete list by itself, unless Last is false and others follow it
// in an array. The terminate flag is what ends the foundation's walk over a list.
EFI_PEI_PPI_DESCRIPTOR Ppi(EFI_GUID *Guid, int *Interface, bool Last = true) {
  return {EFI_PEI_PPI_DESCRIPTOR_PPI | (Last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0u), Guid, Interface};
}

// Returned by value, but the database keeps the address it is given at registration, so the caller
// must hold the result in a variable that lives as long as notifications can run.
NAMED_NOTIFY Notify(UINTN Kind, EFI_GUID *Guid, const char *Name, bool Last = true) {
  return {{Kind | (Last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0u), Guid, Record}, Name};
}
constexpr UINTN kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr UINTN kDispatch = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;

class PpiDatabase : public Foundation {
 protected:
  void SetUp() override {
    Foundation::SetUp();
    mRan.clear();
  }
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR *List) { return (*Services())->InstallPpi(Services(), List); }
  // Registers just the one descriptor, so it must carry the terminate flag, as Notify sets by
  // default. Without it the walk would go on into Name.
  EFI_STATUS Register(const NAMED_NOTIFY *Single) { return (*Services())->NotifyPpi(Services(), &Single->Descriptor); }
  PEI_PPI_DATABASE &Db() { return Private->PpiData; }
};

// The third descriptor has the terminate flag but not the PPI flag, which makes it invalid. The
// two good ones before it must be taken out again, and the watch on A must not have run: callbacks
// wait until the whole list is accepted.
TEST_F(PpiDatabase, ABadThirdPpiLeavesNothingInstalled) {
  NAMED_NOTIFY Watch = Notify(kCallback, &mGuidA, "watch");
  ASSERT_EQ(Register(&Watch), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR List[] = {Ppi(&mGuidA, &mInterfaceA1, false), Ppi(&mGuidB, &mInterfaceB, false),
                                   {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuidC, &mInterfaceB}};
  EXPECT_EQ(Install(List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db().PpiCount, 0);
  EXPECT_TRUE(mRan.empty());
  // Both output pointers may be null when the caller wants only the status.
  EXPECT_EQ((*Services())->LocatePpi(Services(), &mGuidA, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Install(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*Services())->NotifyPpi(Services(), nullptr), EFI_INVALID_PARAMETER);
}

// An instance number counts the PPIs of one GUID in slot order from 0, so with two installed,
// instance 2 is the first one not found.
TEST_F(PpiDatabase, TwoInstancesOfOnePpiAreFoundInOrder) {
  EFI_PEI_PPI_DESCRIPTOR First = Ppi(&mGuidA, &mInterfaceA1), Second = Ppi(&mGuidA, &mInterfaceA2);
  ASSERT_EQ(Install(&First), EFI_SUCCESS);
  ASSERT_EQ(Install(&Second), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Interface = nullptr;
  ASSERT_EQ((*Services())->LocatePpi(Services(), &mGuidA, 0, &Descriptor, &Interface), EFI_SUCCESS);
  // The database stores the caller's pointer, not a copy of the descriptor.
  EXPECT_EQ(Descriptor, &First);
  EXPECT_EQ(Interface, &mInterfaceA1);
  ASSERT_EQ((*Services())->LocatePpi(Services(), &mGuidA, 1, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &mInterfaceA2);
  EXPECT_EQ((*Services())->LocatePpi(Services(), &mGuidA, 2, nullptr, &Interface), EFI_NOT_FOUND);
}

TEST_F(PpiDatabase, CallbacksRunAtOnceAndDispatchNotificationsAtDispatch) {
  EFI_PEI_PPI_DESCRIPTOR A = Ppi(&mGuidA, &mInterfaceA1);
  ASSERT_EQ(Install(&A), EFI_SUCCESS);
  // One at a time: callbacks run at once against the installed PPI, dispatch notifications wait.
  static NAMED_NOTIFY Singles[] = {Notify(kDispatch, &mGuidA, "d1"), Notify(kCallback, &mGuidA, "c1"),
                                   Notify(kDispatch, &mGuidA, "d2"), Notify(kCallback, &mGuidA, "c2")};
  for (NAMED_NOTIFY &N : Singles) {
    ASSERT_EQ(Register(&N), EFI_SUCCESS);
  }
  EXPECT_EQ(mRan, (std::vector<std::string>{"c1:1", "c2:1"}));
  mRan.clear();
  RunDispatchNotifications(Private);
  EXPECT_EQ(mRan, (std::vector<std::string>{"d1:1", "d2:1"}));
  mRan.clear();
  // A new PPI: callbacks at once, dispatch notifications only at the next dispatch point.
  EFI_PEI_PPI_DESCRIPTOR A2 = Ppi(&mGuidA, &mInterfaceA2);
  ASSERT_EQ(Install(&A2), EFI_SUCCESS);
  EXPECT_EQ(mRan, (std::vector<std::string>{"c1:2", "c2:2"}));
  mRan.clear();
  RunDispatchNotifications(Private);
  EXPECT_EQ(mRan, (std::vector<std::string>{"d1:2", "d2:2"}));
  mRan.clear();
  // Each dispatch notification has already run for both PPIs, so another dispatch point with
  // nothing new installed runs nothing.
  RunDispatchNotifications(Private);
  EXPECT_TRUE(mRan.empty());
  // Reinstalling runs the callbacks only.
  EFI_PEI_PPI_DESCRIPTOR Replacement = Ppi(&mGuidA, &mInterfaceB);
  // The replacement takes over slot 0, where A was. Callbacks see its value 3 at once; the
  // dispatch notifications have already passed that slot and do not go back to it.
  ASSERT_EQ((*Services())->ReInstallPpi(Services(), &A, &Replacement), EFI_SUCCESS);
  EXPECT_EQ(mRan, (std::vector<std::string>{"c1:3", "c2:3"}));
  mRan.clear();
  RunDispatchNotifications(Private);
  EXPECT_TRUE(mRan.empty());
  VOID *Interface = nullptr;
  ASSERT_EQ((*Services())->LocatePpi(Services(), &mGuidA, 0, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &mInterfaceB);
  // A's descriptor left the database with the first reinstall, so it can no longer be named as the
  // one to replace.
  EXPECT_EQ((*Services())->ReInstallPpi(Services(), &A, &Replacement), EFI_NOT_FOUND);
  EFI_PEI_PPI_DESCRIPTOR NotAPpi = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &mGuidA, &mInterfaceB};
  // Replacement is in the database here, so the refusal comes from the new descriptor, which lacks
  // the PPI flag.
  EXPECT_EQ((*Services())->ReInstallPpi(Services(), &Replacement, &NotAPpi), EFI_INVALID_PARAMETER);
}

// A list of notify descriptors whose names come from their position.
struct NOTIFY_LIST {
  // The descriptors must lie next to each other, because NotifyPpi steps from one to the next. An
  // array of NAMED_NOTIFY would have a Name in between.
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptors[4];
};
const char *const kListNames[] = {"l0", "l1", "l2", "l3"};
// The list RecordListed measures positions against. Set it before registering, since callbacks can
// run inside the NotifyPpi call.
NOTIFY_LIST *mList;
EFI_STATUS EFIAPI RecordListed(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  mRan.push_back(std::string(kListNames[Descriptor - mList->Descriptors]) + ":" + std::to_string(*static_cast<int *>(Ppi)));
  return EFI_SUCCESS;
}

// The kinds alternate in one list: callbacks l1 and l3 run during registration, l0 and l2 at
// dispatch, each pair in list order.
TEST_F(PpiDatabase, AMixedListKeepsTheOrderOfEachKind) {
  EFI_PEI_PPI_DESCRIPTOR A = Ppi(&mGuidA, &mInterfaceA1);
  ASSERT_EQ(Install(&A), EFI_SUCCESS);
  static NOTIFY_LIST List = {{{kDispatch, &mGuidA, RecordListed},
                              {kCallback, &mGuidA, RecordListed},
                              {kDispatch, &mGuidA, RecordListed},
                              {kCallback | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuidA, RecordListed}}};
  mList = &List;
  ASSERT_EQ((*Services())->NotifyPpi(Services(), List.Descriptors), EFI_SUCCESS);
  EXPECT_EQ(mRan, (std::vector<std::string>{"l1:1", "l3:1"}));
  mRan.clear();
  RunDispatchNotifications(Private);
  EXPECT_EQ(mRan, (std::vector<std::string>{"l0:1", "l2:1"}));
  // Notifications fill the 64 slots from 63 downwards. The two callbacks bring this limit to 63 -
  // 2 = 61, and all four notifications bring the next free slot to 63 - 4 = 59.
  EXPECT_EQ(Db().DispatchNotifyLimit, 61);
  EXPECT_EQ(Db().NotifyNextFree, 59);
}

// PPIs grow up from slot 0 and notifications down from slot 63 in one shared table, so either kind
// can use up the room of the other.
TEST_F(PpiDatabase, AFullDatabaseRefusesAndUndoesTheWholeCall) {
  static EFI_GUID Guids[64];
  static EFI_PEI_PPI_DESCRIPTOR Ppis[64];
  for (int Index = 0; Index < 64; Index++) {
    Guids[Index] = {static_cast<UINT32>(0x100 + Index), 0, 0, {0}};
    Ppis[Index] = Ppi(&Guids[Index], &mInterfaceA1);
  }
  for (int Index = 0; Index < 40; Index++) {
    ASSERT_EQ(Install(&Ppis[Index]), EFI_SUCCESS);
  }
  // 24 notify slots are left (40 to 63); a call whose second descriptor is the 25th fails whole.
  static NAMED_NOTIFY Watches[24];
  for (int Index = 0; Index < 23; Index++) {
    Watches[Index] = Notify(kCallback, &mGuidC, "w");
    ASSERT_EQ(Register(&Watches[Index]), EFI_SUCCESS);
  }
  static EFI_PEI_NOTIFY_DESCRIPTOR Pair[2] = {{kDispatch, &mGuidA, Record},
                                              {kDispatch | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuidA, Record}};
  // With 23 notifications in, the next free slot is 63 - 23 = 40, the last one left. The first of
  // the pair fits there and the second does not, so both fields must return to these values.
  const INTN NextFree = Db().NotifyNextFree, Limit = Db().DispatchNotifyLimit;
  EXPECT_EQ((*Services())->NotifyPpi(Services(), Pair), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Db().NotifyNextFree, NextFree);
  EXPECT_EQ(Db().DispatchNotifyLimit, Limit);
  Watches[23] = Notify(kCallback, &mGuidC, "w");
  // Succeeds only if the failed pair really gave slot 40 back.
  EXPECT_EQ(Register(&Watches[23]), EFI_SUCCESS);
  NAMED_NOTIFY OneMore = Notify(kCallback, &mGuidC, "w");
  EXPECT_EQ(Register(&OneMore), EFI_OUT_OF_RESOURCES);
  // And the PPIs: with every notify slot used, nothing more goes in, and a list is undone whole.
  EFI_PEI_PPI_DESCRIPTOR Two[] = {Ppi(&mGuidB, &mInterfaceB, false), Ppi(&mGuidB, &mInterfaceB)};
  EXPECT_EQ(Install(Two), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Db().PpiCount, 40);
}

TEST_F(PpiDatabase, SixtyThreePpisLeaveOneNotifySlot) {
  static EFI_PEI_PPI_DESCRIPTOR Ppis[64];
  static EFI_GUID Guids[64];
  for (int Index = 0; Index < 62; Index++) {
    Guids[Index] = {static_cast<UINT32>(0x200 + Index), 0, 0, {0}};
    Ppis[Index] = Ppi(&Guids[Index], &mInterfaceA1);
    ASSERT_EQ(Install(&Ppis[Index]), EFI_SUCCESS);
  }
  // Two more in one call: the second does not fit, so neither stays, and no callback runs.
  NAMED_NOTIFY Watch = Notify(kCallback, &mGuidB, "watch");
  EFI_PEI_PPI_DESCRIPTOR Last[] = {Ppi(&mGuidB, &mInterfaceB, false), Ppi(&mGuidB, &mInterfaceB, false),
                                   Ppi(&mGuidB, &mInterfaceB)};
  // Last holds three descriptors, but 62 installed PPIs leave only slots 62 and 63. The call fails
  // and the count returns to 62.
  EXPECT_EQ(Install(Last), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Db().PpiCount, 62);
  // The last element carries the terminate flag, so it is a valid list of one. It takes slot 62
  // and leaves slot 63 for the watch.
  ASSERT_EQ(Install(&Last[2]), EFI_SUCCESS);
  EXPECT_EQ(Db().PpiCount, 63);
  ASSERT_EQ(Register(&Watch), EFI_SUCCESS);
  // The watch runs on registration, against the PPI already installed.
  EXPECT_EQ(mRan, (std::vector<std::string>{"watch:3"}));
  NAMED_NOTIFY Another = Notify(kCallback, &mGuidB, "another");
  EXPECT_EQ(Register(&Another), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Install(&Last[2]), EFI_OUT_OF_RESOURCES);
}

// A callback on A that installs B, on which another callback waits: they nest.
EFI_PEI_PPI_DESCRIPTOR mB = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuidB, &mInterfaceB};
// The two entries around the install show whether the callback on B runs inside the InstallPpi
// call or only after this function returns.
EFI_STATUS EFIAPI InstallB(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  mRan.push_back("install B");
  (*PeiServices)->InstallPpi(const_cast<CONST EFI_PEI_SERVICES **>(PeiServices), &mB);
  mRan.push_back("installed B");
  return EFI_SUCCESS;
}

TEST_F(PpiDatabase, NotificationsNest) {
  EFI_PEI_NOTIFY_DESCRIPTOR OnA = {kCallback | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuidA, InstallB};
  NAMED_NOTIFY OnB = Notify(kCallback, &mGuidB, "on B");
  ASSERT_EQ((*Services())->NotifyPpi(Services(), &OnA), EFI_SUCCESS);
  ASSERT_EQ(Register(&OnB), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR A = Ppi(&mGuidA, &mInterfaceA1);
  ASSERT_EQ(Install(&A), EFI_SUCCESS);
  EXPECT_EQ(mRan, (std::vector<std::string>{"install B", "on B:3", "installed B"}));
}

// Needs no name from its descriptor, because SEC's list holds it in a plain PPI descriptor.
EFI_STATUS EFIAPI CountRun(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  mRan.push_back("sec:" + std::to_string(*static_cast<int *>(Ppi)));
  return EFI_SUCCESS;
}

TEST_F(PpiDatabase, SecsListOfPpisAndNotifications) {
  // PPI and notify descriptors have the same layout of flags, GUID and pointer, so one array can
  // hold both; the notify function goes where the interface would be, and the flags tell which it
  // is.
  EFI_PEI_PPI_DESCRIPTOR List[] = {Ppi(&mGuidA, &mInterfaceA1, false),
                                   {kCallback, &mGuidA, reinterpret_cast<VOID *>(CountRun)},
                                   Ppi(&mGuidB, &mInterfaceB)};
  InstallSecPpiList(Services(), List);
#if QOR_RELEASE_OLDER
  // One InstallPpi call: a notification in SEC's list refuses the whole list.
  EXPECT_EQ(Db().PpiCount, 0);
  EXPECT_TRUE(mRan.empty());
#else
  // The notification runs once, for A with value 1. B has another GUID and does not trigger it.
  EXPECT_EQ(mRan, (std::vector<std::string>{"sec:1"}));
  EXPECT_EQ(Db().PpiCount, 2);
  // One notification went into slot 63, so the next free slot is 62.
  EXPECT_EQ(Db().NotifyNextFree, 62);
  EXPECT_EQ((*Services())->LocatePpi(Services(), &mGuidB, 0, nullptr, nullptr), EFI_SUCCESS);
#endif
}

TEST_F(PpiDatabase, TheRebaseMovesDescriptorGuidAndInterfaceEachByItsOwnRange) {
  // Temporary RAM as the move leaves it: a heap and a stack, each copied elsewhere.
  alignas(8) static uint8_t Heap[256], Stack[256], HeapCopy[256], StackCopy[256];
  EFI_SEC_PEI_HAND_OFF Sec = {};
  Sec.PeiTemporaryRamBase = Heap;
  Sec.PeiTemporaryRamSize = sizeof(Heap);
  Sec.StackBase = Stack;
  Sec.StackSize = sizeof(Stack);
  // A distance is kept unsigned with its direction apart, as the copy may lie below or above the
  // original in host memory.
  auto Offset = [](const uint8_t *From, const uint8_t *To, UINT64 &Distance, BOOLEAN &Positive) {
    Positive = To >= From;
    Distance = Positive ? static_cast<UINT64>(To - From) : static_cast<UINT64>(From - To);
  };
  Offset(Heap, HeapCopy, Private->HeapOffset, Private->HeapOffsetPositive);
  Offset(Stack, StackCopy, Private->StackOffset, Private->StackOffsetPositive);
  // Slot 0: a descriptor on the stack with its GUID on the stack and its interface in the heap;
  // slot 1: a descriptor in an image (no range), left alone; slot 63: a notification in the heap.
  auto *OnStack = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(Stack + 16);
  *OnStack = {EFI_PEI_PPI_DESCRIPTOR_PPI, reinterpret_cast<EFI_GUID *>(Stack + 64), Heap + 32};
  // Copy only after the descriptor is written: the rebase works on the copies, whose pointers
  // still aim at the old ranges.
  std::memcpy(StackCopy, Stack, sizeof(Stack));
  static EFI_PEI_PPI_DESCRIPTOR InImage = {EFI_PEI_PPI_DESCRIPTOR_PPI, &mGuidA, Heap + 8};
  auto *Notification = reinterpret_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Heap + 96);
  *Notification = {kCallback, reinterpret_cast<EFI_GUID *>(Stack + 64), Record};
  std::memcpy(HeapCopy, Heap, sizeof(Heap));
  // The slots are filled by hand, so that the test decides where each descriptor lies and no
  // notification runs.
  Db().PpiListPtrs[0] = OnStack;
  Db().PpiListPtrs[1] = &InImage;
  Db().PpiCount = 2;
  Db().PpiListPtrs[63] = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(Notification);
  Db().NotifyNextFree = 62;
  RebasePpiPointers(&Sec, Private);
  auto *Moved = Db().PpiListPtrs[0];
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Moved), StackCopy + 16);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Moved->Guid), StackCopy + 64);
  EXPECT_EQ(Moved->Ppi, HeapCopy + 32);  // its own range, not the descriptor's
  EXPECT_EQ(Db().PpiListPtrs[1], &InImage);
  // Its interface points into the heap, yet it stays as it was, because the descriptor itself lies
  // in no moved range.
  EXPECT_EQ(InImage.Ppi, Heap + 8);
  auto *MovedNotify = reinterpret_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Db().PpiListPtrs[63]);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(MovedNotify), HeapCopy + 96);
  // The notification moved with the heap and its GUID with the stack, so each pointer takes its
  // own offset here too.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(MovedNotify->Guid), StackCopy + 64);
  EXPECT_EQ(MovedNotify->Notify, Record);  // code in an image: not in any range
}

}  // namespace
