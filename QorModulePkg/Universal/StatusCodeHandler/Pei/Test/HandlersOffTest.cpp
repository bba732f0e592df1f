// A build with both switches off: reportsink registers nothing, the router calls no handler.
#include <gtest/gtest.h>

#include <Library/PcdLib.h>
#include <Testbed/Devices.h>

#include "../../../ReportStatusCodeRouter/Pei/ReportStatusCodeRouterPei.h"
#include "../StatusCodeHandlerPei.h"
#include "FoundationServices.h"

namespace {

// Enters router and handler as a normal build does, then shows that the callback packet exists but
// stays empty, that no memory log is built, and that a reported error still returns success
// without reaching the serial port.
TEST_F(FoundationModule, WithBothSwitchesOffNothingIsRegistered) {
  ASSERT_FALSE(FixedPcdGetBool(PcdStatusCodeUseSerial));
  ASSERT_FALSE(FixedPcdGetBool(PcdStatusCodeUseMemory));
  testbed::devices::ClearSerialText();
  ASSERT_EQ(GenericStatusCodePeiEntry(nullptr, Services()), EFI_SUCCESS);
  ASSERT_EQ(StatusCodeHandlerPeiEntry(nullptr, Services()), EFI_SUCCESS);
  auto *Packet = static_cast<STATUS_CODE_CALLBACK_PACKET *>(GET_GUID_HOB_DATA(GuidHobs(gStatusCodeCallbackGuid)[0]));
  EXPECT_EQ(Packet->NumberOfEntries, 0u);
  // The log's HOB is absent altogether, not just empty.
  EXPECT_TRUE(GuidHobs(gMemoryStatusCodeRecordGuid).empty());
  EXPECT_EQ((*Services())->ReportStatusCode(Services(), EFI_ERROR_CODE, 0x03031002, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(testbed::devices::SerialText(), "");
}

}  // namespace
