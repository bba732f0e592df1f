// Firmware management protocol (UEFI specification): the firmware images of a device, their
// descriptors and their update. Descriptor versions 1 to 3 are laid out below; a version-1
// descriptor is 88 bytes, version 2 96 and version 3 112, so a list is walked by its descriptor
// size, never by sizeof.
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares the interface for listing, reading, checking and replacing the firmware images of a
// device. A caller starts with GetImageInfo, picks a descriptor and passes its ImageIndex to the
// other image calls. CheckImage lets it test a new image before SetImage writes it. The package
// calls deal with the version and attributes of the image set as a whole.
#define EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID \
  { 0x86c77a67, 0x0b97, 0x4633, { 0xa1, 0x87, 0x49, 0x10, 0x4d, 0x06, 0x85, 0xc7 } }

typedef struct _EFI_FIRMWARE_MANAGEMENT_PROTOCOL EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// AttributesSupported and AttributesSetting bits.
#define IMAGE_ATTRIBUTE_IMAGE_UPDATABLE 0x0000000000000001ULL
#define IMAGE_ATTRIBUTE_RESET_REQUIRED 0x0000000000000002ULL
#define IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED 0x0000000000000004ULL
#define IMAGE_ATTRIBUTE_IN_USE 0x0000000000000008ULL
#define IMAGE_ATTRIBUTE_UEFI_IMAGE 0x0000000000000010ULL

// The newest descriptor version laid out here; a device may report an older one, so read its
// DescriptorVersion first.
#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION 3

typedef struct {
  // Counts from 1 up to DescriptorCount, so it is not a zero-based array index.
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  // A bit has meaning here just when the same bit is set in AttributesSupported; a clear bit
  // without that support means unknown, not off.
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  // Version 2 on.
  UINT32 LowestSupportedImageVersion;
  // Version 3 on.
  UINT32 LastAttemptVersion;
  // Ends at byte 100, so 4 bytes of padding follow to align HardwareInstance at 104.
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
} EFI_FIRMWARE_IMAGE_DESCRIPTOR;
static_assert(OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) == 4, "firmware image descriptor layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24, "firmware image descriptor layout");
// This offset equals the version 1 size, so reading the field from a version 1 descriptor would
// run into the next list entry.
static_assert(OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88,
              "firmware image descriptor layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104, "firmware image descriptor layout");
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 112, "firmware image descriptor layout");

// The sizes of the three descriptor versions.
#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_V1_SIZE 88
// The version 2 field ends at 92 and alignment rounds the size up to 96. LastAttemptVersion lies
// at 92, inside that padding, so test the descriptor version, not just the size, before reading
// it.
#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_V2_SIZE 96
#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_V3_SIZE 112

// Completion is a percentage from 0 to 100.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS)(UINTN Completion);

// A first call with too small an ImageInfoSize fails with EFI_BUFFER_TOO_SMALL and returns the
// size needed. Entry n of the list then starts at n * DescriptorSize bytes: with 96, the third
// entry is at 192.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo,
    UINT32 *DescriptorVersion, UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
    CHAR16 **PackageVersionName);
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This,
                                                                       UINT8 ImageIndex, VOID *Image,
                                                                       UINTN *ImageSize);
// Progress may be NULL. AbortReason receives a string allocated by the driver when it has one to
// give on failure, and the caller frees it.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, CONST VOID *Image, UINTN ImageSize,
    CONST VOID *VendorCode, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16 **AbortReason);
// The returned status tells whether the check itself ran; the verdict on the image is in
// ImageUpdatable, so both need testing.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This,
                                                                         UINT8 ImageIndex, CONST VOID *Image,
                                                                         UINTN ImageSize, UINT32 *ImageUpdatable);
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT32 *PackageVersion, CHAR16 **PackageVersionName,
    UINT32 *PackageVersionNameMaxLen, UINT64 *AttributesSupported, UINT64 *AttributesSetting);
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, CONST VOID *Image, UINTN ImageSize, CONST VOID *VendorCode,
    UINT32 PackageVersion, CONST CHAR16 *PackageVersionName);

struct _EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE GetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE SetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE CheckImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO GetPackageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO SetPackageInfo;
};

inline EFI_GUID gEfiFirmwareManagementProtocolGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
