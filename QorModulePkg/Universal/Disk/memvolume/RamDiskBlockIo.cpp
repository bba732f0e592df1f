// Block I/O and block I/O 2 of a RAM disk: 512-byte blocks over the disk's memory. The last block
// of a disk whose size is no multiple of 512 reaches past the memory: reads give zeros there and
// writes drop what falls past Base + Size, so a transfer never leaves the disk's memory.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "RamDiskImpl.h"

namespace {

// The checks of both transfers, in their order; EFI_SUCCESS with nothing to do for BufferSize 0.
EFI_STATUS CheckTransfer(RAM_DISK_PRIVATE_DATA *PrivateData, BOOLEAN Write, UINT32 MediaId, EFI_LBA Lba,
                         UINTN BufferSize, VOID *Buffer) {
  // Comes first, so a NULL buffer is refused even for a transfer of 0 bytes.
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Leaves before the media checks: an empty transfer succeeds even with an outdated MediaId or on
  // a read-only disk.
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  EFI_BLOCK_IO_MEDIA *Media = &PrivateData->Media;
  if (MediaId != Media->MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Write && Media->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if ((BufferSize % Media->BlockSize) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Compares block counts by subtraction so that a huge Lba cannot overflow a sum. The first test
  // keeps LastBlock - Lba from wrapping, and BufferSize holds at least one block here. With
  // LastBlock 3 and Lba 2, 1024 bytes give 1 > 1 and pass, while 1536 bytes give 2 > 1 and are
  // refused.
  if (Lba > Media->LastBlock || BufferSize / Media->BlockSize - 1 > Media->LastBlock - Lba) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Copies between Buffer and the disk from byte Offset, within the disk's Size bytes.
VOID Transfer(RAM_DISK_PRIVATE_DATA *PrivateData, BOOLEAN Write, UINT64 Offset, UINTN BufferSize, VOID *Buffer) {
  // On a disk of 1000 bytes, a one-block transfer at Offset 512 has 488 bytes inside: a read
  // copies 488 and zeroes the other 24, a write stores 488 and still counts as a success.
  UINT64 Inside = Offset >= PrivateData->Size ? 0 : PrivateData->Size - Offset;
  UINTN Count = Inside < BufferSize ? (UINTN)Inside : BufferSize;
  VOID *Disk = (VOID *)(UINTN)(PrivateData->StartingAddr + Offset);
  if (Write) {
    CopyMem(Disk, Buffer, Count);
  } else {
    CopyMem(Buffer, Disk, Count);
    ZeroMem((UINT8 *)Buffer + Count, BufferSize - Count);
  }
}

// The common path of the read and write calls of both protocols. A refused transfer touches
// neither the buffer nor the disk, and Lba has been checked against LastBlock before it is turned
// into a byte offset.
EFI_STATUS ReadOrWrite(RAM_DISK_PRIVATE_DATA *PrivateData, BOOLEAN Write, UINT32 MediaId, EFI_LBA Lba,
                       UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status = CheckTransfer(PrivateData, Write, MediaId, Lba, BufferSize, Buffer);
  // CheckTransfer reports success for 0 bytes without having looked at Lba, so the size is tested
  // again.
  if (!EFI_ERROR(Status) && BufferSize != 0) {
    Transfer(PrivateData, Write, Lba * PrivateData->Media.BlockSize, BufferSize, Buffer);
  }
  return Status;
}

// Signals a request whose work is already done. A token without an event asks for a blocking call,
// so its TransactionStatus is left as it was.
VOID CompleteToken(EFI_BLOCK_IO2_TOKEN *Token) {
  if (Token != NULL && Token->Event != NULL) {
    Token->TransactionStatus = EFI_SUCCESS;
    gBS->SignalEvent(Token->Event);
  }
}

EFI_STATUS EFIAPI RamDiskBlkIo2Reset(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  return EFI_SUCCESS;
}

// The copy is finished before the event is signalled and before the call returns. On an error the
// event stays unsignalled and the caller learns of it from the return value.
EFI_STATUS EFIAPI RamDiskBlkIo2ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                            EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer) {
  RAM_DISK_PRIVATE_DATA *PrivateData = RAM_DISK_PRIVATE_FROM_BLKIO2(This);
  EFI_STATUS Status = ReadOrWrite(PrivateData, FALSE, MediaId, Lba, BufferSize, Buffer);
  if (!EFI_ERROR(Status)) {
    CompleteToken(Token);
  }
  return Status;
}

EFI_STATUS EFIAPI RamDiskBlkIo2WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                             EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer) {
  RAM_DISK_PRIVATE_DATA *PrivateData = RAM_DISK_PRIVATE_FROM_BLKIO2(This);
  EFI_STATUS Status = ReadOrWrite(PrivateData, TRUE, MediaId, Lba, BufferSize, Buffer);
  if (!EFI_ERROR(Status)) {
    CompleteToken(Token);
  }
  return Status;
}

// Writes reach the disk's memory before they return, so there is nothing to wait for. A read-only
// disk is refused and its token is not signalled, whereas the flush of block I/O succeeds there.
EFI_STATUS EFIAPI RamDiskBlkIo2FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token) {
  RAM_DISK_PRIVATE_DATA *PrivateData = RAM_DISK_PRIVATE_FROM_BLKIO2(This);
  if (PrivateData->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  CompleteToken(Token);
  return EFI_SUCCESS;
}

}  // namespace

// Needs PrivateData->Size to be set already. Both protocols point at the one Media inside the
// record, so they report the same state, and the record must stay at its address while they are
// installed. Zeroing leaves MediaId 0 and ReadOnly FALSE.
VOID RamDiskInitBlockIo(RAM_DISK_PRIVATE_DATA *PrivateData) {
  EFI_BLOCK_IO_MEDIA *Media = &PrivateData->Media;
  ZeroMem(Media, sizeof(*Media));
  Media->MediaPresent = TRUE;
  Media->BlockSize = RAM_DISK_BLOCK_SIZE;
  // Rounds up so that a partial block counts: 1000 bytes give 1511 / 512 = 2 blocks and LastBlock
  // 1, 1024 bytes also give 1, and 1025 bytes give 2.
  Media->LastBlock = DivU64x32(PrivateData->Size + RAM_DISK_BLOCK_SIZE - 1, RAM_DISK_BLOCK_SIZE) - 1;
  PrivateData->BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION, Media, RamDiskBlkIoReset, RamDiskBlkIoReadBlocks,
                          RamDiskBlkIoWriteBlocks, RamDiskBlkIoFlushBlocks};
  PrivateData->BlockIo2 = {Media, RamDiskBlkIo2Reset, RamDiskBlkIo2ReadBlocksEx, RamDiskBlkIo2WriteBlocksEx,
                           RamDiskBlkIo2FlushBlocksEx};
}

EFI_STATUS EFIAPI RamDiskBlkIoReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI RamDiskBlkIoReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                         VOID *Buffer) {
  return ReadOrWrite(RAM_DISK_PRIVATE_FROM_BLKIO(This), FALSE, MediaId, Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI RamDiskBlkIoWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                          UINTN BufferSize, VOID *Buffer) {
  return ReadOrWrite(RAM_DISK_PRIVATE_FROM_BLKIO(This), TRUE, MediaId, Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI RamDiskBlkIoFlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) { return EFI_SUCCESS; }
