// knobseed and knobvault, the real images of each release, one after the other on the testbed's
// machine as the program boots it: the real earlyloader dispatches knobseed (and the testbed's
// platform step, which stores the host bridge through knobseed's PPI) from a read-only boot
// volume; the early phase's GUID HOBs join the DXE machine's HOB list; knobvault is loaded from
// Fv(...)/FvFile(guid) on the firmware volume over the release's image list, reading its own raw
// section. Then the early values and the SKU reach knobvault, DXE stores land in the database
// HOB, a store into PcdBootTimeout is the "Timeout" variable efibootmgr reads, and
// TestbedPcdImage (the configuration-value client) works on both host bridges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>
#include <Guid/PcdDataBaseHobGuid.h>
#include <Pi/PiHob.h>
#include <PlatformPcdTokens.h>
#include <Ppi/Pcd.h>
#include <Ppi/PcdInfo.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/Pei.h>
#include <TestSupport/HostCapability.h>
#include <TestSupport/HostCommand.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/LibraryMachine.h>

namespace {

// The configuration database's HOB in the machine's HOB list (what DXE images see).
const uint8_t *DatabaseHob(size_t &Size) {
  EFI_SYSTEM_TABLE *St = testbed::SystemTable();
  const EFI_HOB_GENERIC_HEADER *Hob = nullptr;
  for (UINTN I = 0; I < St->NumberOfTableEntries; I++) {
    if (std::memcmp(&St->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid, sizeof(EFI_GUID)) == 0) {
      Hob = (const EFI_HOB_GENERIC_HEADER *)St->ConfigurationTable[I].VendorTable;
    }
  }
  for (; Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (const EFI_HOB_GENERIC_HEADER *)((const uint8_t *)Hob + Hob->HobLength)) {
    auto *Guided = (const EFI_HOB_GUID_TYPE *)Hob;
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&Guided->Name, &gPcdDataBaseHobGuid, 16) == 0) {
      Size = Hob->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      return (const uint8_t *)(Guided + 1);
    }
  }
  return nullptr;
}

// Where the 4-byte value lies in the bytes; SIZE_MAX when it is not there once.
size_t OnlyPlaceOf(const uint8_t *Bytes, size_t Size, uint32_t Value) {
  size_t Found = SIZE_MAX;
  for (size_t At = 0; At + 4 <= Size; At++) {
    if (std::memcmp(Bytes + At, &Value, 4) == 0) {
      if (Found != SIZE_MAX) return SIZE_MAX;
      Found = At;
    }
  }
  return Found;
}

class BothImages : public testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    Dump = std::filesystem::path(testing::TempDir()) / ("efivars-" + std::to_string(GetParam()));
    std::filesystem::remove_all(Dump);
    std::filesystem::create_directories(Dump);
    Config = testbed::test::LibraryMachineConfig();
    Config.DriverModel = true;
    Config.HostBridgeDeviceId = GetParam();
    Config.ImageList = testbed::test::ImagesDirectory(QOR_TEST_RELEASE) + "/images.txt";
    Config.EfivarfsDirectory = Dump.string();
    Config.EarlyImages = {"knobseed"};
    Config.DriverImages = {"knobvault"};
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    Bs = testbed::BootServices();
  }

  std::filesystem::path Dump;
  testbed::MachineConfig Config;
  EFI_BOOT_SERVICES *Bs = nullptr;
};

TEST_P(BothImages, EarlyValuesReachKnobvaultAndItsStoresLandInTheHobAndTheVariables) {
  // ---- The early phase: knobseed on the real earlyloader; an early client's store ----
  testbed::devices::ClearDebugPortText();
  testbed::pei::RunEnd End;
  std::string Error;
  ASSERT_TRUE(testbed::pei::RunMachineEarlyPhase(Config, std::string(QOR_TEST_RELEASE) == "older", End, Error))
      << Error << testbed::devices::DebugPortText();
  auto Services = reinterpret_cast<CONST EFI_PEI_SERVICES **>(End.PeiServices);
  PCD_PPI *Early = nullptr;
  ASSERT_EQ((*Services)->LocatePpi(Services, &gPcdPpiGuid, 0, nullptr, (VOID **)&Early), EFI_SUCCESS);
  GET_PCD_INFO_PPI *EarlyInfo = nullptr;
  ASSERT_EQ((*Services)->LocatePpi(Services, &gGetPcdInfoPpiGuid, 0, nullptr, (VOID **)&EarlyInfo), EFI_SUCCESS);
  constexpr uint32_t kEarlyValue = 0x0BADF00D, kDxeValue = 0x5EED5EED;
  ASSERT_EQ(Early->Set32(PcdToken(PcdMaxLogicalProcessors), kEarlyValue), EFI_SUCCESS);

  // ---- DXE: the early phase's HOBs, then knobvault from the volume ----
  ASSERT_EQ(testbed::AppendGuidHobs((const VOID *)End.HobList), EFI_SUCCESS);
  ASSERT_TRUE(testbed::StartMachineDrivers(Config));
  EXPECT_EQ(testbed::devices::DebugPortText().find("ASSERT"), std::string::npos) << testbed::devices::DebugPortText();
  PCD_PROTOCOL *Pcd = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID **)&Pcd), EFI_SUCCESS);
  GET_PCD_INFO_PROTOCOL *Info = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gGetPcdInfoProtocolGuid, nullptr, (VOID **)&Info), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get16(PcdToken(PcdHostBridgeDevId)), GetParam());
  EXPECT_EQ(Pcd->Get32(PcdToken(PcdMaxLogicalProcessors)), kEarlyValue);
  EXPECT_EQ(Info->GetSku(), EarlyInfo->GetSku());
  // Every token of both images, in order.
  std::vector<UINTN> Walk;
  UINTN Token = 0;
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) Walk.push_back(Token);
  ASSERT_EQ(Walk.size(), (size_t)PcdToken(PcdBootTimeout));
  EXPECT_EQ(Walk.back(), (UINTN)PcdToken(PcdBootTimeout));
  // A DXE store into an early value lands in the early database's HOB, where the early value was.
  size_t Size = 0;
  const uint8_t *Hob = DatabaseHob(Size);
  ASSERT_NE(Hob, nullptr);
  size_t At = OnlyPlaceOf(Hob, Size, kEarlyValue);
  ASSERT_NE(At, SIZE_MAX);
  ASSERT_EQ(Pcd->Set32(PcdToken(PcdMaxLogicalProcessors), kDxeValue), EFI_SUCCESS);
  EXPECT_EQ(OnlyPlaceOf(Hob, Size, kDxeValue), At);
  EXPECT_EQ(Pcd->Get32(PcdToken(PcdMaxLogicalProcessors)), kDxeValue);

  // ---- PcdBootTimeout is the "Timeout" variable ----
  ASSERT_EQ(Pcd->Set16(PcdToken(PcdBootTimeout), 7), EFI_SUCCESS);
  UINT16 Timeout = 0;
  UINTN TimeoutSize = sizeof(Timeout);
  UINT32 Attributes = 0;
  ASSERT_EQ(testbed::RuntimeServices()->GetVariable((CHAR16 *)u"Timeout", &gEfiGlobalVariableGuid, &Attributes, &TimeoutSize,
                                                    &Timeout),
            EFI_SUCCESS);
  EXPECT_EQ(Timeout, 7);
  EXPECT_EQ(Attributes, 7u);
  ASSERT_TRUE(testbed::test::ToolsInstalled({"efibootmgr"}));
  std::string Listing = testbed::test::HostCommandOutput("EFIVARFS_PATH='" + Dump.string() + "/' efibootmgr 2>&1");
  EXPECT_NE(Listing.find("Timeout: 7 seconds"), std::string::npos) << Listing;

  // ---- The configuration-value client on this machine's host bridge ----
  std::string Client = testbed::test::ReadFile(testbed::test::ImagePath(QOR_TEST_RELEASE, "TestbedPcdImage.efi"));
  EFI_HANDLE ClientImage = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Client.data(), Client.size(), &ClientImage),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(ClientImage, nullptr, nullptr), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(HostBridges, BothImages, testing::Values(uint16_t(0x1237), uint16_t(0x29C0)));

}  // namespace
