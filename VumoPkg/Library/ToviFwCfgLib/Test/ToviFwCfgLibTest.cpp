// The configuration-interface client against the testbed's model of the interface: detection
// (absent, wrong signature, revision 0, port only, DMA, DMA under memory encryption), reads by
// port and by DMA, the file directory and the S3 question.
#include <gtest/gtest.h>

#include <Library/ToviFwCfgLib.h>
#include <Testbed/Devices.h>
#include <Testbed/FwCfg.h>

#include <cstring>
#include <string>
#include <vector>

namespace dev = testbed::devices;

namespace {

// Each test prepares the device models, runs the constructor through Start and then calls the
// client, judging it by returned values, the model's access counters and the debug port text. The
// order matters: detection stores the support and DMA flags, so a later change of presence,
// signature, revision or SEV state does not alter them until Start runs again. Both releases share
// this source; kOlder switches the expectations that differ, and the tests that need DMA are
// compiled for the current release only.
constexpr bool kOlder = QOR_RELEASE_OLDER != 0;

// The processor as the memory-encryption query sees it.
void SetSev(bool LeafPresent, bool SevReported, bool StatusBit) {
  // Without the leaf the highest extended leaf is 0x80000008, below 0x8000001F, so the query
  // answers FALSE before it looks at the other two settings.
  dev::SetCpuid(0x80000000, 0, {LeafPresent ? 0x8000001Fu : 0x80000008u, 0, 0, 0});
  dev::SetCpuid(0x8000001F, 0, {SevReported ? 0x2u : 0x0u, 0, 0, 0});
  dev::WriteMsr(0xC0010131, StatusBit ? 1 : 0);
}

void Start() {
  // The casts choose the PEI form of the overloaded FwCfgInit, which a bare nullptr could not do;
  // both forms run the same detection.
  ASSERT_EQ(FwCfgInit(static_cast<EFI_PEI_FILE_HANDLE>(nullptr), static_cast<CONST EFI_PEI_SERVICES **>(nullptr)),
            EFI_SUCCESS);
}

bool Logged(const std::string &Text) { return dev::DebugPortText().find(Text) != std::string::npos; }

class FwCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev::ResetDevices();
    // Active SEV would make detection keep DMA off and so change the transport that the tests
    // count on.
    SetSev(false, false, false);
  }
};

TEST_F(FwCfgTest, DetectionDecidesPresenceAndTransport) {
  // Revision 1 lacks the DMA bit and revision 3 has it. The wrong signature differs from the right
  // one in its lowest byte only. Of the SEV rows, the first two each withhold one condition of the
  // query and keep DMA; only the last meets them all and falls back to the port.
  struct Case {
    const char *Name;
    bool Present;
    uint32_t Signature, Revision;
    bool SevLeaf, SevReported, SevStatus;
    bool Available, Dma;  // current release
    const char *Message;  // current release
  } const Cases[] = {
      {"absent", false, 0, 0, false, false, false, false, false, "ToviFwCfg interface not supported."},
      {"wrong signature", true, 0x49564F00, 3, false, false, false, false, false, "ToviFwCfg interface not supported."},
      {"revision 0", true, 0x49564F54, 0, false, false, false, false, false, "ToviFwCfg interface not supported."},
      {"port only", true, 0x49564F54, 1, false, false, false, true, false, "ToviFwCfg interface (IO Port) is supported."},
      {"dma", true, 0x49564F54, 3, false, false, false, true, true, "ToviFwCfg interface (DMA) is supported."},
      {"dma, sev leaf missing", true, 0x49564F54, 3, false, true, true, true, true, "ToviFwCfg interface (DMA) is supported."},
      {"dma, sev reported but off", true, 0x49564F54, 3, true, true, false, true, true, "ToviFwCfg interface (DMA) is supported."},
      {"dma under sev", true, 0x49564F54, 3, true, true, true, true, false, "SEV: ToviFwCfg fallback to IO Port interface."},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    dev::ResetDevices();
    dev::SetFwCfgPresent(C.Present);
    dev::SetFwCfgSignature(C.Signature);
    dev::SetFwCfgRevision(C.Revision);
    SetSev(C.SevLeaf, C.SevReported, C.SevStatus);
    Start();
    EXPECT_EQ(FwCfgIsAvailable(), C.Available);
    // The older release leaves the DMA flag FALSE whatever the revision says.
    EXPECT_EQ(FwCfgDmaSupported(), kOlder ? false : C.Dma);
    // The probe itself always goes through the data port.
    EXPECT_EQ(dev::FwCfgAccesses().DmaRequests, 0u);
    if (kOlder) {
      EXPECT_EQ(dev::DebugPortText(), "");  // the older client prints nothing
    } else {
      EXPECT_TRUE(Logged(C.Message)) << dev::DebugPortText();
      EXPECT_TRUE(Logged("Select Item: 0x0\r\n") && Logged("Select Item: 0x1\r\n"));
      if (C.Present) {
        char Expected[64];
        std::snprintf(Expected, sizeof(Expected), "FW CFG Signature: 0x%X\r\nSelect Item: 0x1\r\nFW CFG Revision: 0x%X",
                      C.Signature, C.Revision);
        EXPECT_TRUE(Logged(Expected)) << dev::DebugPortText();
      }
    }
  }
}

TEST_F(FwCfgTest, ReadsContinueThroughTheItemByPortOrDma) {
  for (uint32_t Revision : {1u, 3u}) {
    SCOPED_TRACE(Revision);
    dev::ResetDevices();
    dev::SetFwCfgRevision(Revision);
    // Fourteen bytes are what the 16, 32 and 64-bit reads use up together (2 + 4 + 8), so the last
    // FwCfgRead16 starts exactly at the end of the item.
    dev::SetFwCfgItem(0x05, {0x04, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC});
    Start();
    // Taken after Start, because the probe's two 32-bit reads already count as data port reads.
    dev::FwCfgCounters Before = dev::FwCfgAccesses();
    FwCfgSelectItem(0x05);
    EXPECT_EQ(FwCfgRead16(), 0x0004);
    EXPECT_EQ(FwCfgRead32(), 0x44332211u);
    EXPECT_EQ(FwCfgRead64(), 0xCCBBAA9988776655ull);
    EXPECT_EQ(FwCfgRead16(), 0u);  // past the end
    dev::FwCfgCounters After = dev::FwCfgAccesses();
    bool Dma = Revision == 3 && !kOlder;
    // By DMA each call is one request whatever its length, hence 4. By port each byte is one
    // access, those past the end included: 2 + 4 + 8 + 2 = 16.
    EXPECT_EQ(After.DmaRequests - Before.DmaRequests, Dma ? 4u : 0u);
    EXPECT_EQ(After.DataReads - Before.DataReads, Dma ? 0u : 16u);
  }
}

TEST_F(FwCfgTest, WithoutTheInterfaceReadsAreZeroAndLookupsUnsupported) {
  dev::SetFwCfgPresent(false);
  Start();
  UINT8 Buffer[8];
  // The non-zero fill shows that the zeros come from FwCfgReadBytes itself.
  std::memset(Buffer, 0xA5, sizeof(Buffer));
  EXPECT_EQ(FwCfgReadBytes(sizeof(Buffer), Buffer), EFI_UNSUPPORTED);
  for (UINT8 Byte : Buffer) {
    EXPECT_EQ(Byte, 0);
  }
  EXPECT_EQ(FwCfgRead32(), 0u);
  FIRMWARE_CONFIG_ITEM Item = 0;
  UINTN Size = 0;
  EXPECT_EQ(FwCfgFindFile("etc/system-states", &Item, &Size), EFI_UNSUPPORTED);
  EXPECT_FALSE(FwCfgS3Enabled());
}

TEST_F(FwCfgTest, FindFileWalksTheDirectoryInOrder) {
  std::string Long(56, 'x');  // fills the name field: no terminator inside it
  uint16_t First = dev::AddFwCfgFile("etc/boot-menu-wait", {5, 0});
  // The same name with 3 bytes instead of 2, so that the size also tells which entry was found.
  dev::AddFwCfgFile("etc/boot-menu-wait", {1, 2, 3});
  uint16_t LongItem = dev::AddFwCfgFile(Long, {9});
  dev::AddFwCfgFile("opt/other", std::vector<uint8_t>(300));
  // The devices are not reset between the passes, since both need the files added above.
  for (uint32_t Revision : {1u, 3u}) {
    SCOPED_TRACE(Revision);
    dev::SetFwCfgRevision(Revision);
    Start();
    FIRMWARE_CONFIG_ITEM Item = 0;
    UINTN Size = 0;
    ASSERT_EQ(FwCfgFindFile("etc/boot-menu-wait", &Item, &Size), EFI_SUCCESS);
    EXPECT_EQ(Item, First);  // the first of two entries with the same name
    EXPECT_EQ(Size, 2u);
    EXPECT_EQ(dev::FwCfgSelectedItem(), 0x19);  // the directory stays selected
    ASSERT_EQ(FwCfgFindFile("opt/other", &Item, &Size), EFI_SUCCESS);
    EXPECT_EQ(Size, 300u);
    ASSERT_EQ(FwCfgFindFile(Long.c_str(), &Item, &Size), EFI_SUCCESS);
    EXPECT_EQ(Item, LongItem);
    // A longer name only shares the field's 56 bytes: not a match.
    EXPECT_EQ(FwCfgFindFile((Long + "y").c_str(), &Item, &Size), EFI_NOT_FOUND);
    dev::FwCfgCounters Before = dev::FwCfgAccesses();
    EXPECT_EQ(FwCfgFindFile("etc/missing", &Item, &Size), EFI_NOT_FOUND);
    dev::FwCfgCounters After = dev::FwCfgAccesses();
    if (Revision == 1 || kOlder) {
      // By port a failed lookup costs the 4-byte count and four 64-byte entries, 260 reads in all.
      EXPECT_EQ(After.DataReads - Before.DataReads, 4u + 4 * 64u);  // every entry was read
    } else {
      // By DMA it is one request for the count and one for each of the four entries.
      EXPECT_EQ(After.DmaRequests - Before.DmaRequests, 1u + 4u);
    }
  }
}

TEST_F(FwCfgTest, S3IsOfferedOnlyByASixByteFileWithBit7OfByte3) {
  // The clear row sets bit 7 in the other five bytes and every other bit of byte 3, so a test of
  // the wrong byte or bit would show. The five and seven byte rows have the right bit set and fail
  // on their size alone.
  struct Case {
    const char *Name;
    bool File;
    std::vector<uint8_t> Bytes;
    bool Expected;
  } const Cases[] = {
      {"no file", false, {}, false},
      {"bit set", true, {0, 0, 0, 0x80, 0, 0}, true},
      {"bit clear", true, {0x80, 0x80, 0x80, 0x7F, 0x80, 0x80}, false},
      {"five bytes", true, {0, 0, 0, 0x80, 0}, false},
      {"seven bytes", true, {0, 0, 0, 0x80, 0, 0, 0}, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    dev::ResetDevices();
    // Keeps the directory from being empty, so the row without the file is decided by comparing
    // names.
    dev::AddFwCfgFile("etc/other", {1});
    if (C.File) {
      dev::AddFwCfgFile("etc/system-states", C.Bytes);
    }
    Start();
    EXPECT_EQ(FwCfgS3Enabled(), C.Expected);
  }
}

TEST_F(FwCfgTest, MachineDescriptionItemsBecomeFiles) {
  testbed::FwCfgItemConfig Item;
  Item.Name = "etc/boot-menu-wait";
  Item.Value = "5";
  dev::AddFwCfgFiles({Item});
  Start();
  FIRMWARE_CONFIG_ITEM Selector = 0;
  UINTN Size = 0;
  ASSERT_EQ(FwCfgFindFile("etc/boot-menu-wait", &Selector, &Size), EFI_SUCCESS);
  // The text is stored without a terminator.
  ASSERT_EQ(Size, 1u);
  // The lookup leaves the directory selected; without this the read would continue in the
  // directory, after the matched entry.
  FwCfgSelectItem(Selector);
  CHAR8 Value = 0;
  EXPECT_EQ(FwCfgReadBytes(1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, '5');
}

#if !QOR_RELEASE_OLDER
TEST_F(FwCfgTest, AZeroByteDmaReadIssuesNoRequest) {
  Start();
  // By port the request counter would stay unchanged anyway and the test would prove nothing.
  ASSERT_TRUE(FwCfgDmaSupported());
  dev::FwCfgCounters Before = dev::FwCfgAccesses();
  UINT8 Byte = 0x5A;
  EXPECT_EQ(FwCfgReadBytes(0, &Byte), EFI_SUCCESS);
  EXPECT_EQ(FwCfgDmaTransfer(0, &Byte, FW_CFG_DMA_CTL_READ), EFI_SUCCESS);
  EXPECT_EQ(dev::FwCfgAccesses().DmaRequests, Before.DmaRequests);
  EXPECT_EQ(Byte, 0x5A);
}

TEST_F(FwCfgTest, ADmaErrorZeroFillsAndFails) {
  dev::SetFwCfgItem(0x05, {1, 2, 3, 4});
  dev::AddFwCfgFile("etc/system-states", {0, 0, 0, 0x80, 0, 0});
  Start();
  ASSERT_TRUE(FwCfgDmaSupported());
  FwCfgSelectItem(0x05);
  UINT8 Buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  dev::FailNextFwCfgDma();
  {
    // The transfer asserts on the error bit before it cleans up. With the assertion caught it goes
    // on to zero the buffer and return the error.
    dev::AssertionCatcher Catcher;
    EXPECT_EQ(FwCfgReadBytes(sizeof(Buffer), Buffer), EFI_DEVICE_ERROR);
    ASSERT_EQ(Catcher.Count(), 1u);
    EXPECT_NE(Catcher.Texts()[0].find("(Status & 0x00000001) == 0"), std::string::npos) << Catcher.Texts()[0];
  }
  for (UINT8 Byte : Buffer) {
    EXPECT_EQ(Byte, 0);
  }
  // A directory that cannot be read is an error, not a missing file; S3 is then not offered.
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  // Selecting the directory is a port write, so the request that fails here is the read of the
  // entry count.
  dev::FailNextFwCfgDma();
  {
    dev::AssertionCatcher Catcher;
    EXPECT_EQ(FwCfgFindFile("etc/system-states", &Item, &Size), EFI_DEVICE_ERROR);
  }
  dev::FailNextFwCfgDma();
  {
    dev::AssertionCatcher Catcher;
    EXPECT_FALSE(FwCfgS3Enabled());
  }
  // The same file is accepted once no failure is pending, so the FALSE above came from the failed
  // read.
  EXPECT_TRUE(FwCfgS3Enabled());
}

TEST_F(FwCfgTest, DmaRefusesEncryptedMemoryAndUnknownControls) {
  Start();
  UINT8 Byte;
  FwCfgSelectItem(0);
  {
    // Encryption is turned on after detection and the transfer is called directly, so its own
    // query has to notice the change.
    SetSev(true, true, true);
    dev::AssertionCatcher Catcher;
    FwCfgDmaTransfer(1, &Byte, FW_CFG_DMA_CTL_READ);
    ASSERT_EQ(Catcher.Count(), 1u);
    EXPECT_NE(Catcher.Texts()[0].find("!MemEncryptSevIsEnabled ()"), std::string::npos) << Catcher.Texts()[0];
  }
  // Off again, so that the next case is about the control value alone.
  SetSev(false, false, false);
  {
    dev::AssertionCatcher Catcher;
    FwCfgDmaTransfer(1, &Byte, FW_CFG_DMA_CTL_SELECT);
    // The transfer carries on after the caught assertion and may raise others, so only the first
    // text is checked.
    ASSERT_GE(Catcher.Count(), 1u);
    EXPECT_NE(Catcher.Texts()[0].find("Control == 0x00000010 || Control == 0x00000002 || Control == 0x00000004"),
              std::string::npos)
        << Catcher.Texts()[0];
  }
}
#endif

}  // namespace
