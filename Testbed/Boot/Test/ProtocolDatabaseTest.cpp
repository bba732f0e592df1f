// Installing, reinstalling and uninstalling interfaces, in sets, and the plain searches of the
// database.
#include "BootTestFixture.h"

namespace testbed::boot::test {
namespace {

using ProtocolDatabase = BootTest;

// Exercises the handle and protocol services through Bs, checking both the status of each call and
// the state it leaves behind. The tests make handles with NewHandle or the install services,
// change them, and read the database back through HandlesInCreationOrder, IsHandle, HandleProtocol
// or the locate services. The expected lists hold just the handles a test made itself, so each
// test must start with an empty database. The three integers only lend their addresses as distinct
// interface pointers; their values play no part.
int mA, mB, mC;

TEST_F(ProtocolDatabase, HandlesAreListedInCreationOrderAndGoWithTheirLastProtocol) {
  EFI_HANDLE First = NewHandle(kGuidA, &mA);
  EFI_HANDLE Second = NewHandle(kGuidB, &mB);
  EFI_HANDLE Third = NewHandle(kGuidA, &mC);
  // A protocol added later to the first handle does not move it.
  EXPECT_EQ(Bs.InstallProtocolInterface(&First, &kGuidC, EFI_NATIVE_INTERFACE, &mC), EFI_SUCCESS);
  // A list ordered by latest change would put First after Third here, since First was the last
  // handle to gain a protocol.
  EXPECT_EQ(HandlesInCreationOrder(), (std::vector<EFI_HANDLE>{First, Second, Third}));

  // kGuidB was the only protocol on Second, so removing it must also end the handle itself.
  EXPECT_EQ(Bs.UninstallProtocolInterface(Second, &kGuidB, &mB), EFI_SUCCESS);
  EXPECT_FALSE(IsHandle(Second));
  // First still carries kGuidC from the install above, so losing kGuidA must not end it.
  EXPECT_EQ(Bs.UninstallProtocolInterface(First, &kGuidA, &mA), EFI_SUCCESS);
  EXPECT_TRUE(IsHandle(First));
  EXPECT_EQ(HandlesInCreationOrder(), (std::vector<EFI_HANDLE>{First, Third}));
}

TEST_F(ProtocolDatabase, InstallUninstallAndReinstallRefuseWhatTheRulesForbid) {
  EFI_HANDLE Handle = NewHandle(kGuidA, &mA);
  // A null handle asks for a new one, so a refused install that still created a handle would show
  // up in this variable.
  EFI_HANDLE Null = nullptr;
  // Only the address is used: a non-null pointer that the database never gave out as a handle.
  int NotAHandle;
  EFI_HANDLE Bogus = &NotAHandle;
  // Got is filled while the array is being initialised, so the calls run in the listed order
  // before the loop starts. They share one database, and a row that succeeded by mistake could
  // change the outcome of the rows after it.
  struct Case {
    const char *What;
    EFI_STATUS Got;
    EFI_STATUS Expected;
  } Cases[] = {
      {"install, no handle pointer", Bs.InstallProtocolInterface(nullptr, &kGuidB, EFI_NATIVE_INTERFACE, &mB),
       EFI_INVALID_PARAMETER},
      {"install, no GUID", Bs.InstallProtocolInterface(&Null, nullptr, EFI_NATIVE_INTERFACE, &mB),
       EFI_INVALID_PARAMETER},
      {"install, interface type", Bs.InstallProtocolInterface(&Null, &kGuidB, (EFI_INTERFACE_TYPE)1, &mB),
       EFI_INVALID_PARAMETER},
      {"install, protocol already there", Bs.InstallProtocolInterface(&Handle, &kGuidA, EFI_NATIVE_INTERFACE, &mB),
       EFI_INVALID_PARAMETER},
      {"install, made-up handle", Bs.InstallProtocolInterface(&Bogus, &kGuidB, EFI_NATIVE_INTERFACE, &mB),
       EFI_INVALID_PARAMETER},
      {"uninstall, made-up handle", Bs.UninstallProtocolInterface(Bogus, &kGuidA, &mA), EFI_INVALID_PARAMETER},
      {"uninstall, no GUID", Bs.UninstallProtocolInterface(Handle, nullptr, &mA), EFI_INVALID_PARAMETER},
      {"uninstall, other interface", Bs.UninstallProtocolInterface(Handle, &kGuidA, &mB), EFI_NOT_FOUND},
      {"uninstall, protocol not there", Bs.UninstallProtocolInterface(Handle, &kGuidB, &mB), EFI_NOT_FOUND},
      {"reinstall, other old interface", Bs.ReinstallProtocolInterface(Handle, &kGuidA, &mB, &mC), EFI_NOT_FOUND},
      {"reinstall, made-up handle", Bs.ReinstallProtocolInterface(Bogus, &kGuidA, &mA, &mC), EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Got, C.Expected) << C.What;
  }
  // The refused calls must leave nothing behind: no handle written back, and Handle still the only
  // entry in the database.
  EXPECT_EQ(Null, nullptr);
  EXPECT_EQ(HandlesInCreationOrder().size(), 1u);

  VOID *Interface = nullptr;
  // The same call with the correct old interface succeeds, which also proves that the refused
  // uninstalls and reinstall above left &mA in place.
  EXPECT_EQ(Bs.ReinstallProtocolInterface(Handle, &kGuidA, &mA, &mC), EFI_SUCCESS);
  EXPECT_EQ(Bs.HandleProtocol(Handle, &kGuidA, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &mC);
}

TEST_F(ProtocolDatabase, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE Existing = NewHandle(kGuidB, &mB);
  // The install takes a pointer to the handle and may write to it, so Existing keeps the value to
  // compare with.
  EFI_HANDLE Handle = Existing;
  // kGuidB is already on the handle: kGuidA, installed first, must be taken off again.
  EXPECT_EQ(Bs.InstallMultipleProtocolInterfaces(&Handle, &kGuidA, &mA, &kGuidB, &mB, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handle, Existing);
  VOID *Interface;
  // EFI_UNSUPPORTED is the answer for a valid handle that lacks the protocol, so this shows both
  // that kGuidA is gone and that the handle survived.
  EXPECT_EQ(Bs.HandleProtocol(Existing, &kGuidA, &Interface), EFI_UNSUPPORTED);

  Handle = nullptr;
  ASSERT_EQ(Bs.InstallMultipleProtocolInterfaces(&Handle, &kGuidA, &mA, &kGuidC, &mC, nullptr), EFI_SUCCESS);
  // Both protocols went onto one new handle, so the list grows by one entry and not by two.
  EXPECT_EQ(HandlesInCreationOrder(), (std::vector<EFI_HANDLE>{Existing, Handle}));

  // Uninstalling a set that is not all there leaves everything in place, on the same handle.
  EXPECT_EQ(Bs.UninstallMultipleProtocolInterfaces(Handle, &kGuidA, &mA, &kGuidC, &mC, &kGuidB, &mB, nullptr),
            EFI_INVALID_PARAMETER);
  // kGuidA and kGuidC stand before the missing kGuidB in the refused call, so these are the two
  // that a partial uninstall would have lost.
  EXPECT_EQ(Bs.HandleProtocol(Handle, &kGuidA, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs.HandleProtocol(Handle, &kGuidC, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs.UninstallMultipleProtocolInterfaces(Handle, &kGuidA, &mA, &kGuidC, &mC, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(IsHandle(Handle));
}

// Device path nodes as bytes: a hardware node of 6 bytes (PCI 1/0) and the end node.
UINT8 mPciPath[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x01, 0x7F, 0xFF, 0x04, 0x00};

TEST_F(ProtocolDatabase, InstallMultipleRefusesADevicePathThatAHandleAlreadyHas) {
  EFI_HANDLE First = nullptr;
  ASSERT_EQ(Bs.InstallMultipleProtocolInterfaces(&First, &gEfiDevicePathProtocolGuid, mPciPath, nullptr),
            EFI_SUCCESS);
  // The copy has equal bytes at another address, so the refusal has to come from comparing the
  // path's contents and not its pointer.
  UINT8 Copy[sizeof mPciPath];
  __builtin_memcpy(Copy, mPciPath, sizeof Copy);
  EFI_HANDLE Second = nullptr;
  // kGuidA precedes the path in the list, yet neither it nor a new handle may remain after the
  // refusal.
  EXPECT_EQ(Bs.InstallMultipleProtocolInterfaces(&Second, &kGuidA, &mA, &gEfiDevicePathProtocolGuid, Copy, nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, nullptr);
  EXPECT_EQ(HandlesInCreationOrder(), (std::vector<EFI_HANDLE>{First}));
}

TEST_F(ProtocolDatabase, LocateHandleSizesTheBufferAndFindsByProtocol) {
  EFI_HANDLE First = NewHandle(kGuidA, &mA);
  EFI_HANDLE Second = NewHandle(kGuidB, &mB);
  EFI_HANDLE Third = NewHandle(kGuidA, &mC);

  // With no room the call reports the size needed: two handles carry kGuidA, so Size becomes 2 *
  // sizeof(EFI_HANDLE).
  UINTN Size = 0;
  EXPECT_EQ(Bs.LocateHandle(ByProtocol, &kGuidA, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  // Size is now large enough, so the missing buffer itself becomes the error.
  EXPECT_EQ(Bs.LocateHandle(ByProtocol, &kGuidA, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EFI_HANDLE Found[3] = {};
  EXPECT_EQ(Bs.LocateHandle(ByProtocol, &kGuidA, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], First);
  EXPECT_EQ(Found[1], Third);
  // Size is read as capacity and written as the result, so it must be set again before a search
  // that finds more.
  Size = sizeof Found;
  EXPECT_EQ(Bs.LocateHandle(AllHandles, nullptr, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Size, 3 * sizeof(EFI_HANDLE));
  EXPECT_EQ(Found[1], Second);
  EXPECT_EQ(Bs.LocateHandle(ByProtocol, &kGuidC, nullptr, &Size, Found), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.LocateHandle(ByProtocol, nullptr, nullptr, &Size, Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.LocateHandle((EFI_LOCATE_SEARCH_TYPE)7, nullptr, nullptr, &Size, Found), EFI_INVALID_PARAMETER);

  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(Bs.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<EFI_HANDLE>(Buffer, Buffer + Count), (std::vector<EFI_HANDLE>{First, Second, Third}));
  Bs.FreePool(Buffer);
  // Count and Buffer still hold the earlier results, Buffer a freed address, so the checks below
  // prove that a failed search resets both.
  EXPECT_EQ(Bs.LocateHandleBuffer(ByProtocol, &kGuidC, nullptr, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Buffer, nullptr);
}

TEST_F(ProtocolDatabase, LocateProtocolGivesTheOldestInterfaceAndReinstallMovesItLast) {
  NewHandle(kGuidA, &mA);
  EFI_HANDLE Second = NewHandle(kGuidA, &mB);
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs.LocateProtocol(&kGuidA, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &mA);
  // Interface holds &mA from the search before, so the null below shows that a miss clears it.
  EXPECT_EQ(Bs.LocateProtocol(&kGuidC, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Bs.LocateProtocol(&kGuidA, nullptr, nullptr), EFI_INVALID_PARAMETER);

  UINTN Size = 2 * sizeof(EFI_HANDLE);
  EFI_HANDLE Found[2];
  // The handle from the first NewHandle was not kept; being the oldest, it is entry 0 of the list.
  EXPECT_EQ(Bs.UninstallProtocolInterface(HandlesInCreationOrder()[0], &kGuidA, &mA), EFI_SUCCESS);
  EXPECT_EQ(Bs.LocateProtocol(&kGuidA, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &mB);
  // Size leaves room for two handles, but only Second still has the protocol.
  EXPECT_EQ(Bs.LocateHandle(ByProtocol, &kGuidA, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], Second);
}

TEST_F(ProtocolDatabase, ProtocolsPerHandleListsInstallOrder) {
  EFI_HANDLE Handle = NewHandle(kGuidB, &mB);
  EXPECT_EQ(Bs.InstallProtocolInterface(&Handle, &kGuidA, EFI_NATIVE_INTERFACE, &mA), EFI_SUCCESS);
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs.ProtocolsPerHandle(Handle, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // Comparing contents keeps the test independent of whether the entries point at the caller's
  // GUIDs or at copies.
  EXPECT_EQ(__builtin_memcmp(Guids[0], &kGuidB, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(__builtin_memcmp(Guids[1], &kGuidA, sizeof(EFI_GUID)), 0);
  Bs.FreePool(Guids);
  EXPECT_EQ(Bs.ProtocolsPerHandle(Handle, nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.ProtocolsPerHandle(nullptr, &Guids, &Count), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace testbed::boot::test
