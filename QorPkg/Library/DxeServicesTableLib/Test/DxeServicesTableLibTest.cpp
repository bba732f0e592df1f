// The constructor finds the machine's DXE services table; a machine without it stops the image.
#include <gtest/gtest.h>

#include <Library/DxeServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>

namespace {

class DxeServicesTableLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testbed::CreateMachine(testbed::MachineConfig{}), EFI_SUCCESS);
    ASSERT_EQ(UefiBootServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
  }
};

TEST_F(DxeServicesTableLibTest, KeepsTheConfigurationTablesDxeServices) {
  gDS = nullptr;
  ASSERT_EQ(DxeServicesTableLibConstructor(gImageHandle, gST), EFI_SUCCESS);
  ASSERT_NE(gDS, nullptr);
  EXPECT_EQ(gDS->Hdr.Signature, DXE_SERVICES_SIGNATURE);
}

TEST_F(DxeServicesTableLibTest, AMachineWithoutTheTableFailsTheConstructor) {
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiDxeServicesTableGuid, nullptr), EFI_SUCCESS);  // removes it
#if !QOR_RELEASE_OLDER
  testbed::devices::AssertionCatcher Catcher;
#endif
  EXPECT_EQ(DxeServicesTableLibConstructor(gImageHandle, gST), EFI_NOT_FOUND);
  EXPECT_EQ(gDS, nullptr);
#if !QOR_RELEASE_OLDER
  EXPECT_EQ(Catcher.Count(), 2u);  // the status and the NULL table
#endif
}

}  // namespace
