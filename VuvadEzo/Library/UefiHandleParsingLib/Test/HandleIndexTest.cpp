// Handle numbers: database order from 1, later handles after them, and no number given twice,
// not even when a new handle takes the place of one that has gone.
#include "HandleParsingTestSupport.h"

#include <Testbed/Boot.h>

namespace handleparsing::test {
namespace {

EFI_GUID kMarkGuid = {0x6b1d2a3c, 0x1111, 0x4e2f, {0x9a, 0x01, 0x5c, 0x3d, 0x7e, 0x10, 0x22, 0x33}};

class HandleIndex : public HandleParsingTest {
 protected:
  EFI_HANDLE NewHandle() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &kMarkGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    return Handle;
  }
  void Remove(EFI_HANDLE Handle) {
    EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kMarkGuid, nullptr), EFI_SUCCESS);
  }
};

TEST_F(HandleIndex, NumbersFollowTheDatabaseAndAreNeverGivenTwice) {
  // Three handles of our own among the machine's, the middle one to go later.
  EFI_HANDLE Mine[3] = {NewHandle(), NewHandle(), NewHandle()};
  std::vector<EFI_HANDLE> Database = testbed::boot::HandlesInCreationOrder();
  const UINTN N = Database.size();
  for (UINTN At = 0; At < N; At++) {
    EXPECT_EQ(HandleToIndex(Database[At]), At + 1);
    EXPECT_EQ(IndexToHandle(At + 1), Database[At]);
  }
  EXPECT_EQ(HandleToIndex(nullptr), 0u);
  EXPECT_EQ(IndexToHandle(0), nullptr);
  EXPECT_EQ(IndexToHandle(N + 1), nullptr);  // never given
  static int NotAHandle;
  EXPECT_EQ(HandleToIndex(&NotAHandle), 0u);

  EFI_HANDLE Later = NewHandle();
  EXPECT_EQ(HandleToIndex(Later), N + 1);
  EXPECT_EQ(IndexToHandle(N + 1), Later);

  // The middle handle goes; its number names nothing from now on.
  UINTN Gone = HandleToIndex(Mine[1]);
  Remove(Mine[1]);
  EXPECT_EQ(IndexToHandle(Gone), nullptr);
  EXPECT_EQ(HandleToIndex(Mine[1]), 0u);

  // Handles come and go; the pool may give a new handle the address of a gone one, and still
  // every new handle gets a new number once the gone one has been asked about.
  std::set<UINTN> Given;
  UINTN Next = N + 2;
  for (int Round = 0; Round < 8; Round++) {
    EFI_HANDLE Passing = NewHandle();
    UINTN PassingNumber = HandleToIndex(Passing);
    EXPECT_EQ(PassingNumber, Next++);
    Remove(Passing);
    EXPECT_EQ(IndexToHandle(PassingNumber), nullptr);
    EFI_HANDLE Staying = NewHandle();  // possibly at Passing's address
    UINTN Number = HandleToIndex(Staying);
    EXPECT_EQ(Number, Next++) << "round " << Round;
    EXPECT_TRUE(Given.insert(Number).second);
    EXPECT_EQ(IndexToHandle(Number), Staying);
    EXPECT_EQ(IndexToHandle(Number - 1), nullptr);
  }
  // The first handles kept their numbers throughout.
  EXPECT_EQ(HandleToIndex(Mine[0]), Gone - 1);
  EXPECT_EQ(HandleToIndex(Mine[2]), Gone + 1);
  EXPECT_EQ(IndexToHandle(Gone), nullptr);
}

TEST_F(HandleIndex, ARemovedHandleWhoseAddressComesBackUnaskedGetsANewNumber) {
  EFI_HANDLE First = NewHandle();
  EFI_HANDLE Second = NewHandle();
  UINTN FirstNumber = HandleToIndex(First);
  EXPECT_EQ(HandleToIndex(Second), FirstNumber + 1);
  // Without a call in between: the first goes and new handles are made; whichever of them the
  // pool puts at the first one's address, none inherits its number.
  Remove(First);
  std::vector<EFI_HANDLE> Made;
  for (int I = 0; I < 4; I++) Made.push_back(NewHandle());
  std::set<UINTN> Numbers;
  for (EFI_HANDLE Handle : Made) {
    UINTN Number = HandleToIndex(Handle);
    EXPECT_GT(Number, FirstNumber + 1);
    EXPECT_TRUE(Numbers.insert(Number).second);
  }
  EXPECT_EQ(IndexToHandle(FirstNumber), nullptr);
  EXPECT_EQ(HandleToIndex(Second), FirstNumber + 1);
}

TEST_F(HandleIndex, HandlesThatGoBetweenTwoLooksLeaveTheOthersTheirNumbers) {
  // Every other one of ten goes, and two come, with no call in between: the survivors keep their
  // numbers, the gone ones name nothing and the new ones get numbers after all of them.
  std::vector<EFI_HANDLE> Mine;
  std::vector<UINTN> Numbers;
  for (int I = 0; I < 10; I++) Mine.push_back(NewHandle());
  for (EFI_HANDLE Handle : Mine) Numbers.push_back(HandleToIndex(Handle));
  for (size_t I = 0; I < Mine.size(); I += 2) Remove(Mine[I]);
  EFI_HANDLE Late[2] = {NewHandle(), NewHandle()};
  for (size_t I = 0; I < Mine.size(); I++) {
    if (I % 2 == 0) {
      EXPECT_EQ(IndexToHandle(Numbers[I]), nullptr) << I;
    } else {
      EXPECT_EQ(HandleToIndex(Mine[I]), Numbers[I]) << I;
      EXPECT_EQ(IndexToHandle(Numbers[I]), Mine[I]) << I;
    }
  }
  EXPECT_EQ(HandleToIndex(Late[0]), Numbers.back() + 1);
  EXPECT_EQ(HandleToIndex(Late[1]), Numbers.back() + 2);
}

}  // namespace
}  // namespace handleparsing::test
