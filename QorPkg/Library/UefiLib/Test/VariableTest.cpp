// Variables read into new buffers, configuration-table lookup and firmware-volume file nodes.
#include "UefiLibTestSupport.h"

#include <Guid/GlobalVariable.h>
#include <Library/MemoryAllocationLib.h>
#include <Pi/PiDxeCis.h>

#include <cstring>
#include <vector>

namespace uefilib::test {
namespace {

// Tests the variable readers, the configuration-table lookup and the firmware-volume file node
// check. For the variable tests the fixture puts RecordingGetVariable into the runtime services
// table; it notes each request in Calls() and passes it on to the saved real service. The tests
// can thus check both the value returned and the sequence of a size probe followed by a read.
// kVendor serves as the vendor of test variables, as a table GUID that is not installed and as a
// file name.
EFI_GUID kVendor = {0x5a1e0b0c, 0x1d2e, 0x4f30, {0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8}};

// Every GetVariable call: the buffer size offered and whether a buffer came with it.
struct Call {
  UINTN OfferedSize;
  bool HadBuffer;
};
// The list outlives a single test, so SetUp clears it; otherwise the expected call counts would
// include earlier tests.
std::vector<Call> &Calls() {
  static std::vector<Call> List;
  return List;
}
EFI_GET_VARIABLE gRealGetVariable;

// The size is noted before forwarding because the real service writes the variable's size back
// through the same pointer.
EFI_STATUS EFIAPI RecordingGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  Calls().push_back({*Size, Data != nullptr});
  return gRealGetVariable(Name, Guid, Attributes, Size, Data);
}

class VariableTest : public UefiLibTest {
 protected:
  // The base SetUp has to come first: it starts the machine and runs the constructor that sets
  // gRT, which is patched here.
  void SetUp() override {
    UefiLibTest::SetUp();
    Calls().clear();
    gRealGetVariable = gRT->GetVariable;
    gRT->GetVariable = RecordingGetVariable;
  }
  void TearDown() override {
    gRT->GetVariable = gRealGetVariable;
    UefiLibTest::TearDown();
  }
  // A failed ASSERT in here ends just this helper, not the calling test, which would then go on
  // without the variable.
  void Set(const CHAR16 *Name, EFI_GUID *Guid, const std::vector<UINT8> &Data) {
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(Name), Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Data.size(),
                               const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }
};

TEST_F(VariableTest, ReadsAfterASizeProbeIntoANewBuffer) {
  std::vector<UINT8> Data = {1, 2, 3, 4, 5, 6, 7};
  Set(u"Sample", &kVendor, Data);
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(ReadVariableAlloc(u"Sample", &kVendor, &Value, &Size), EFI_SUCCESS);
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(Size, Data.size());
  EXPECT_EQ(std::memcmp(Value, Data.data(), Data.size()), 0);
  FreePoolBuffer(Value);
  // The probe offers nothing, the read offers exactly the reported size.
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0].OfferedSize, 0u);
  EXPECT_FALSE(Calls()[0].HadBuffer);
  EXPECT_EQ(Calls()[1].OfferedSize, Data.size());
  EXPECT_TRUE(Calls()[1].HadBuffer);
}

TEST_F(VariableTest, AMissingVariableGivesNotFoundAndNoBuffer) {
  // Starting from a non-null pointer and size 99 shows that the reader clears both outputs on
  // failure.
  VOID *Value = reinterpret_cast<VOID *>(1);
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableAlloc(u"Missing", &kVendor, &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Calls().size(), 1u);  // no read after a failed probe
}

TEST_F(VariableTest, NoMemoryForTheValueIsOutOfResources) {
  Set(u"Sample", &kVendor, {1, 2, 3});
  VOID *Value = reinterpret_cast<VOID *>(1);
  UINTN Size = 99;
  // The size probe takes no pool buffer in the reader, so the allocation refused here is the one
  // for the value.
  PoolGuard::SucceedBeforeFailing() = 0;
  EXPECT_EQ(ReadVariableAlloc(u"Sample", &kVendor, &Value, &Size), EFI_OUT_OF_RESOURCES);
  PoolGuard::SucceedBeforeFailing() = -1;
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(VariableTest, GlobalVariablesUseTheGlobalGuidAndTheSizeIsOptional) {
  // The bytes 5, 0 are the little-endian 16-bit number 5 read back below.
  Set(u"Timeout", &gEfiGlobalVariableGuid, {5, 0});
  VOID *Value = nullptr;
  ASSERT_EQ(ReadGlobalVariableAlloc(u"Timeout", &Value, nullptr), EFI_SUCCESS);
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(*static_cast<UINT16 *>(Value), 5);
  FreePoolBuffer(Value);
  // A variable is identified by name and vendor GUID together, so the same name under kVendor is
  // not found.
  EXPECT_EQ(ReadVariableAlloc(u"Timeout", &kVendor, &Value, nullptr), EFI_NOT_FOUND);
}

TEST_F(UefiLibTest, FindConfigurationTableFindsTheDxeServicesTable) {
  VOID *Table = nullptr;
  ASSERT_EQ(FindConfigurationTable(&gEfiDxeServicesTableGuid, &Table), EFI_SUCCESS);
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(static_cast<EFI_DXE_SERVICES *>(Table)->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  // The non-null start value shows that a failed lookup resets the output to null.
  Table = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(FindConfigurationTable(&kVendor, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

TEST_F(UefiLibTest, FvFileNodeNameOnlyForFirmwareVolumeFileNodes) {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node = {};
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(Node), 0}};
  Node.FvFileName = kVendor;
  // The result points into Node itself, so there is nothing to free and it is valid only as long
  // as the node.
  EFI_GUID *Name = FvFileNodeGetNameGuid(&Node.Header);
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(std::memcmp(Name, &kVendor, sizeof(EFI_GUID)), 0);
  // Each pair breaks one half of the condition: the right type with a volume subtype, the right
  // subtype under a hardware type, and the right type with subtype 4.
  const UINT8 Others[][2] = {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP}, {HARDWARE_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP},
                             {MEDIA_DEVICE_PATH, 4}};
  for (const auto &Kind : Others) {
    Node.Header.Type = Kind[0];
    Node.Header.SubType = Kind[1];
    // The casts make a failure print numbers; UINT8 values would be streamed as characters.
    EXPECT_EQ(FvFileNodeGetNameGuid(&Node.Header), nullptr) << int(Kind[0]) << "/" << int(Kind[1]);
  }
}

}  // namespace
}  // namespace uefilib::test
