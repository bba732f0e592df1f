// Block I/O protocol (UEFI specification, "Block I/O Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares synchronous access to a device in whole blocks. A caller reads Media for the geometry
// and the current MediaId, then passes that id with a block address and a byte count to ReadBlocks
// or WriteBlocks. FlushBlocks pushes out data that the device may still be caching.
#define EFI_BLOCK_IO_PROTOCOL_GUID \
  { 0x964e5b21, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

typedef struct _EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO_PROTOCOL;
typedef EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO;

#define EFI_BLOCK_IO_PROTOCOL_REVISION 0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001
// Equals 0x0002001F, so comparing revisions as plain numbers keeps them in order.
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 ((2 << 16) | (31))
#define EFI_BLOCK_IO_INTERFACE_REVISION EFI_BLOCK_IO_PROTOCOL_REVISION

// The last three fields exist from revision 2 (LowestAlignedLba, LogicalBlocksPerPhysicalBlock)
// and revision 3 (OptimalTransferLengthGranularity) on.
typedef struct {
  // Changes when the medium is replaced, which lets a transfer carrying the old id be refused.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  // The id and five BOOLEANs take nine bytes; three bytes of padding bring this field to offset
  // 12.
  UINT32 BlockSize;
  UINT32 IoAlign;
  // The last valid address, not a count: with LastBlock 2047 and BlockSize 512 the device holds
  // 2048 * 512 bytes, or 1 MiB.
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48, "block I/O media layout");
static_assert(OFFSET_OF(EFI_BLOCK_IO_MEDIA, BlockSize) == 12 && OFFSET_OF(EFI_BLOCK_IO_MEDIA, LastBlock) == 24,
              "block I/O media layout");

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                            UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL *This);

struct _EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48, "block I/O layout");

inline EFI_GUID gEfiBlockIoProtocolGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
