// Firmware volume header, block map and extension header (PI specification, volume 3,
// "Firmware Volume Format").
#pragma once

#include <Uefi/UefiBaseType.h>

// Attributes of a whole volume (EFI_FVB_ATTRIBUTES_2).
typedef UINT32 EFI_FVB_ATTRIBUTES_2;

// The first eight bits pair capabilities with current state: a CAP bit says the volume supports a
// setting, and the matching STATUS bit says whether it is in force now. Test the STATUS bit before
// reading or writing, since a CAP bit alone does not mean access is on.
#define EFI_FVB2_READ_DISABLED_CAP 0x00000001
#define EFI_FVB2_READ_ENABLED_CAP 0x00000002
#define EFI_FVB2_READ_STATUS 0x00000004
#define EFI_FVB2_WRITE_DISABLED_CAP 0x00000008
#define EFI_FVB2_WRITE_ENABLED_CAP 0x00000010
#define EFI_FVB2_WRITE_STATUS 0x00000020
#define EFI_FVB2_LOCK_CAP 0x00000040
#define EFI_FVB2_LOCK_STATUS 0x00000080
#define EFI_FVB2_STICKY_WRITE 0x00000200
#define EFI_FVB2_MEMORY_MAPPED 0x00000400
// Gives the value an erased bit reads as. When set, free space reads as 0xFF bytes, so code that
// looks for free space must take the fill byte from here and not assume it.
#define EFI_FVB2_ERASE_POLARITY 0x00000800
#define EFI_FVB2_READ_LOCK_CAP 0x00001000
#define EFI_FVB2_READ_LOCK_STATUS 0x00002000
#define EFI_FVB2_WRITE_LOCK_CAP 0x00004000
#define EFI_FVB2_WRITE_LOCK_STATUS 0x00008000
// Bits 16-20: the volume's required alignment as a power of two.
#define EFI_FVB2_ALIGNMENT 0x001F0000
// Shifts the masked field down to the exponent. Attributes 0x000C0000 gives 0xC0000 >> 16 = 12,
// and 1 << 12 = 4096 bytes, which matches EFI_FVB2_ALIGNMENT_4K.
#define EFI_FVB2_ALIGNMENT_SHIFT 16
#define EFI_FVB2_WEAK_ALIGNMENT 0x80000000

// These are values of one five-bit field, not flags. Mask with EFI_FVB2_ALIGNMENT and compare for
// equality: ALIGNMENT_8 (0x00030000) contains the bits of both ALIGNMENT_2 and ALIGNMENT_4, and
// ALIGNMENT_1 is zero, so an AND can't detect it.
#define EFI_FVB2_ALIGNMENT_1 0x00000000
#define EFI_FVB2_ALIGNMENT_2 0x00010000
#define EFI_FVB2_ALIGNMENT_4 0x00020000
#define EFI_FVB2_ALIGNMENT_8 0x00030000
#define EFI_FVB2_ALIGNMENT_16 0x00040000
#define EFI_FVB2_ALIGNMENT_32 0x00050000
#define EFI_FVB2_ALIGNMENT_64 0x00060000
#define EFI_FVB2_ALIGNMENT_128 0x00070000
#define EFI_FVB2_ALIGNMENT_256 0x00080000
#define EFI_FVB2_ALIGNMENT_512 0x00090000
#define EFI_FVB2_ALIGNMENT_1K 0x000A0000
#define EFI_FVB2_ALIGNMENT_2K 0x000B0000
#define EFI_FVB2_ALIGNMENT_4K 0x000C0000
#define EFI_FVB2_ALIGNMENT_8K 0x000D0000
#define EFI_FVB2_ALIGNMENT_16K 0x000E0000
#define EFI_FVB2_ALIGNMENT_32K 0x000F0000
#define EFI_FVB2_ALIGNMENT_64K 0x00100000
#define EFI_FVB2_ALIGNMENT_128K 0x00110000
#define EFI_FVB2_ALIGNMENT_256K 0x00120000
#define EFI_FVB2_ALIGNMENT_512K 0x00130000
#define EFI_FVB2_ALIGNMENT_1M 0x00140000
#define EFI_FVB2_ALIGNMENT_2M 0x00150000
#define EFI_FVB2_ALIGNMENT_4M 0x00160000
#define EFI_FVB2_ALIGNMENT_8M 0x00170000
#define EFI_FVB2_ALIGNMENT_16M 0x00180000
#define EFI_FVB2_ALIGNMENT_32M 0x00190000
#define EFI_FVB2_ALIGNMENT_64M 0x001A0000
#define EFI_FVB2_ALIGNMENT_128M 0x001B0000
#define EFI_FVB2_ALIGNMENT_256M 0x001C0000
#define EFI_FVB2_ALIGNMENT_512M 0x001D0000
#define EFI_FVB2_ALIGNMENT_1G 0x001E0000
// Exponent 31 fills the field. Turning it into bytes needs an unsigned or 64-bit shift, as 1 << 31
// doesn't fit a signed 32-bit integer.
#define EFI_FVB2_ALIGNMENT_2G 0x001F0000

// Attributes of one file as the volume services report them (EFI_FV_FILE_ATTRIBUTES): bits 0-4
// the alignment exponent, then fixed and memory-mapped.
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
// Unlike the volume's field, this one starts at bit 0 and needs no shift: 0x0000010C is a fixed
// file aligned to 1 << 12 = 4096 bytes.
#define EFI_FV_FILE_ATTRIB_ALIGNMENT 0x0000001F
#define EFI_FV_FILE_ATTRIB_FIXED 0x00000100
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED 0x00000200

// Describes a run of NumBlocks equal blocks of Length bytes each. An entry of 16 blocks of 0x10000
// bytes covers 1 MB; volumes with mixed block sizes use several entries.
typedef struct {
  UINT32 NumBlocks;
  UINT32 Length;
} EFI_FV_BLOCK_MAP_ENTRY;
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8, "block map entry layout");

#define EFI_FVH_SIGNATURE SIGNATURE_32 ('_', 'F', 'V', 'H')
#define EFI_FVH_REVISION 0x02
// The first character lands in the lowest byte ('_' is 0x5F), so the bytes read "_FVH" in memory
// on a little-endian machine.
static_assert(EFI_FVH_SIGNATURE == 0x4856465F, "volume signature value");

// The header at the start of every firmware volume. The block map runs on until an entry of
// zeros; HeaderLength covers it.
typedef struct {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  // Exceeds the sizeof of this structure, which counts one map entry and no terminator: one run
  // plus the zero entry gives 56 + 8 + 8 = 72.
  UINT16 HeaderLength;
  // Chosen so that the 16-bit words over HeaderLength bytes sum to zero, modulo 0x10000. Any
  // change to a header field means computing it again.
  UINT16 Checksum;
  // Zero means the volume has no extension header, so check it before adding it to the volume's
  // address.
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "volume header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56, "volume header layout");

// Extension header, at ExtHeaderOffset from the volume's start; entries follow it.
typedef struct {
  EFI_GUID FvName;
  // Counts this structure and the entries after it, and so bounds the entry walk: with one
  // used-size entry it is 20 + 8 = 28.
  UINT32 ExtHeaderSize;
} EFI_FIRMWARE_VOLUME_EXT_HEADER;
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "extension header layout");
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize) == 16, "extension header layout");

typedef struct {
  // Includes this four-byte header, so adding it to the entry's address reaches the next entry. A
  // walk must reject sizes under 4, because zero would never advance.
  UINT16 ExtEntrySize;
  UINT16 ExtEntryType;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY;
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY) == 4, "extension entry layout");

#define EFI_FV_EXT_TYPE_OEM_TYPE 0x01
#define EFI_FV_EXT_TYPE_GUID_TYPE 0x0002
#define EFI_FV_EXT_TYPE_USED_SIZE_TYPE 0x03

typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  // Each set bit stands for one OEM file type and has one GUID in the array after it. A mask of
  // 0x00000005 has two bits set, so the entry is 8 + 2 * 16 = 40 bytes.
  UINT32 TypeMask;
  // EFI_GUID Types[];
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_OEM_TYPE;
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_OEM_TYPE) == 8, "OEM entry layout");

typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  // Tells the reader how to interpret the bytes that follow; their length is ExtEntrySize - 20.
  EFI_GUID FormatType;
  // UINT8 Data[];
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE;
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE) == 20, "GUID entry layout");

typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  UINT32 UsedSize;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE;
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE) == 8, "used-size entry layout");
