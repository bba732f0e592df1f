// Full device paths for a load option's path, one after another: a whole medium's default boot
// file, hard-drive short forms through the "HDDP" partition cache, file short forms on every file
// system (removable, fixed, then without block device), URIs and network paths through load-file
// devices (disk images among them becoming RAM disks), USB class and WWID short forms, and
// firmware-volume files in memory-mapped form. RAM disks booted from are named by the path up to
// their node and given back through the RAM disk protocol.
//
// A branch with several candidates lists them in a fixed order and answers the first one, or the
// one after the previous answer.
#include "InternalBm.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

// Turns the path kept in a load option into the full path of something loadable.
// BmExpandToFullPath tests the form of the path in a fixed order and hands it to one expander.
// Partition and USB short forms are resolved by putting a real device's path in place of the short
// node and sending the joined path through BmExpandToFullPath again. No position is kept between
// calls: the caller passes the last answer back and the candidates are listed anew. A returned
// path is allocated for the caller, and NULL means no further candidate. Disk images from
// load-file devices occupy RAM disks, which BmRemoveRamDisk must release when their path is
// dropped.
EFI_GUID mBmHardDriveBootVariableGuid = HARD_DRIVE_PATH_CACHE_GUID;

namespace {

// The UEFI default boot file name for x64, used when an option names a medium but no file on it.
constexpr CONST CHAR16 *kDefaultBootFile = u"\\EFI\\BOOT\\BOOTX64.EFI";
// Upper limit on the partition paths that BmCachePartitionPath keeps in one multi-instance path.
constexpr UINTN kPartitionCacheInstances = 12;

// Which candidate to answer: the first (no previous answer), or the one after Previous.
struct BmCandidatePick {
  EFI_DEVICE_PATH_PROTOCOL *Previous;
  // Set once the walk has passed Previous; the next candidate is then the answer.
  BOOLEAN PreviousSeen;
};

// TRUE when Candidate is the answer; otherwise the caller drops it.
BOOLEAN BmIsAnswer(BmCandidatePick *Pick, EFI_DEVICE_PATH_PROTOCOL *Candidate) {
  // With candidates A, B, C and Previous equal to B, A is refused, B is refused but sets
  // PreviousSeen, and C is answered. If Previous was the last one, or is no longer listed, nothing
  // is answered and the iteration ends.
  if (Pick->Previous == NULL || Pick->PreviousSeen) {
    return TRUE;
  }
  UINTN Size = GetDevicePathSize(Candidate);
  // Sizes are compared first so that CompareMem does not run past the shorter path.
  if (Size == GetDevicePathSize(Pick->Previous) && CompareMem(Candidate, Pick->Previous, Size) == 0) {
    Pick->PreviousSeen = TRUE;
  }
  return FALSE;
}

// Candidate when it is the answer; otherwise frees it and gives NULL.
EFI_DEVICE_PATH_PROTOCOL *BmKeepIfAnswer(BmCandidatePick *Pick, EFI_DEVICE_PATH_PROTOCOL *Candidate) {
  if (BmIsAnswer(Pick, Candidate)) {
    return Candidate;
  }
  FreePoolBuffer(Candidate);
  return NULL;
}

// LocateDevicePath finds the handle with Protocol whose path covers the longest leading part of
// Path, and moves Node to what is left. Success therefore doesn't mean that the whole path was
// matched; callers that need that also test Remaining for the end node. The outputs are written
// only on success, and Remaining points into Path, so it must not be freed.
BOOLEAN BmLeadsTo(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Handle,
                  EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  EFI_HANDLE Found = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath(Protocol, &Node, &Found))) {
    return FALSE;
  }
  if (Handle != NULL) {
    *Handle = Found;
  }
  if (Remaining != NULL) {
    *Remaining = Node;
  }
  return TRUE;
}

BOOLEAN BmIsNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType;
}

// Path begins with Prefix (its nodes, the end node aside).
BOOLEAN BmStartsWith(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_DEVICE_PATH_PROTOCOL *Prefix) {
  // The end node is left out because the longer path has another node in that place.
  UINTN PrefixSize = GetDevicePathSize(Prefix) - END_DEVICE_PATH_LENGTH;
  return GetDevicePathSize(Path) - END_DEVICE_PATH_LENGTH >= PrefixSize && CompareMem(Path, Prefix, PrefixSize) == 0;
}

// Gives the caller a buffer to free. On failure the count is forced to 0, so callers can run their
// loops without testing the pointer.
EFI_HANDLE *BmHandlesWith(EFI_GUID *Protocol, UINTN *Count) {
  EFI_HANDLE *Handles = NULL;
  *Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Protocol, NULL, Count, &Handles))) {
    *Count = 0;
    return NULL;
  }
  return Handles;
}

// ---- Media ----

EFI_DEVICE_PATH_PROTOCOL *BmRemovableMediaFilePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  EFI_HANDLE Handle = NULL;
  // The path is already a file system, so there is just one candidate and no iteration is needed.
  if (BmLeadsTo(&gEfiSimpleFileSystemProtocolGuid, DevicePath, &Handle, NULL)) {
    if (FullPath != NULL) {
      return NULL;  // the only candidate was answered before
    }
    return BuildFileDevicePath(Handle, kDefaultBootFile);
  }
  if (!BmLeadsTo(&gEfiBlockIoProtocolGuid, DevicePath, &Handle, NULL)) {
    return NULL;
  }
  // Connects recursively so that partition and file-system drivers can bind below the disk; the
  // search further down finds only file systems that are already installed.
  gBS->ConnectController(Handle, NULL, NULL, TRUE);
  // A read notices a changed medium; what it reads does not matter.
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  // A block size of 0 would leave no buffer to read into, so the read is skipped.
  if (!EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) && BlockIo->Media != NULL &&
      BlockIo->Media->BlockSize != 0) {
    VOID *Block = AllocatePoolBuffer(BlockIo->Media->BlockSize);
    if (Block != NULL) {
      BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block);
      FreePoolBuffer(Block);
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *BlockPath = DevicePathFromHandle(Handle);
  if (BlockPath == NULL) {
    return NULL;
  }
  UINTN Count = 0;
  EFI_HANDLE *FileSystems = BmHandlesWith(&gEfiSimpleFileSystemProtocolGuid, &Count);
  BmCandidatePick Pick = {FullPath, FALSE};
  EFI_DEVICE_PATH_PROTOCOL *Answer = NULL;
  for (UINTN Index = 0; Index < Count && Answer == NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *FsPath = DevicePathFromHandle(FileSystems[Index]);
    // File systems on this disk have paths that begin with the disk's own path, so the prefix test
    // drops those of other devices.
    if (FsPath == NULL || !BmStartsWith(FsPath, BlockPath)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Candidate = BuildFileDevicePath(FileSystems[Index], kDefaultBootFile);
    if (Candidate == NULL) {
      continue;
    }
    Answer = BmKeepIfAnswer(&Pick, Candidate);
  }
  if (FileSystems != NULL) {
    FreePoolBuffer(FileSystems);
  }
  return Answer;
}

// ---- Hard-drive short forms ----

// Expands Prefix followed by Rest (a path whose nodes come after a short-form node).
EFI_DEVICE_PATH_PROTOCOL *BmExpandJoined(EFI_DEVICE_PATH_PROTOCOL *Prefix, EFI_DEVICE_PATH_PROTOCOL *Rest) {
  // When Rest is only an end node, the joined path names the device itself, and the expansion then
  // goes on to the default boot file. Passing NULL below asks for the first answer only.
  EFI_DEVICE_PATH_PROTOCOL *Joined = AppendDevicePath(Prefix, Rest);
  if (Joined == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Full = BmExpandToFullPath(Joined, NULL);
  FreePoolBuffer(Joined);
  return Full;
}

// The size is taken from the path itself, so a list shortened by BmCachePartitionPath is stored
// without its cut-off tail.
VOID BmWritePartitionCache(EFI_DEVICE_PATH_PROTOCOL *Cache) {
  BmSetVariableAndReportFailure((CHAR16 *)u"HDDP", &mBmHardDriveBootVariableGuid,
                                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, GetDevicePathSize(Cache),
                                Cache);
}

// Resolves a path that starts with a hard-drive node in two stages. The cached partition paths are
// tried first, since a hit needs only that one device connected. Failing that, everything is
// connected and all block devices are searched. A partition counts as found only if the rest of
// the path expands on it too.
EFI_DEVICE_PATH_PROTOCOL *BmExpandPartitionShortForm(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  HARDDRIVE_DEVICE_PATH *HardDrive = (HARDDRIVE_DEVICE_PATH *)FilePath;
  EFI_DEVICE_PATH_PROTOCOL *Rest = NextDevicePathNode(FilePath);
  VOID *Stored = NULL;
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Cache = NULL;
  if (!EFI_ERROR(ReadVariableAlloc(u"HDDP", &mBmHardDriveBootVariableGuid, &Stored, &Size))) {
    // The stored bytes are walked as device path nodes below, so they are accepted only when they
    // form a path that fits the size read.
    if (BmIsDevicePathOfSize(Stored, Size)) {
      Cache = (EFI_DEVICE_PATH_PROTOCOL *)Stored;
    } else {
      // Corrupt: gone, rebuilt by the full scan below.
      if (Stored != NULL) {
        FreePoolBuffer(Stored);
      }
      // Writing zero bytes deletes the variable.
      gRT->SetVariable((CHAR16 *)u"HDDP", &mBmHardDriveBootVariableGuid, 0, 0, NULL);
    }
  }

  if (Cache != NULL) {
    EFI_DEVICE_PATH_PROTOCOL *Walk = Cache;
    BOOLEAN First = TRUE;
    while (Walk != NULL) {
      UINTN InstanceSize = 0;
      // Gives an allocated copy of one instance and advances Walk, which becomes NULL after the
      // last one. Cache itself stays whole for the reordering below.
      EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &InstanceSize);
      if (Instance == NULL) {
        break;
      }
      EFI_DEVICE_PATH_PROTOCOL *Full = NULL;
      // A matching signature only shows that the partition was once at this path; connecting it
      // checks that the device is still there.
      if (BmMatchHardDriveNode(Instance, HardDrive) && !EFI_ERROR(EfiBootManagerConnectDevicePath(Instance, NULL))) {
        Full = BmExpandJoined(Instance, Rest);
      }
      if (Full != NULL) {
        // A hit on the first instance leaves the order as it is, so the non-volatile variable is
        // not rewritten on each boot from the same partition.
        if (!First) {
          EFI_DEVICE_PATH_PROTOCOL *Moved = BmCachePartitionPath(Cache, Instance);
          if (Moved != NULL) {
            BmWritePartitionCache(Moved);
            FreePoolBuffer(Moved);
          }
        }
        FreePoolBuffer(Instance);
        FreePoolBuffer(Cache);
        return Full;
      }
      FreePoolBuffer(Instance);
      First = FALSE;
    }
  }

  // Not cached (or no longer there): every block device, after connecting everything.
  EfiBootManagerConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = BmHandlesWith(&gEfiBlockIoProtocolGuid, &Count);
  EFI_DEVICE_PATH_PROTOCOL *Full = NULL;
  for (UINTN Index = 0; Index < Count && Full == NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *BlockPath = DevicePathFromHandle(Handles[Index]);
    if (BlockPath == NULL || !BmMatchHardDriveNode(BlockPath, HardDrive)) {
      continue;
    }
    Full = BmExpandJoined(BlockPath, Rest);
    if (Full != NULL) {
      // Cache is NULL when the variable was missing or unusable, and the new list then holds just
      // this partition.
      EFI_DEVICE_PATH_PROTOCOL *NewCache = BmCachePartitionPath(Cache, BlockPath);
      if (NewCache != NULL) {
        BmWritePartitionCache(NewCache);
        FreePoolBuffer(NewCache);
      }
    }
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  if (Cache != NULL) {
    FreePoolBuffer(Cache);
  }
  return Full;
}

// ---- File short forms ----

EFI_DEVICE_PATH_PROTOCOL *BmExpandFileShortForm(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  // Everything is connected first because a bare file path gives no hint of the device that holds
  // it.
  EfiBootManagerConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = BmHandlesWith(&gEfiSimpleFileSystemProtocolGuid, &Count);
  BmCandidatePick Pick = {FullPath, FALSE};
  EFI_DEVICE_PATH_PROTOCOL *Answer = NULL;
  // Removable media, then fixed media, then file systems without a block device.
  for (UINTN Pass = 0; Pass < 3 && Answer == NULL; Pass++) {
    for (UINTN Index = 0; Index < Count && Answer == NULL; Index++) {
      EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
      gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo);
      // BlockIo stays NULL when the handle has no block I/O, giving kind 2. Removable media give
      // 0; fixed media, and block devices without media information, give 1. Each handle has one
      // kind and so is considered in just one pass.
      UINTN Kind = BlockIo == NULL ? 2 : (BlockIo->Media != NULL && BlockIo->Media->RemovableMedia) ? 0 : 1;
      if (Kind != Pass) {
        continue;
      }
      EFI_DEVICE_PATH_PROTOCOL *Candidate = AppendDevicePath(DevicePathFromHandle(Handles[Index]), FilePath);
      if (Candidate == NULL) {
        break;  // ends this pass
      }
      Answer = BmKeepIfAnswer(&Pick, Candidate);
    }
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  return Answer;
}

// ---- Load-file devices and RAM disks ----

// The RAM disk's block device below LoadFileHandle expanded as a medium; its handle in
// *RamDiskHandle (NULL when there is no such device).
EFI_DEVICE_PATH_PROTOCOL *BmExpandMediaPath(EFI_HANDLE LoadFileHandle, EFI_HANDLE *RamDiskHandle) {
  *RamDiskHandle = NULL;
  UINTN Count = 0;
  EFI_HANDLE *Handles = BmHandlesWith(&gEfiBlockIoProtocolGuid, &Count);
  EFI_DEVICE_PATH_PROTOCOL *Full = NULL;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *BlockPath = DevicePathFromHandle(Handles[Index]);
    EFI_HANDLE Provider = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
    // The block device must hang directly below this load-file device: the remaining path is one
    // RAM disk node and then the end. Partitions inside the RAM disk have further nodes and are
    // passed over.
    if (BlockPath == NULL || !BmLeadsTo(&gEfiLoadFileProtocolGuid, BlockPath, &Provider, &Remaining) ||
        Provider != LoadFileHandle || !BmIsNode(Remaining, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) ||
        !IsDevicePathEnd(NextDevicePathNode(Remaining))) {
      continue;
    }
    *RamDiskHandle = Handles[Index];
    // The handle is reported even when this finds no boot file, so that the caller knows there is
    // a RAM disk to remove.
    Full = BmRemovableMediaFilePath(BlockPath, NULL);
    break;
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  return Full;
}

// Asks the device what it would deliver, and downloads only when that is a disk image. An ordinary
// image is left for later and is answered with the device's own path, while a disk image is
// answered with the boot file found on the resulting RAM disk.
EFI_DEVICE_PATH_PROTOCOL *BmExpandLoadFile(EFI_HANDLE LoadFileHandle, EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_LOAD_FILE_PROTOCOL *LoadFile = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(LoadFileHandle, &gEfiLoadFileProtocolGuid, (VOID **)&LoadFile))) {
    return NULL;
  }
  UINTN Size = 0;
  // With no buffer the call transfers nothing; its status tells an image from a file system, and
  // Size receives the space needed.
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // An image: the reader loads it through the load-file device itself.
    return DuplicateDevicePath(DevicePathFromHandle(LoadFileHandle));
  }
  if (Status != EFI_WARN_FILE_SYSTEM) {
    return NULL;
  }
  // A disk image, which the provider registers as a RAM disk while it downloads it.
  UINTN Pages = EFI_SIZE_TO_PAGES(Size);
  EFI_PHYSICAL_ADDRESS Image = 0;
  // Reserved memory is not handed out as free memory by the operating system, so the disk's
  // contents can outlive the boot services.
  if (Pages == 0 || EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, Pages, &Image))) {
    return NULL;
  }
  // Size may be rewritten by this call. Pages keeps the count that was allocated, which FreePages
  // needs.
  Status = LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, (VOID *)(UINTN)Image);
  if (EFI_ERROR(Status)) {
    gBS->FreePages(Image, Pages);
    return NULL;
  }
  EFI_HANDLE RamDiskHandle = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Full = BmExpandMediaPath(LoadFileHandle, &RamDiskHandle);
  // Who frees the pages depends on how far it got: with a RAM disk registered, BmRemoveRamDisk
  // works out the range from its path, otherwise the allocation is returned directly. On success
  // the pages stay, as the returned path refers to them.
  if (Full == NULL) {
    if (RamDiskHandle != NULL) {
      BmRemoveRamDisk(DevicePathFromHandle(RamDiskHandle));  // gives its pages back too
    } else {
      gBS->FreePages(Image, Pages);  // no RAM disk came of the download
    }
  }
  return Full;
}

EFI_DEVICE_PATH_PROTOCOL *BmExpandLoadFilePath(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  EfiBootManagerConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = BmHandlesWith(&gEfiLoadFileProtocolGuid, &Count);
  BmCandidatePick Pick = {FullPath, FALSE};
  EFI_DEVICE_PATH_PROTOCOL *Answer = NULL;
  for (UINTN Index = 0; Index < Count && Answer == NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Candidate = BmExpandLoadFile(Handles[Index], FilePath);
    if (Candidate == NULL) {
      continue;
    }
    // BmKeepIfAnswer would free only the path. A refused candidate may have a downloaded RAM disk
    // behind it, and that has to be removed as well.
    if (BmIsAnswer(&Pick, Candidate)) {
      Answer = Candidate;
      continue;
    }
    // Taken before Candidate is freed. NULL means that the candidate is an ordinary image with no
    // RAM disk behind it.
    EFI_DEVICE_PATH_PROTOCOL *RamDisk = BmRamDiskDevicePathPrefix(Candidate);
    if (RamDisk != NULL) {
      BmRemoveRamDisk(RamDisk);
      FreePoolBuffer(RamDisk);
    }
    FreePoolBuffer(Candidate);
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  return Answer;
}

EFI_DEVICE_PATH_PROTOCOL *BmExpandNetworkBootPath(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_HANDLE Handle = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
  // An exact match needs the whole path to be consumed; a load-file device that covers just the
  // front part is not enough.
  if (BmLeadsTo(&gEfiLoadFileProtocolGuid, FilePath, &Handle, &Remaining) && IsDevicePathEnd(Remaining)) {
    return BmExpandLoadFile(Handle, Remaining);
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = BmHandlesWith(&gEfiLoadFileProtocolGuid, &Count);
  // BmLeadsTo may have set Handle for a partial match, which would stop the loop before it
  // started.
  Handle = NULL;
  for (UINTN Index = 0; Index < Count && Handle == NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
    // The stored path can carry addresses or a URI other than the device's present ones, so those
    // nodes may differ here.
    if (Path != NULL && BmMatchIgnoringIpNodes(FilePath, Path)) {
      Handle = Handles[Index];
    }
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  return Handle != NULL ? BmExpandLoadFile(Handle, FilePath) : NULL;
}

// ---- USB short forms ----

EFI_DEVICE_PATH_PROTOCOL *BmExpandUsbShortForm(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_DEVICE_PATH_PROTOCOL *FullPath,
                                               EFI_DEVICE_PATH_PROTOCOL *ShortFormNode) {
  UINTN Count = 0;
  // The byte distance from the start of the path to the short-form node is the size of the parent
  // part that a device's path must share. It is 0 when the short form comes first, and then every
  // USB device qualifies by location.
  EFI_HANDLE *Devices =
      BmFindUsbDevices(FilePath, (UINTN)((UINT8 *)ShortFormNode - (UINT8 *)FilePath), &Count);
  BmCandidatePick Pick = {FullPath, FALSE};
  EFI_DEVICE_PATH_PROTOCOL *Answer = NULL;
  for (UINTN Index = 0; Index < Count && Answer == NULL; Index++) {
    // The device's full path replaces both the parent part and the short-form node; whatever
    // followed that node is kept.
    EFI_DEVICE_PATH_PROTOCOL *Candidate = BmExpandJoined(DevicePathFromHandle(Devices[Index]),
                                                         NextDevicePathNode(ShortFormNode));
    if (Candidate == NULL) {
      continue;
    }
    Answer = BmKeepIfAnswer(&Pick, Candidate);
  }
  if (Devices != NULL) {
    FreePoolBuffer(Devices);
  }
  return Answer;
}

// ---- Firmware-volume files ----

BOOLEAN BmIsMemoryMappedFvFile(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (BmLeadsTo(&gEfiFirmwareVolume2ProtocolGuid, FilePath, NULL, NULL)) {
    return TRUE;
  }
  EFI_DEVICE_PATH_PROTOCOL *File = NextDevicePathNode(FilePath);
  return BmIsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP) && !IsDevicePathEnd(File) &&
         BmIsNode(File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) &&
         DevicePathNodeLength(File) >= sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) &&
         IsDevicePathEnd(NextDevicePathNode(File));
}

// The volume's path followed by File, when the volume holds that file; else NULL.
EFI_DEVICE_PATH_PROTOCOL *BmFvFileOn(EFI_HANDLE Volume, EFI_DEVICE_PATH_PROTOCOL *File) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
  EFI_DEVICE_PATH_PROTOCOL *VolumePath = DevicePathFromHandle(Volume);
  if (VolumePath == NULL || EFI_ERROR(gBS->HandleProtocol(Volume, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv))) {
    return NULL;
  }
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 AuthenticationStatus = 0;
  // With a NULL buffer ReadFile only reports on the file, which is enough to show that the volume
  // holds it without copying it.
  if (EFI_ERROR(Fv->ReadFile(Fv, FvFileNodeGetNameGuid(File), NULL, &Size, &Type, &Attributes,
                             &AuthenticationStatus))) {
    return NULL;
  }
  return AppendDevicePathNode(VolumePath, File);
}

// A memory-mapped path names the volume by address, which may no longer hold after a firmware
// change. The file's GUID stays usable, so the volume part is dropped and the file is looked up by
// name.
EFI_DEVICE_PATH_PROTOCOL *BmFixFvFilePath(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (BmLeadsTo(&gEfiFirmwareVolume2ProtocolGuid, FilePath, NULL, NULL)) {
    return DuplicateDevicePath(FilePath);
  }
  EFI_DEVICE_PATH_PROTOCOL *File = NextDevicePathNode(FilePath);
  // The volume this image came from first, then every other one.
  EFI_HANDLE Own = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage))) {
    Own = LoadedImage->DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL *Found = Own != NULL ? BmFvFileOn(Own, File) : NULL;
    if (Found != NULL) {
      return Found;
    }
  }
  UINTN Count = 0;
  EFI_HANDLE *Volumes = BmHandlesWith(&gEfiFirmwareVolume2ProtocolGuid, &Count);
  EFI_DEVICE_PATH_PROTOCOL *Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    // Own has been tried already, so it is not searched twice.
    if (Volumes[Index] != Own) {
      Found = BmFvFileOn(Volumes[Index], File);
    }
  }
  if (Volumes != NULL) {
    FreePoolBuffer(Volumes);
  }
  return Found;
}

// The RAM disk's address range from its node: start, and *Pages whole pages; 0 for a node too
// short for its addresses or one that ends before it starts.
EFI_PHYSICAL_ADDRESS BmRamDiskRange(EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath, UINTN *Pages) {
  *Pages = 0;
  EFI_DEVICE_PATH_PROTOCOL *Node = NULL;
  // Four header bytes and two 8-byte addresses make 20, the least that the reads below touch.
  if (!BmLeadsTo(&gEfiLoadFileProtocolGuid, RamDiskDevicePath, NULL, &Node) ||
      !BmIsNode(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) || DevicePathNodeLength(Node) < 20) {
    return 0;
  }
  // Nodes are packed with no alignment, hence the unaligned reads.
  UINT64 Start = ReadUnaligned64((UINT64 *)((UINT8 *)Node + 4));
  UINT64 End = ReadUnaligned64((UINT64 *)((UINT8 *)Node + 12));
  // A range over the full 64 bits is refused too, because the + 1 below would wrap its size to 0.
  if (End < Start || End - Start == MAX_UINT64) {
    return 0;
  }
  *Pages = EFI_SIZE_TO_PAGES((UINTN)(End - Start + 1));
  return Start;
}

}  // namespace

// Compares the first hard-drive node in the block device's path with the wanted one. A whole disk
// has no such node and never matches. Partition number, table type, signature type and signature
// decide; start and size are not compared, so a resized partition is still recognised.
BOOLEAN EFIAPI BmMatchHardDriveNode(EFI_DEVICE_PATH_PROTOCOL *BlockDevicePath, HARDDRIVE_DEVICE_PATH *HardDriveNode) {
  if (BlockDevicePath == NULL || HardDriveNode == NULL ||
      DevicePathNodeLength(HardDriveNode) < sizeof(HARDDRIVE_DEVICE_PATH)) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = BlockDevicePath;
  while (!IsDevicePathEnd(Node) && !BmIsNode(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    Node = NextDevicePathNode(Node);
  }
  if (IsDevicePathEnd(Node) || DevicePathNodeLength(Node) < sizeof(HARDDRIVE_DEVICE_PATH)) {
    return FALSE;
  }
  HARDDRIVE_DEVICE_PATH Found;
  HARDDRIVE_DEVICE_PATH Wanted;
  // Copied into locals because a node inside a path may be unaligned.
  CopyMem(&Found, Node, sizeof(Found));
  CopyMem(&Wanted, HardDriveNode, sizeof(Wanted));
  return Found.PartitionNumber == Wanted.PartitionNumber && Found.MBRType == Wanted.MBRType &&
         Found.SignatureType == Wanted.SignatureType && CompareMem(Found.Signature, Wanted.Signature, 16) == 0;
}

// Puts PartitionPath at the front of the list and drops its earlier entry, so the most recently
// used partition is tried first. The result is a new allocation and Cache is left untouched for
// its owner. NULL means that no list could be built.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmCachePartitionPath(EFI_DEVICE_PATH_PROTOCOL *Cache,
                                                      EFI_DEVICE_PATH_PROTOCOL *PartitionPath) {
  EFI_DEVICE_PATH_PROTOCOL *Others = NULL;
  if (Cache != NULL) {
    Others = BmHasMatchingInstance(Cache, PartitionPath) ? BmDeleteMatchingInstance(Cache, PartitionPath)
                                                         : DuplicateDevicePath(Cache);
  }
  // Others is NULL for an empty cache, and also when nothing remains after the deletion.
  EFI_DEVICE_PATH_PROTOCOL *NewCache =
      Others == NULL ? DuplicateDevicePath(PartitionPath) : AppendDevicePathInstance(PartitionPath, Others);
  if (Others != NULL) {
    FreePoolBuffer(Others);
  }
  if (NewCache == NULL) {
    return NULL;
  }
  // Newest first, at most twelve.
  UINTN Instances = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = NewCache; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    // Separators between instances are counted. Thirteen instances have twelve separators, so the
    // twelfth becomes the final end node and the thirteenth instance is cut off. With twelve
    // instances there are only eleven separators and nothing changes.
    if (BmIsNode(Node, END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE) &&
        ++Instances == kPartitionCacheInstances) {
      SetDevicePathEndNode(Node);
      break;
    }
  }
  return NewCache;
}

// Walks both paths in step. Nodes must be identical, except that two IPv4, two IPv6 or two URI
// nodes may differ in content and length. The same MAC node followed by different IPv4 addresses
// matches; an IPv4 node against an IPv6 node does not.
BOOLEAN EFIAPI BmMatchIgnoringIpNodes(EFI_DEVICE_PATH_PROTOCOL *A, EFI_DEVICE_PATH_PROTOCOL *B) {
  while (!IsDevicePathEnd(A) && !IsDevicePathEnd(B)) {
    UINTN Length = DevicePathNodeLength(A);
    if (Length != DevicePathNodeLength(B) || CompareMem(A, B, Length) != 0) {
      BOOLEAN IpOrUri = DevicePathType(A) == MESSAGING_DEVICE_PATH && DevicePathType(B) == MESSAGING_DEVICE_PATH &&
                        DevicePathSubType(A) == DevicePathSubType(B) &&
                        (DevicePathSubType(A) == MSG_IPv4_DP || DevicePathSubType(A) == MSG_IPv6_DP ||
                         DevicePathSubType(A) == MSG_URI_DP);
      if (!IpOrUri) {
        return FALSE;
      }
    }
    A = NextDevicePathNode(A);
    B = NextDevicePathNode(B);
  }
  // Both must end together, so a path with extra nodes at its end is no match.
  return IsDevicePathEnd(A) && IsDevicePathEnd(B);
}

BOOLEAN EFIAPI BmMatchUsbClass(EFI_USB_IO_PROTOCOL *UsbIo, EFI_DEVICE_PATH_PROTOCOL *Node) {
  // Vendor (bytes 4-5), product (6-7), class, sub-class and protocol (8-10) must lie inside the node.
  EFI_USB_DEVICE_DESCRIPTOR Device;
  // Eleven bytes is the least length that covers the last byte read, Raw[10].
  if (!BmIsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) || DevicePathNodeLength(Node) < 11 ||
      EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) {
    return FALSE;
  }
  CONST UINT8 *Raw = (CONST UINT8 *)Node;
  UINT16 Vendor = ReadUnaligned16((CONST UINT16 *)(Raw + 4));
  UINT16 Product = ReadUnaligned16((CONST UINT16 *)(Raw + 6));
  // 0xFFFF in the node is a wildcard for vendor or product.
  if ((Vendor != 0xFFFF && Vendor != Device.IdVendor) || (Product != 0xFFFF && Product != Device.IdProduct)) {
    return FALSE;
  }
  UINT8 Class = Device.DeviceClass, SubClass = Device.DeviceSubClass, Protocol = Device.DeviceProtocol;
  // By the USB standard, device class 0 means that the class is given per interface, so all three
  // values are taken from the interface descriptor instead.
  if (Class == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface;
    if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
      return FALSE;
    }
    Class = Interface.InterfaceClass;
    SubClass = Interface.InterfaceSubClass;
    Protocol = Interface.InterfaceProtocol;
  }
  // 0xFF is the wildcard here. Class 8 with 0xFF for the other two accepts any device of class 8,
  // whatever its sub-class and protocol.
  return (Raw[8] == 0xFF || Raw[8] == Class) && (Raw[9] == 0xFF || Raw[9] == SubClass) &&
         (Raw[10] == 0xFF || Raw[10] == Protocol);
}

// Matches one particular device by interface number, vendor, product and serial number. A device
// without a serial-number string cannot match, as nothing would tell it from its twins.
BOOLEAN EFIAPI BmMatchUsbWwid(EFI_USB_IO_PROTOCOL *UsbIo, EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  if (!BmIsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP) || DevicePathNodeLength(Node) < 10 ||
      EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return FALSE;
  }
  CONST UINT8 *Raw = (CONST UINT8 *)Node;
  if (ReadUnaligned16((CONST UINT16 *)(Raw + 6)) != Device.IdVendor ||
      ReadUnaligned16((CONST UINT16 *)(Raw + 8)) != Device.IdProduct ||
      ReadUnaligned16((CONST UINT16 *)(Raw + 4)) != Interface.InterfaceNumber || Device.StrSerialNumber == 0) {
    return FALSE;
  }
  UINT16 *Languages = NULL;
  UINT16 LanguagesSize = 0;
  // LanguagesSize counts bytes, hence the division in the loop. The table belongs to the USB bus
  // driver and is not freed here, unlike the strings.
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &LanguagesSize)) || LanguagesSize == 0 ||
      Languages == NULL) {
    return FALSE;
  }
  // The node's serial number: the text after its header, less a trailing NUL.
  UINTN SerialChars = (DevicePathNodeLength(Node) - 10) / sizeof(CHAR16);
  if (SerialChars > 0 && ReadUnaligned16((CONST UINT16 *)(Raw + 10 + (SerialChars - 1) * 2)) == 0) {
    SerialChars--;
  }
  for (UINTN Index = 0; Index < LanguagesSize / sizeof(UINT16); Index++) {
    CHAR16 *Serial = NULL;
    // A language whose string can't be read is skipped, as the serial number may still be
    // available in another one.
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[Index], Device.StrSerialNumber, &Serial)) ||
        Serial == NULL) {
      continue;
    }
    UINTN Length = StrLen(Serial);
    // The node may hold only the tail of a long serial number, so the ends are compared: "789"
    // against "123456789" starts at 9 - 3 = 6 and matches. The length test comes first so that the
    // offset cannot go below zero.
    BOOLEAN Match = Length >= SerialChars && CompareMem(Serial + Length - SerialChars, Raw + 10,
                                                        SerialChars * sizeof(CHAR16)) == 0;
    FreePoolBuffer(Serial);
    if (Match) {
      return TRUE;
    }
  }
  return FALSE;
}

// Filters the USB handles in place and gives the buffer to the caller. The first ParentSize bytes
// of a device's path must equal those of DevicePath, and the node at that offset must match as a
// class or a WWID short form. The buffer can be non-NULL with *Count at 0 and must be freed even
// then.
EFI_HANDLE *EFIAPI BmFindUsbDevices(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN ParentSize, UINTN *Count) {
  EFI_HANDLE *Handles = BmHandlesWith(&gEfiUsbIoProtocolGuid, Count);
  EFI_DEVICE_PATH_PROTOCOL *ShortForm = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)DevicePath + ParentSize);
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < *Count; Index++) {
    EFI_USB_IO_PROTOCOL *UsbIo = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
    if (Path == NULL || GetDevicePathSize(Path) < ParentSize || CompareMem(Path, DevicePath, ParentSize) != 0 ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo)) ||
        (!BmMatchUsbClass(UsbIo, ShortForm) && !BmMatchUsbWwid(UsbIo, ShortForm))) {
      continue;
    }
    // Kept never exceeds Index, so no handle is overwritten before it has been looked at.
    Handles[Kept++] = Handles[Index];
  }
  *Count = Kept;
  return Handles;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmExpandToFullPath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                   EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  if (FilePath == NULL) {
    return NULL;
  }
  // A whole medium.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
  // This comes before the short forms: a path that ends exactly at a file system or block device
  // names no file, so one has to be supplied.
  if ((BmLeadsTo(&gEfiSimpleFileSystemProtocolGuid, FilePath, NULL, &Remaining) && IsDevicePathEnd(Remaining)) ||
      (BmLeadsTo(&gEfiBlockIoProtocolGuid, FilePath, NULL, &Remaining) && IsDevicePathEnd(Remaining))) {
    return BmRemovableMediaFilePath(FilePath, FullPath);
  }
  if (BmIsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    // A partition has a single answer, so a second request ends the iteration.
    return FullPath == NULL ? BmExpandPartitionShortForm(FilePath) : NULL;
  }
  if (BmIsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    return BmExpandFileShortForm(FilePath, FullPath);
  }
  if (BmIsNode(FilePath, MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
    return BmExpandLoadFilePath(FilePath, FullPath);
  }
  // A path that already leads to a USB device is not a short form. The joined paths from
  // BmExpandUsbShortForm begin with such a device, so this test also keeps them from being
  // expanded as USB short forms again.
  if (!BmLeadsTo(&gEfiUsbIoProtocolGuid, FilePath, NULL, NULL)) {
    for (EFI_DEVICE_PATH_PROTOCOL *Node = FilePath; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
      if (BmIsUsbShortFormNode(Node)) {
        // When the short form opens the path, no parent nodes say what to connect, so the
        // connecting is done here from the short form itself.
        if (Node == FilePath) {
          BmConnectUsbShortForm(FilePath);
        }
        return BmExpandUsbShortForm(FilePath, FullPath, Node);
      }
    }
  }
  // One expansion only.
  if (FullPath != NULL) {
    return NULL;
  }
  if (BmIsMemoryMappedFvFile(FilePath)) {
    return BmFixFvFilePath(FilePath);
  }
  // Checked after the whole-medium case, so here the file system is followed by more nodes, such
  // as a file name, and the path is already full.
  if (BmLeadsTo(&gEfiSimpleFileSystemProtocolGuid, FilePath, NULL, NULL)) {
    return DuplicateDevicePath(FilePath);
  }
  return BmExpandNetworkBootPath(FilePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmRamDiskDevicePathPrefix(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NULL;
  if (FilePath == NULL || !BmLeadsTo(&gEfiLoadFileProtocolGuid, FilePath, NULL, &Node) ||
      !BmIsNode(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
    return NULL;
  }
  // Everything up to and including the RAM disk node is copied, and a fresh end node is put after
  // it. For a boot file on the disk this cuts off the partition and file nodes.
  UINTN Size = (UINTN)((UINT8 *)NextDevicePathNode(Node) - (UINT8 *)FilePath);
  UINT8 *Prefix = (UINT8 *)AllocatePoolBuffer(Size + END_DEVICE_PATH_LENGTH);
  if (Prefix == NULL) {
    return NULL;
  }
  CopyMem(Prefix, FilePath, Size);
  SetDevicePathEndNode(Prefix + Size);
  return (EFI_DEVICE_PATH_PROTOCOL *)Prefix;
}

VOID EFIAPI BmRemoveRamDisk(EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath) {
  UINTN Pages = 0;
  // The range is read first because the path may belong to the RAM disk's own handle, as when
  // BmExpandLoadFile passes it, and need not outlive the unregistering.
  EFI_PHYSICAL_ADDRESS Start = BmRamDiskRange(RamDiskDevicePath, &Pages);
  EFI_RAM_DISK_PROTOCOL *RamDisk = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, NULL, (VOID **)&RamDisk);
  if (!EFI_ERROR(Status)) {
    Status = RamDisk->Unregister(RamDiskDevicePath);
  }
  DEBUG((DEBUG_INFO, "[Bds] Unregister RAM disk: %r\n", Status));
  // The pages go back only after the disk is unregistered, so that no block device is left reading
  // memory that has been freed. Pages is 0 when the path gave no usable range, and nothing is
  // freed then.
  if (Pages != 0) {
    gBS->FreePages(Start, Pages);
  }
}
