// The intrusive list: the documented walks and exchanges as tables, and the well-formedness
// assertion of the current release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

// Checks the list primitives on records that carry their links inside them. The fixture links P, Q
// and R to a fresh head before each test, and Walk turns the resulting order into a short string
// while checking the back links, so a test makes a change and compares text. Tests of damaged and
// over-long lists are built only when QOR_RELEASE_OLDER is zero.
#define RECORD_SIGNATURE SIGNATURE_32 ('t', 'r', 'e', 'c')

// Link is not the first member, so a node's address is not its record's address. CR works back
// from the link to the record and checks Signature.
struct RECORD {
  UINT32 Signature;
  char Name;
  LIST_ENTRY Link;
};

class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    dev::ResetDevices();
    InitListHead(&Head);
    for (RECORD &R : Records) {
      R.Signature = RECORD_SIGNATURE;
      InsertAtListTail(&Head, &R.Link);
    }
  }
  // Only 'P', 'Q' and 'R' are valid, as indexes 0 to 2. A test that needs another record keeps it
  // in a local variable.
  LIST_ENTRY *Link(char Name) { return &Records[Name - 'P'].Link; }
  // The names met walking forward from the head, checking every back link on the way.
  std::string Walk() {
    std::string Names;
    // The walk ends only on reaching the head again, so it must not be used on a ring that
    // bypasses the head.
    for (LIST_ENTRY *Node = GetFirstNode(&Head); !IsHeadNode(&Head, Node); Node = GetNextNode(&Head, Node)) {
      EXPECT_EQ(Node->ForwardLink->BackLink, Node);
      Names.push_back(CR(Node, RECORD, Link, RECORD_SIGNATURE)->Name);
    }
    return Names;
  }
  LIST_ENTRY Head;
  RECORD Records[3] = {{0, 'P', {}}, {0, 'Q', {}}, {0, 'R', {}}};
};

TEST_F(Lists, EmptyHead) {
  LIST_ENTRY Empty;
  EXPECT_EQ(InitListHead(&Empty), &Empty);
  EXPECT_TRUE(IsListEmpty(&Empty));
  EXPECT_EQ(GetFirstNode(&Empty), &Empty);
  EXPECT_TRUE(IsHeadNode(&Empty, GetFirstNode(&Empty)));
  EXPECT_FALSE(IsLastNode(&Empty, &Empty));
}

TEST_F(Lists, TailInsertionsWalkInOrder) {
  EXPECT_EQ(Walk(), "PQR");
  EXPECT_FALSE(IsLastNode(&Head, Link('P')));
  EXPECT_FALSE(IsLastNode(&Head, Link('Q')));
  EXPECT_TRUE(IsLastNode(&Head, Link('R')));
  EXPECT_EQ(GetPreviousNode(&Head, Link('Q')), Link('P'));
  RECORD S = {RECORD_SIGNATURE, 'S', {}};
  EXPECT_EQ(InsertAtListHead(&Head, &S.Link), &Head);
  EXPECT_EQ(GetFirstNode(&Head), &S.Link);
}

TEST_F(Lists, RemoveReturnsTheFollowerAndLeavesTheEntrysLinks) {
  LIST_ENTRY *Q = Link('Q');
  LIST_ENTRY *OldForward = Q->ForwardLink, *OldBack = Q->BackLink;
  EXPECT_EQ(RemoveListEntry(Q), Link('R'));
  EXPECT_EQ(Link('P')->ForwardLink, Link('R'));
  EXPECT_EQ(Link('R')->BackLink, Link('P'));
  // The removed entry still points at its old neighbours although they no longer point at it, so
  // its links must not be taken as a sign of membership.
  EXPECT_EQ(Q->ForwardLink, OldForward);
  EXPECT_EQ(Q->BackLink, OldBack);
  EXPECT_EQ(Walk(), "PR");
}

TEST_F(Lists, Exchanges) {
  struct Case {
    char First, Second;
    const char *Result;
  };
  // Neighbours are listed in both orders because their links point at each other. Exchanging an
  // entry with itself must change nothing.
  const Case Cases[] = {{'P', 'Q', "QPR"}, {'Q', 'P', "QPR"}, {'P', 'R', "RQP"},
                        {'R', 'P', "RQP"}, {'Q', 'R', "PRQ"}, {'Q', 'Q', "PQR"}};
  for (const Case &C : Cases) {
    // Rebuilds P, Q, R so that each case starts from the same order and not from the previous
    // result.
    SetUp();
    EXPECT_EQ(ExchangeListEntries(Link(C.First), Link(C.Second)), Link(C.Second));
    EXPECT_EQ(Walk(), C.Result) << C.First << C.Second;
  }
}

TEST_F(Lists, IsNodeInList) {
  EXPECT_TRUE(IsNodeInList(&Head, Link('Q')));
  EXPECT_TRUE(IsNodeInList(Link('Q'), Link('Q')));  // after a full turn
  LIST_ENTRY Other;
  InitListHead(&Other);
  RECORD Stranger = {RECORD_SIGNATURE, 'S', {}};
  InsertAtListTail(&Other, &Stranger.Link);
  EXPECT_FALSE(IsNodeInList(&Head, &Stranger.Link));
}

#if !QOR_RELEASE_OLDER
TEST_F(Lists, BrokenOrOverLongListsFailTheWellFormednessAssertion) {
  dev::AssertionCatcher Catcher;
  // A cycle that never comes back to the head.
  LIST_ENTRY Broken;
  // Broken leads to P, Q, R and back to P, so a walk from Broken never meets it again.
  Broken.ForwardLink = Link('P');
  Broken.BackLink = Link('R');
  Link('R')->ForwardLink = Link('P');
  EXPECT_FALSE(InternalBaseLibIsListValid(&Broken));
  EXPECT_FALSE(IsListEmpty(&Broken));
  // One failure after two calls: the direct validity check only returns FALSE, while IsListEmpty
  // asserts on it.
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_NE(Catcher.Texts()[0].find("InternalBaseLibIsListValid (ListHead)"), std::string::npos) << Catcher.Texts()[0];
  // An empty entry handed to RemoveListEntry.
  LIST_ENTRY Lone;
  InitListHead(&Lone);
  RemoveListEntry(&Lone);
  ASSERT_EQ(Catcher.Count(), 2u);
  EXPECT_NE(Catcher.Texts()[1].find("!IsListEmpty (Entry)"), std::string::npos);
}

TEST(ListLimit, AListOfTheLimitsLengthIsNotWellFormed) {
  dev::ResetDevices();
  // 999,998 records make a walk of 999,999 steps: the longest well-formed list.
  std::vector<LIST_ENTRY> Nodes(999999);
  LIST_ENTRY Head;
  InitListHead(&Head);
  LIST_ENTRY *Last = &Head;
  // Stops one short of the vector's size, leaving the last node unlinked for the insertion below.
  for (size_t Index = 0; Index + 1 < Nodes.size(); Index++) {
    Last->ForwardLink = &Nodes[Index];
    Nodes[Index].BackLink = Last;
    Last = &Nodes[Index];
  }
  Last->ForwardLink = &Head;
  Head.BackLink = Last;
  EXPECT_TRUE(InternalBaseLibIsListValid(&Head));
  dev::AssertionCatcher Catcher;
  // This makes 999,999 records, one too many. The insertion itself raises no assertion; only the
  // validity check that follows sees the longer list.
  InsertAtListTail(&Head, &Nodes.back());
  EXPECT_FALSE(InternalBaseLibIsListValid(&Head));
  EXPECT_EQ(Catcher.Count(), 0u);
}
#endif

}  // namespace
