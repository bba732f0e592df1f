// oldsink natively on the foundation's services, in a build with all three switches on: its
// status-code PPI, and the serial worker, the memory worker and the hook called in that order
// (the hook and a handler on the 16550's line-status register see what came before them).
#include <gtest/gtest.h>

#include <Library/PcdLib.h>
#include <Testbed/Devices.h>

#include "../OldStatusCodePei.h"
#include "FoundationServices.h"
#include "RecordingHook.h"
#include "StatusCodeHandlerPei.h"

namespace {

namespace dev = testbed::devices;

class OldStatusCode : public FoundationModule {
 protected:
  void SetUp() override {
    dev::ResetDevices();
    FoundationModule::SetUp();
    gHook = {};
    dev::ClearSerialText();
    ASSERT_EQ(OldStatusCodePeiEntry(nullptr, Services()), EFI_SUCCESS);
  }
  void TearDown() override {
    dev::ResetDevices();
    FoundationModule::TearDown();
  }
  UINT16 RecordIndex() {
    auto Hobs = GuidHobs(gMemoryStatusCodeRecordGuid);
    return Hobs.size() == 1 ? static_cast<MEMORY_STATUSCODE_PACKET_HEADER *>(GET_GUID_HOB_DATA(Hobs[0]))->RecordIndex
                            : 0xFFFF;
  }
};

TEST_F(OldStatusCode, TheModuleInstallsTheStatusCodePpiItself) {
  EXPECT_TRUE(FixedPcdGetBool(PcdStatusCodeUseOEM));
  EFI_PEI_STATUS_CODE_PPI *Ppi = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiStatusCodePpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Ppi)), EFI_SUCCESS);
  EXPECT_EQ(Ppi->ReportStatusCode, OldReportStatusCode);
  EXPECT_EQ(gHook.Initialised, 1);
  EXPECT_EQ(RecordIndex(), 0u);
  EXPECT_EQ(dev::SerialRegisters().Divisor, 1u);
}

TEST_F(OldStatusCode, SerialThenMemoryThenTheHook) {
  // The serial worker polls the line-status register before each byte: at its first poll no
  // record of this code is in the log yet.
  int RecordsAtFirstPoll = -1;
  dev::RegisterPorts(0x3FD, 1, dev::PortHandler{[&](uint16_t, unsigned) -> uint32_t {
                                                  if (RecordsAtFirstPoll < 0) RecordsAtFirstPoll = RecordIndex();
                                                  return 0x60;  // transmitter empty
                                                },
                                                nullptr});
  std::string SerialAtHook;
  int RecordsAtHook = -1;
  gHook.OnReport = [&] {
    SerialAtHook = dev::SerialText();
    RecordsAtHook = RecordIndex();
  };
  static const EFI_GUID Caller = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ((*Services())->ReportStatusCode(Services(), EFI_ERROR_CODE, 0x03031006, 2, &Caller, nullptr), EFI_SUCCESS);
  EXPECT_EQ(RecordsAtFirstPoll, 0);
  EXPECT_EQ(SerialAtHook, "ERROR: C00000002:V03031006 I2 11223344-5566-7788-0102-030405060708\r\n");
  EXPECT_EQ(RecordsAtHook, 1);
  ASSERT_EQ(gHook.Reports.size(), 1u);
  EXPECT_EQ(gHook.Reports[0].Value, 0x03031006u);
  EXPECT_EQ(gHook.Reports[0].Instance, 2u);
  EXPECT_EQ(gHook.Reports[0].CallerId, &Caller);
}

TEST_F(OldStatusCode, TheRingIsTheCurrentReleasesRing) {
  for (UINT32 N = 0; N < 86; N++) {
    ASSERT_EQ((*Services())->ReportStatusCode(Services(), EFI_PROGRESS_CODE, N, 0, nullptr, nullptr), EFI_SUCCESS);
  }
  auto *Header = static_cast<MEMORY_STATUSCODE_PACKET_HEADER *>(GET_GUID_HOB_DATA(GuidHobs(gMemoryStatusCodeRecordGuid)[0]));
  EXPECT_EQ(Header->PacketIndex, 1u);
  EXPECT_EQ(Header->RecordIndex, 1u);
  EXPECT_EQ(reinterpret_cast<MEMORY_STATUSCODE_RECORD *>(Header + 1)[0].Value, 85u);
}

}  // namespace
