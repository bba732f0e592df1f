// Early-phase status codes over the fake services table: the kind filter, the hook before the
// status-code PPI exists, and the 492-byte bound of the stack record.
#include <gtest/gtest.h>

#include <PiPei.h>
#include <Guid/CallerId.h>
#include <Ppi/StatusCode.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Testbed/Devices.h>

#include "../../../../QorPkg/Library/PeiServicesLib/Test/FakePeiServices.h"
#include "StatusCodeRecorder.h"

namespace {

using namespace statustest;
namespace dev = testbed::devices;

// Sends status codes through the library and checks what arrives at a recording PPI. This method
// is the PPI's report function: it passes its arguments to the recorder, whose list the tests read
// through Reports(). The fixture installs the PPI on a fake services table before each of its
// tests, and the last test leaves it out so that codes go to the hook. Expectations follow the
// property mask the test was built with.
EFI_STATUS EFIAPI PpiReport(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                            UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  Record(Type, Value, Instance, CallerId, Data);
  return EFI_SUCCESS;
}

EFI_PEI_STATUS_CODE_PPI gPpi = {PpiReport};
EFI_PEI_PPI_DESCRIPTOR gDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                      &gEfiPeiStatusCodePpiGuid, &gPpi};

// Fake is a member and so is constructed before SetUp runs, which lets SetUp install the PPI
// through it.
class PeiStatusCode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is shared by the tests, so reports of an earlier one must be removed.
    Reports().clear();
    ASSERT_EQ(PeiServicesInstallPpi(&gDescriptor), EFI_SUCCESS);
  }
  peitest::FakePeiServices Fake;
};

// The image's mask decides per kind; kinds other than 1, 2 and 3 never pass.
TEST_F(PeiStatusCode, OnlyEnabledKindsAreForwarded) {
  UINT8 Mask = FixedPcdGet8(PcdReportStatusCodePropertyMask);
  for (const KindCase &Case : kKindCases) {
    SCOPED_TRACE(Case.Type);
    UINT32 Kind = Case.Type & 0xFF;
    // Kinds 1, 2 and 3 map to mask values 1, 2 and 4. The table's flag is tested first, so the
    // shift is not evaluated for kinds that never pass, such as 0, where Kind - 1 would wrap.
    bool Enabled = Case.ForwardedWithFullMask && (Mask & (1u << (Kind - 1))) != 0;
    Reports().clear();
    EFI_STATUS Status = ReportStatusCodeSimple(Case.Type, 0x01020304);
    EXPECT_EQ(Status, Enabled ? EFI_SUCCESS : EFI_UNSUPPORTED);
    ASSERT_EQ(Reports().size(), Enabled ? 1u : 0u);
    if (Enabled) {
      EXPECT_EQ(Reports()[0].Value, 0x01020304u);
      EXPECT_EQ(Reports()[0].Instance, 0u);
      EXPECT_EQ(Reports()[0].CallerId, &gEfiCallerIdGuid);
      EXPECT_FALSE(Reports()[0].HasData);
    }
  }
  EXPECT_EQ(IsProgressCodeEnabled(), (Mask & 1) != 0);
  EXPECT_EQ(IsErrorCodeEnabled(), (Mask & 2) != 0);
  EXPECT_EQ(IsDebugCodeReportEnabled(), (Mask & 4) != 0);
}

TEST_F(PeiStatusCode, ExtendedDataOfUpTo492BytesTravelsInTheRecord) {
  ASSERT_TRUE(IsProgressCodeEnabled()) << "the test is built with progress codes enabled (its PCDS)";
  std::vector<UINT8> Data(492);
  for (UINTN Index = 0; Index < Data.size(); Index++) {
    Data[Index] = (UINT8) Index;
  }
  static EFI_GUID Caller = {0xC0, 1, 2, {3}};
  static EFI_GUID DataType = {0xD0, 1, 2, {3}};
  EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, 7, 3, &Caller, &DataType, Data.data(), Data.size()),
            EFI_SUCCESS);
  // A single byte, Data[0], which is 0; the last check of this test expects just that.
  EXPECT_EQ(ReportStatusCodeExtended(EFI_PROGRESS_CODE, 8, Data.data(), 1), EFI_SUCCESS);
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[0].Instance, 3u);
  // The caller's GUID is passed on by pointer, so the address is compared; the type is copied into
  // the record and is compared by content.
  EXPECT_EQ(Reports()[0].CallerId, &Caller);
  EXPECT_EQ(Reports()[0].Header.HeaderSize, 20);
  EXPECT_EQ(Reports()[0].Header.Size, 492);
  EXPECT_TRUE(SameGuid(Reports()[0].Header.Type, DataType));
  EXPECT_EQ(Reports()[0].Data, Data);
  // No caller and no type: the image's own file GUID and the specific-data type.
  EXPECT_EQ(Reports()[1].CallerId, &gEfiCallerIdGuid);
  EXPECT_TRUE(SameGuid(Reports()[1].Header.Type, gEfiStatusCodeSpecificDataGuid));
  EXPECT_EQ(Reports()[1].Data, std::vector<UINT8>(1, 0));
}

TEST_F(PeiStatusCode, ExtendedDataOf493BytesIsRefusedWithAMessage) {
  std::vector<UINT8> Data(493, 0xEE);
  dev::ClearDebugPortText();
  // One byte over the limit. The size is checked before the kind filter, so the result is the same
  // whether or not error codes are enabled.
  EXPECT_EQ(ReportStatusCodeExtended(EFI_ERROR_CODE, 1, Data.data(), Data.size()), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Reports().empty());
#if !QOR_RELEASE_OLDER
  // The newline of the message reaches the debug port as CR LF.
  EXPECT_EQ(dev::DebugPortText(), "Status code extended data is too large to be reported!\r\n");
#else
  EXPECT_EQ(dev::DebugPortText(), "");
#endif
}

// Uses no fixture, so no PPI is installed. An enabled code succeeds because the hook accepts it,
// yet the recorder stays empty because the hook drops it.
TEST(PeiStatusCodeEarly, BeforeTheStatusCodePpiReportsSucceedSilentlyThroughTheHook) {
  peitest::FakePeiServices Fake;
  Reports().clear();
  UINT8 Data[4] = {1, 2, 3, 4};
  EFI_STATUS Expected = IsErrorCodeEnabled() ? EFI_SUCCESS : EFI_UNSUPPORTED;
  EXPECT_EQ(ReportStatusCodeExtended(EFI_ERROR_CODE, 2, Data, sizeof(Data)), Expected);
  EXPECT_EQ(ReportStatusCodeSimple(EFI_ERROR_CODE, 2), Expected);
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
