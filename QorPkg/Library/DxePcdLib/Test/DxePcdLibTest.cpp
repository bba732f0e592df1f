// The DXE configuration-value client over a testbed machine with a fake PCD protocol: the
// protocol is located once, values and statuses pass through.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>
#include <Protocol/Pcd.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>

#include <cstring>

#include "FakePcdDatabase.h"

// Checks the PCD client against the small in-memory database of FakePcdDatabase.h. The fixture
// starts a library machine, installs the fake table and then puts a counting wrapper over the boot
// services' LocateProtocol, so a test can see both what reached the database and how often the
// client looked the protocol up. The client's constructor runs at each start and clears its kept
// pointer, so the first access in a test does a lookup of its own.
EFI_STATUS EFIAPI DxePcdLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
PCD_PROTOCOL *EFIAPI LocatePcdProtocol(VOID);

namespace {

using namespace pcdtest;

EFI_LOCATE_PROTOCOL gRealLocate;
UINTN gPcdLocates;

// Counts requests for the PCD protocol alone and forwards every request, so callers still get the
// real answer.
EFI_STATUS EFIAPI CountingLocate(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (std::memcmp(Protocol, &gPcdProtocolGuid, sizeof(EFI_GUID)) == 0) {
    gPcdLocates++;
  }
  return gRealLocate(Protocol, Registration, Interface);
}

class DxePcdLib : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, DxePcdLibConstructor}));
    EFI_HANDLE Handle = nullptr;
    // Interface() also resets the database, so values and the read count start from zero in each
    // test.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &Interface()),
              EFI_SUCCESS);
    gRealLocate = gBS->LocateProtocol;
    gBS->LocateProtocol = CountingLocate;
    gPcdLocates = 0;
  }
  void TearDown() override { gBS->LocateProtocol = gRealLocate; }
};

TEST_F(DxePcdLib, TheProtocolIsLocatedOnceForTheImagesLife) {
  LibPcdGet32(kToken32);
  LibPcdGet16(kToken16);
  LibPcdSet32(kToken32, 5);
  EXPECT_EQ(gPcdLocates, 1u);
  // The two gets raise Reads; the set goes through Store, which leaves it alone.
  EXPECT_EQ(Db().Reads, 2u);
}

TEST_F(DxePcdLib, SetThenGetReturnsTheValueSetForEveryWidth) {
  EXPECT_EQ(LibPcdSet16(kToken16, 0xBEEF), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet32(kToken32, 0xDEADBEEF), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSetBool(kTokenBool, TRUE), EFI_SUCCESS);
  EXPECT_EQ(LibPcdGet16(kToken16), 0xBEEF);
  EXPECT_EQ(LibPcdGet32(kToken32), 0xDEADBEEFu);
  EXPECT_EQ(LibPcdGetBool(kTokenBool), TRUE);
#if QOR_RELEASE_OLDER
  // The older interface hands back the value written, whatever the database said.
  EXPECT_EQ(LibPcdSet64(kToken64, 0x0123456789ABCDEFull), 0x0123456789ABCDEFull);
  EXPECT_EQ(LibPcdSet64(kTokenBool, 7), 7u);
#else
  EXPECT_EQ(LibPcdSet64(kToken64, 0x0123456789ABCDEFull), EFI_SUCCESS);
  // The token's size is 1 and Set64 asks Store for 8, so the write is refused and the boolean
  // keeps its value.
  EXPECT_EQ(LibPcdSet64(kTokenBool, 7), EFI_INVALID_PARAMETER);
#endif
  EXPECT_EQ(LibPcdGet64(kToken64), 0x0123456789ABCDEFull);
  EXPECT_EQ(LibPcdSet16(kToken32, 1), EFI_INVALID_PARAMETER);
}

TEST_F(DxePcdLib, ABooleanByteIsPassedAndStoredUnchanged) {
  EXPECT_EQ(LibPcdSetBool(kTokenBool, BooleanOfByte(0xA7)), EFI_SUCCESS);
  EXPECT_EQ(Db().Values[kTokenBool], 0xA7u);
  EXPECT_EQ(ByteOfBoolean(LibPcdGetBool(kTokenBool)), 0xA7);
}

#if !QOR_RELEASE_OLDER
// A plain TEST, because the fixture's SetUp would install a database.
TEST(DxePcdLibMissing, NoDatabaseIsAnAssertionFailure) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 32ull << 20;
  // A library machine has no configuration database unless it starts the two services.
  ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor, DxePcdLibConstructor}));
  testbed::devices::AssertionCatcher Catcher;
  EXPECT_EQ(LocatePcdProtocol(), nullptr);
  // Execution goes on after a caught assertion, so both checks in LocatePcdProtocol report: first
  // the status, then the pointer that is still NULL.
  ASSERT_EQ(Catcher.Count(), 2u);
  EXPECT_NE(Catcher.Texts()[0].find("!EFI_ERROR (Status)"), std::string::npos);
  EXPECT_NE(Catcher.Texts()[1].find("mPcd != ((void *) 0)"), std::string::npos);
}
#endif

}  // namespace
