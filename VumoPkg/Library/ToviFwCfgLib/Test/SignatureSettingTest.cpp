// The signature the detection looks for is a fixed build setting: this program is built with the
// emulator's own ("QEMU" as a little-endian 32-bit value), as the emulator ROM's platform module
// is, so the testbed model's default "TOVI" is refused and the emulator's is found.
#include <gtest/gtest.h>

#include <Library/PcdLib.h>
#include <Library/ToviFwCfgLib.h>
#include <Testbed/Devices.h>
#include <Testbed/FwCfg.h>

namespace dev = testbed::devices;

namespace {

constexpr uint32_t kEmulatorSignature = 0x554D4551;

TEST(FwCfgSignatureSetting, DetectionComparesWithTheBuildSetting) {
  ASSERT_EQ(FixedPcdGet32(PcdToviFwCfgSignature), kEmulatorSignature);
  const struct {
    uint32_t Answer;
    bool Available;
  } Cases[] = {{FW_CFG_SIGNATURE, false}, {kEmulatorSignature, true}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Answer);
    dev::ResetDevices();
    dev::SetFwCfgSignature(C.Answer);
    ASSERT_EQ(FwCfgInit(static_cast<EFI_PEI_FILE_HANDLE>(nullptr), static_cast<CONST EFI_PEI_SERVICES **>(nullptr)),
              EFI_SUCCESS);
    EXPECT_EQ(FwCfgIsAvailable(), C.Available);
  }
}

}  // namespace
