// LocateDevicePath's longest-prefix match, and the notify registrations that LocateHandle and
// LocateProtocol hand out new handles for.
#include "BootTestFixture.h"

namespace testbed::boot::test {
namespace {

using Bytes = std::vector<UINT8>;

// Twelve bytes long; two of these nodes differ only in Uid. The matched lengths in the tests are
// sums of node sizes.
Bytes Acpi(UINT8 Uid) { return {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, Uid, 0, 0, 0}; }
// Six bytes long, told apart by Device.
Bytes Pci(UINT8 Device) { return {0x01, 0x01, 0x06, 0x00, 0x00, Device}; }
// Separates the instances of a multi-instance path, whereas End() closes the whole path.
Bytes EndInstance() { return {0x7F, 0x01, 0x04, 0x00}; }
Bytes End() { return {0x7F, 0xFF, 0x04, 0x00}; }

// Joins the nodes as given. No end node is added, so callers put End() last themselves.
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes All;
  for (const Bytes &Node : Nodes) {
    All.insert(All.end(), Node.begin(), Node.end());
  }
  return All;
}

int mA;

// The paths are members because a handle's interface points straight at their bytes; they have to
// stay alive and unchanged while it is installed.
class LocateDevicePath : public BootTest {
 protected:
  // Takes the path by reference for that reason: a copy would leave the handle pointing at freed
  // bytes.
  EFI_HANDLE WithPath(Bytes &Bytes, bool AlsoGuidA) {
    EFI_HANDLE Handle = NewHandle(gEfiDevicePathProtocolGuid, Bytes.data());
    if (AlsoGuidA) {
      // Handle is no longer null here, so kGuidA is added to the same handle instead of making a
      // new one.
      EXPECT_EQ(Bs.InstallProtocolInterface(&Handle, &kGuidA, EFI_NATIVE_INTERFACE, &mA), EFI_SUCCESS);
    }
    return Handle;
  }
  // Searches Source for Guid; returns the handle and how many bytes of Source matched.
  EFI_STATUS Search(EFI_GUID &Guid, Bytes &Source, EFI_HANDLE *Device, size_t *Matched) {
    auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Source.data());
    // On success Remaining is moved to the first unmatched node, so its distance from the start is
    // the matched length. When nothing is found it stays put and the length is 0.
    EFI_STATUS Status = Bs.LocateDevicePath(&Guid, &Remaining, Device);
    *Matched = reinterpret_cast<UINT8 *>(Remaining) - Source.data();
    return Status;
  }
  Bytes RootPath = Path({Acpi(0), End()});
  Bytes BridgePath = Path({Acpi(0), Pci(1), End()});
  // Two instances: Acpi(7) alone, then Acpi(0), Pci(1), Pci(2).
  Bytes MultiPath = Path({Acpi(7), EndInstance(), Acpi(0), Pci(1), Pci(2), End()});
};

TEST_F(LocateDevicePath, LongestPrefixWinsAndTheRestRemains) {
  // Only the root gets kGuidA, so a search for that protocol has to settle for the shorter match
  // even where the bridge fits better.
  EFI_HANDLE Root = WithPath(RootPath, true);
  EFI_HANDLE Bridge = WithPath(BridgePath, false);
  struct Case {
    Bytes Source;
    EFI_GUID *Guid;
    EFI_STATUS Expected;
    EFI_HANDLE Device;
    size_t Matched;
  } Cases[] = {
      {Path({Acpi(0), Pci(1), Pci(2), End()}), &gEfiDevicePathProtocolGuid, EFI_SUCCESS, Bridge, 18},
      {Path({Acpi(0), Pci(3), End()}), &gEfiDevicePathProtocolGuid, EFI_SUCCESS, Root, 12},
      {Path({Acpi(0), Pci(1), End()}), &gEfiDevicePathProtocolGuid, EFI_SUCCESS, Bridge, 18},
      // Only handles that carry the protocol asked for compete.
      {Path({Acpi(0), Pci(1), Pci(2), End()}), &kGuidA, EFI_SUCCESS, Root, 12},
      // A multi-instance path is matched on its first instance.
      {Path({Acpi(0), Pci(1), EndInstance(), Acpi(7), End()}), &gEfiDevicePathProtocolGuid, EFI_SUCCESS, Bridge,
       18},
      {Path({Acpi(9), End()}), &gEfiDevicePathProtocolGuid, EFI_NOT_FOUND, nullptr, 0},
      {Path({Acpi(0), End()}), &kGuidB, EFI_NOT_FOUND, nullptr, 0},
  };
  // In the first row the root matches 12 bytes and the bridge 12 + 6 = 18, so the bridge wins and
  // Pci(2) remains. With Pci(3) in place of Pci(1) the bridge does not fit at all, which leaves
  // the root with 12.
  for (Case &C : Cases) {
    SCOPED_TRACE(&C - Cases);
    // Reset for each row, so the rows that find nothing also show that no handle was written.
    EFI_HANDLE Device = nullptr;
    size_t Matched = 0;
    EXPECT_EQ(Search(*C.Guid, C.Source, &Device, &Matched), C.Expected);
    EXPECT_EQ(Device, C.Device);
    EXPECT_EQ(Matched, C.Matched);
  }
}

TEST_F(LocateDevicePath, EachInstanceOfAHandlesPathCompetes) {
  WithPath(BridgePath, false);
  EFI_HANDLE Multi = WithPath(MultiPath, false);
  Bytes Source = Path({Acpi(0), Pci(1), Pci(2), Pci(4), End()});
  EFI_HANDLE Device = nullptr;
  size_t Matched = 0;
  EXPECT_EQ(Search(gEfiDevicePathProtocolGuid, Source, &Device, &Matched), EFI_SUCCESS);
  EXPECT_EQ(Device, Multi);
  // The second instance matches 12 + 6 + 6 = 24 bytes and beats the plain bridge path with its 18;
  // Pci(4) remains.
  EXPECT_EQ(Matched, 24u);
  Source = Path({Acpi(7), Pci(4), End()});
  EXPECT_EQ(Search(gEfiDevicePathProtocolGuid, Source, &Device, &Matched), EFI_SUCCESS);
  EXPECT_EQ(Device, Multi);
  // Now the first instance matches, 12 bytes, and the bridge path drops out at its first node.
  EXPECT_EQ(Matched, 12u);
}

TEST_F(LocateDevicePath, RefusesMissingArgumentsAndMalformedPaths) {
  // With a matching handle present, the refusals below come from the arguments and not from an
  // empty search.
  WithPath(RootPath, false);
  EFI_HANDLE Device;
  // A valid pointer to a null path, which is a different case from passing no pointer at all.
  EFI_DEVICE_PATH_PROTOCOL *None = nullptr;
  Bytes Source = Path({Acpi(0), End()});
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Source.data());
  EXPECT_EQ(Bs.LocateDevicePath(nullptr, &Remaining, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.LocateDevicePath(&gEfiDevicePathProtocolGuid, nullptr, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.LocateDevicePath(&gEfiDevicePathProtocolGuid, &None, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, nullptr), EFI_INVALID_PARAMETER);
  // A node claiming to be shorter than its header is not walked past.
  Bytes Broken = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Broken.data());
  EXPECT_EQ(Bs.LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Device), EFI_INVALID_PARAMETER);
}

// ---- Notify registrations ----

struct Counter {
  int Calls = 0;
};
VOID EFIAPI CountCall(EFI_EVENT, VOID *Context) { ++static_cast<Counter *>(Context)->Calls; }

using ProtocolNotify = BootTest;

// A registration keeps a queue of handles not yet handed out. LocateHandle and LocateProtocol both
// draw from it, so the order of the calls below matters.
TEST_F(ProtocolNotify, InstallAndReinstallSignalAndHandsOutNewHandlesOneAtATime) {
  int First, Second, Third;
  // Installed before the registration, so it is neither counted nor queued until it is
  // reinstalled.
  EFI_HANDLE Before = NewHandle(kGuidA, &First);
  Counter Count;
  EFI_EVENT Event;
  ASSERT_EQ(Bs.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountCall, &Count, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs.RegisterProtocolNotify(&kGuidA, Event, &Registration), EFI_SUCCESS);
  EXPECT_EQ(Count.Calls, 0);

  EFI_HANDLE One = NewHandle(kGuidA, &Second);
  EFI_HANDLE Two = NewHandle(kGuidA, &Third);
  NewHandle(kGuidB, &Third);
  // One and Two count; the kGuidB install is for another protocol and does not signal.
  EXPECT_EQ(Count.Calls, 2);

  EFI_HANDLE Found[2] = {};
  UINTN Size = sizeof Found;
  EXPECT_EQ(Bs.LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_SUCCESS);
  // There is room for two handles and two are waiting, but each call gives out one, the oldest
  // first.
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  EXPECT_EQ(Found[0], One);
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs.LocateProtocol(&kGuidA, Registration, &Interface), EFI_SUCCESS);
  // Two is next in the same queue, and &Third is the interface installed on it.
  EXPECT_EQ(Interface, &Third);
  EXPECT_EQ(Bs.LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.LocateProtocol(&kGuidA, Registration, &Interface), EFI_NOT_FOUND);

  // A reinstall counts as new; an uninstalled interface is no longer handed out.
  EXPECT_EQ(Bs.ReinstallProtocolInterface(Before, &kGuidA, &First, &First), EFI_SUCCESS);
  EFI_HANDLE Three = NewHandle(kGuidA, &First);
  // The two from before, one for the reinstall and one for the new handle.
  EXPECT_EQ(Count.Calls, 4);
  // Before was queued by the reinstall and leaves the queue here, so Three is the only one left to
  // find.
  EXPECT_EQ(Bs.UninstallProtocolInterface(Before, &kGuidA, &First), EFI_SUCCESS);
  UINTN Number = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(Bs.LocateHandleBuffer(ByRegisterNotify, nullptr, Registration, &Number, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Number, 1u);
  EXPECT_EQ(Buffer[0], Three);
  // The buffer comes from pool and belongs to the caller; without this the leak check in TearDown
  // would fail.
  Bs.FreePool(Buffer);
  (void)Two;

  // Closing the event ends the registration.
  EXPECT_EQ(Bs.CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Bs.LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_INVALID_PARAMETER);
  // An install after the close must get by without the event that used to be signalled.
  NewHandle(kGuidA, &Second);
}

TEST_F(ProtocolNotify, RegistrationNeedsAllItsArguments) {
  EFI_EVENT Event;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  VOID *Registration;
  // Its address is passed as an event and as a registration that the services never issued.
  int NotAnEvent;
  EXPECT_EQ(Bs.RegisterProtocolNotify(nullptr, Event, &Registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.RegisterProtocolNotify(&kGuidA, &NotAnEvent, &Registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.RegisterProtocolNotify(&kGuidA, Event, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.LocateHandle(ByRegisterNotify, nullptr, &NotAnEvent, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.CloseEvent(Event), EFI_SUCCESS);
}

}  // namespace
}  // namespace testbed::boot::test
