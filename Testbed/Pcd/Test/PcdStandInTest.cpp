// The configuration database's stand-in on a machine: the host bridge the machine description
// names, through the protocol's table; what it does not serve; and how it steps aside when a
// database of an image's own is installed.
#include <gtest/gtest.h>

#include <PlatformPcdTokens.h>
#include <Protocol/Pcd.h>
#include <Testbed/Core.h>

namespace {

PCD_PROTOCOL *MakeMachine(uint16_t HostBridge) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 32ull << 20;
  Config.HostBridgeDeviceId = HostBridge;
  EXPECT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  PCD_PROTOCOL *Pcd = nullptr;
  EXPECT_EQ(testbed::BootServices()->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Pcd)),
            EFI_SUCCESS);
  return Pcd;
}

TEST(PcdStandIn, ServesTheMachinesHostBridge) {
  for (uint16_t HostBridge : {uint16_t(0x1237), uint16_t(0x29C0)}) {
    PCD_PROTOCOL *Pcd = MakeMachine(HostBridge);
    ASSERT_NE(Pcd, nullptr);
    EXPECT_EQ(Pcd->Get16(PcdToken(PcdHostBridgeDevId)), HostBridge);
    EXPECT_EQ(Pcd->GetSize(PcdToken(PcdHostBridgeDevId)), 2u);
  }
}

TEST(PcdStandIn, AnswersZeroOrUnsupportedForWhatItDoesNotServe) {
  PCD_PROTOCOL *Pcd = MakeMachine(0x1237);
  ASSERT_NE(Pcd, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Pcd->Get32(PcdToken(PcdHostBridgeDevId)), 0u);  // the wrong width is not served either
  EXPECT_EQ(Pcd->Get64(PcdToken(PcdPciIoBase)), 0u);
  EXPECT_EQ(Pcd->GetBool(PcdToken(PcdAcpiS3Enable)), FALSE);
  EXPECT_EQ(Pcd->GetPtr(99), nullptr);
  EXPECT_EQ(Pcd->Get16Ex(&gPcdProtocolGuid, PcdToken(PcdHostBridgeDevId)), 0);
  std::string Messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(Messages.find("testbed: configuration value 3 is not served (Get32)"), std::string::npos) << Messages;
  EXPECT_NE(Messages.find("testbed: configuration value 99 is not served (GetPtr)"), std::string::npos) << Messages;
  EXPECT_EQ(Pcd->Set16(PcdToken(PcdHostBridgeDevId), 0x29C0), EFI_UNSUPPORTED);
  EXPECT_EQ(Pcd->SetBool(PcdToken(PcdAcpiS3Enable), TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, PcdToken(PcdHostBridgeDevId), nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Pcd->Get16(PcdToken(PcdHostBridgeDevId)), 0x1237);  // unchanged by the refused set
}

TEST(PcdStandIn, StepsAsideForADatabaseAnImageInstalls) {
  PCD_PROTOCOL *StandIn = MakeMachine(0x29C0);
  ASSERT_NE(StandIn, nullptr);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  PCD_PROTOCOL Database = {};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &Database), EFI_SUCCESS);
  PCD_PROTOCOL *Found = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Found)), EFI_SUCCESS);
  EXPECT_EQ(Found, &Database);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gPcdProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  Bs->FreePool(Handles);
  // The next machine has its stand-in again.
  EXPECT_EQ(MakeMachine(0x1237)->Get16(PcdToken(PcdHostBridgeDevId)), 0x1237);
}

}  // namespace
