// DXE status codes over a testbed machine: no protocol yet gives EFI_UNSUPPORTED and the first
// report after its installation reaches it; the kind filter; pool records at or below the
// notify level, the 492-byte stack record above it.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>
#include <Guid/CallerId.h>
#include <Protocol/StatusCode.h>
#include <Library/PcdLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>

#include "../../PeiReportStatusCodeLib/Test/StatusCodeRecorder.h"


namespace {

using namespace statustest;
namespace dev = testbed::devices;

// Checks the DXE status-code reporter through the protocol it calls. The handler here hands its
// arguments to Record, and the tests read them back through Reports(). The fixture starts a
// machine without the protocol, and each test calls InstallProtocol when it wants reports to
// arrive. That order lets one test watch the lookup fail and then succeed, while the size cases
// vary task priority level and data length to steer the reporter between its pool record and its
// stack record.
EFI_STATUS EFIAPI ProtocolReport(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                 EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  Record(Type, Value, Instance, CallerId, Data);
  return EFI_SUCCESS;
}

EFI_STATUS_CODE_PROTOCOL gProtocol = {ProtocolReport};

class DxeStatusCode : public ::testing::Test {
 protected:
  // Running the reporter's constructor for each machine clears its cached protocol pointer.
  // Without that, a pointer kept from an earlier test would let reports succeed before
  // InstallProtocol. The report list outlives a test too, so it is emptied here.
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, DxeReportStatusCodeLibConstructor}));
    Reports().clear();
  }
  void InstallProtocol() {
    // A null handle makes the boot service create a new one to carry the protocol.
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &gProtocol),
              EFI_SUCCESS);
  }
};

TEST_F(DxeStatusCode, WithoutTheProtocolEveryReportIsUnsupportedUntilItArrives) {
  UINT8 Data[3] = {1, 2, 3};
  EXPECT_EQ(ReportStatusCodeSimple(EFI_PROGRESS_CODE, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(ReportStatusCodeExtended(EFI_ERROR_CODE, 2, Data, sizeof(Data)), EFI_UNSUPPORTED);
  InstallProtocol();
  EXPECT_EQ(ReportStatusCodeSimple(EFI_PROGRESS_CODE, 3), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].Value, 3u);
  // This compares addresses, not GUID contents: the reporter passes on the pointer to its own
  // caller GUID.
  EXPECT_EQ(Reports()[0].CallerId, &gEfiCallerIdGuid);
}

TEST_F(DxeStatusCode, OnlyEnabledKindsAreForwarded) {
  InstallProtocol();
  for (const KindCase &Case : kKindCases) {
    SCOPED_TRACE(Case.Type);
    // The list accumulates, so it is emptied for each kind to make the count below either 0 or 1.
    Reports().clear();
    EXPECT_EQ(ReportStatusCodeSimple(Case.Type, 9), Case.ForwardedWithFullMask ? EFI_SUCCESS : EFI_UNSUPPORTED);
    EXPECT_EQ(Reports().size(), Case.ForwardedWithFullMask ? 1u : 0u);
  }
}

struct SizeCase {
  EFI_TPL Tpl;
  UINTN Size;
  EFI_STATUS Expected;
};

class DxeStatusCodeSizes : public DxeStatusCode, public ::testing::WithParamInterface<SizeCase> {};

// Pool at or below TPL_NOTIFY holds any size; the stack record above it holds 492 bytes.
TEST_P(DxeStatusCodeSizes, DataFitsThePoolOrTheStackRecord) {
  InstallProtocol();
  const SizeCase &Case = GetParam();
  std::vector<UINT8> Data(Case.Size);
  for (UINTN Index = 0; Index < Data.size(); Index++) {
    // The cast wraps the pattern at 256: index 86 gives 258, stored as 2.
    Data[Index] = (UINT8) (Index * 3);
  }
  static EFI_GUID Type = {0x7E, 1, 2, {3}};
  // The refused cases compare the whole debug text, so earlier output must go first.
  dev::ClearDebugPortText();
  EFI_TPL Old = gBS->RaiseTPL(Case.Tpl);
  EFI_STATUS Status = ReportStatusCodeWithData(EFI_ERROR_CODE, 5, 2, nullptr, &Type, Data.data(), Data.size());
  // The level is restored before any expectation runs, so the checks work at the level the test
  // began with.
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Status, Case.Expected);
  if (Case.Expected == EFI_SUCCESS) {
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].Header.HeaderSize, 20);
    EXPECT_EQ(Reports()[0].Header.Size, Case.Size);
    EXPECT_TRUE(SameGuid(Reports()[0].Header.Type, Type));
    EXPECT_EQ(Reports()[0].Data, Data);
    EXPECT_EQ(Reports()[0].Instance, 2u);
  } else {
    EXPECT_TRUE(Reports().empty());
#if !QOR_RELEASE_OLDER
    EXPECT_EQ(dev::DebugPortText(), "Status code extended data is too large to be reported!\r\n");
#endif
  }
}

// 493 bytes is one more than the stack record holds, so success at TPL_APPLICATION shows that pool
// was used, and refusal at TPL_HIGH_LEVEL shows that it was not. 0x10000 is one more than a 16-bit
// size can express and is refused before any allocation.
INSTANTIATE_TEST_SUITE_P(Levels, DxeStatusCodeSizes,
                         ::testing::Values(SizeCase{TPL_APPLICATION, 493, EFI_SUCCESS},
                                           SizeCase{TPL_NOTIFY, 4000, EFI_SUCCESS},
                                           SizeCase{TPL_HIGH_LEVEL, 492, EFI_SUCCESS},
                                           SizeCase{TPL_HIGH_LEVEL, 493, EFI_OUT_OF_RESOURCES},
                                           // The record's 16-bit size field bounds pool records too.
                                           SizeCase{TPL_APPLICATION, 0x10000, EFI_OUT_OF_RESOURCES}));

TEST_F(DxeStatusCode, ANullDataTypeGivesTheSpecificDataType) {
  InstallProtocol();
  UINT32 Data = 0x11223344;
  EXPECT_EQ(ReportStatusCodeExtended(EFI_DEBUG_CODE, 6, &Data, sizeof(Data)), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_TRUE(SameGuid(Reports()[0].Header.Type, gEfiStatusCodeSpecificDataGuid));
  EXPECT_EQ(Reports()[0].CallerId, &gEfiCallerIdGuid);
  EXPECT_EQ(Reports()[0].Instance, 0u);
}

}  // namespace
