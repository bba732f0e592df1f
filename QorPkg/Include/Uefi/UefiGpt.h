// GUID partition table (UEFI specification, "GUID Partition Table (GPT) Disk Layout").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>

// Describes the on-disk GUID partition table. A reader takes the header from block 1, checks its
// signature and checksum, then follows PartitionEntryLBA to the entry array, where each entry
// gives a partition's type, identity and block range.
#define PRIMARY_PART_HEADER_LBA 1
#define EFI_PTAB_HEADER_ID SIGNATURE_64 ('E', 'F', 'I', ' ', 'P', 'A', 'R', 'T')

// Partition attributes.
#define EFI_PART_REQUIRED_TO_FUNCTION BIT0
#define EFI_PART_NO_BLOCK_IO_PROTOCOL BIT1
#define EFI_PART_LEGACY_BIOS_BOOTABLE BIT2

#define EFI_PART_TYPE_UNUSED_GUID \
  { 0x00000000, 0x0000, 0x0000, { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 } }
#define EFI_PART_TYPE_EFI_SYSTEM_PART_GUID \
  { 0xc12a7328, 0xf81f, 0x11d2, { 0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b } }
#define EFI_PART_TYPE_LEGACY_MBR_GUID \
  { 0x024dee41, 0x33e7, 0x11d3, { 0x9d, 0x69, 0x00, 0x08, 0xc7, 0x81, 0xf3, 0x9f } }

inline EFI_GUID gEfiPartTypeUnusedGuid = EFI_PART_TYPE_UNUSED_GUID;
inline EFI_GUID gEfiPartTypeSystemPartGuid = EFI_PART_TYPE_EFI_SYSTEM_PART_GUID;
inline EFI_GUID gEfiPartTypeLegacyMbrGuid = EFI_PART_TYPE_LEGACY_MBR_GUID;

// The header is 92 bytes; the rest of its block is reserved.
typedef struct QOR_PACKED {
  EFI_TABLE_HEADER Header;
  EFI_LBA MyLBA;
  EFI_LBA AlternateLBA;
  EFI_LBA FirstUsableLBA;
  // Inclusive, like EndingLBA in an entry: a partition from 2048 to 4095 has 2048 blocks.
  EFI_LBA LastUsableLBA;
  EFI_GUID DiskGUID;
  EFI_LBA PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  // Use this as the stride through the array, not sizeof(EFI_PARTITION_ENTRY), since a disk may
  // use larger entries.
  UINT32 SizeOfPartitionEntry;
  UINT32 PartitionEntryArrayCRC32;
} EFI_PARTITION_TABLE_HEADER;
// Without packing, the 8-byte members would round the size up to 96.
static_assert(sizeof(EFI_PARTITION_TABLE_HEADER) == 92, "partition table header layout");
static_assert(OFFSET_OF(EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA) == 72, "partition table header layout");

typedef struct {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  // 36 UTF-16 units, 72 bytes; a name that fills the field has no terminator.
  CHAR16 PartitionName[36];
} EFI_PARTITION_ENTRY;
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128, "partition entry layout");
