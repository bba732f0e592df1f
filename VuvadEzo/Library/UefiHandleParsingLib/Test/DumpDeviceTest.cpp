// The dumpers of the PCI root bridge, the adapter information and the firmware management
// protocols over fake instances, among them firmware-management lists whose descriptor size or
// information size does not cover the descriptors they claim.
#include "DumpTestSupport.h"

#include <IndustryStandard/Acpi.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciRootBridgeIo.h>

#include <cstring>

namespace handleparsing::test {
namespace {

// Installs hand-built root bridge, adapter and firmware protocols on handles and compares the
// dumpers' short and verbose text with the expected strings. The callbacks receive nothing but the
// protocol pointer: the adapter and firmware fakes put the protocol first in a larger struct and
// reach their settings by a cast, while the root bridge callbacks use a file-wide resource block
// and constants. A test therefore fills its fake before dumping, and can change a field between
// dumps to reach an error path. Firmware tests build raw descriptor bytes with AddDescriptor and
// dump through Verbose; they are left out of the older release.
class DumpDeviceTest : public DumpTest {};

// ---- PCI root bridge ----

#pragma pack(push, 1)
struct RootBridgeResources {
  // Packing keeps the descriptors and the end tag back to back, as an ACPI resource list is walked
  // by each entry's own length. A descriptor takes 46 bytes: 3 of tag and length, then the 0x2B
  // the length field states.
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Ranges[3];
  EFI_ACPI_END_TAG_DESCRIPTOR End;
};
#pragma pack(pop)

// Has static storage because RootBridgeConfiguration hands out its address; the test resets it
// before filling it in.
RootBridgeResources gResources;

EFI_STATUS EFIAPI RootBridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports, UINT64 *Attributes) {
  *Supports = 0x1F;
  *Attributes = 0x3;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RootBridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources) {
  *Resources = &gResources;
  return EFI_SUCCESS;
}

TEST_F(DumpDeviceTest, PciRootBridgeShowsItsRanges) {
  gResources = {};
  // The length field matches the range: 0xFEBFFFFF - 0x80000000 + 1 = 0x7EC00000. The granularity
  // is 32 decimal and is expected as 20, since the column is hexadecimal.
  gResources.Ranges[0] = {ACPI_ADDRESS_SPACE_DESCRIPTOR, 0x2B, ACPI_ADDRESS_SPACE_TYPE_MEM, 0, 0x6, 32, 0x80000000,
                          0xFEBFFFFF, 0, 0x7EC00000};
  gResources.Ranges[1] = {ACPI_ADDRESS_SPACE_DESCRIPTOR, 0x2B, ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0, 0, 0xFF, 0, 0x100};
  // Type 7 is neither memory, I/O nor bus, so its expected row has no type label and starts
  // directly with the flag, 01.
  gResources.Ranges[2] = {ACPI_ADDRESS_SPACE_DESCRIPTOR, 0x2B, 0x7, 0, 0x1, 0, 0x10, 0x20, 0, 0x11};
  gResources.End = {ACPI_END_TAG_DESCRIPTOR, 0};
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL RootBridge = {};
  // An arbitrary number, not a real handle; the test expects just its hex digits back.
  RootBridge.ParentHandle = reinterpret_cast<EFI_HANDLE>(0xABCD);
  RootBridge.SegmentNumber = 1;
  RootBridge.GetAttributes = RootBridgeAttributes;
  RootBridge.Configuration = RootBridgeConfiguration;
  EFI_HANDLE Handle = Install(&gEfiPciRootBridgeIoProtocolGuid, &RootBridge);

  EXPECT_EQ(Dump(DumpPCIRootBridgeIO, Handle, FALSE), u"PciRootBridgeIo");
  std::vector<std::u16string> Text = Lines(Dump(DumpPCIRootBridgeIO, Handle, TRUE));
  std::vector<std::u16string> Expected = {
      u"",
      u"     ParentHandle..: %HABCD%N",
      u"     Segment #.....: %H1%N",
      u"     Attributes....: %H3%N",
      u"     Supports......: %H1F%N",
      u"      Type  Flag  Base              Limit             Gran",
      u"      ====  ====  ================  ================  ====",
      u"      MEM : %H06    0000000080000000  00000000FEBFFFFF  20%N",
      u"      BUS : %H00    0000000000000000  00000000000000FF  00%N",
      u"%H01    0000000000000010  0000000000000020  00%N",
  };
  EXPECT_EQ(Text, Expected);
}

// ---- Adapter information ----

EFI_GUID kUnknownType = {0x0badc0de, 0x1234, 0x4567, {0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67}};

struct FakeAdapter {
  // Has to stay the first member: AdapterOf turns the protocol pointer the dumper passes back into
  // a FakeAdapter pointer without adjusting it.
  EFI_ADAPTER_INFORMATION_PROTOCOL Protocol;
  std::vector<EFI_GUID> Types;
  EFI_STATUS TypesStatus = EFI_SUCCESS;
  // The size reported for the MAC block, which a test can lower without changing how much is
  // really allocated.
  UINTN MacBlockSize = sizeof(EFI_ADAPTER_INFO_SAN_MAC_ADDRESS);
};

FakeAdapter *AdapterOf(EFI_ADAPTER_INFORMATION_PROTOCOL *This) { return reinterpret_cast<FakeAdapter *>(This); }

EFI_STATUS EFIAPI AdapterTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **Types, UINTN *Count) {
  // The caller frees the list under the UEFI contract, so on success it gets a pool copy and not
  // the vector's own storage. On failure both outputs stay untouched.
  FakeAdapter *Adapter = AdapterOf(This);
  if (EFI_ERROR(Adapter->TypesStatus)) return Adapter->TypesStatus;
  *Count = Adapter->Types.size();
  *Types = static_cast<EFI_GUID *>(AllocateCopyPool(*Count * sizeof(EFI_GUID), Adapter->Types.data()));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AdapterInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID *Type, VOID **Block,
                                     UINTN *Size) {
  if (CompareGuid(Type, &gEfiAdapterInfoMediaStateGuid)) {
    // The status carries the UEFI error bit at the top of the word; the eight digits expected in
    // the dump hold just the low part, 0000000C.
    EFI_ADAPTER_INFO_MEDIA_STATE State = {EFI_NO_MEDIA};
    *Size = sizeof(State);
    *Block = AllocateCopyPool(*Size, &State);
    return EFI_SUCCESS;
  }
  if (CompareGuid(Type, &gEfiAdapterInfoNetworkBootGuid)) {
    // The eight flags correspond in order to the eight capability and boot lines expected in the
    // dump, from iSsciIpv4BootCapablity to FCoeBoot.
    EFI_ADAPTER_INFO_NETWORK_BOOT Boot = {1, 0, 1, 0, 0, 1, 0, 0};
    *Size = sizeof(Boot);
    *Block = AllocateCopyPool(*Size, &Boot);
    return EFI_SUCCESS;
  }
  if (CompareGuid(Type, &gEfiAdapterInfoSanMacAddressGuid)) {
    // The full structure is always allocated and copied; only the reported size follows
    // MacBlockSize. With 4, the dumper has to reject the block by the size it was told.
    EFI_ADAPTER_INFO_SAN_MAC_ADDRESS Mac = {{{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}}};
    *Size = AdapterOf(This)->MacBlockSize;
    *Block = AllocateCopyPool(sizeof(Mac), &Mac);
    return EFI_SUCCESS;
  }
  // Fails before either output is set, so the dumper has no block to read or free for this type.
  // Types not handled above fall through to four zero bytes.
  if (CompareGuid(Type, &gEfiAdapterInfoUndiIpv6SupportGuid)) return EFI_DEVICE_ERROR;
  *Size = 4;
  *Block = AllocateZeroedPool(4);
  return EFI_SUCCESS;
}

TEST_F(DumpDeviceTest, AdapterInformationByType) {
  FakeAdapter Adapter;
  Adapter.Protocol = {AdapterInformation, nullptr, AdapterTypes};
  // The order fixes the Guid numbers 1 to 6. The last two entries differ: kUnknownType is expected
  // without a registered name, while the loaded image GUID has a name but is no information type,
  // which yields the extra closing line.
  Adapter.Types = {gEfiAdapterInfoMediaStateGuid, gEfiAdapterInfoNetworkBootGuid, gEfiAdapterInfoSanMacAddressGuid,
                   gEfiAdapterInfoUndiIpv6SupportGuid, kUnknownType, gEfiLoadedImageProtocolGuid};
  EFI_HANDLE Handle = Install(&gEfiAdapterInformationProtocolGuid, &Adapter.Protocol);
  EXPECT_EQ(Dump(DumpAdapterInfo, Handle, FALSE), u"AdapterInfo");
  std::vector<std::u16string> Text = Lines(Dump(DumpAdapterInfo, Handle, TRUE));
  std::vector<std::u16string> Expected = {
      u"  Supported Information Types: ",
      u"    Guid[%H1%N] : D7C74207-A831-4A26-B1F5-D193065CE8B6 - %BgEfiAdapterInfoMediaStateGuid%N",
      u"    MediaState: %H0x0000000C - No Media%N",
      u"    Guid[%H2%N] : 1FBD2960-4130-41E5-94AC-D2CF037FB37C - %BgEfiAdapterInfoNetworkBootGuid%N",
      u"    iSsciIpv4BootCapablity : %H1%N",
      u"    iScsiIpv6BootCapablity : %H0%N",
      u"    FCoeBootCapablity      : %H1%N",
      u"    OffloadCapability      : %H0%N",
      u"    iScsiMpioCapability    : %H0%N",
      u"    iScsiIpv4Boot          : %H1%N",
      u"    iScsiIpv6Boot          : %H0%N",
      u"    FCoeBoot               : %H0%N",
      u"    Guid[%H3%N] : 114DA5EF-2CF1-4E12-9BBB-C470B55205D9 - %BgEfiAdapterInfoSanMacAddressGuid%N",
      u"    SanMacAddress: %H52-54-00-12-34-56%N ",
      u"    Guid[%H4%N] : 4BD56BE3-4975-4D8A-A0AD-C491204B5D4D - %BgEfiAdapterInfoUndiIpv6SupportGuid%N",
      u"      Unable to get information - %HDevice Error%N",
      u"    Guid[%H5%N] : 0BADC0DE-1234-4567-89AB-CDEF01234567 - %BUnknownInfoType%N",
      u"    Guid[%H6%N] : 5B1B31A1-9562-11D2-8E3F-00A0C969723B - %BLoadedImage%N",
      u"    The 'InformationType' - %H5B1B31A1-9562-11D2-8E3F-00A0C969723B%N can't be recongnized",
  };
  EXPECT_EQ(Text, Expected);

  // A block shorter than its type is not read.
  Adapter.MacBlockSize = 4;
  Text = Lines(Dump(DumpAdapterInfo, Handle, TRUE));
  EXPECT_EQ(Text[13], u"      Unable to get information - %HBad Buffer Size%N");

  Adapter.TypesStatus = EFI_UNSUPPORTED;
  // When the type list itself fails, the error is the whole text, without the heading.
  EXPECT_EQ(Dump(DumpAdapterInfo, Handle, TRUE), u"Unable to get supported types - %HUnsupported%N\r\n");
}

// ---- Firmware management (current release) ----
#if !QOR_RELEASE_OLDER

struct FakeFirmware {
  // Has to stay first, since FirmwareImageInfo casts the protocol pointer to the whole struct.
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol;
  std::vector<UINT8> Info;  // what GetImageInfo copies out
  UINT32 Version = 3;
  UINT8 Count = 0;
  // Set this before calling AddDescriptor, which uses it as the distance between entries. Changing
  // it afterwards makes the reported size disagree with the bytes in Info.
  UINTN DescriptorSize = EFI_FIRMWARE_IMAGE_DESCRIPTOR_V3_SIZE;
};

EFI_STATUS EFIAPI FirmwareImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *Size,
                                    EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info, UINT32 *Version, UINT8 *Count,
                                    UINTN *DescriptorSize, UINT32 *PackageVersion, CHAR16 **PackageName) {
  auto *Fake = reinterpret_cast<FakeFirmware *>(This);
  // Follows the usual UEFI two-call pattern: a buffer that is too small gets the needed size and
  // nothing else, and the caller is expected to allocate and ask again.
  if (*Size < Fake->Info.size()) {
    *Size = Fake->Info.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Fake->Info.size();
  std::memcpy(Info, Fake->Info.data(), Fake->Info.size());
  *Version = Fake->Version;
  *Count = Fake->Count;
  *DescriptorSize = Fake->DescriptorSize;
  *PackageVersion = 0x10;
  *PackageName = static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"Pack"), u"Pack"));
  return EFI_SUCCESS;
}

EFI_GUID kImageType = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Descriptors laid out DescriptorSize bytes apart (only the first Layout bytes of each written).
void AddDescriptor(FakeFirmware &Fake, UINT8 Index, UINT64 ImageId, UINT64 Supported, UINT64 Setting) {
  // Fields not set below, such as Compatibilities, stay zero and are expected as zero in the dump.
  // The name pointers are copied as raw bytes, so they must point at strings that outlive the
  // descriptor, as literals do.
  EFI_FIRMWARE_IMAGE_DESCRIPTOR D = {};
  D.ImageIndex = Index;
  D.ImageTypeId = kImageType;
  D.ImageId = ImageId;
  D.ImageIdName = const_cast<CHAR16 *>(u"Main");
  D.Version = 0x20;
  D.VersionName = const_cast<CHAR16 *>(u"2.0");
  D.Size = 0x1000;
  D.AttributesSupported = Supported;
  D.AttributesSetting = Setting;
  D.LowestSupportedImageVersion = 0x10;
  D.HardwareInstance = 7;
  size_t Start = Fake.Info.size();
  // Bytes past the copied descriptor keep 0xEE, so a reader that strays into the gap picks up a
  // visible wrong value instead of a plausible zero.
  Fake.Info.resize(Start + Fake.DescriptorSize, 0xEE);
  // Copies no more than the slot holds: a 40-byte slot gets a truncated descriptor, while a
  // 128-byte slot keeps its tail as filler.
  std::memcpy(Fake.Info.data() + Start, &D, std::min<size_t>(Fake.DescriptorSize, sizeof(D)));
  Fake.Count++;
}

class FirmwareDumpTest : public DumpDeviceTest {
 protected:
  // Expects the same short text for well-formed and malformed fakes alike, then returns the
  // verbose text for the caller to inspect.
  std::u16string Verbose(FakeFirmware &Fake) {
    Fake.Protocol = {FirmwareImageInfo};
    EFI_HANDLE Handle = Install(&gEfiFirmwareManagementProtocolGuid, &Fake.Protocol);
    EXPECT_EQ(Dump(DumpFirmwareManagement, Handle, FALSE), u"FirmwareManagement");
    return Dump(DumpFirmwareManagement, Handle, TRUE);
  }
  static size_t Count(const std::u16string &Text, const std::u16string &Part) {
    size_t Found = 0;
    // Resumes one character after each match, so overlapping occurrences would also count.
    for (size_t At = Text.find(Part); At != std::u16string::npos; At = Text.find(Part, At + 1)) Found++;
    return Found;
  }
};

TEST_F(FirmwareDumpTest, DescriptorsOfEachVersion) {
  struct Case {
    UINT32 Version;
    UINTN Size;
    const char16_t *LastLine;
  } const Cases[] = {
      {1, EFI_FIRMWARE_IMAGE_DESCRIPTOR_V1_SIZE, u"    Compatibilities             : %H0x0000000000000000%N"},
      {2, EFI_FIRMWARE_IMAGE_DESCRIPTOR_V2_SIZE, u"    LowestSupportedImageVersion : %H0x00000010%N"},
      {3, EFI_FIRMWARE_IMAGE_DESCRIPTOR_V3_SIZE, u"    HardwareInstance            : %H0x00000007%N"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Version);
    FakeFirmware Fake;
    Fake.Version = C.Version;
    Fake.DescriptorSize = C.Size;
    AddDescriptor(Fake, 1, 0xA, 0, 0);
    AddDescriptor(Fake, 2, 0xB, 0x1F, IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE);
    std::vector<std::u16string> Text = Lines(Verbose(Fake));
    // Two descriptors of 88, 96 or 112 bytes give 176, 192 or 224 bytes in total, which is 0xB0,
    // 0xC0 or 0xE0 behind 13 leading zeros.
    std::vector<std::u16string> Header = {
        u"  ImageInfoSize: %H0x" + std::u16string(16 - 3, u'0') + (C.Version == 1 ? u"0B0" : C.Version == 2 ? u"0C0" : u"0E0") + u"%N",
        u"  DescriptorVersion: %H" + std::u16string(1, u'0' + C.Version) + u"%N",
        u"  DescriptorCount : %H2%N",
    };
    ASSERT_GE(Text.size(), 6u);
    EXPECT_EQ(std::vector<std::u16string>(Text.begin(), Text.begin() + 3), Header);
    EXPECT_EQ(Text[5], u"  PackageVersionName : %HPack%N");
    EXPECT_EQ(Text[6], u"  ImageInfo[%H0%N]:");
    EXPECT_EQ(Text[9], u"    ImageTypeId                 : %H11111111-2222-3333-4444-555555555555%N");
    EXPECT_EQ(Text[16], u"    AttributesSetting           : %HNone%N");
    // Six header lines come first and both descriptors print equally many lines, so half of the
    // remainder is the distance from one to the next. The settings line sits 10 lines below each
    // ImageInfo line, hence index 16 for the first.
    size_t PerDescriptor = (Text.size() - 6) / 2;
    EXPECT_EQ(Text[6 + PerDescriptor], u"  ImageInfo[%H1%N]:");
    EXPECT_EQ(Text[6 + PerDescriptor + 10],
              u"    AttributesSetting           : %H( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE )%N");
    // The last line is the last field its version defines, so a dumper that stopped early or read
    // a later version's field would fail here.
    EXPECT_EQ(Text.back(), C.LastLine);
  }
}

TEST_F(FirmwareDumpTest, TheWalkStaysInsideTheReportedSizes) {
  struct Case {
    const char *Why;
    UINTN DescriptorSize;
    UINT8 ClaimedCount;
    size_t Shown;
  } const Cases[] = {
      {"a descriptor size below the version's layout reads no descriptor", 40, 2, 0},
      {"a count beyond the information size shows what is there", EFI_FIRMWARE_IMAGE_DESCRIPTOR_V3_SIZE, 9, 2},
      {"a larger descriptor size is walked by that size", 128, 2, 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Why);
    FakeFirmware Fake;
    Fake.DescriptorSize = C.DescriptorSize;
    AddDescriptor(Fake, 1, 0xA, 0, 0);
    AddDescriptor(Fake, 2, 0xB, 0, 0);
    // Overwrites the count only now because AddDescriptor increments it. Claiming 9 over 224 bytes
    // of 112-byte descriptors must still show 2.
    Fake.Count = C.ClaimedCount;
    std::u16string Text = Verbose(Fake);
    EXPECT_EQ(Count(Text, u"  ImageInfo[%H"), C.Shown) << Narrow(Text);
    // Also proves the stride: with 128-byte slots, stepping by 112 would start the second
    // descriptor 16 bytes early and lose its name.
    EXPECT_EQ(Count(Text, u"ImageIdName                 : %HMain%N"), C.Shown);
  }
}

TEST_F(FirmwareDumpTest, RepeatedImageIdsAndUnknownVersions) {
  FakeFirmware Same;
  AddDescriptor(Same, 1, 0xA, 0, 0);
  AddDescriptor(Same, 2, 0xA, 0, 0);
  EXPECT_EQ(Lines(Verbose(Same)).back(), u"  The ImageId value for each Firmware Image is not unique.");

  FakeFirmware NoIndex;
  // The same repeated ImageId as above, but with both image indexes zero, which must suppress the
  // remark.
  AddDescriptor(NoIndex, 0, 0xA, 0, 0);
  AddDescriptor(NoIndex, 0, 0xA, 0, 0);
  EXPECT_EQ(Count(Verbose(NoIndex), u"not unique"), 0u) << "only when some image has an index";

  FakeFirmware Newer;
  // The descriptor keeps the version 3 size, so it is the version number alone that makes the
  // whole dump null.
  Newer.Version = 4;
  AddDescriptor(Newer, 1, 0xA, 0, 0);
  EXPECT_EQ(Verbose(Newer), u"<null>");
}
#endif

}  // namespace
}  // namespace handleparsing::test
