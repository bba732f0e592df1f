// Which rows of the name table reach a dumper, through ProtocolInfoDump, in the release the test is
// built for: the older release has seven dumpers, and its image device-path row shows the handle's
// device path rather than the loaded image's.
#include "DumpTestSupport.h"

#include <Protocol/AdapterInformation.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleTextOut.h>

namespace handleparsing::test {
namespace {

// Adds nothing to DumpTest; it gives these tests a suite name of their own.
class ReleaseDumpersTest : public DumpTest {};

// Copies the path into a vector and frees the pool copy at once, so the test has no pool memory to
// give back. A text that cannot be converted gives an empty vector, which callers have to check
// before using the data.
std::vector<UINT8> PathBytes(const CHAR16 *Text) {
  EFI_DEVICE_PATH_PROTOCOL *Made = TextToDevicePath(Text);
  EXPECT_NE(Made, nullptr);
  if (Made == nullptr) return {};
  std::vector<UINT8> Bytes(reinterpret_cast<UINT8 *>(Made), reinterpret_cast<UINT8 *>(Made) + GetDevicePathSize(Made));
  FreePoolBuffer(Made);
  return Bytes;
}

TEST_F(ReleaseDumpersTest, EveryDumperRowOnOneHandle) {
  // One handle with an instance of every protocol that has a dumper in either release; the
  // handle's device path and the loaded image's device path differ.
  std::vector<UINT8> Device = PathBytes(u"PciRoot(0x0)/Pci(0x1,0x0)");
  // Differs from the handle's path only in the PCI device number, 2 instead of 1, so the dumped
  // text tells which of the two paths a dumper read.
  std::vector<UINT8> Image = PathBytes(u"PciRoot(0x0)/Pci(0x2,0x0)");
  ASSERT_FALSE(Device.empty());
  ASSERT_FALSE(Image.empty());
  EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  // The first member is the structure's own length; the second is the version that the dump must
  // show as 0x00020046.
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version = {sizeof(Version), 0x00020046};
  EFI_SIMPLE_TEXT_OUTPUT_MODE TextMode = {};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut = {};
  // The SimpleTextOut row asks for the verbose dump, so its Mode points at a zeroed structure
  // instead of staying NULL.
  TextOut.Mode = &TextMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL Graphics = {};
  EFI_EDID_DISCOVERED_PROTOCOL Discovered = {};
  EFI_EDID_ACTIVE_PROTOCOL Active = {};
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL RootBridge = {};
  EFI_ADAPTER_INFORMATION_PROTOCOL Adapter = {};
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Firmware = {};

  // Called without a handle, this creates the new one; the installs below pass it on so that every
  // instance lands on the same handle. Leaving it out would spread the protocols over several
  // handles, and the lookups through Handle would miss them.
  EFI_HANDLE Handle = Install(&gEfiDevicePathProtocolGuid, Device.data());
  Install(&gEfiLoadedImageDevicePathProtocolGuid, Image.data(), Handle);
  Install(&gEfiLoadedImageProtocolGuid, &Loaded, Handle);
  Install(&gEfiDriverSupportedEfiVersionProtocolGuid, &Version, Handle);
  Install(&gEfiSimpleTextOutProtocolGuid, &TextOut, Handle);
  Install(&gEfiGraphicsOutputProtocolGuid, &Graphics, Handle);
  Install(&gEfiEdidDiscoveredProtocolGuid, &Discovered, Handle);
  Install(&gEfiEdidActiveProtocolGuid, &Active, Handle);
  Install(&gEfiPciRootBridgeIoProtocolGuid, &RootBridge, Handle);
  Install(&gEfiAdapterInformationProtocolGuid, &Adapter, Handle);
  Install(&gEfiFirmwareManagementProtocolGuid, &Firmware, Handle);

  // The expected path texts come from the library's own converter with fixed arguments, so the
  // test checks which path was chosen and not how it is formatted.
  std::u16string DeviceText =
      TakeText(DevicePathTextTail(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Device.data()), FALSE, 30));
  std::u16string ImageText =
      TakeText(DevicePathTextTail(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image.data()), FALSE, 30));
  // With equal texts the ImageDevicePath row could not tell the releases apart, so the test stops
  // here.
  ASSERT_NE(DeviceText, ImageText);

  // Each row carries the expectation for both releases. In the older one EDIDDiscovered,
  // EDIDActive and FirmwareManagement expect no text although their protocols are installed, and
  // ImageDevicePath expects the handle's path.
  struct Row {
    const char *Name;
    EFI_GUID *Guid;
    BOOLEAN Verbose;
    std::u16string Current;  // what the dump starts with; "<null>": no text
    std::u16string Older;
  } const Rows[] = {
      {"LoadedImage", &gEfiLoadedImageProtocolGuid, FALSE, u"LoadedImage", u"LoadedImage"},
      {"DevicePath", &gEfiDevicePathProtocolGuid, FALSE, DeviceText, DeviceText},
      {"ImageDevicePath", &gEfiLoadedImageDevicePathProtocolGuid, FALSE, ImageText, DeviceText},
      {"specification version", &gEfiDriverSupportedEfiVersionProtocolGuid, FALSE, u"0x00020046", u"0x00020046"},
      {"SimpleTextOut", &gEfiSimpleTextOutProtocolGuid, TRUE, u"  Address: ", u"  Address: "},
      {"GraphicsOutput", &gEfiGraphicsOutputProtocolGuid, FALSE, u"GraphicsOutput", u"GraphicsOutput"},
      {"EDIDDiscovered", &gEfiEdidDiscoveredProtocolGuid, FALSE, u"EDIDDiscovered", u"<null>"},
      {"EDIDActive", &gEfiEdidActiveProtocolGuid, FALSE, u"EDIDActive", u"<null>"},
      {"PCIRootBridgeIO", &gEfiPciRootBridgeIoProtocolGuid, FALSE, u"PciRootBridgeIo", u"PciRootBridgeIo"},
      {"AdapterInfo", &gEfiAdapterInformationProtocolGuid, FALSE, u"AdapterInfo", u"AdapterInfo"},
      {"FirmwareManagement", &gEfiFirmwareManagementProtocolGuid, FALSE, u"FirmwareManagement", u"<null>"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The release switch is used as a plain value here, so both columns are compiled in either
    // build.
    std::u16string Expected = QOR_RELEASE_OLDER ? R.Older : R.Current;
    std::u16string Got = TakeText(ProtocolInfoDump(Handle, R.Guid, R.Verbose));
    // The "<null>" marker is compared whole, so any text from a row without a dumper fails. For
    // the others only the start counts: "LoadedImage" is checked against the first 11 characters,
    // and what follows may vary.
    if (Expected == u"<null>") {
      EXPECT_EQ(Narrow(Got), "<null>");
    } else {
      // A dump shorter than the expected start is simply compared as it is and fails. Narrowing
      // both sides makes failures print as readable text, with the whole dump added to the
      // message.
      EXPECT_EQ(Narrow(Got.substr(0, Expected.size())), Narrow(Expected)) << Narrow(Got);
    }
  }
}

}  // namespace
}  // namespace handleparsing::test
