// The dumpers of the loaded image (with its name from a firmware volume), device paths and the
// supported specification version; the memory-type and pixel-format names; and the name table's
// dumpers reached through ProtocolInfoDump in each release.
#include "DumpTestSupport.h"

#include <Pi/PiFirmwareFile.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/EdidActive.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

namespace handleparsing::test {
namespace {

// Checks the text for loaded images, device paths and the supported specification version, along
// with the name helpers behind them. The loaded image test links two handles: the image's device
// handle carries a fake firmware volume, and the file GUID in the image's path selects the section
// that supplies the name. Later checks change the same image object or add a protocol to the same
// handle, so their order matters. The last test reaches the dumpers through ProtocolInfoDump,
// where the result for EDID depends on the release.
class DumpImageTest : public DumpTest {};

TEST_F(DumpImageTest, MemoryTypeAndPixelFormatNames) {
  struct Case {
    UINTN Value;
    const char16_t *Memory;
    const char16_t *Pixel;
  } const Cases[] = {
      {0, u"EfiReservedMemoryType", u"PixelRedGreenBlueReserved8BitPerColor"},
      {2, u"EfiLoaderData", u"PixelBitMask"},
      {4, u"EfiBootServicesData", u"PixelFormatMax"},
      {5, u"EfiRuntimeServicesCode", u"<null>"},
      {13, u"EfiPalCode", u"<null>"},
      {14, u"<null>", u"<null>"},
      {15, u"EfiMaxMemoryType", u"<null>"},
      {16, u"<null>", u"<null>"},
  };
  // The cases probe the edges of both name tables: 4 is the last pixel value with a name, and
  // memory type 14 has none although 13 and 15 do.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(TakeText(MemoryTypeName(C.Value)), C.Memory);
    EXPECT_EQ(TakeText(PixelFormatName(C.Value)), C.Pixel);
  }
}

// A firmware volume holding one file whose user-interface section is "Widget".
EFI_GUID kWidgetFile = {0x1b2c3d4e, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

EFI_STATUS EFIAPI ReadWidgetSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *Name,
                                    EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                    UINT32 *Authentication) {
  // Answers solely for the user-interface section of the one file, so the name can appear only if
  // the dumper passes on the GUID from the image's path. The size returned, 14 bytes, includes the
  // terminator.
  if (!CompareGuid(Name, &kWidgetFile) || Type != EFI_SECTION_USER_INTERFACE || Instance != 0) return EFI_NOT_FOUND;
  *Size = sizeof(u"Widget");
  *Buffer = AllocateCopyPool(*Size, u"Widget");
  *Authentication = 0;
  return EFI_SUCCESS;
}

struct FvFilePath {
  // The end node has to follow directly, because a device path is walked by adding each node's
  // length to its address.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
  EFI_DEVICE_PATH_PROTOCOL End;
};

TEST_F(DumpImageTest, LoadedImageShortAndVerboseWithItsVolumeName) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume = {};
  Volume.ReadSection = ReadWidgetSection;
  EFI_HANDLE VolumeHandle = Install(&gEfiFirmwareVolume2ProtocolGuid, &Volume);
  FvFilePath Path = {};
  // The length is stored as two bytes, low byte first; the node is 20 bytes long, so the high byte
  // is 0.
  Path.File.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(Path.File), 0}};
  Path.File.FvFileName = kWidgetFile;
  Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(Path.End), 0}};
  EFI_LOADED_IMAGE_PROTOCOL Image = {};
  Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  // This handle leads the dumper to the volume; the file path then tells it which file to ask for.
  Image.DeviceHandle = VolumeHandle;
  Image.FilePath = &Path.File.Header;
  Image.ImageBase = reinterpret_cast<VOID *>(0x12345000);
  // Needs more than 32 bits, so a dumper that cut the size to 32 bits would print 23456789
  // instead.
  Image.ImageSize = 0x123456789ull;
  Image.ImageCodeType = EfiBootServicesCode;
  Image.ImageDataType = static_cast<EFI_MEMORY_TYPE>(14);
  EFI_HANDLE Handle = Install(&gEfiLoadedImageProtocolGuid, &Image);

  EXPECT_EQ(Dump(DumpLoadedImage, Handle, FALSE), u"LoadedImage");
  std::vector<std::u16string> Verbose = Lines(Dump(DumpLoadedImage, Handle, TRUE));
  ASSERT_EQ(Verbose.size(), 13u);
  EXPECT_EQ(Verbose[0], u"     Name..........: %HWidget%N");
  EXPECT_EQ(Verbose[1], u"     Revision......: %H0x00001000%N");
  EXPECT_EQ(Verbose[5], u"     FilePath......: %HFvFile(1B2C3D4E-1111-4222-8333-444455556666)%N");
  EXPECT_EQ(Verbose[8], u"     ImageBase.....: %H12345000%N");
  EXPECT_EQ(Verbose[9], u"     ImageSize.....: %H123456789%N");
  EXPECT_EQ(Verbose[10], u"     CodeType......: %HEfiBootServicesCode%N");
  EXPECT_EQ(Verbose[11], u"     DataType......: %H%N") << "type 14 has no name";

  // Without a volume behind the device handle there is no name line.
  Image.DeviceHandle = nullptr;
  // Only the name line goes away, from 13 lines to 12; the rest of the image is still listed.
  EXPECT_EQ(Lines(Dump(DumpLoadedImage, Handle, TRUE)).size(), 12u);
  EXPECT_EQ(Dump(DumpLoadedImage, VolumeHandle, TRUE), u"<null>") << "no loaded image there";
}

TEST_F(DumpImageTest, DevicePathsAreCutToTheirLast28CharactersWhenShort) {
  EFI_DEVICE_PATH_PROTOCOL *Made = TextToDevicePath(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)");
  ASSERT_NE(Made, nullptr);
  // Copies the path into a vector so the pool block can be freed at once. The vector must not be
  // resized afterwards, because the installed interface points into its storage.
  std::vector<UINT8> Bytes(reinterpret_cast<UINT8 *>(Made), reinterpret_cast<UINT8 *>(Made) + GetDevicePathSize(Made));
  FreePoolBuffer(Made);
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  std::u16string Full = TakeText(DevicePathToText(Path, TRUE, TRUE));
  // Guarantees that the short form really cuts something and that the subtraction of 28 below
  // cannot wrap.
  ASSERT_GT(Full.size(), 30u);
  EFI_HANDLE Handle = Install(&gEfiDevicePathProtocolGuid, Path);
  EXPECT_EQ(Dump(DumpDevicePath, Handle, TRUE), Full);
  std::u16string Short = Dump(DumpDevicePath, Handle, FALSE);
  // Two dots plus 28 characters make 30. If the path converts back to the 47 characters given
  // above, the short text is ..1F,0x2)/Sata(0x3,0xFFFF,0x0).
  EXPECT_EQ(Short, u".." + Full.substr(Full.size() - 28));
  EXPECT_EQ(Short.size(), 30u);
  // The limit equals the text length, the largest text that must come back without dots.
  EXPECT_EQ(TakeText(DevicePathTextTail(Path, FALSE, Full.size())), Full) << "a text that fits stays whole";
#if !QOR_RELEASE_OLDER
  EXPECT_EQ(Dump(DumpImageDevicePath, Handle, TRUE), u"<null>") << "the image device path is another protocol";
  // The same path under a second GUID on the same handle; the dumper finds it only from here on.
  Install(&gEfiLoadedImageDevicePathProtocolGuid, Path, Handle);
  EXPECT_EQ(Dump(DumpImageDevicePath, Handle, FALSE), Short);
#endif
}

TEST_F(DumpImageTest, SupportedSpecificationVersion) {
  // The first field is the structure's own length. Short and verbose dumps are both expected to
  // give just the version number.
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version = {sizeof(Version), 0x0002004B};
  EFI_HANDLE Handle = Install(&gEfiDriverSupportedEfiVersionProtocolGuid, &Version);
  EXPECT_EQ(Dump(DumpSupportedEfiSpecVersion, Handle, FALSE), u"0x0002004B");
  EXPECT_EQ(Dump(DumpSupportedEfiSpecVersion, Handle, TRUE), u"0x0002004B");
}

TEST_F(DumpImageTest, TheNameTableReachesTheDumpersOfItsRelease) {
  EFI_LOADED_IMAGE_PROTOCOL Image = {};
  EFI_EDID_ACTIVE_PROTOCOL Edid = {};
  EFI_HANDLE Handle = Install(&gEfiLoadedImageProtocolGuid, &Image);
  // Both protocols sit on one handle, so the GUID passed to ProtocolInfoDump is what selects the
  // dumper.
  Install(&gEfiEdidActiveProtocolGuid, &Edid, Handle);
  EXPECT_EQ(TakeText(ProtocolInfoDump(Handle, &gEfiLoadedImageProtocolGuid, FALSE)), u"LoadedImage");
#if QOR_RELEASE_OLDER
  EXPECT_EQ(TakeText(ProtocolInfoDump(Handle, &gEfiEdidActiveProtocolGuid, FALSE)), u"<null>");
#else
  EXPECT_EQ(TakeText(ProtocolInfoDump(Handle, &gEfiEdidActiveProtocolGuid, FALSE)), u"EDIDActive");
#endif
}

}  // namespace
}  // namespace handleparsing::test
