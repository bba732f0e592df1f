// OpenProtocol's attribute rules, CloseProtocol and the open information they leave.
#include "BootTestFixture.h"

namespace testbed::boot::test {
namespace {

// Typed as UINT32 to match the Attributes field of the open-information entries they are compared
// with.
constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
// Not an attribute: in the matrix it means that nothing is held beforehand.
constexpr UINT32 kNone = 0;

// Two distinct addresses: mInterface is the one an opening of kGuidA must return, mOther a wrong
// one that shows whether an output was written.
int mInterface, mOther;

// Target carries the protocol under test. The other three handles exist so that there are valid
// agents and a valid child; none of them has a driver binding, so none can be asked to stop.
class OpenProtocol : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    Target = NewHandle(kGuidA, &mInterface);
    Agent = NewHandle(kGuidB, &mOther);
    OtherAgent = NewHandle(kGuidB, &mOther);
    Child = NewHandle(kGuidC, &mOther);
  }
  // Opens kGuidA on Target the way a driver (BY_DRIVER, EXCLUSIVE) or a bus driver for its
  // child (BY_CHILD_CONTROLLER) would.
  EFI_STATUS Open(UINT32 Attributes, EFI_HANDLE By, VOID **Interface) {
    // BY_CHILD_CONTROLLER is refused when the controller is the handle itself, so that attribute
    // needs Child. The comparison is exact: combined attributes such as BY_DRIVER with EXCLUSIVE
    // go to Target.
    EFI_HANDLE Controller = Attributes == kChild ? Child : Target;
    return Bs.OpenProtocol(Target, &kGuidA, Interface, By, Controller, Attributes);
  }
  EFI_HANDLE Target, Agent, OtherAgent, Child;
};

TEST_F(OpenProtocol, AttributeMatrix) {
  // An opening already held (by Agent or by OtherAgent), then Agent's request.
  struct Case {
    UINT32 Held;
    bool HeldByOther;
    UINT32 Requested;
    EFI_STATUS Expected;
    size_t Entries;  // open-information entries afterwards
  } Cases[] = {
      {kNone, false, kByHandle, EFI_SUCCESS, 1},
      {kNone, false, kGet, EFI_SUCCESS, 1},
      {kNone, false, kTest, EFI_SUCCESS, 0},
      {kNone, false, kDriver, EFI_SUCCESS, 1},
      {kNone, false, kDriver | kExclusive, EFI_SUCCESS, 1},
      {kNone, false, kExclusive, EFI_SUCCESS, 1},
      {kDriver, false, kDriver, EFI_ALREADY_STARTED, 1},
      {kDriver, true, kDriver, EFI_ACCESS_DENIED, 1},
      {kDriver, true, kChild, EFI_SUCCESS, 2},
      {kDriver, true, kGet, EFI_SUCCESS, 2},
      // OtherAgent is no driver: asked to let go, it cannot.
      {kDriver, true, kExclusive, EFI_ACCESS_DENIED, 1},
      {kDriver, true, kDriver | kExclusive, EFI_ACCESS_DENIED, 1},
      {kDriver | kExclusive, false, kDriver | kExclusive, EFI_ALREADY_STARTED, 1},
      {kDriver | kExclusive, false, kDriver, EFI_ALREADY_STARTED, 1},
      {kDriver | kExclusive, false, kChild, EFI_SUCCESS, 2},
      {kDriver | kExclusive, true, kDriver, EFI_ACCESS_DENIED, 1},
      {kDriver | kExclusive, true, kChild, EFI_ACCESS_DENIED, 1},
      {kExclusive, true, kDriver, EFI_ACCESS_DENIED, 1},
      {kExclusive, true, kExclusive, EFI_ACCESS_DENIED, 1},
      {kExclusive, false, kExclusive, EFI_ACCESS_DENIED, 1},
      {kExclusive, true, kByHandle, EFI_SUCCESS, 2},
      {kGet, true, kDriver, EFI_SUCCESS, 2},
      {kByHandle, false, kByHandle, EFI_SUCCESS, 1},
  };
  // The rows differ mostly in who holds what. A plain BY_DRIVER opening by OtherAgent still lets
  // Agent open for a child, giving two entries, but with EXCLUSIVE added the same request is
  // denied and one entry remains.
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "held 0x" << std::hex << C.Held << (C.HeldByOther ? " by other" : " by same")
                                    << ", requested 0x" << C.Requested);
    VOID *Interface = nullptr;
    if (C.Held != kNone) {
      // A row means nothing if its first opening failed, hence the assertion that ends the test.
      ASSERT_EQ(Open(C.Held, C.HeldByOther ? OtherAgent : Agent, &Interface), EFI_SUCCESS);
    }
    // Set to a wrong address so that a call which writes nothing is noticed: the result must be
    // either &mInterface or null.
    Interface = &mOther;
    EXPECT_EQ(Open(C.Requested, Agent, &Interface), C.Expected);
    if (C.Requested != kTest) {
      // EFI_ALREADY_STARTED is an error that still returns the interface, although it adds no
      // entry.
      bool Given = C.Expected == EFI_SUCCESS || C.Expected == EFI_ALREADY_STARTED;
      EXPECT_EQ(Interface, Given ? &mInterface : nullptr);
    }
    // Repeating the same opening raises the count of its entry, so BY_HANDLE_PROTOCOL twice from
    // Agent still gives 1.
    EXPECT_EQ(OpenInfo(Target, kGuidA).size(), C.Entries);
    // These three pairs of agent and controller cover the openings the rows can make. The statuses
    // are ignored, since a given row leaves only some of them open.
    Bs.CloseProtocol(Target, &kGuidA, Agent, Target);
    Bs.CloseProtocol(Target, &kGuidA, Agent, Child);
    Bs.CloseProtocol(Target, &kGuidA, OtherAgent, Target);
    // An opening left behind would change the outcome of the next row, so the test stops here
    // instead of going on.
    ASSERT_EQ(OpenInfo(Target, kGuidA).size(), 0u);
  }
}

TEST_F(OpenProtocol, RefusesInvalidRequests) {
  VOID *Interface = &mOther;
  int NotAHandle;
  struct Case {
    const char *What;
    EFI_STATUS Got;
    EFI_STATUS Expected;
  } Cases[] = {
      {"no GUID", Bs.OpenProtocol(Target, nullptr, &Interface, Agent, Target, kGet), EFI_INVALID_PARAMETER},
      {"no interface pointer", Bs.OpenProtocol(Target, &kGuidA, nullptr, Agent, Target, kGet), EFI_INVALID_PARAMETER},
      {"made-up handle", Bs.OpenProtocol(&NotAHandle, &kGuidA, &Interface, Agent, Target, kGet),
       EFI_INVALID_PARAMETER},
      {"two attributes", Bs.OpenProtocol(Target, &kGuidA, &Interface, Agent, Target, kGet | kByHandle),
       EFI_INVALID_PARAMETER},
      {"driver without agent", Bs.OpenProtocol(Target, &kGuidA, &Interface, nullptr, Target, kDriver),
       EFI_INVALID_PARAMETER},
      {"driver without controller", Bs.OpenProtocol(Target, &kGuidA, &Interface, Agent, nullptr, kDriver),
       EFI_INVALID_PARAMETER},
      {"child that is the handle", Bs.OpenProtocol(Target, &kGuidA, &Interface, Agent, Target, kChild),
       EFI_INVALID_PARAMETER},
      {"exclusive without agent", Bs.OpenProtocol(Target, &kGuidA, &Interface, nullptr, nullptr, kExclusive),
       EFI_INVALID_PARAMETER},
      {"protocol not on the handle", Bs.OpenProtocol(Target, &kGuidB, &Interface, Agent, Target, kGet),
       EFI_UNSUPPORTED},
  };
  // The requests ran in order while the table was being built, sharing one Interface variable.
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Got, C.Expected) << C.What;
  }
  // It started as &mOther, so a refused request has cleared it.
  EXPECT_EQ(Interface, nullptr);
  // A mere test of presence needs no interface pointer, agent or controller, and records nothing.
  EXPECT_EQ(Bs.OpenProtocol(Target, &kGuidA, nullptr, nullptr, nullptr, kTest), EFI_SUCCESS);
  EXPECT_EQ(OpenInfo(Target, kGuidA).size(), 0u);
}

TEST_F(OpenProtocol, RepeatedOpeningsCountAndCloseRemovesThemAll) {
  VOID *Interface;
  EXPECT_EQ(Open(kGet, Agent, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Open(kGet, Agent, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Open(kByHandle, Agent, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Open(kGet, OtherAgent, &Interface), EFI_SUCCESS);
  auto Info = OpenInfo(Target, kGuidA);
  // Four openings make three entries: the two equal ones from Agent are merged, while a different
  // attribute or agent gets an entry of its own.
  ASSERT_EQ(Info.size(), 3u);
  EXPECT_EQ(Info[0].AgentHandle, Agent);
  EXPECT_EQ(Info[0].ControllerHandle, Target);
  EXPECT_EQ(Info[0].Attributes, kGet);
  EXPECT_EQ(Info[0].OpenCount, 2u);
  EXPECT_EQ(Info[1].Attributes, kByHandle);
  EXPECT_EQ(Info[1].OpenCount, 1u);

  // Closing goes by agent and controller, whatever the attributes: one call removes both of
  // Agent's entries, including the one with a count of 2.
  EXPECT_EQ(Bs.CloseProtocol(Target, &kGuidA, Agent, Target), EFI_SUCCESS);
  Info = OpenInfo(Target, kGuidA);
  ASSERT_EQ(Info.size(), 1u);
  EXPECT_EQ(Info[0].AgentHandle, OtherAgent);
  EXPECT_EQ(Bs.CloseProtocol(Target, &kGuidA, Agent, Target), EFI_NOT_FOUND);
  // Target does not carry kGuidB, so there is nothing to close.
  EXPECT_EQ(Bs.CloseProtocol(Target, &kGuidB, OtherAgent, Target), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.CloseProtocol(Target, &kGuidA, nullptr, Target), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.CloseProtocol(Target, nullptr, OtherAgent, Target), EFI_INVALID_PARAMETER);
}

TEST_F(OpenProtocol, HandleProtocolOpensByHandleForTheFirmware) {
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs.HandleProtocol(Target, &kGuidA, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &mInterface);
  auto Info = OpenInfo(Target, kGuidA);
  ASSERT_EQ(Info.size(), 1u);
  // HandleProtocol has no parameter for an agent, so the opening is recorded under the firmware's
  // own handle.
  EXPECT_EQ(Info[0].AgentHandle, FirmwareAgent());
  EXPECT_EQ(Info[0].Attributes, kByHandle);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries;
  UINTN Count;
  // The protocol is not on the handle; the call fails, so there is no buffer to free.
  EXPECT_EQ(Bs.OpenProtocolInformation(Target, &kGuidB, &Entries, &Count), EFI_NOT_FOUND);
}

TEST_F(OpenProtocol, UninstallIsRefusedWhileAnExclusiveOpenerHoldsIt) {
  VOID *Interface;
  ASSERT_EQ(Open(kExclusive, Agent, &Interface), EFI_SUCCESS);
  // Agent has no driver that could be stopped to release the protocol, so both uninstalling and
  // reinstalling are denied until it closes the opening itself.
  EXPECT_EQ(Bs.UninstallProtocolInterface(Target, &kGuidA, &mInterface), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs.ReinstallProtocolInterface(Target, &kGuidA, &mInterface, &mOther), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs.CloseProtocol(Target, &kGuidA, Agent, Target), EFI_SUCCESS);
  // Openings that hold nothing do not keep an interface installed.
  ASSERT_EQ(Open(kGet, Agent, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs.UninstallProtocolInterface(Target, &kGuidA, &mInterface), EFI_SUCCESS);
  // kGuidA was the only protocol on Target, so the handle no longer exists.
  EXPECT_FALSE(IsHandle(Target));
}

}  // namespace
}  // namespace testbed::boot::test
