// The FAT stand-in: a read-only FAT12/16/32 file system on the block devices a RAM disk driver
// makes (the last node of their path a RAM-disk node), as the platform's FAT driver puts one on
// a downloaded disk image. Everything is read through the device's block I/O when asked for;
// long names, 8.3 names (with their lower-case flags) and the volume label are honoured, every
// cluster chain is bounded by the volume's cluster count. Nothing is ever written: opening for
// writing and every change answer EFI_WRITE_PROTECTED.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>

#include "DriversInternal.h"
#include "FatVolume.h"

namespace testbed::drivers {
namespace {

// Callers hold a pointer to the File member, and each method casts it back to FatFile, which works
// only while File is at offset zero. The shared Volume keeps the volume object alive for open
// files after the driver has stopped.
struct FatFile {
  EFI_FILE_PROTOCOL File;  // first
  std::shared_ptr<FatVolume> Volume;
  // Empty both for the root and for an entry directly in the root; the Root flag tells them apart.
  std::vector<FatEntry> Parents;  // from the root down, this file's directory last
  FatEntry Entry;
  bool Root = false;
  // A byte offset in a regular file, but an index into the listing in a directory.
  UINT64 Position = 0;
};

// FatStart adds a volume once its protocol is installed and FatStop removes it, so an entry here
// marks a controller this driver manages.
std::map<EFI_HANDLE, std::shared_ptr<FatVolume>> &Volumes() {
  static std::map<EFI_HANDLE, std::shared_ptr<FatVolume>> Instance;
  return Instance;
}

// Unpacks the FAT bit fields: date 0x5A21 gives 45, 1 and 1, so 1 January 2025, and time 0x6C30
// gives 13:33:32, as seconds are stored in units of two.
EFI_TIME TimeOf(UINT16 Date, UINT16 Time) {
  EFI_TIME T = {};
  T.Year = UINT16(1980 + (Date >> 9));
  // An entry without a date has zero here, while EFI_TIME counts months and days from 1; a zero
  // date thus becomes 1 January 1980.
  T.Month = UINT8(std::max(1, (Date >> 5) & 0xF));
  T.Day = UINT8(std::max(1, Date & 0x1F));
  T.Hour = UINT8(Time >> 11);
  T.Minute = UINT8((Time >> 5) & 0x3F);
  T.Second = UINT8((Time & 0x1F) * 2);
  T.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return T;
}

// The EFI_FILE_INFO of an entry into Buffer (EFI_BUFFER_TOO_SMALL with the size it needs).
EFI_STATUS FileInfo(const FatVolume &V, const FatEntry &Entry, const std::u16string &Name, UINTN *BufferSize,
                    VOID *Buffer) {
  // The fixed size leaves out the name, so the terminator is counted here: "A.TXT" needs 80 + 6 *
  // 2 = 92 bytes.
  UINTN Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Size || Buffer == nullptr) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Size);
  Info->Size = Size;
  Info->FileSize = Entry.Size;
  // Rounds up to whole clusters: 5000 bytes in 4096-byte clusters take 8192, and an empty file
  // takes 0. The cast keeps the sum from wrapping in 32 bits.
  Info->PhysicalSize = (UINT64(Entry.Size) + V.ClusterBytes - 1) / V.ClusterBytes * V.ClusterBytes;
  Info->CreateTime = TimeOf(Entry.CreateDate, Entry.CreateTime);
  Info->LastAccessTime = TimeOf(Entry.AccessDate, 0);
  Info->ModificationTime = TimeOf(Entry.Date, Entry.Time);
  // FAT's attribute bits have the same values as the EFI_FILE_* ones, so they need no translation.
  Info->Attribute = Entry.Attributes;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Size;
  return EFI_SUCCESS;
}

// Declared ahead because FileOpen calls NewFile, whose function table in turn names FileOpen.
FatFile *NewFile(const std::shared_ptr<FatVolume> &Volume);

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes) {
  auto *Self = reinterpret_cast<FatFile *>(This);
  if (NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
  // Only the exact read mode passes. Read combined with write or create is write-protected, while
  // a mode without the read bit is invalid.
  if (OpenMode != EFI_FILE_MODE_READ) return OpenMode & EFI_FILE_MODE_READ ? EFI_WRITE_PROTECTED : EFI_INVALID_PARAMETER;
  // FatStop clears BlockIo, so a handle that outlives the driver's stop ends here.
  if (Self->Volume->BlockIo == nullptr) return EFI_NO_MEDIA;
  if (!Self->Root && !(Self->Entry.Attributes & EFI_FILE_DIRECTORY)) return EFI_NOT_FOUND;
  // Walk the names from this directory (or from the root for a leading backslash).
  std::vector<FatEntry> Path = Self->Parents;
  // Path becomes the chain of directories from the root to this one; for the root it stays empty.
  if (!Self->Root) Path.push_back(Self->Entry);
  // The walk edits the local copy of the chain, so a failed open leaves this handle as it was.
  EFI_STATUS Status = FatWalk(*Self->Volume, Path, FileName);
  if (EFI_ERROR(Status)) return Status;
  FatFile *File = NewFile(Self->Volume);
  // An empty chain after the walk means the name led back to the root. Otherwise a chain A, B, C
  // is split into Entry C and Parents A, B.
  File->Root = Path.empty();
  if (!File->Root) {
    File->Entry = Path.back();
    Path.pop_back();
  }
  File->Parents = Path;
  *NewHandle = &File->File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  // This may drop the last reference to a volume whose driver has already stopped, which frees the
  // volume too.
  delete reinterpret_cast<FatFile *>(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  // The handle is closed even though nothing is deleted, so the caller must not use it again after
  // the warning.
  FileClose(This);
  return EFI_WARN_DELETE_FAILURE;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  auto *Self = reinterpret_cast<FatFile *>(This);
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  const FatVolume &V = *Self->Volume;
  if (V.BlockIo == nullptr) return EFI_NO_MEDIA;
  if (Self->Root || Self->Entry.Attributes & EFI_FILE_DIRECTORY) {
    // One entry a call, the position counting entries; nothing at the end.
    std::vector<FatEntry> Entries = FatList(V, Self->Entry, Self->Root);
    if (Self->Position >= Entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    // The directory is listed afresh on each call, and Position picks the entry.
    const FatEntry &Entry = Entries[Self->Position];
    EFI_STATUS Status = FileInfo(V, Entry, Entry.Name, BufferSize, Buffer);
    // The position moves only on success, so a caller told that its buffer is too small can retry
    // and get the same entry.
    if (!EFI_ERROR(Status)) Self->Position++;
    return Status;
  }
  EFI_STATUS Status = FatRead(V, Self->Entry, Self->Position, BufferSize, static_cast<UINT8 *>(Buffer));
  // FatRead takes the size by pointer, and the position advances by the value it leaves there.
  Self->Position += *BufferSize;
  return Status;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_WRITE_PROTECTED; }

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  auto *Self = reinterpret_cast<FatFile *>(This);
  if (Position == nullptr) return EFI_INVALID_PARAMETER;
  if (Self->Root || Self->Entry.Attributes & EFI_FILE_DIRECTORY) return EFI_UNSUPPORTED;
  *Position = Self->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  auto *Self = reinterpret_cast<FatFile *>(This);
  if (Self->Root || Self->Entry.Attributes & EFI_FILE_DIRECTORY) {
    if (Position != 0) return EFI_UNSUPPORTED;  // a directory can only start over
    Self->Position = 0;
    return EFI_SUCCESS;
  }
  // All ones is the request for the end of the file. Other values are stored without a check
  // against the file size.
  Self->Position = Position == ~UINT64(0) ? Self->Entry.Size : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  auto *Self = reinterpret_cast<FatFile *>(This);
  if (Type == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const FatVolume &V = *Self->Volume;
  if (V.BlockIo == nullptr) return EFI_NO_MEDIA;
  if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) == 0) {
    // The root has no name, so its record ends in a lone terminator.
    return FileInfo(V, Self->Entry, Self->Root ? u"" : Self->Entry.Name, BufferSize, Buffer);
  }
  bool SystemInfo = std::memcmp(Type, &gEfiFileSystemInfoGuid, sizeof(EFI_GUID)) == 0;
  if (!SystemInfo && std::memcmp(Type, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Both records end in the volume label, and Fixed is the offset where it begins. For the label
  // "BOOT", the system information takes 36 + 10 bytes and the label record just 10.
  UINTN Fixed = SystemInfo ? SIZE_OF_EFI_FILE_SYSTEM_INFO : SIZE_OF_EFI_FILE_SYSTEM_VOLUME_LABEL;
  UINTN Size = Fixed + (V.Label.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Size || Buffer == nullptr) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset(Buffer, 0, Size);
  if (SystemInfo) {
    auto *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(Buffer);
    Info->Size = Size;
    Info->ReadOnly = TRUE;
    // Widened before multiplying, since the product can exceed 32 bits.
    Info->VolumeSize = UINT64(V.ClusterCount) * V.ClusterBytes;
    Info->FreeSpace = 0;  // nothing can be written
    Info->BlockSize = V.ClusterBytes;
  }
  std::memcpy(static_cast<UINT8 *>(Buffer) + Fixed, V.Label.c_str(), (V.Label.size() + 1) * sizeof(CHAR16));
  *BufferSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) { return EFI_WRITE_PROTECTED; }
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }  // nothing is ever pending

// Value-initialised, so the file starts at position 0 and is not the root until the caller says
// so. The handle's user owns it until FileClose or FileDelete.
FatFile *NewFile(const std::shared_ptr<FatVolume> &Volume) {
  auto *File = new FatFile();
  File->File = {EFI_FILE_PROTOCOL_REVISION, FileOpen, FileClose, FileDelete, FileRead, FileWrite,
                FileGetPosition, FileSetPosition, FileGetInfo, FileSetInfo, FileFlush};
  File->Volume = Volume;
  return File;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (Root == nullptr) return EFI_INVALID_PARAMETER;
  for (auto &[Handle, Volume] : Volumes()) {
    // The volume is found by the address of its own protocol structure; an interface whose volume
    // has left the map matches nothing and is refused as invalid.
    if (&Volume->Fs == This) {
      if (Volume->BlockIo == nullptr) return EFI_NO_MEDIA;
      FatFile *File = NewFile(Volume);
      File->Root = true;
      *Root = &File->File;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

bool AtRamDiskNode(EFI_HANDLE Controller) {
  PathBytes Path = HandlePath(Controller);
  // Trails the walk by one node, so at the end node it holds the device's own node; it stays null
  // for an empty path.
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  for (size_t At = 0; At + 4 <= Path.size();) {
    auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data() + At);
    if (IsEnd(Node)) break;
    Last = Node;
    size_t Length = Node->Length[0] | Node->Length[1] << 8;
    // A shorter length could keep the walk from advancing.
    if (Length < 4) return false;
    At += Length;
  }
  return Last != nullptr && Last->Type == MEDIA_DEVICE_PATH && Last->SubType == MEDIA_RAM_DISK_DP;
}

// The volume on Controller's block device, nullptr when it holds no FAT volume.
std::shared_ptr<FatVolume> Probe(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  // Allocated on the heap because the address of Fs is later installed as the protocol interface
  // and must not move.
  auto V = std::make_shared<FatVolume>();
  V->Controller = Controller;
  V->BlockIo = BlockIo;
  if (!FatMount(*V)) {
    return nullptr;
  }
  V->Fs = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  return V;
}

EFI_STATUS EFIAPI FatSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  // The path test comes first, so other block devices are turned down without being opened or
  // read.
  if (!AtRamDiskNode(Controller)) return EFI_UNSUPPORTED;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), This);
  if (EFI_ERROR(Status)) return Status;
  bool Fat = Probe(Controller, BlockIo) != nullptr;
  // The trial volume is already gone; the device must be released as well, so that FatStart can
  // open it for itself.
  CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
  return Fat ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FatStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), This);
  if (EFI_ERROR(Status)) return Status;
  // Mounts anew, since FatSupported keeps nothing from its trial.
  std::shared_ptr<FatVolume> Volume = Probe(Controller, BlockIo);
  Status = Volume == nullptr ? EFI_UNSUPPORTED
                             : BootServices()->InstallProtocolInterface(&Controller, &gEfiSimpleFileSystemProtocolGuid,
                                                                        EFI_NATIVE_INTERFACE, &Volume->Fs);
  if (EFI_ERROR(Status)) {
    // Without this a failed start would leave the device held by the driver.
    CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
    return Status;
  }
  Volumes()[Controller] = Volume;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  auto Found = Volumes().find(Controller);
  if (Found == Volumes().end()) return EFI_DEVICE_ERROR;
  // Uninstalling comes first: if it is refused, the device stays open and the volume stays in the
  // map, still in service.
  EFI_STATUS Status =
      BootServices()->UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, &Found->second->Fs);
  if (EFI_ERROR(Status)) return Status;
  CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
  Found->second->BlockIo = nullptr;  // files still open answer EFI_NO_MEDIA
  // Must follow the clearing of BlockIo, because erasing invalidates Found and may free the
  // volume.
  Volumes().erase(Found);
  return EFI_SUCCESS;
}

const CHAR16 *FatName(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // The driver makes no child handles, so a query about a child has no name to give.
  return Child == nullptr && Volumes().count(Controller) != 0 ? u"Testbed FAT Volume" : nullptr;
}

}  // namespace

const StandInDriver kFatDriver = {
    u"Testbed FAT File System Driver", {0x3A7C52E9, 0x84D1, 0x4F0B, {0x9E, 0x26, 0x5B, 0xC3, 0x70, 0x1D, 0xA8, 0x4F}},
    0x10, FatSupported, FatStart, FatStop, FatName,
};

// Drops the map's references only; a file still open keeps its volume in memory through its own.
void ResetFat() { Volumes().clear(); }

}  // namespace testbed::drivers
