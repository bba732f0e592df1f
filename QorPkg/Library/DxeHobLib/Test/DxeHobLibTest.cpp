// The DXE HOB library over a testbed machine, whose configuration table carries the HOB list the
// DXE foundation would receive.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>
#include <Guid/HobList.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Testbed/Core.h>

namespace {

class DxeHobLib : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, DxeHobLibConstructor}));
  }
};

TEST_F(DxeHobLib, FindsTheListInTheConfigurationTableOnceAndWalksIt) {
  VOID *Published = nullptr;
  ASSERT_EQ(FindConfigurationTable(&gEfiHobListGuid, &Published), EFI_SUCCESS);
  EXPECT_EQ(GetHobList(), Published);
  EXPECT_EQ(GET_HOB_TYPE(GetHobList()), EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(GetBootMode(), (EFI_BOOT_MODE) BOOT_WITH_FULL_CONFIGURATION);

  auto *Cpu = (EFI_HOB_CPU *) FindFirstHobOfType(EFI_HOB_TYPE_CPU);
  ASSERT_NE(Cpu, nullptr);
  EXPECT_EQ(Cpu->SizeOfMemorySpace, 36);
  auto *Memory = (EFI_HOB_RESOURCE_DESCRIPTOR *) FindFirstHobOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  ASSERT_NE(Memory, nullptr);
  EXPECT_EQ(Memory->ResourceType, (EFI_RESOURCE_TYPE) EFI_RESOURCE_SYSTEM_MEMORY);
  EXPECT_EQ(FindNextHobOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, GET_NEXT_HOB(Memory)), nullptr);
  EFI_GUID Absent = {0xABCDEF01, 0, 0, {0}};
  EXPECT_EQ(FindFirstGuidHob(&Absent), nullptr);

  // The list is kept: a later change of the table entry is not looked up again.
  static UINT8 Other[8] = {0xFF, 0xFF, 8, 0};
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, Other), EFI_SUCCESS);
  EXPECT_EQ(GetHobList(), Published);
}

}  // namespace
