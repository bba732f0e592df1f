// The network map and the list helpers.
#include "NetTestSupport.h"

#include <Library/BaseLib.h>

#include <vector>

namespace nettest {
namespace {

class NetMapTest : public NetTest {};

// Turns a number into a pointer that serves only as an identity; the map stores and compares it
// without dereferencing it. Key(0) is NULL, which works as a value but not as a key, since
// inserting asserts a key.
VOID *Key(UINTN N) { return reinterpret_cast<VOID *>(N); }

// Values are the key plus 100, so a mixed-up pair would show. The first insert fills the recycled
// list with 64 items, the next 63 inserts use them up, and the 65th brings a second batch, giving
// 128 allocations.
TEST_F(NetMapTest, ItemsComeInBatchesOfSixtyFourAndKeepInsertionOrder) {
  NET_MAP Map;
  NetMapInit(&Map);
  EXPECT_TRUE(NetMapIsEmpty(&Map));
  ASSERT_EQ(NetMapInsertTail(&Map, Key(1), Key(101)), EFI_SUCCESS);
  EXPECT_EQ(Pool::Allocations(), 64u);
  for (UINTN N = 2; N <= 64; N++) {
    ASSERT_EQ(NetMapInsertTail(&Map, Key(N), Key(100 + N)), EFI_SUCCESS);
  }
  EXPECT_EQ(Pool::Allocations(), 64u);
  ASSERT_EQ(NetMapInsertTail(&Map, Key(65), Key(165)), EFI_SUCCESS);
  EXPECT_EQ(Pool::Allocations(), 128u);
  EXPECT_EQ(Map.Count, 65u);

  NET_MAP_ITEM *Item = NetMapFindKey(&Map, Key(30));
  ASSERT_NE(Item, nullptr);
  EXPECT_EQ(Item->Value, Key(130));
  EXPECT_TRUE(NetItemInMap(&Map, Item));
  VOID *Value = nullptr;
  EXPECT_EQ(NetMapRemoveItem(&Map, Item, &Value), Key(30));
  EXPECT_EQ(Value, Key(130));
  EXPECT_FALSE(NetItemInMap(&Map, Item));
  EXPECT_EQ(NetMapFindKey(&Map, Key(30)), nullptr);
  EXPECT_EQ(NetMapRemoveHead(&Map, &Value), Key(1));
  EXPECT_EQ(Value, Key(101));
  // 65 items less the two removed. The recycled list now holds 65: 63 unused ones from the second
  // batch and the two just taken out.
  EXPECT_EQ(Map.Count, 63u);
  // Removed items are reused, not allocated again.
  ASSERT_EQ(NetMapInsertTail(&Map, Key(7), Key(0)), EFI_SUCCESS);
  EXPECT_EQ(Pool::Allocations(), 128u);
  NetMapClean(&Map);
  EXPECT_TRUE(NetMapIsEmpty(&Map));
}

struct IterateLog {
  std::vector<UINTN> Keys;
  // The key at which the callback reports a failure. Keys start at 1, so 0 lets the walk run to
  // the end.
  UINTN FailAt;
};
EFI_STATUS EFIAPI Visit(NET_MAP *Map, NET_MAP_ITEM *Item, VOID *Arg) {
  IterateLog *Log = static_cast<IterateLog *>(Arg);
  UINTN K = reinterpret_cast<UINTN>(Item->Key);
  Log->Keys.push_back(K);
  // The failure is returned before the removal, so the failing item stays in the map and is the
  // first one seen by the next walk.
  if (K == Log->FailAt) {
    return EFI_ABORTED;
  }
  NetMapRemoveItem(Map, Item, nullptr);  // removing the visited item is allowed
  return EFI_SUCCESS;
}

TEST_F(NetMapTest, IterateVisitsInOrderAndStopsAtTheFirstFailure) {
  NET_MAP Map;
  NetMapInit(&Map);
  for (UINTN N = 1; N <= 5; N++) {
    ASSERT_EQ(NetMapInsertTail(&Map, Key(N), nullptr), EFI_SUCCESS);
  }
  // Items 1 and 2 are visited and removed, 3 is logged and fails, so 3, 4 and 5 remain. The second
  // walk starts again at 3 and empties the map.
  IterateLog Log = {{}, 3};
  EXPECT_EQ(NetMapIterate(&Map, Visit, &Log), EFI_ABORTED);
  EXPECT_EQ(Log.Keys, (std::vector<UINTN>{1, 2, 3}));
  EXPECT_EQ(Map.Count, 3u);
  Log = {{}, 0};
  EXPECT_EQ(NetMapIterate(&Map, Visit, &Log), EFI_SUCCESS);
  EXPECT_EQ(Log.Keys, (std::vector<UINTN>{3, 4, 5}));
  EXPECT_TRUE(NetMapIsEmpty(&Map));
  NetMapClean(&Map);
}

// The entries live on the test's stack, so the callback below only unlinks them and frees nothing.
struct Entry {
  LIST_ENTRY Link;
  int Id;
};

struct DestroyContext {
  int Calls;
  int RemoveAfter;  // entries with an id below this go on their first visit
};
// Returns success even when the entry stays, so the caller can tell that an entry was not
// destroyed only by the length of the list.
EFI_STATUS EFIAPI Destroy(LIST_ENTRY *Link, VOID *Context) {
  DestroyContext *C = static_cast<DestroyContext *>(Context);
  C->Calls++;
  Entry *E = BASE_CR(Link, Entry, Link);
  if (E->Id < C->RemoveAfter) {
    RemoveListEntry(Link);
  }
  return EFI_SUCCESS;
}

TEST(NetList, RemoveHeadInsertBeforeAndDestroy) {
  LIST_ENTRY Head;
  InitListHead(&Head);
  EXPECT_EQ(NetListRemoveHead(&Head), nullptr);
  Entry E[4] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}};
  InsertAtListTail(&Head, &E[0].Link);
  InsertAtListTail(&Head, &E[2].Link);
  // The order of calls is 0, 2, then 1 in front of 2, then 3 at the tail, so the walk must read 0,
  // 1, 2, 3.
  NetListInsertBefore(&E[2].Link, &E[1].Link);
  InsertAtListTail(&Head, &E[3].Link);
  std::vector<int> Ids;
  for (LIST_ENTRY *L = Head.ForwardLink; L != &Head; L = L->ForwardLink) {
    Ids.push_back(BASE_CR(L, Entry, Link)->Id);
  }
  EXPECT_EQ(Ids, (std::vector<int>{0, 1, 2, 3}));
  LIST_ENTRY *First = NetListRemoveHead(&Head);
  EXPECT_EQ(First, &E[0].Link);
  if (!QOR_RELEASE_OLDER) {
    EXPECT_EQ(First->ForwardLink, nullptr);  // debug code clears the removed entry's links
  }

  // Entries 1 and 2 go at once; 3 stays: two passes end with the same length.
  DestroyContext Context = {0, 3};
  // Starts at a value the list cannot have, so a length that is never written would be noticed.
  UINTN Left = 99;
  // The first pass shortens the list from three entries to one. The second pass leaves it at one,
  // and a pass without progress ends the loop; otherwise an entry that refuses to go would keep it
  // running forever.
  EXPECT_EQ(NetDestroyLinkList(&Head, Destroy, &Context, &Left), EFI_SUCCESS);
  EXPECT_EQ(Left, 1u);
  EXPECT_EQ(Context.Calls, 4);  // 1, 2, then 3 in both passes
  EXPECT_EQ(NetDestroyLinkList(nullptr, Destroy, &Context, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NetDestroyLinkList(&Head, nullptr, &Context, nullptr), EFI_INVALID_PARAMETER);
  // A callback that removes everything it sees empties the list.
  Context = {0, 100};
  EXPECT_EQ(NetDestroyLinkList(&Head, Destroy, &Context, &Left), EFI_SUCCESS);
  EXPECT_EQ(Left, 0u);
  EXPECT_TRUE(IsListEmpty(&Head));
}

TEST(NetList, HandleBufferMembership) {
  EFI_HANDLE Handles[] = {Key(1), Key(2), Key(3)};
  EXPECT_TRUE(NetIsInHandleBuffer(Key(3), 3, Handles));
  // The count limits the search: handle 3 is in the array, but outside the first two entries. A
  // null buffer counts as containing nothing.
  EXPECT_FALSE(NetIsInHandleBuffer(Key(3), 2, Handles));
  EXPECT_FALSE(NetIsInHandleBuffer(Key(1), 3, nullptr));
}

}  // namespace
}  // namespace nettest
