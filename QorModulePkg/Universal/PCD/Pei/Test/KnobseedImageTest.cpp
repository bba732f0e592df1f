// The real knobseed image of each release dispatched by the real earlyloader of that release, as
// the testbed's machine runs its early phase: the boot volume (earlyloader, knobseed's firmware
// file with the platform's early database in its raw section, the testbed's platform step) lies
// read-only in SEC's place, so knobseed runs in place without writing to its own image. The run
// ends in the DXE IPL stand-in; the PPIs it installed are then driven through the image's own
// members on the foundation's services table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Guid/PcdDataBaseHobGuid.h>
#include <Pi/PiHob.h>
#include <PlatformPcdTokens.h>
#include <Ppi/Pcd.h>
#include <Ppi/PcdInfo.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>
#include <TestSupport/ImageRun.h>

namespace {

const std::string kRelease = KNOBSEED_RELEASE;

// The data of the list's first GUID HOB of that name, with its size; nullptr when there is none.
const uint8_t *GuidHobData(uint64_t HobList, const EFI_GUID &Name, size_t &Size) {
  for (auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(HobList); Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(Hob) + Hob->HobLength)) {
    auto *Guided = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&Guided->Name, &Name, sizeof(EFI_GUID)) == 0) {
      Size = Hob->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      return reinterpret_cast<const uint8_t *>(Guided + 1);
    }
  }
  return nullptr;
}

TEST(KnobseedImage, DispatchedReadOnlyByTheEarlyloaderItServesThePlatformDatabase) {
  const std::string Database = testbed::test::ReadFile(testbed::test::ImagesDirectory(kRelease) +
                                                       "/../QorModulePkg/Universal/PCD/Pei/knobseed.pcd/PcdEarly.bin");
  ASSERT_FALSE(Database.empty());
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.HostBridgeDeviceId = 0x29C0;
  Config.ImageList = testbed::test::ImagesDirectory(kRelease) + "/images.txt";
  Config.EarlyImages = {"knobseed"};
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  testbed::devices::ClearDebugPortText();
  testbed::pei::RunEnd End;
  std::string Error;
  ASSERT_TRUE(testbed::pei::RunMachineEarlyPhase(Config, kRelease == "older", End, Error))
      << Error << testbed::devices::DebugPortText();
  EXPECT_EQ(testbed::devices::DebugPortText().find("ASSERT"), std::string::npos) << testbed::devices::DebugPortText();
  auto Services = reinterpret_cast<CONST EFI_PEI_SERVICES **>(End.PeiServices);
  ASSERT_NE(Services, nullptr);

  // Both PPIs lie in knobseed's image in the read-only boot volume: it ran in place.
  PCD_PPI *Pcd = nullptr;
  ASSERT_EQ((*Services)->LocatePpi(Services, &gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd), EFI_SUCCESS);
  GET_PCD_INFO_PPI *Info = nullptr;
  ASSERT_EQ((*Services)->LocatePpi(Services, &gGetPcdInfoPpiGuid, 0, nullptr, (VOID **)&Info), EFI_SUCCESS);
  for (uintptr_t Member : {(uintptr_t)Pcd, (uintptr_t)Info, (uintptr_t)Pcd->Get16}) {
    EXPECT_GE(Member, testbed::pei::kBootVolumeBase);
    EXPECT_LT(Member, testbed::pei::kBootVolumeBase + testbed::pei::kBootVolumeSize);
  }

  // The platform step stored the machine's host bridge through the PPI.
  EXPECT_EQ(Pcd->Get16(PcdToken(PcdHostBridgeDevId)), 0x29C0);
  EXPECT_EQ(Info->GetSku(), 0u);

  // The platform's 16 early values, plain tokens 1 to 16; a store of each token's own size lands
  // in the database HOB and reads back.
  std::vector<UINTN> Walk;
  UINTN Token = 0;
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) Walk.push_back(Token);
  ASSERT_EQ(Walk.size(), 16u);
  EXPECT_EQ(Walk.front(), 1u);
  EXPECT_EQ(Walk.back(), 16u);
  for (UINTN T = 1; T <= 16; T++) {
    EFI_PCD_INFO Got = {};
    ASSERT_EQ(Info->GetInfo(T, &Got), EFI_SUCCESS);
    EXPECT_NE(Got.PcdName, nullptr);
    switch (Got.PcdType) {
      case EFI_PCD_TYPE_8:
        EXPECT_EQ(Pcd->Set8(T, 0x5A), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Get8(T), 0x5A);
        break;
      case EFI_PCD_TYPE_16:
        EXPECT_EQ(Pcd->Set16(T, 0x1234), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Get16(T), 0x1234);
        break;
      case EFI_PCD_TYPE_32:
        EXPECT_EQ(Pcd->Set32(T, 0x12345678), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Get32(T), 0x12345678u);
        break;
      case EFI_PCD_TYPE_64:
        EXPECT_EQ(Pcd->Set64(T, 0x123456789ull), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Get64(T), 0x123456789ull);
        break;
      case EFI_PCD_TYPE_BOOL:
        EXPECT_EQ(Pcd->SetBool(T, TRUE), EFI_SUCCESS);
        EXPECT_TRUE(Pcd->GetBool(T));
        break;
      default:
        break;
    }
    EXPECT_EQ(Pcd->Set8(T, 1) == EFI_SUCCESS, Got.PcdType == EFI_PCD_TYPE_8 || Got.PcdType == EFI_PCD_TYPE_BOOL) << T;
  }
  EXPECT_EQ(Pcd->Get32(0), 0u);
  EXPECT_EQ(Pcd->GetSize(17), 0u);

  // The database HOB the DXE phase receives starts with the release's early image.
  size_t Size = 0;
  const uint8_t *Hob = GuidHobData(End.HobList, gPcdDataBaseHobGuid, Size);
  ASSERT_NE(Hob, nullptr) << End.Dump;
  ASSERT_GE(Size, Database.size());
  EXPECT_EQ(std::memcmp(Hob, Database.data(), 16), 0);
}

}  // namespace
