// ConnectController and DisconnectController against small drivers written the way UEFI drivers
// are: Supported tests with an opening BY_DRIVER, Start opens BY_DRIVER (a bus driver also makes
// children and opens BY_CHILD_CONTROLLER for each), Stop undoes it.
#include "BootTestFixture.h"

#include <Protocol/DriverBinding.h>

#include <algorithm>
#include <string>

namespace testbed::boot::test {
namespace {

// Only the addresses of these matter, as protocol interfaces; the values are never read.
// mController sits on the controller under kGuidA, mChildInterface on each child under kGuidC, and
// mOtherInterface stands in wherever a second, different address is needed.
int mController, mChildInterface, mOtherInterface;

// One scripted driver: the fields set what it consumes and how it behaves, and the three functions
// below act on them. It must not move once installed, because the boot services hold the address
// of Binding.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;  // first: the binding's address is the driver's
  EFI_BOOT_SERVICES *Bs;
  // Shared by the drivers of a test, so the order of calls across different drivers can be
  // compared as one list.
  std::vector<std::string> *Journal;
  std::string Name;
  EFI_GUID *Consumes;
  int ChildrenToMake = 0;  // a bus driver: children carrying kGuidC
  // Makes Stop fail before it closes anything, so the driver's openings stay in place.
  bool RefuseStop = false;
  // Set by Start only, not by Supported.
  EFI_DEVICE_PATH_PROTOCOL *RemainingSeen = nullptr;
  VOID *InterfaceSeen = nullptr;
  // Children made by Start and not yet taken down by Stop, in creation order.
  std::vector<EFI_HANDLE> Children;

  // The same handle serves as the agent in every opening and closing this driver makes, so its
  // entries in the open information can be told from those of other drivers.
  EFI_HANDLE Handle() const { return Binding.DriverBindingHandle; }
  void Note(const std::string &What) { Journal->push_back(Name + "." + What); }
};

TestDriver *Self(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<TestDriver *>(This); }

// The note comes before the opening, so an offer the driver turns down is journalled as well. The
// tests rely on this to see who was asked.
EFI_STATUS EFIAPI DriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  TestDriver *D = Self(This);
  D->Note("Supported");
  VOID *Interface;
  // This fails when the protocol is absent, when this driver already has it (EFI_ALREADY_STARTED),
  // or when another agent holds it (EFI_ACCESS_DENIED). The status goes back unchanged.
  EFI_STATUS Status = D->Bs->OpenProtocol(Controller, D->Consumes, &Interface, D->Handle(), Controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The probe must leave nothing open: Start repeats the same opening and would otherwise get
  // EFI_ALREADY_STARTED.
  D->Bs->CloseProtocol(Controller, D->Consumes, D->Handle(), Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  TestDriver *D = Self(This);
  D->Note("Start");
  D->RemainingSeen = Remaining;
  // Left open on success. This BY_DRIVER entry is what marks the driver as managing the
  // controller, until Stop with no children closes it.
  EFI_STATUS Status = D->Bs->OpenProtocol(Controller, D->Consumes, &D->InterfaceSeen, D->Handle(), Controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (int I = 0; I < D->ChildrenToMake; ++I) {
    // A null handle makes the install create a new one, so each round yields a separate child.
    EFI_HANDLE Child = nullptr;
    D->Bs->InstallProtocolInterface(&Child, &kGuidC, EFI_NATIVE_INTERFACE, &mChildInterface);
    VOID *Parent;
    // Opened on the parent with the child as controller handle. This entry ties the child to its
    // parent, and DisconnectController learns from it which children to pass to Stop.
    D->Bs->OpenProtocol(Controller, D->Consumes, &Parent, D->Handle(), Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    D->Children.push_back(Child);
  }
  return EFI_SUCCESS;
}

// Called in two ways: with a list of children it takes down just those and keeps the controller
// open; with a count of zero it lets go of the controller itself. A bus driver therefore sees the
// children's call first.
EFI_STATUS EFIAPI DriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                             EFI_HANDLE *ChildHandleBuffer) {
  TestDriver *D = Self(This);
  D->Note("Stop(" + std::to_string(NumberOfChildren) + ")");
  if (D->RefuseStop) {
    return EFI_DEVICE_ERROR;
  }
  if (NumberOfChildren == 0) {
    return D->Bs->CloseProtocol(Controller, D->Consumes, D->Handle(), Controller);
  }
  for (UINTN I = 0; I < NumberOfChildren; ++I) {
    EFI_HANDLE Child = ChildHandleBuffer[I];
    // The child's link to the parent is closed before the child's handle goes away, while that
    // handle is still valid as an argument.
    D->Bs->CloseProtocol(Controller, D->Consumes, D->Handle(), Child);
    // A driver connected to the child is stopped from inside this call. kGuidC is the only
    // protocol on the child, so its handle disappears with it.
    D->Bs->UninstallProtocolInterface(Child, &kGuidC, &mChildInterface);
    std::erase(D->Children, Child);
  }
  return EFI_SUCCESS;
}

// One controller carrying kGuidA, plus the drivers a test adds. The drivers are members, so they
// outlive TearDown, which resets the services that hold their addresses.
class DriverModel : public BootTest {
 protected:
  void SetUp() override {
    // Must run first: it fills in the Bs table that NewHandle calls through.
    BootTest::SetUp();
    Controller = NewHandle(kGuidA, &mController);
  }
  // Installs a driver on a new handle of its own. The returned reference stays valid when more
  // drivers are added, since the vector holds pointers and only those move.
  TestDriver &AddDriver(const char *Name, EFI_GUID *Consumes, UINT32 Version = 0x10) {
    Drivers.push_back(std::make_unique<TestDriver>());
    TestDriver &D = *Drivers.back();
    D.Binding = {DriverSupported, DriverStart, DriverStop, Version, nullptr, nullptr};
    D.Bs = &Bs;
    D.Journal = &Journal;
    D.Name = Name;
    D.Consumes = Consumes;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs.InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &D.Binding),
              EFI_SUCCESS);
    // The handle is known only after the install, so it is filled in here. It has to be set before
    // the first connect, because the driver passes it as its agent handle.
    D.Binding.ImageHandle = D.Binding.DriverBindingHandle = Handle;
    return D;
  }
  using Strings = std::vector<std::string>;
  EFI_HANDLE Controller;
  std::vector<std::unique_ptr<TestDriver>> Drivers;
  Strings Journal;
};

TEST_F(DriverModel, ConnectStartsTheDriverAndDisconnectStopsIt) {
  TestDriver &D = AddDriver("d", &kGuidA);
  UINT8 Remaining[] = {0x7F, 0xFF, 0x04, 0x00};
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Remaining);
  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, Path, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Journal, (Strings{"d.Supported", "d.Start"}));
  // Compares addresses: the path must reach Start as the very pointer given to ConnectController.
  EXPECT_EQ(D.RemainingSeen, Path);
  auto Info = OpenInfo(Controller, kGuidA);
  ASSERT_EQ(Info.size(), 1u);
  EXPECT_EQ(Info[0].AgentHandle, D.Handle());
  EXPECT_EQ(Info[0].ControllerHandle, Controller);
  EXPECT_EQ(Info[0].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_BY_DRIVER));
  // One, not two: the opening made by Supported was closed again and leaves no count behind.
  EXPECT_EQ(Info[0].OpenCount, 1u);

  // Started already: Supported says so, nothing more starts.
  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // Two entries from the first connect plus one more "d.Supported"; no second Start.
  EXPECT_EQ(Journal.size(), 3u);

  EXPECT_EQ(Bs.DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Journal.back(), "d.Stop(0)");
  EXPECT_TRUE(OpenInfo(Controller, kGuidA).empty());
}

TEST_F(DriverModel, DriversAreOfferedTheControllerNamedFirstThenByDescendingVersion) {
  AddDriver("v10", &kGuidA, 0x10);
  AddDriver("v30", &kGuidA, 0x30);
  TestDriver &V20 = AddDriver("v20", &kGuidA, 0x20);
  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Added as 0x10, 0x30, 0x20 but offered as 0x30, 0x20, 0x10. Once v30 holds kGuidA the other two
  // are still asked and refuse, and one started driver is enough for success.
  EXPECT_EQ(Journal, (Strings{"v30.Supported", "v30.Start", "v20.Supported", "v10.Supported"}));

  // Stops v30 so that the next connect finds the protocol free; its Stop line is cleared away with
  // the rest.
  Bs.DisconnectController(Controller, nullptr, nullptr);
  Journal.clear();
  // The list ends with a null handle. It puts v20 ahead of v30 despite the lower version, and the
  // drivers not named follow by version.
  EFI_HANDLE Named[] = {V20.Handle(), nullptr};
  EXPECT_EQ(Bs.ConnectController(Controller, Named, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Journal, (Strings{"v20.Supported", "v20.Start", "v30.Supported", "v10.Supported"}));
}

TEST_F(DriverModel, ABusDriversChildrenAreConnectedRecursivelyAndStoppedWithTheirParent) {
  TestDriver &Bus = AddDriver("bus", &kGuidA, 0x20);
  Bus.ChildrenToMake = 2;
  TestDriver &Leaf = AddDriver("leaf", &kGuidC, 0x10);

  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(Bus.Children.size(), 2u);
  // After each start the drivers not started yet are asked again.
  EXPECT_EQ(Journal, (Strings{"bus.Supported", "bus.Start", "leaf.Supported",                    // controller
                              "bus.Supported", "leaf.Supported", "leaf.Start", "bus.Supported",  // first child
                              "bus.Supported", "leaf.Supported", "leaf.Start", "bus.Supported"}));
  auto Info = OpenInfo(Controller, kGuidA);
  // The bus driver's own BY_DRIVER entry comes first, then one entry per child in the order Start
  // opened them.
  ASSERT_EQ(Info.size(), 3u);
  EXPECT_EQ(Info[1].ControllerHandle, Bus.Children[0]);
  EXPECT_EQ(Info[1].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  EXPECT_EQ(OpenInfo(Bus.Children[1], kGuidC)[0].AgentHandle, Leaf.Handle());

  // One child: the leaf driver on it goes first (its handle's protocol is uninstalled).
  Journal.clear();
  // Copied out because Stop erases the child from Bus.Children.
  EFI_HANDLE First = Bus.Children[0];
  EXPECT_EQ(Bs.DisconnectController(Controller, Bus.Handle(), First), EFI_SUCCESS);
  // The bus driver is journalled first because it notes the call on entry, and the leaf is stopped
  // while that Stop is uninstalling kGuidC. There is no "bus.Stop(0)", as the second child
  // remains.
  EXPECT_EQ(Journal, (Strings{"bus.Stop(1)", "leaf.Stop(0)"}));
  EXPECT_FALSE(IsHandle(First));

  // The whole controller: the last child, then the bus driver itself.
  Journal.clear();
  EXPECT_EQ(Bs.DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Journal, (Strings{"bus.Stop(1)", "leaf.Stop(0)", "bus.Stop(0)"}));
  EXPECT_TRUE(OpenInfo(Controller, kGuidA).empty());
  EXPECT_EQ(HandlesInCreationOrder().size(), 3u);  // the controller and the two drivers
}

TEST_F(DriverModel, AnExclusiveOpeningDisconnectsTheDriverHoldingTheProtocol) {
  TestDriver &D = AddDriver("d", &kGuidA);
  EFI_HANDLE App = NewHandle(kGuidB, &mOtherInterface);
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);

  D.RefuseStop = true;
  VOID *Interface;
  EXPECT_EQ(Bs.OpenProtocol(Controller, &kGuidA, &Interface, App, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_ACCESS_DENIED);
  // The refused Stop closed nothing, so the one entry is still the driver's.
  EXPECT_EQ(OpenInfo(Controller, kGuidA).size(), 1u);

  D.RefuseStop = false;
  EXPECT_EQ(Bs.OpenProtocol(Controller, &kGuidA, &Interface, App, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(Journal.back(), "d.Stop(0)");
  auto Info = OpenInfo(Controller, kGuidA);
  ASSERT_EQ(Info.size(), 1u);
  EXPECT_EQ(Info[0].AgentHandle, App);
  // While the application holds it, no driver gets it.
  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
}

TEST_F(DriverModel, UninstallAndReinstallDisconnectTheDriverFirst) {
  TestDriver &D = AddDriver("d", &kGuidA);
  ASSERT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);

  // Reinstalling: stopped on the old interface, started again on the new one.
  Journal.clear();
  EXPECT_EQ(Bs.ReinstallProtocolInterface(Controller, &kGuidA, &mController, &mOtherInterface), EFI_SUCCESS);
  EXPECT_EQ(Journal, (Strings{"d.Stop(0)", "d.Supported", "d.Start"}));
  // InterfaceSeen is rewritten by each Start, so this shows the new interface was in place before
  // the driver was connected again.
  EXPECT_EQ(D.InterfaceSeen, &mOtherInterface);

  // A driver that will not stop keeps the interface installed, and stays connected.
  D.RefuseStop = true;
  EXPECT_EQ(Bs.UninstallProtocolInterface(Controller, &kGuidA, &mOtherInterface), EFI_ACCESS_DENIED);
  EXPECT_EQ(OpenInfo(Controller, kGuidA).size(), 1u);

  D.RefuseStop = false;
  Journal.clear();
  EXPECT_EQ(Bs.UninstallProtocolInterface(Controller, &kGuidA, &mOtherInterface), EFI_SUCCESS);
  EXPECT_EQ(Journal, (Strings{"d.Stop(0)"}));
  // kGuidA was the controller's only protocol, so the handle went with it.
  EXPECT_FALSE(IsHandle(Controller));
}

TEST_F(DriverModel, RefusesInvalidHandlesAndReportsNothingToDo) {
  // Only its address is used, as a handle the services never gave out.
  int NotAHandle;
  EXPECT_EQ(Bs.ConnectController(nullptr, nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.ConnectController(&NotAHandle, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
  // No driver is installed yet, so nobody can be asked.
  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.DisconnectController(&NotAHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.DisconnectController(Controller, &NotAHandle, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.DisconnectController(Controller, nullptr, &NotAHandle), EFI_INVALID_PARAMETER);
  TestDriver &D = AddDriver("d", &kGuidB);
  EXPECT_EQ(Bs.ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // The driver wants kGuidB, which the controller lacks: it is asked once and never started.
  EXPECT_EQ(Journal, (Strings{"d.Supported"}));
  // Not managing the controller: nothing to disconnect.
  EXPECT_EQ(Bs.DisconnectController(Controller, D.Handle(), nullptr), EFI_SUCCESS);
  // Still the one Supported line: Stop was not called.
  EXPECT_EQ(Journal.size(), 1u);
}

}  // namespace
}  // namespace testbed::boot::test
