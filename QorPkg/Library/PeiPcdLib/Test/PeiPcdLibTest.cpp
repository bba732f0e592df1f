// The early-phase configuration-value client over the fake services table and a fake PCD PPI:
// the PPI is located at every call, values and statuses pass through.
#include <gtest/gtest.h>

#include <PiPei.h>
#include <Ppi/Pcd.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Testbed/Devices.h>

#include "../../DxePcdLib/Test/FakePcdDatabase.h"
#include "../../PeiServicesLib/Test/FakePeiServices.h"

// The library's locator (no header declares it).
PCD_PPI *EFIAPI LocatePcdPpi(VOID);

namespace {

using namespace pcdtest;

class PeiPcdLib : public ::testing::Test {
 protected:
  void SetUp() override {
    Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gPcdPpiGuid, &Interface()};
    ASSERT_EQ(PeiServicesInstallPpi(&Descriptor), EFI_SUCCESS);
  }
  peitest::FakePeiServices Fake;
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
};

TEST_F(PeiPcdLib, EveryAccessLocatesThePpiAgain) {
  UINTN Before = Fake.LocatePpiCalls;
  LibPcdGet32(kToken32);
  LibPcdGet32(kToken32);
  EXPECT_EQ(Fake.LocatePpiCalls - Before, 2u);
}

TEST_F(PeiPcdLib, SetThenGetReturnsTheValueSetForEveryWidth) {
  EXPECT_EQ(LibPcdSet16(kToken16, 0xBEEF), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet32(kToken32, 0xDEADBEEF), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet64(kToken64, 0x0123456789ABCDEFull), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSetBool(kTokenBool, TRUE), EFI_SUCCESS);
  EXPECT_EQ(LibPcdGet16(kToken16), 0xBEEF);
  EXPECT_EQ(LibPcdGet32(kToken32), 0xDEADBEEFu);
  EXPECT_EQ(LibPcdGet64(kToken64), 0x0123456789ABCDEFull);
  EXPECT_EQ(LibPcdGetBool(kTokenBool), TRUE);
  // The database's refusal of a value of the wrong size reaches the caller.
  EXPECT_EQ(LibPcdSet16(kToken32, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LibPcdSet64(kTokenBool, 1), EFI_INVALID_PARAMETER);
}

TEST_F(PeiPcdLib, ABooleanByteIsPassedAndStoredUnchanged) {
  EXPECT_EQ(LibPcdSetBool(kTokenBool, BooleanOfByte(0x5A)), EFI_SUCCESS);
  EXPECT_EQ(Db().Values[kTokenBool], 0x5Au);
  EXPECT_EQ(ByteOfBoolean(LibPcdGetBool(kTokenBool)), 0x5A);
}

#if !QOR_RELEASE_OLDER
TEST(PeiPcdLibMissing, NoDatabaseIsAnAssertionFailure) {
  peitest::FakePeiServices Fake;
  testbed::devices::AssertionCatcher Catcher;
  EXPECT_EQ(LocatePcdPpi(), nullptr);
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_NE(Catcher.Texts()[0].find("!EFI_ERROR (Status)"), std::string::npos);
}
#endif

}  // namespace
