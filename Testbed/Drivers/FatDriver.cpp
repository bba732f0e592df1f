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

namespace testbed::drivers {
namespace {

struct FatEntry {
  std::u16string Name;
  UINT8 Attributes = EFI_FILE_DIRECTORY;
  UINT32 Cluster = 0;  // 0: the root (or an empty file)
  UINT32 Size = 0;
  UINT16 Date = 0, Time = 0, CreateDate = 0, CreateTime = 0, AccessDate = 0;
};

struct FatVolume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Fs;  // first: the protocol pointer is the record's
  EFI_HANDLE Controller = nullptr;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;  // nullptr once the driver stopped
  int Bits = 0;                              // 12, 16 or 32
  UINT64 FatStart = 0, RootStart = 0, DataStart = 0;  // byte offsets
  UINT32 RootEntries = 0, RootCluster = 0, ClusterBytes = 0, ClusterCount = 0;
  std::u16string Label;
};

struct FatFile {
  EFI_FILE_PROTOCOL File;  // first
  std::shared_ptr<FatVolume> Volume;
  std::vector<FatEntry> Parents;  // from the root down, this file's directory last
  FatEntry Entry;
  bool Root = false;
  UINT64 Position = 0;
};

std::map<EFI_HANDLE, std::shared_ptr<FatVolume>> &Volumes() {
  static std::map<EFI_HANDLE, std::shared_ptr<FatVolume>> Instance;
  return Instance;
}

UINT32 Le(const UINT8 *At, int Bytes) {
  UINT32 Value = 0;
  for (int Index = Bytes - 1; Index >= 0; Index--) Value = Value << 8 | At[Index];
  return Value;
}

// Length bytes at Offset of the device; false when the device cannot give them.
bool ReadBytes(const FatVolume &V, UINT64 Offset, UINTN Length, UINT8 *Out) {
  if (V.BlockIo == nullptr) return false;
  if (Length == 0) return true;
  UINT32 Block = V.BlockIo->Media->BlockSize;
  UINT64 First = Offset / Block, Last = (Offset + Length - 1) / Block;
  if (Last > V.BlockIo->Media->LastBlock) return false;
  std::vector<UINT8> Buffer((Last - First + 1) * Block);
  if (EFI_ERROR(V.BlockIo->ReadBlocks(V.BlockIo, V.BlockIo->Media->MediaId, First, Buffer.size(), Buffer.data()))) {
    return false;
  }
  std::memcpy(Out, Buffer.data() + (Offset - First * Block), Length);
  return true;
}

// The boot sector's layout; false when it is no FAT volume this driver can read.
bool ParseBootSector(const UINT8 *S, UINT64 DeviceBytes, FatVolume &V) {
  UINT32 SectorBytes = Le(S + 11, 2), PerCluster = S[13], Reserved = Le(S + 14, 2), Fats = S[16];
  UINT32 RootEntries = Le(S + 17, 2), Total = Le(S + 19, 2), FatSectors = Le(S + 22, 2);
  if (Total == 0) Total = Le(S + 32, 4);
  if (FatSectors == 0) FatSectors = Le(S + 36, 4);
  if (S[510] != 0x55 || S[511] != 0xAA || SectorBytes < 512 || SectorBytes > 4096 ||
      (SectorBytes & (SectorBytes - 1)) != 0 || PerCluster == 0 || (PerCluster & (PerCluster - 1)) != 0 ||
      Reserved == 0 || Fats == 0 || FatSectors == 0 || UINT64(Total) * SectorBytes > DeviceBytes) {
    return false;
  }
  UINT64 RootSectors = (UINT64(RootEntries) * 32 + SectorBytes - 1) / SectorBytes;
  UINT64 Meta = Reserved + UINT64(Fats) * FatSectors + RootSectors;
  if (Meta >= Total) return false;
  V.ClusterCount = UINT32((Total - Meta) / PerCluster);
  V.Bits = V.ClusterCount < 4085 ? 12 : V.ClusterCount < 65525 ? 16 : 32;
  if ((V.Bits == 32) != (RootEntries == 0)) return false;
  // The FAT must hold an entry for every cluster.
  if (UINT64(FatSectors) * SectorBytes * 8 < (UINT64(V.ClusterCount) + 2) * V.Bits) return false;
  V.FatStart = UINT64(Reserved) * SectorBytes;
  V.RootStart = V.FatStart + UINT64(Fats) * FatSectors * SectorBytes;
  V.DataStart = Meta * SectorBytes;
  V.RootEntries = RootEntries;
  V.RootCluster = V.Bits == 32 ? Le(S + 44, 4) : 0;
  V.ClusterBytes = SectorBytes * PerCluster;
  return true;
}

bool ValidCluster(const FatVolume &V, UINT32 Cluster) { return Cluster >= 2 && Cluster < V.ClusterCount + 2; }

// The clusters of the chain from First, at most the volume's cluster count (a loop ends there).
std::vector<UINT32> Chain(const FatVolume &V, UINT32 First) {
  std::vector<UINT32> Clusters;
  for (UINT32 Cluster = First; ValidCluster(V, Cluster) && Clusters.size() < V.ClusterCount;) {
    Clusters.push_back(Cluster);
    UINT8 Raw[4] = {};
    UINT64 At = V.Bits == 12 ? Cluster + Cluster / 2 : UINT64(Cluster) * (V.Bits / 8);
    if (!ReadBytes(V, V.FatStart + At, V.Bits == 32 ? 4 : 2, Raw)) break;
    UINT32 Next = Le(Raw, V.Bits == 32 ? 4 : 2);
    Cluster = V.Bits == 12 ? (Cluster & 1 ? Next >> 4 : Next & 0xFFF) : V.Bits == 16 ? Next : Next & 0x0FFFFFFF;
  }
  return Clusters;
}

// The bytes of a directory: the fixed root area of FAT12/16 or its cluster chain.
std::vector<UINT8> DirectoryBytes(const FatVolume &V, UINT32 Cluster, bool Root) {
  std::vector<UINT8> Bytes;
  if (Root && V.Bits != 32) {
    Bytes.resize(UINTN(V.RootEntries) * 32);
    if (!ReadBytes(V, V.RootStart, Bytes.size(), Bytes.data())) Bytes.clear();
    return Bytes;
  }
  for (UINT32 Each : Chain(V, Root ? V.RootCluster : Cluster)) {
    size_t At = Bytes.size();
    Bytes.resize(At + V.ClusterBytes);
    if (!ReadBytes(V, V.DataStart + UINT64(Each - 2) * V.ClusterBytes, V.ClusterBytes, Bytes.data() + At)) {
      Bytes.resize(At);
      break;
    }
  }
  return Bytes;
}

std::u16string ShortName(const UINT8 *E) {
  auto Part = [](const UINT8 *Chars, int Count, bool Lower) {
    std::u16string Text;
    for (int Index = 0; Index < Count; Index++) {
      char16_t C = Chars[Index];
      Text += Lower && C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C;
    }
    while (!Text.empty() && Text.back() == u' ') Text.pop_back();
    return Text;
  };
  std::u16string Name = Part(E, 8, E[12] & 0x08), Extension = Part(E + 8, 3, E[12] & 0x10);
  if (!Name.empty() && Name[0] == 0x05) Name[0] = 0xE5;
  return Extension.empty() ? Name : Name + u"." + Extension;
}

// The entries of a directory ("." and ".." as they stand on the volume), and the label of the root.
std::vector<FatEntry> List(const FatVolume &V, const FatEntry &Directory, bool Root, std::u16string *Label = nullptr) {
  std::vector<UINT8> Bytes = DirectoryBytes(V, Directory.Cluster, Root);
  std::vector<FatEntry> Entries;
  std::u16string Long;
  int LongSum = -1;
  for (size_t At = 0; At + 32 <= Bytes.size(); At += 32) {
    const UINT8 *E = Bytes.data() + At;
    if (E[0] == 0) break;
    if (E[0] == 0xE5) {
      LongSum = -1;
      continue;
    }
    if ((E[11] & 0x3F) == 0x0F) {  // a piece of a long name, last piece first
      std::u16string Piece;
      for (int Offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) Piece += char16_t(Le(E + Offset, 2));
      Piece = Piece.substr(0, Piece.find(u'\0'));
      Long = (E[0] & 0x40) ? Piece : Piece + Long;
      LongSum = (E[0] & 0x40) || LongSum == E[13] ? E[13] : -2;
      continue;
    }
    UINT8 Sum = 0;
    for (int Index = 0; Index < 11; Index++) Sum = UINT8(((Sum & 1) << 7) + (Sum >> 1) + E[Index]);
    bool HasLong = LongSum == Sum && !Long.empty();
    LongSum = -1;
    if (E[11] & 0x08) {  // the volume label
      if (Label != nullptr && Root) {
        *Label = std::u16string(E, E + 11);
        while (!Label->empty() && Label->back() == u' ') Label->pop_back();
      }
      continue;
    }
    FatEntry Entry;
    Entry.Name = HasLong ? Long : ShortName(E);
    Entry.Attributes = E[11] & 0x37;
    Entry.Cluster = Le(E + 26, 2) | (V.Bits == 32 ? Le(E + 20, 2) << 16 : 0);
    Entry.Size = Entry.Attributes & EFI_FILE_DIRECTORY ? 0 : Le(E + 28, 4);
    Entry.CreateTime = UINT16(Le(E + 14, 2));
    Entry.CreateDate = UINT16(Le(E + 16, 2));
    Entry.AccessDate = UINT16(Le(E + 18, 2));
    Entry.Time = UINT16(Le(E + 22, 2));
    Entry.Date = UINT16(Le(E + 24, 2));
    Entries.push_back(Entry);
  }
  return Entries;
}

bool SameName(const std::u16string &A, const std::u16string &B) {
  auto Upper = [](char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; };
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                            [&](char16_t X, char16_t Y) { return Upper(X) == Upper(Y); });
}

EFI_TIME TimeOf(UINT16 Date, UINT16 Time) {
  EFI_TIME T = {};
  T.Year = UINT16(1980 + (Date >> 9));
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
  UINTN Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Size || Buffer == nullptr) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Size);
  Info->Size = Size;
  Info->FileSize = Entry.Size;
  Info->PhysicalSize = (UINT64(Entry.Size) + V.ClusterBytes - 1) / V.ClusterBytes * V.ClusterBytes;
  Info->CreateTime = TimeOf(Entry.CreateDate, Entry.CreateTime);
  Info->LastAccessTime = TimeOf(Entry.AccessDate, 0);
  Info->ModificationTime = TimeOf(Entry.Date, Entry.Time);
  Info->Attribute = Entry.Attributes;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Size;
  return EFI_SUCCESS;
}

FatFile *NewFile(const std::shared_ptr<FatVolume> &Volume);

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes) {
  auto *Self = reinterpret_cast<FatFile *>(This);
  if (NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
  if (OpenMode != EFI_FILE_MODE_READ) return OpenMode & EFI_FILE_MODE_READ ? EFI_WRITE_PROTECTED : EFI_INVALID_PARAMETER;
  if (Self->Volume->BlockIo == nullptr) return EFI_NO_MEDIA;
  if (!Self->Root && !(Self->Entry.Attributes & EFI_FILE_DIRECTORY)) return EFI_NOT_FOUND;
  // Walk the names from this directory (or from the root for a leading backslash).
  std::vector<FatEntry> Path = Self->Parents;
  if (!Self->Root) Path.push_back(Self->Entry);
  std::u16string Name(FileName);
  size_t At = 0;
  if (!Name.empty() && Name[0] == u'\\') Path.clear(), At = 1;
  bool IsFile = false;
  while (At <= Name.size()) {
    size_t End = std::min(Name.find(u'\\', At), Name.size());
    std::u16string Part = Name.substr(At, End - At);
    At = End + 1;
    if (Part.empty() || Part == u".") continue;
    if (IsFile) return EFI_NOT_FOUND;
    if (Part == u"..") {
      if (Path.empty()) return EFI_NOT_FOUND;  // nothing above the root
      Path.pop_back();
      continue;
    }
    std::vector<FatEntry> Entries = List(*Self->Volume, Path.empty() ? FatEntry{} : Path.back(), Path.empty());
    auto Found = std::find_if(Entries.begin(), Entries.end(), [&](const FatEntry &E) { return SameName(E.Name, Part); });
    if (Found == Entries.end()) return EFI_NOT_FOUND;
    Path.push_back(*Found);
    IsFile = !(Found->Attributes & EFI_FILE_DIRECTORY);
  }
  FatFile *File = NewFile(Self->Volume);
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
  delete reinterpret_cast<FatFile *>(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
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
    std::vector<FatEntry> Entries = List(V, Self->Entry, Self->Root);
    if (Self->Position >= Entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    const FatEntry &Entry = Entries[Self->Position];
    EFI_STATUS Status = FileInfo(V, Entry, Entry.Name, BufferSize, Buffer);
    if (!EFI_ERROR(Status)) Self->Position++;
    return Status;
  }
  if (Self->Position > Self->Entry.Size) return EFI_DEVICE_ERROR;
  UINTN Want = UINTN(std::min<UINT64>(*BufferSize, Self->Entry.Size - Self->Position));
  std::vector<UINT32> Clusters = Chain(V, Self->Entry.Cluster);
  UINTN Done = 0;
  while (Done < Want) {
    UINT64 Index = (Self->Position + Done) / V.ClusterBytes, Within = (Self->Position + Done) % V.ClusterBytes;
    if (Index >= Clusters.size()) return EFI_VOLUME_CORRUPTED;  // a chain shorter than the file
    UINTN Piece = UINTN(std::min<UINT64>(Want - Done, V.ClusterBytes - Within));
    if (!ReadBytes(V, V.DataStart + UINT64(Clusters[Index] - 2) * V.ClusterBytes + Within, Piece,
                   static_cast<UINT8 *>(Buffer) + Done)) {
      return EFI_DEVICE_ERROR;
    }
    Done += Piece;
  }
  Self->Position += Done;
  *BufferSize = Done;
  return EFI_SUCCESS;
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
  Self->Position = Position == ~UINT64(0) ? Self->Entry.Size : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  auto *Self = reinterpret_cast<FatFile *>(This);
  if (Type == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const FatVolume &V = *Self->Volume;
  if (V.BlockIo == nullptr) return EFI_NO_MEDIA;
  if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) == 0) {
    return FileInfo(V, Self->Entry, Self->Root ? u"" : Self->Entry.Name, BufferSize, Buffer);
  }
  bool SystemInfo = std::memcmp(Type, &gEfiFileSystemInfoGuid, sizeof(EFI_GUID)) == 0;
  if (!SystemInfo && std::memcmp(Type, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_UNSUPPORTED;
  }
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
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  for (size_t At = 0; At + 4 <= Path.size();) {
    auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data() + At);
    if (IsEnd(Node)) break;
    Last = Node;
    size_t Length = Node->Length[0] | Node->Length[1] << 8;
    if (Length < 4) return false;
    At += Length;
  }
  return Last != nullptr && Last->Type == MEDIA_DEVICE_PATH && Last->SubType == MEDIA_RAM_DISK_DP;
}

// The volume on Controller's block device, nullptr when it holds no FAT volume.
std::shared_ptr<FatVolume> Probe(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  auto V = std::make_shared<FatVolume>();
  V->Controller = Controller;
  V->BlockIo = BlockIo;
  UINT8 Sector[512];
  if (BlockIo->Media == nullptr || !BlockIo->Media->MediaPresent || !ReadBytes(*V, 0, sizeof(Sector), Sector) ||
      !ParseBootSector(Sector, (BlockIo->Media->LastBlock + 1) * BlockIo->Media->BlockSize, *V)) {
    return nullptr;
  }
  List(*V, FatEntry{}, true, &V->Label);
  V->Fs = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  return V;
}

EFI_STATUS EFIAPI FatSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (!AtRamDiskNode(Controller)) return EFI_UNSUPPORTED;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), This);
  if (EFI_ERROR(Status)) return Status;
  bool Fat = Probe(Controller, BlockIo) != nullptr;
  CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
  return Fat ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FatStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), This);
  if (EFI_ERROR(Status)) return Status;
  std::shared_ptr<FatVolume> Volume = Probe(Controller, BlockIo);
  Status = Volume == nullptr ? EFI_UNSUPPORTED
                             : BootServices()->InstallProtocolInterface(&Controller, &gEfiSimpleFileSystemProtocolGuid,
                                                                        EFI_NATIVE_INTERFACE, &Volume->Fs);
  if (EFI_ERROR(Status)) {
    CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
    return Status;
  }
  Volumes()[Controller] = Volume;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  auto Found = Volumes().find(Controller);
  if (Found == Volumes().end()) return EFI_DEVICE_ERROR;
  EFI_STATUS Status =
      BootServices()->UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, &Found->second->Fs);
  if (EFI_ERROR(Status)) return Status;
  CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
  Found->second->BlockIo = nullptr;  // files still open answer EFI_NO_MEDIA
  Volumes().erase(Found);
  return EFI_SUCCESS;
}

const CHAR16 *FatName(EFI_HANDLE Controller, EFI_HANDLE Child) {
  return Child == nullptr && Volumes().count(Controller) != 0 ? u"Testbed FAT Volume" : nullptr;
}

}  // namespace

const StandInDriver kFatDriver = {
    u"Testbed FAT File System Driver", {0x3A7C52E9, 0x84D1, 0x4F0B, {0x9E, 0x26, 0x5B, 0xC3, 0x70, 0x1D, 0xA8, 0x4F}},
    0x10, FatSupported, FatStart, FatStop, FatName,
};

void ResetFat() { Volumes().clear(); }

}  // namespace testbed::drivers
