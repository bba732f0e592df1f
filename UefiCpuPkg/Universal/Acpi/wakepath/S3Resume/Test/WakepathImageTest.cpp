// The real wakepath image of each release dispatched by the real earlyloader of that release from
// the testbed machine's read-only boot volume: it runs in place (its constructors included: the
// lock box signature, the power-management timer) and installs the S3 resume PPI, whose member
// lies in its image.
#include <gtest/gtest.h>

#include <string>

#include <Ppi/S3Resume2.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>
#include <TestSupport/ImageRun.h>

namespace {

const std::string kRelease = WAKEPATH_RELEASE;

TEST(WakepathImage, RunsInPlaceAndInstallsTheS3ResumePpi) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.HostBridgeDeviceId = 0x29C0;
  Config.ImageList = testbed::test::ImagesDirectory(kRelease) + "/images.txt";
  Config.EarlyImages = {"wakepath"};
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  std::string Error;
  ASSERT_TRUE(testbed::pei::MapLowMemory(Config.MemoryBytes, Error)) << Error;
  *reinterpret_cast<volatile uint32_t *>(testbed::pei::kLockBoxBase) = 0;
  testbed::devices::ClearDebugPortText();
  testbed::pei::RunEnd End;
  ASSERT_TRUE(testbed::pei::RunMachineEarlyPhase(Config, kRelease == "older", End, Error))
      << Error << testbed::devices::DebugPortText();
  EXPECT_EQ(testbed::devices::DebugPortText().find("ASSERT"), std::string::npos) << testbed::devices::DebugPortText();
  auto Services = reinterpret_cast<CONST EFI_PEI_SERVICES **>(End.PeiServices);
  ASSERT_NE(Services, nullptr);

  EFI_PEI_S3_RESUME2_PPI *S3 = nullptr;
  ASSERT_EQ((*Services)->LocatePpi(Services, &gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID **) &S3), EFI_SUCCESS);
  for (uintptr_t Member : {(uintptr_t) S3, (uintptr_t) S3->S3RestoreConfig2}) {
    EXPECT_GE(Member, testbed::pei::kBootVolumeBase);
    EXPECT_LT(Member, testbed::pei::kBootVolumeBase + testbed::pei::kBootVolumeSize);
  }
  // The lock box constructor wrote the signature the page lacked.
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t *>(testbed::pei::kLockBoxBase), 0x5347424Cu);
}

}  // namespace
