// Block I/O (UEFI specification, "Block I/O Protocol") over raw image files, and the read-only
// stand-in disk and partition of each host-directory volume.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>

#include "FatView.h"
#include "StorageInternal.h"
#include "TestbedStorage.h"

namespace testbed::storage {

namespace {

struct BlockDevice;
// Callers hold only a pointer to BlockIo, which is not the first member. DeviceFromProtocol steps
// back by its offset to reach the record, checks Signature and follows State to the device.
struct BLOCK_RECORD {
  UINT32 Signature;  // "tbbk"
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  BlockDevice *State;
};
constexpr UINT32 kBlockSignature = Signature32('t', 'b', 'b', 'k');

// Record points into this same object, at Media and at the device itself, so a BlockDevice must
// not be copied or moved once NewDevice has filled it in.
struct BlockDevice {
  BLOCK_RECORD Record;
  EFI_BLOCK_IO_MEDIA Media;
  int Fd = -1;                    // the image file; -1: a stand-in
  std::vector<UINT8> FirstBlock;  // a stand-in's block 0, when it has one
  // A stand-in's blocks from ViewStart on: the volume's FAT picture (zeros without one).
  std::shared_ptr<FatView> View;
  // 0 for the partition, whose first block is the view's first; kVolumePartitionStart for the
  // whole disk, so both show the same bytes.
  UINT64 ViewStart = 0;
  BlockDevice *Partner = nullptr;  // a volume's disk and its partition: one medium
  bool MediumChanged = false;      // a new medium the next transfer notices
};

BlockDevice *DeviceFromProtocol(EFI_BLOCK_IO_PROTOCOL *This) {
  if (This == nullptr) {
    return nullptr;
  }
  auto *Record = reinterpret_cast<BLOCK_RECORD *>(reinterpret_cast<UINT8 *>(This) - OFFSET_OF(BLOCK_RECORD, BlockIo));
  return Record->Signature == kBlockSignature ? Record->State : nullptr;
}

// The checks both transfer directions share, in the order the UEFI specification lists them.
EFI_STATUS CheckTransfer(BlockDevice *Device, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  // DeviceFromProtocol returns null for a null or unrecognised protocol, so callers can pass its
  // result on unchecked.
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A new medium in the drive: the first transfer after it notices, as a driver would, and the
  // media record takes the new medium's identifier.
  if (Device->MediumChanged) {
    // Reported once per device: the flag is cleared and the identifier goes up, say from 0 to 1. A
    // caller that retries with the old identifier 0 still gets EFI_MEDIA_CHANGED from the next
    // check until it reads MediaId again.
    Device->MediumChanged = false;
    Device->Media.MediaId++;
    return EFI_MEDIA_CHANGED;
  }
  if (MediaId != Device->Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (!Device->Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % Device->Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Blocks = BufferSize / Device->Media.BlockSize;
  // Written with subtractions so that a huge Lba or size cannot wrap around; the first test keeps
  // LastBlock - Lba from going below zero. With LastBlock 9 and Lba 8, two blocks pass (1 > 1 is
  // false) and three fail (2 > 1). An empty transfer still needs an Lba on the medium.
  if (Lba > Device->Media.LastBlock || (Blocks != 0 && Blocks - 1 > Device->Media.LastBlock - Lba)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  return DeviceFromProtocol(This) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  BlockDevice *Device = DeviceFromProtocol(This);
  EFI_STATUS Status = CheckTransfer(Device, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  if (Device->Fd < 0) {
    std::memset(Bytes, 0, BufferSize);
    for (UINTN Block = 0; Block < BufferSize / kBlockSize; Block++) {
      // Lba + Block is 0 only in the first round, so the copy goes to the start of the buffer. The
      // partition has no FirstBlock, and its block 0 comes from the view instead.
      if (Lba + Block == 0 && !Device->FirstBlock.empty()) {
        std::memcpy(Bytes, Device->FirstBlock.data(), kBlockSize);
      } else if (Device->View != nullptr && Lba + Block >= Device->ViewStart) {
        Device->View->Read(Lba + Block - Device->ViewStart, Bytes + Block * kBlockSize);
      }
    }
    return EFI_SUCCESS;
  }
  // pread may deliver less than asked, so the loop goes on from Done. A signal only causes another
  // try; a count of 0 means the file ends early, for instance because it shrank after it was
  // opened, and is a device error.
  for (UINTN Done = 0; Done < BufferSize;) {
    ssize_t Count = pread(Device->Fd, Bytes + Done, BufferSize - Done, static_cast<off_t>(Lba * Device->Media.BlockSize + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += static_cast<UINTN>(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  BlockDevice *Device = DeviceFromProtocol(This);
  if (Device != nullptr && MediaId == Device->Media.MediaId && Device->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  EFI_STATUS Status = CheckTransfer(Device, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  for (UINTN Done = 0; Done < BufferSize;) {
    ssize_t Count = pwrite(Device->Fd, Bytes + Done, BufferSize - Done, static_cast<off_t>(Lba * Device->Media.BlockSize + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += static_cast<UINTN>(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL *This) {
  BlockDevice *Device = DeviceFromProtocol(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Device->Fd >= 0 && !Device->Media.ReadOnly && fdatasync(Device->Fd) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Makes a device with media present and blocks of kBlockSize; CreateImageDisk overrides both from
// its configuration. The device lives on the heap until DestroyBlockDevice.
BlockDevice *NewDevice(EFI_LBA LastBlock, bool ReadOnly, bool Partition) {
  auto *Device = new BlockDevice();
  Device->Media = {};
  Device->Media.MediaPresent = TRUE;
  Device->Media.LogicalPartition = Partition ? TRUE : FALSE;
  Device->Media.ReadOnly = ReadOnly ? TRUE : FALSE;
  Device->Media.BlockSize = kBlockSize;
  Device->Media.LastBlock = LastBlock;
  Device->Media.LogicalBlocksPerPhysicalBlock = 1;
  Device->Record = {kBlockSignature,
                    {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Device->Media, BlockReset, BlockRead, BlockWrite, BlockFlush},
                    Device};
  return Device;
}

}  // namespace

EFI_STATUS CreateImageDisk(const DiskConfig &Config, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  bool ReadOnly = Config.ReadOnly;
  int Fd = ReadOnly ? -1 : open(Config.ImageFile.c_str(), O_RDWR | O_CLOEXEC);
  // A read-only disk skips the first open and lands here directly. An image that may not be
  // written falls back to read-only; other errors, such as a missing file, leave Fd at -1 and end
  // in EFI_NOT_FOUND.
  if (Fd < 0 && (ReadOnly || errno == EACCES || errno == EROFS)) {
    ReadOnly = true;
    Fd = open(Config.ImageFile.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (Fd < 0) {
    return EFI_NOT_FOUND;
  }
  struct stat Info;
  UINT32 BlockSize = Config.BlockSize;
  if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_size < static_cast<off_t>(BlockSize)) {
    close(Fd);
    return EFI_UNSUPPORTED;  // an image holds at least one block
  }
  // The division drops a partial block at the end: 1300 bytes in blocks of 512 give 2 blocks,
  // LastBlock 1, and the last 276 bytes cannot be reached.
  BlockDevice *Device = NewDevice(static_cast<UINT64>(Info.st_size) / BlockSize - 1, ReadOnly, false);
  Device->Fd = Fd;
  Device->Media.BlockSize = BlockSize;
  // A removable drive may be empty: its reads then answer EFI_NO_MEDIA.
  Device->Media.RemovableMedia = Config.Removable ? TRUE : FALSE;
  // Even an empty drive needs its image file, since that was opened and measured above.
  Device->Media.MediaPresent = Config.NoMedia ? FALSE : TRUE;
  *BlockIo = &Device->Record.BlockIo;
  return EFI_SUCCESS;
}

void CreateVolumeDisks(UINT32 Signature, const std::string &HostDirectory, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem,
                       EFI_BLOCK_IO_PROTOCOL **Disk, EFI_BLOCK_IO_PROTOCOL **Partition, UINT32 PartitionNumber,
                       bool Removable) {
  // The disk ends exactly where its partition ends.
  BlockDevice *Whole = NewDevice(kVolumePartitionStart + kVolumePartitionBlocks - 1, true, false);
  // Master boot record: disk signature at 440, one FAT32 (LBA) entry among the four at 446 (the
  // others empty), 0x55AA at 510.
  std::vector<UINT8> &Mbr = Whole->FirstBlock;
  Mbr.assign(kBlockSize, 0);
  std::memcpy(&Mbr[440], &Signature, 4);
  // Partition numbers 1 to 4 become slots 0 to 3, and other numbers use slot 0. Number 3 gives
  // slot 2, whose entry starts at 446 + 32 = 478.
  UINT32 Slot = PartitionNumber >= 1 && PartitionNumber <= 4 ? PartitionNumber - 1 : 0;
  UINT8 *Entry = &Mbr[446 + 16 * Slot];
  // The customary filler for cylinder/head/sector fields; the block numbers at entry offsets 8 and
  // 12 give the real place.
  const UINT8 Chs[3] = {0xFE, 0xFF, 0xFF};
  std::memcpy(Entry + 1, Chs, 3);
  Entry[4] = 0x0C;
  std::memcpy(Entry + 5, Chs, 3);
  UINT32 Start = static_cast<UINT32>(kVolumePartitionStart), Count = static_cast<UINT32>(kVolumePartitionBlocks);
  std::memcpy(Entry + 8, &Start, 4);
  std::memcpy(Entry + 12, &Count, 4);
  Mbr[510] = 0x55;
  Mbr[511] = 0xAA;
  BlockDevice *Part = NewDevice(kVolumePartitionBlocks - 1, true, true);
  Whole->Media.RemovableMedia = Removable ? TRUE : FALSE;
  Part->Media.RemovableMedia = Whole->Media.RemovableMedia;
  Volume *Vol = VolumeFromProtocol(FileSystem);
  // Without a host directory there is no view: the partition reads as zeros, and so does the disk
  // after its boot record.
  if (!HostDirectory.empty()) {
    Part->View = std::make_shared<FatView>(HostDirectory, Vol != nullptr ? Vol->Label : u"", Signature,
                                           kVolumePartitionBlocks, kVolumePartitionStart);
    // Shared ownership keeps the view alive until the second of the two devices is destroyed, in
    // either order.
    Whole->View = Part->View;
    Whole->ViewStart = kVolumePartitionStart;
  }
  Whole->Partner = Part;
  Part->Partner = Whole;
  *Disk = &Whole->Record.BlockIo;
  *Partition = &Part->Record.BlockIo;
}

void DestroyBlockDevice(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  BlockDevice *Device = DeviceFromProtocol(BlockIo);
  if (Device == nullptr) {
    return;
  }
  // Unlinks the surviving partner, since ChangeMedium on it would otherwise follow a pointer to a
  // deleted device.
  if (Device->Partner != nullptr) {
    Device->Partner->Partner = nullptr;
  }
  if (Device->Fd >= 0) {
    close(Device->Fd);
  }
  Device->Record.Signature = 0;
  delete Device;
}

}  // namespace testbed::storage

namespace testbed {

EFI_STATUS ChangeMedium(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  storage::BlockDevice *Device = storage::DeviceFromProtocol(BlockIo);
  if (Device == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Only marks the change; MediaId stays as it is until the next transfer reaches CheckTransfer.
  // Several changes before that count as one. Disk and partition each have their own flag, so each
  // reports the change to its own callers.
  Device->MediumChanged = true;
  if (Device->Partner != nullptr) {
    Device->Partner->MediumChanged = true;
  }
  return EFI_SUCCESS;
}

}  // namespace testbed
