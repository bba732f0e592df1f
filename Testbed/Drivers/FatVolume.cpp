// The FAT stand-in's reading of a volume: see FatVolume.h.
#include "FatVolume.h"

#include <algorithm>
#include <cstring>

namespace testbed::drivers {
namespace {

// Reads FAT12, FAT16 and FAT32 volumes through block I/O, without writing or caching. FatMount
// comes first: it checks the boot sector and fills in the offsets and cluster counts that the
// other functions rely on. Directories and files are found by following cluster chains in the FAT,
// and List decodes the raw 32-byte records into entries. FatWalk resolves a path by listing one
// directory per component, and FatRead turns a byte position into a place in the chain.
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
  // Block I/O transfers whole blocks, so the range is widened to block bounds. With 512-byte
  // blocks, 100 bytes at 1000 touch blocks 1 and 2, and the copy starts 488 bytes into the buffer.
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
  // A zero 16-bit count means that the 32-bit field further on holds the value.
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
  // The cluster count alone decides the FAT width: 4084 clusters is FAT12, 4085 is FAT16 and 65525
  // is FAT32.
  V.Bits = V.ClusterCount < 4085 ? 12 : V.ClusterCount < 65525 ? 16 : 32;
  // FAT32 keeps its root in a cluster chain and so has no fixed root entries; FAT12/16 must have
  // some.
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

// Data clusters are numbered from 2. Free (0), reserved (1) and end-of-chain values fall outside
// the range, so this test also ends a chain.
bool ValidCluster(const FatVolume &V, UINT32 Cluster) { return Cluster >= 2 && Cluster < V.ClusterCount + 2; }

// The clusters of the chain from First, at most the volume's cluster count (a loop ends there).
std::vector<UINT32> Chain(const FatVolume &V, UINT32 First) {
  std::vector<UINT32> Clusters;
  for (UINT32 Cluster = First; ValidCluster(V, Cluster) && Clusters.size() < V.ClusterCount;) {
    Clusters.push_back(Cluster);
    UINT8 Raw[4] = {};
    // FAT12 packs two entries into three bytes. Cluster 4 is the low 12 bits at byte 6, cluster 5
    // the high 12 bits at byte 7.
    UINT64 At = V.Bits == 12 ? Cluster + Cluster / 2 : UINT64(Cluster) * (V.Bits / 8);
    // When the FAT cannot be read, the clusters found so far are kept.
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
      // Drops only the cluster that failed; the ones before it still get listed.
      Bytes.resize(At);
      break;
    }
  }
  return Bytes;
}

// Bytes 0-7 are the base and 8-10 the extension, both space-padded. Two bits of byte 12 ask for
// lower case: "README  TXT" gives README.TXT, or readme.txt with both set.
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
  // 0xE5 in the first byte marks a deleted record, so a name that really starts with it is stored
  // with 0x05.
  if (!Name.empty() && Name[0] == 0x05) Name[0] = 0xE5;
  return Extension.empty() ? Name : Name + u"." + Extension;
}

// The entries of a directory ("." and ".." as they stand on the volume), and the label of the root.
std::vector<FatEntry> List(const FatVolume &V, const FatEntry &Directory, bool Root, std::u16string *Label) {
  std::vector<UINT8> Bytes = DirectoryBytes(V, Directory.Cluster, Root);
  std::vector<FatEntry> Entries;
  std::u16string Long;
  // The checksum the pending long name carries; -1 when there is none, -2 when its pieces
  // disagree. Neither can equal a byte, so such a name is never used.
  int LongSum = -1;
  for (size_t At = 0; At + 32 <= Bytes.size(); At += 32) {
    const UINT8 *E = Bytes.data() + At;
    // A zero first byte ends the directory; whatever follows is stale.
    if (E[0] == 0) break;
    if (E[0] == 0xE5) {
      LongSum = -1;
      continue;
    }
    if ((E[11] & 0x3F) == 0x0F) {  // a piece of a long name, last piece first
      std::u16string Piece;
      for (int Offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) Piece += char16_t(Le(E + Offset, 2));
      // A name shorter than the 13 characters of a piece ends in a null, with padding behind it.
      Piece = Piece.substr(0, Piece.find(u'\0'));
      // The 0x40 flag starts a new name; later pieces hold earlier text and go in front.
      Long = (E[0] & 0x40) ? Piece : Piece + Long;
      LongSum = (E[0] & 0x40) || LongSum == E[13] ? E[13] : -2;
      continue;
    }
    UINT8 Sum = 0;
    // Rotates right and adds each short-name byte: 'A' then 'B' gives 0x41, then 0xE2. A match
    // proves that the long name belongs to this record.
    for (int Index = 0; Index < 11; Index++) Sum = UINT8(((Sum & 1) << 7) + (Sum >> 1) + E[Index]);
    bool HasLong = LongSum == Sum && !Long.empty();
    LongSum = -1;
    // Long-name pieces have this bit set too, so they must be handled before this test.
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
    // The high half of the cluster number counts only on FAT32.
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

// Ignores case for ASCII letters only.
bool SameName(const std::u16string &A, const std::u16string &B) {
  auto Upper = [](char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; };
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                            [&](char16_t X, char16_t Y) { return Upper(X) == Upper(Y); });
}

}  // namespace

bool FatMount(FatVolume &V) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = V.BlockIo;
  UINT8 Sector[512];
  // The order matters: ReadBytes uses Media and divides by BlockSize.
  if (BlockIo == nullptr || BlockIo->Media == nullptr || !BlockIo->Media->MediaPresent ||
      BlockIo->Media->BlockSize == 0 || !ReadBytes(V, 0, sizeof(Sector), Sector) ||
      !ParseBootSector(Sector, (BlockIo->Media->LastBlock + 1) * BlockIo->Media->BlockSize, V)) {
    return false;
  }
  // Called for the label alone, once the layout is known; the entries are dropped.
  List(V, FatEntry{}, true, &V.Label);
  return true;
}

std::vector<FatEntry> FatList(const FatVolume &V, const FatEntry &Directory, bool Root) {
  return List(V, Directory, Root, nullptr);
}

EFI_STATUS FatWalk(const FatVolume &V, std::vector<FatEntry> &Path, const std::u16string &Name) {
  size_t At = 0;
  // Path is changed step by step, so after a failure it names the last component reached.
  if (!Name.empty() && Name[0] == u'\\') Path.clear(), At = 1;
  bool IsFile = !Path.empty() && !(Path.back().Attributes & EFI_FILE_DIRECTORY);
  while (At <= Name.size()) {
    size_t End = std::min(Name.find(u'\\', At), Name.size());
    std::u16string Part = Name.substr(At, End - At);
    At = End + 1;
    // Skipped before the file check, so a trailing '\' after a file name is accepted.
    if (Part.empty() || Part == u".") continue;
    if (IsFile) return EFI_NOT_FOUND;
    if (Part == u"..") {
      if (Path.empty()) return EFI_NOT_FOUND;  // nothing above the root
      // Going up uses Path, not the ".." record on the volume.
      Path.pop_back();
      continue;
    }
    std::vector<FatEntry> Entries = List(V, Path.empty() ? FatEntry{} : Path.back(), Path.empty(), nullptr);
    auto Found = std::find_if(Entries.begin(), Entries.end(), [&](const FatEntry &E) { return SameName(E.Name, Part); });
    if (Found == Entries.end()) return EFI_NOT_FOUND;
    Path.push_back(*Found);
    IsFile = !(Found->Attributes & EFI_FILE_DIRECTORY);
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatRead(const FatVolume &V, const FatEntry &File, UINT64 Position, UINTN *Size, UINT8 *Out) {
  // A position exactly at the end is allowed and reads zero bytes.
  if (Position > File.Size) return EFI_DEVICE_ERROR;
  UINTN Want = UINTN(std::min<UINT64>(*Size, File.Size - Position));
  std::vector<UINT32> Clusters = Chain(V, File.Cluster);
  UINTN Done = 0;
  *Size = 0;
  while (Done < Want) {
    // With 4096-byte clusters, position 5000 is byte 904 of the chain's second cluster, and at
    // most 3192 bytes come from it.
    UINT64 Index = (Position + Done) / V.ClusterBytes, Within = (Position + Done) % V.ClusterBytes;
    // On this and the device error *Size stays 0, even if earlier pieces already reached Out.
    if (Index >= Clusters.size()) return EFI_VOLUME_CORRUPTED;  // a chain shorter than the file
    UINTN Piece = UINTN(std::min<UINT64>(Want - Done, V.ClusterBytes - Within));
    if (!ReadBytes(V, V.DataStart + UINT64(Clusters[Index] - 2) * V.ClusterBytes + Within, Piece, Out + Done)) {
      return EFI_DEVICE_ERROR;
    }
    Done += Piece;
  }
  *Size = Done;
  return EFI_SUCCESS;
}

}  // namespace testbed::drivers
