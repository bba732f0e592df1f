// Relation bits, matches and children over the driver-model fixture, and the handle lists by
// protocol.
#include "DriverModelFixture.h"

#include <Testbed/Boot.h>

#include <algorithm>
#include <map>

namespace handleparsing::test {
namespace {

// The bits of our own handles (every other handle of the machine is left out).
std::map<EFI_HANDLE, UINTN> Classify(EFI_HANDLE Driver, EFI_HANDLE Controller, const std::vector<EFI_HANDLE> &Ours) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN *Types = nullptr;
  EXPECT_EQ(HandleRelationsClassify(Driver, Controller, &Count, &Handles, &Types), EFI_SUCCESS);
  EXPECT_EQ(Count, testbed::boot::HandlesInCreationOrder().size());
  std::map<EFI_HANDLE, UINTN> Bits;
  for (UINTN At = 0; At < Count; At++) {
    if (std::find(Ours.begin(), Ours.end(), Handles[At]) != Ours.end()) Bits[Handles[At]] = Types[At];
  }
  FreePoolBuffer(Handles);
  FreePoolBuffer(Types);
  return Bits;
}

TEST_F(DriverModel, ClassifiesRelativeToADriverAControllerOrBoth) {
  EFI_HANDLE Child1 = Children[0], Child2 = Children[1];
  std::vector<EFI_HANDLE> Ours = {BusDriver, DeviceDriver, Controller, Child1, Child2};
  // Protocol bits: image, binding and name on the bus driver; binding, name and diagnostics on
  // the device driver; a device path on the controller and the children.
  const UINTN Bus = HandleTypeImage | HandleTypeDriverBinding | HandleTypeComponentName;
  const UINTN Device = HandleTypeDriverBinding | HandleTypeComponentName | HandleTypeDriverDiag;
  struct Case {
    const char *What;
    EFI_HANDLE Driver, Controller;
    std::map<EFI_HANDLE, UINTN> Expected;
  };
  const Case Cases[] = {
      {"bus driver",
       BusDriver,
       nullptr,
       {{BusDriver, Bus | 0x018}, {DeviceDriver, Device}, {Controller, 0x500}, {Child1, 0x900}, {Child2, 0x900}}},
      {"device driver",
       DeviceDriver,
       nullptr,
       {{BusDriver, Bus}, {DeviceDriver, Device | 0x008}, {Controller, 0x100}, {Child1, 0x500}, {Child2, 0x100}}},
      {"controller",
       nullptr,
       Controller,
       {{BusDriver, Bus | 0x018}, {DeviceDriver, Device}, {Controller, 0x500}, {Child1, 0x900}, {Child2, 0x900}}},
      {"child",
       nullptr,
       Child1,
       {{BusDriver, Bus}, {DeviceDriver, Device | 0x008}, {Controller, 0x300}, {Child1, 0x500}, {Child2, 0x100}}},
      {"bus driver and controller",
       BusDriver,
       Controller,
       {{BusDriver, Bus | 0x018}, {DeviceDriver, Device}, {Controller, 0x500}, {Child1, 0x900}, {Child2, 0x900}}},
      {"device driver and child",
       DeviceDriver,
       Child1,
       {{BusDriver, Bus}, {DeviceDriver, Device | 0x008}, {Controller, 0x300}, {Child1, 0x500}, {Child2, 0x100}}},
  };
  for (const Case &C : Cases) {
    std::map<EFI_HANDLE, UINTN> Bits = Classify(C.Driver, C.Controller, Ours);
    for (EFI_HANDLE Handle : Ours) {
      EXPECT_EQ(Bits[Handle], C.Expected.at(Handle))
          << C.What << ": handle " << (std::find(Ours.begin(), Ours.end(), Handle) - Ours.begin());
    }
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN *Types = nullptr;
  EXPECT_EQ(HandleRelationsClassify(nullptr, nullptr, &Count, &Handles, &Types), EFI_INVALID_PARAMETER);
}

TEST_F(DriverModel, MatchesHandlesHoldingEveryBitOfTheMask) {
  struct Case {
    EFI_HANDLE Driver, Controller;
    UINTN Mask;
    EFI_STATUS Status;
    std::vector<EFI_HANDLE> Expected;
  };
  const Case Cases[] = {
      {BusDriver, Controller, 0x900, EFI_SUCCESS, {Children[0], Children[1]}},
      {nullptr, Controller, 0x00C, EFI_SUCCESS, {BusDriver}},
      {nullptr, Children[0], 0x00C, EFI_SUCCESS, {DeviceDriver}},
      {nullptr, Children[0], 0x200, EFI_SUCCESS, {Controller}},
      {BusDriver, nullptr, 0x500, EFI_SUCCESS, {Controller}},
      {DeviceDriver, Children[0], 0x900, EFI_NOT_FOUND, {}},
      {BusDriver, Controller, 0x801, EFI_INVALID_PARAMETER, {}},  // bit 0 is no relation
      {BusDriver, Controller, 0x1000, EFI_INVALID_PARAMETER, {}},
      {nullptr, Controller, 0x800, EFI_INVALID_PARAMETER, {}},    // children need the driver
  };
  for (const Case &C : Cases) {
    UINTN Count = 99;
    EFI_HANDLE *Buffer = nullptr;
    EXPECT_EQ(HandleRelationsMatch(C.Driver, C.Controller, C.Mask, &Count, &Buffer), C.Status) << C.Mask;
    EXPECT_EQ(Count, C.Status == EFI_INVALID_PARAMETER ? 99u : C.Expected.size()) << C.Mask;
    EXPECT_EQ(TakeHandles(Buffer), C.Expected) << C.Mask;
    // Without a buffer only the count.
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(HandleRelationsMatch(C.Driver, C.Controller, C.Mask, &Count, nullptr), EFI_SUCCESS);
      EXPECT_EQ(Count, C.Expected.size());
    }
  }
}

TEST_F(DriverModel, FindsTheChildrenOfDriversAndControllers) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  EXPECT_EQ(DriverChildHandles(BusDriver, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(TakeHandles(Buffer), (std::vector<EFI_HANDLE>{Children[0], Children[1]}));
  // The device driver's one controller has no children: the walk ends with EFI_NOT_FOUND.
  EXPECT_EQ(DriverChildHandles(DeviceDriver, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(DriverChildHandles(BusDriver, nullptr, nullptr), EFI_INVALID_PARAMETER);

  EXPECT_EQ(ControllerChildHandles(Controller, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(TakeHandles(Buffer), (std::vector<EFI_HANDLE>{Children[0], Children[1]}));
  EXPECT_EQ(ControllerChildHandles(Controller, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  // Managed but without children: success, nothing handed out.
  EXPECT_EQ(ControllerChildHandles(Children[0], &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Buffer, nullptr);
  // Not managed by any driver.
  EXPECT_EQ(ControllerChildHandles(Children[1], &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(ControllerChildHandles(Controller, nullptr, &Buffer), EFI_INVALID_PARAMETER);
}

TEST_F(DriverModel, ListsHandlesByProtocolWithoutRepeats) {
  EXPECT_EQ(TakeHandles(HandlesByProtocol(&kChildGuid)), (std::vector<EFI_HANDLE>{Children[0], Children[1]}));
  EFI_GUID Unknown = kChildGuid;
  Unknown.Data1 ^= 1;
  EXPECT_EQ(HandlesByProtocol(&Unknown), nullptr);
  EXPECT_EQ(TakeHandles(HandlesByProtocol(nullptr)), testbed::boot::HandlesInCreationOrder());

  // Children carry both GUIDs and are listed once, where they first appear.
  const EFI_GUID *Both[] = {&kChildGuid, &kBusGuid, &kChildGuid, nullptr};
  EXPECT_EQ(TakeHandles(HandlesByProtocolList(Both)),
            (std::vector<EFI_HANDLE>{Children[0], Children[1], Controller}));
  std::vector<EFI_HANDLE> Paths = TakeHandles(HandlesByProtocol(&gEfiDevicePathProtocolGuid));
  const EFI_GUID *PathsAndChildren[] = {&gEfiDevicePathProtocolGuid, &kChildGuid, nullptr};
  EXPECT_EQ(TakeHandles(HandlesByProtocolList(PathsAndChildren)), Paths);
  const EFI_GUID *None[] = {&Unknown, nullptr};
  EXPECT_EQ(HandlesByProtocolList(None), nullptr);
  EXPECT_EQ(HandlesByProtocolList(nullptr), nullptr);
}

TEST_F(DriverModel, AnOpeningThatNamesAGoneChildIsPassedOver) {
  // A bus driver that lets a child go without closing its opening leaves an entry that names a
  // handle outside the database; classifying must neither mark nor reach beyond it.
  EFI_HANDLE Stray = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Stray, &kChildGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  VOID *Interface = nullptr;
  ASSERT_EQ(
      gBS->OpenProtocol(Controller, &kBusGuid, &Interface, BusDriver, Stray, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
      EFI_SUCCESS);
  EFI_STATUS Removed = gBS->UninstallProtocolInterface(Stray, &kChildGuid, nullptr);
  // The testbed's database lets the handle go and keeps the opening that names it.
  ASSERT_EQ(Removed, EFI_SUCCESS);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN EntryCount = 0;
  ASSERT_EQ(gBS->OpenProtocolInformation(Controller, &kBusGuid, &Entries, &EntryCount), EFI_SUCCESS);
  bool StrayListed = false;
  for (UINTN At = 0; At < EntryCount; At++) StrayListed |= Entries[At].ControllerHandle == Stray;
  FreePoolBuffer(Entries);
  ASSERT_TRUE(StrayListed);
  std::map<EFI_HANDLE, UINTN> Bits = Classify(BusDriver, Controller, {Controller, Children[0], Children[1]});
  EXPECT_EQ(Bits[Controller], 0x500u);
  EXPECT_EQ(Bits[Children[0]], 0x900u);
  UINTN Count = 0;
  EXPECT_EQ(ControllerChildHandles(Controller, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
}

}  // namespace
}  // namespace handleparsing::test
