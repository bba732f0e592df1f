// Disk information protocol (PI specification, volume 5): the identify, inquiry and sense data
// of a disk, by the kind of interface it sits on.
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares the interface that hands out a disk's raw identification data, together with the GUIDs
// that name the bus the disk sits on. A consumer locates the protocol by its own GUID, then
// compares the Interface member with the interface kinds to learn how to read the bytes it gets.
// The data calls fill untyped caller buffers, so their layout follows from that kind.
#define EFI_DISK_INFO_PROTOCOL_GUID \
  { 0xd432a67f, 0x14dc, 0x484b, { 0xb3, 0xbb, 0x3f, 0x02, 0x91, 0x84, 0x93, 0x27 } }

// Interface kinds.
#define EFI_DISK_INFO_IDE_INTERFACE_GUID \
  { 0x5e948fe3, 0x26d3, 0x42b5, { 0xaf, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8d, 0xec } }
#define EFI_DISK_INFO_SCSI_INTERFACE_GUID \
  { 0x08f74baa, 0xea36, 0x41d9, { 0x95, 0x21, 0x21, 0xa7, 0x0f, 0x87, 0x80, 0xbc } }
#define EFI_DISK_INFO_USB_INTERFACE_GUID \
  { 0xcb871572, 0xc11a, 0x47b5, { 0xb4, 0x92, 0x67, 0x5e, 0xaf, 0xa7, 0x77, 0x27 } }
#define EFI_DISK_INFO_AHCI_INTERFACE_GUID \
  { 0x9e498932, 0x4abc, 0x45af, { 0xa3, 0x4d, 0x02, 0x47, 0x78, 0x7b, 0xe7, 0xc6 } }
#define EFI_DISK_INFO_NVME_INTERFACE_GUID \
  { 0x3ab14680, 0x5d3f, 0x4a4d, { 0xbc, 0xdc, 0xcc, 0x38, 0x00, 0x18, 0xc7, 0xf7 } }
#define EFI_DISK_INFO_UFS_INTERFACE_GUID \
  { 0x4b3029cc, 0x6b98, 0x47fb, { 0xbc, 0x96, 0x76, 0xdc, 0xb8, 0x04, 0x41, 0xf0 } }
#define EFI_DISK_INFO_SD_MMC_INTERFACE_GUID \
  { 0x8deec992, 0xd39c, 0x4a5c, { 0xab, 0x6b, 0x98, 0x6e, 0x14, 0x24, 0x2b, 0x9d } }

typedef struct _EFI_DISK_INFO_PROTOCOL EFI_DISK_INFO_PROTOCOL;

// InquiryDataSize carries the buffer's size in and the data's size out, so set it again before
// each call. Identify and SenseData treat their size argument alike.
typedef EFI_STATUS(EFIAPI *EFI_DISK_INFO_INQUIRY)(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData,
                                                  UINT32 *InquiryDataSize);
typedef EFI_STATUS(EFIAPI *EFI_DISK_INFO_IDENTIFY)(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData,
                                                   UINT32 *IdentifyDataSize);
typedef EFI_STATUS(EFIAPI *EFI_DISK_INFO_SENSE_DATA)(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData,
                                                     UINT32 *SenseDataSize, UINT8 *SenseDataNumber);
// Channel and device have a meaning for disks on IDE or AHCI style controllers; check the status
// before using either output.
typedef EFI_STATUS(EFIAPI *EFI_DISK_INFO_WHICH_IDE)(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel,
                                                    UINT32 *IdeDevice);

struct _EFI_DISK_INFO_PROTOCOL {
  // The GUID is stored by value, so compare its contents, not its address. It takes 16 bytes and
  // the four function pointers 32, which makes the 48 checked below.
  EFI_GUID Interface;
  EFI_DISK_INFO_INQUIRY Inquiry;
  EFI_DISK_INFO_IDENTIFY Identify;
  EFI_DISK_INFO_SENSE_DATA SenseData;
  EFI_DISK_INFO_WHICH_IDE WhichIde;
};
static_assert(sizeof(EFI_DISK_INFO_PROTOCOL) == 48, "disk information layout");

// An inline variable gives the program one shared object, although many sources may include the
// header.
inline EFI_GUID gEfiDiskInfoProtocolGuid = EFI_DISK_INFO_PROTOCOL_GUID;
inline EFI_GUID gEfiDiskInfoIdeInterfaceGuid = EFI_DISK_INFO_IDE_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoScsiInterfaceGuid = EFI_DISK_INFO_SCSI_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoUsbInterfaceGuid = EFI_DISK_INFO_USB_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoAhciInterfaceGuid = EFI_DISK_INFO_AHCI_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoNvmeInterfaceGuid = EFI_DISK_INFO_NVME_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoUfsInterfaceGuid = EFI_DISK_INFO_UFS_INTERFACE_GUID;
inline EFI_GUID gEfiDiskInfoSdMmcInterfaceGuid = EFI_DISK_INFO_SD_MMC_INTERFACE_GUID;
