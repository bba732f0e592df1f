// The form browser's variable data through a browser of the test's own (in place of the testbed's):
// reading and writing whole buffers and parts of them, and the browser's refusals.
#include "HiiLibTestSupport.h"

#include <Protocol/FormBrowser2.h>

#include <map>

namespace hiilib::test {
namespace {

constexpr EFI_GUID kVarGuid = {0x7ab0c2d1, 0x3f44, 0x4e6a, {0x8b, 0x12, 0x55, 0x0e, 0x9d, 0x61, 0x2c, 0x08}};

// Keeps one results string per variable name, answering as the browser protocol does: retrieving
// with too small a buffer reports the size needed.
struct FakeBrowser {
  static std::map<std::u16string, std::u16string> &Results() {
    static std::map<std::u16string, std::u16string> Stored;
    return Stored;
  }
  static EFI_STATUS &Failure() {
    static EFI_STATUS Status = EFI_SUCCESS;
    return Status;
  }
  static EFI_STATUS EFIAPI Callback(CONST EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                    EFI_STRING ResultsData, BOOLEAN RetrieveData, CONST EFI_GUID *VariableGuid,
                                    CONST CHAR16 *VariableName) {
    if (EFI_ERROR(Failure())) return Failure();
    if (!RetrieveData) {
      Results()[VariableName] = ResultsData;
      return EFI_SUCCESS;
    }
    auto Found = Results().find(VariableName);
    if (Found == Results().end()) return EFI_SUCCESS;  // no data: nothing written
    UINTN Size = (Found->second.size() + 1) * sizeof(CHAR16);
    if (*ResultsDataSize < Size) {
      *ResultsDataSize = Size;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(ResultsData, Found->second.c_str(), Size);
    *ResultsDataSize = Size;
    return EFI_SUCCESS;
  }
  static EFI_FORM_BROWSER2_PROTOCOL *Protocol() {
    static EFI_FORM_BROWSER2_PROTOCOL Browser = {nullptr, Callback};
    return &Browser;
  }
};

class HiiBrowser : public HiiLibTest {
 protected:
  void SetUp() override {
    HiiLibTest::SetUp();
    FakeBrowser::Results().clear();
    FakeBrowser::Failure() = EFI_SUCCESS;
    // The fake stands in for the machine's browser on its handle.
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiFormBrowser2ProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    VOID *Machine = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Handles[0], &gEfiFormBrowser2ProtocolGuid, &Machine), EFI_SUCCESS);
    ASSERT_EQ(gBS->ReinstallProtocolInterface(Handles[0], &gEfiFormBrowser2ProtocolGuid, Machine,
                                              FakeBrowser::Protocol()),
              EFI_SUCCESS);
    gBS->FreePool(Handles);
  }
};

TEST_F(HiiBrowser, WholeBufferGoesToTheBrowserAndComesBack) {
  const UINT8 Data[] = {0x01, 0x02, 0xA3, 0x04, 0x05};
  ASSERT_TRUE(HiiWriteBrowserData(&kVarGuid, u"Setup", sizeof(Data), Data, nullptr));
  // The browser gets the response without the placeholder header.
  EXPECT_EQ(FakeBrowser::Results()[u"Setup"], u"OFFSET=0&WIDTH=0000000000000005&VALUE=0504a30201");
  UINT8 Read[5] = {};
  ASSERT_TRUE(HiiReadBrowserData(&kVarGuid, u"Setup", sizeof(Read), Read));
  EXPECT_EQ(Bytes(Read, Read + 5), Bytes(Data, Data + 5));
}

TEST_F(HiiBrowser, RequestElementsSendPartsOfTheBuffer) {
  const UINT8 Data[] = {0x10, 0x20, 0x30, 0x40};
  ASSERT_TRUE(HiiWriteBrowserData(&kVarGuid, u"Setup", sizeof(Data), Data, u"&OFFSET=2&WIDTH=2"));
  EXPECT_EQ(FakeBrowser::Results()[u"Setup"], u"OFFSET=2&WIDTH=2&VALUE=4030");
  UINT8 Read[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_TRUE(HiiReadBrowserData(&kVarGuid, u"Setup", sizeof(Read), Read));
  EXPECT_EQ(Bytes(Read, Read + 4), (Bytes{0xEE, 0xEE, 0x30, 0x40}));
  // A request beyond the buffer converts to nothing and nothing is sent.
  EXPECT_FALSE(HiiWriteBrowserData(&kVarGuid, u"Other", sizeof(Data), Data, u"&OFFSET=3&WIDTH=2"));
  EXPECT_EQ(FakeBrowser::Results().count(u"Other"), 0u);
}

TEST_F(HiiBrowser, CallbackReadsEmptyDataAndReportsFailures) {
  EXPECT_EQ(TakeText(HiiBrowserCallback(&kVarGuid, u"Nothing", nullptr)), u"");
  FakeBrowser::Results()[u"Setup"] = u"OFFSET=0&WIDTH=1&VALUE=7f";
  EXPECT_EQ(TakeText(HiiBrowserCallback(&kVarGuid, u"Setup", nullptr)), u"OFFSET=0&WIDTH=1&VALUE=7f");
  // Sending gives back the caller's own string.
  std::u16string Send = u"OFFSET=0&WIDTH=1&VALUE=01";
  EXPECT_EQ(HiiBrowserCallback(&kVarGuid, u"Setup", Send.data()), Send.data());
  FakeBrowser::Failure() = EFI_NOT_FOUND;
  EXPECT_EQ(HiiBrowserCallback(&kVarGuid, u"Setup", nullptr), nullptr);
  EXPECT_EQ(HiiBrowserCallback(&kVarGuid, u"Setup", Send.data()), nullptr);
  UINT8 Block[1] = {};
  EXPECT_FALSE(HiiReadBrowserData(&kVarGuid, u"Setup", 1, Block));
  EXPECT_FALSE(HiiWriteBrowserData(&kVarGuid, u"Setup", 1, Block, nullptr));
}

}  // namespace
}  // namespace hiilib::test
