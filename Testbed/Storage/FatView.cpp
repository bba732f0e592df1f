// The FAT32 picture of a host directory (Microsoft's FAT32 layout: boot sector and FSInfo with
// their backups, two FATs, one cluster chain for each directory and file, long names beside
// generated short names). Built when first read: the tree is walked from the volume's root
// without following links (entries that are neither files nor directories are left out), its
// directories laid out in memory and its files' clusters mapped to their host bytes, read on
// demand. What does not fit the partition is left out.
#include "FatView.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "StorageInternal.h"

namespace testbed::storage {

namespace {

// Serves a host directory as the sectors of a FAT32 partition, computed on request. The
// constructor settles the FAT's size; the first Read runs Build, which scans the tree into Nodes,
// gives nodes consecutive clusters, fills Fat and Owner and renders the directory entries.
// BuildSector then answers from those tables: a data sector leads through Owner to a node, whose
// bytes come from its rendered Entries or, for a file, through ReadFileSector from the host.
// Parents stand before their children in Nodes, and cluster placement relies on that order.
constexpr UINT32 kSectorSize = 512;
constexpr UINT32 kSectorsPerCluster = 8;
constexpr UINT32 kClusterSize = kSectorSize * kSectorsPerCluster;
constexpr UINT32 kReservedSectors = 32;
constexpr UINT32 kEndOfChain = 0x0FFFFFFF;
constexpr UINT32 kMaxDirectoryEntries = 65536;  // FAT's own limit of a directory
constexpr int kMaxDepth = 32;

// Copies the value in host byte order, so the little-endian fields of FAT need a little-endian
// host. The memcpy also allows odd offsets, such as 11 in the boot sector.
void Put16(UINT8 *At, UINT16 Value) { std::memcpy(At, &Value, 2); }
void Put32(UINT8 *At, UINT32 Value) { std::memcpy(At, &Value, 4); }

bool ShortChar(char16_t C) {
  // strchr also matches the terminating NUL, hence the test for 0. Lower-case letters fail here,
  // which is what sends a name like "readme" to a long name.
  return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || (C != 0 && C < 128 && std::strchr("!#$%&'()-@^_`{}~", int(C)) != nullptr);
}
char16_t Upper(char16_t C) { return C >= 'a' && C <= 'z' ? char16_t(C - 'a' + 'A') : C; }

// An exact upper-case 8.3 name needs no long name.
bool PlainShortName(const std::u16string &Name, UINT8 Out[11]) {
  // Splitting at the first dot leaves a second one in Ext, where it is refused: "A.B.C" gives Ext
  // "B.C". Out is written after the last check, so a refused name leaves it untouched.
  size_t Dot = Name.find(u'.');
  std::u16string Base = Name.substr(0, Dot);
  std::u16string Ext = Dot == std::u16string::npos ? u"" : Name.substr(Dot + 1);
  if (Base.empty() || Base.size() > 8 || Ext.size() > 3 || (Dot != std::u16string::npos && Ext.empty()) ||
      Ext.find(u'.') != std::u16string::npos) {
    return false;
  }
  for (char16_t C : Base + Ext) {
    if (!ShortChar(C)) return false;
  }
  std::memset(Out, ' ', 11);
  for (size_t I = 0; I < Base.size(); I++) Out[I] = UINT8(Base[I]);
  for (size_t I = 0; I < Ext.size(); I++) Out[8 + I] = UINT8(Ext[I]);
  return true;
}

// A generated short name ("BASE~N.EXT") unique in its directory.
void GeneratedShortName(const std::u16string &Name, std::set<std::string> &Taken, UINT8 Out[11]) {
  // The last dot starts the extension, but a leading dot does not: ".config" becomes "CONFIG~1".
  // Characters a short name can't hold are dropped, so "My Notes.text" becomes "MYNOTE~1" with
  // extension "TEX".
  size_t Dot = Name.rfind(u'.');
  if (Dot == 0) Dot = std::u16string::npos;
  std::string Base, Ext;
  for (size_t I = 0; I < std::min(Dot, Name.size()); I++) {
    if (ShortChar(Upper(Name[I]))) Base += char(Upper(Name[I]));
  }
  for (size_t I = Dot == std::u16string::npos ? Name.size() : Dot + 1; I < Name.size() && Ext.size() < 3; I++) {
    if (ShortChar(Upper(Name[I]))) Ext += char(Upper(Name[I]));
  }
  if (Base.empty()) Base = "_";
  for (UINT32 N = 1;; N++) {
    std::string Tail = "~" + std::to_string(N);
    // The base gives way to the tail: two characters for "~1", three from "~10" on, so the result
    // stays within 8. Insertion into Taken both tests the candidate and reserves it.
    std::string Candidate = Base.substr(0, 8 - Tail.size()) + Tail;
    Candidate.resize(8, ' ');
    std::string Ext3 = Ext;
    Ext3.resize(3, ' ');
    if (Taken.insert(Candidate + Ext3).second) {
      std::memcpy(Out, (Candidate + Ext3).data(), 11);
      return;
    }
  }
}

UINT8 ShortNameChecksum(const UINT8 Name[11]) {
  UINT8 Sum = 0;
  // Rotates the 8-bit sum right by one, then adds the next byte. Long-name entries carry the
  // result, which ties them to the short entry that follows them.
  for (int I = 0; I < 11; I++) Sum = UINT8(((Sum & 1) << 7) + (Sum >> 1) + Name[I]);
  return Sum;
}

// Rounds up to 13 characters an entry: 13 characters take one entry, 14 take two. Build sizes
// directories with this and writes them with it, so the two passes agree.
size_t LongNameEntries(const std::u16string &Name) { return (Name.size() + 12) / 13; }

void FatTime(const struct timespec &Time, UINT16 &Date, UINT16 &Clock) {
  struct tm Parts = {};
  time_t Seconds = Time.tv_sec;
  gmtime_r(&Seconds, &Parts);
  if (Parts.tm_year < 80) {
    Date = (1 << 5) | 1;  // 1980-01-01
    Clock = 0;
    return;
  }
  // The year field has seven bits counted from 1980, so later years are held at 2107 (207 - 80 =
  // 127). 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F. Times are in UTC, in steps of two
  // seconds.
  Date = UINT16(((std::min(Parts.tm_year, 207) - 80) << 9) | ((Parts.tm_mon + 1) << 5) | Parts.tm_mday);
  Clock = UINT16((Parts.tm_hour << 11) | (Parts.tm_min << 5) | (Parts.tm_sec / 2));
}

}  // namespace

// Links between nodes are indexes into Nodes, the root being its own parent. Nodes are held by
// pointer, so OpenNode and references stay valid while the vector grows.
struct FatView::Node {
  bool Directory = false;
  size_t Parent = 0;
  std::u16string Name;
  UINT8 ShortName[11] = {};
  bool LongName = false;
  UINT64 Size = 0;
  struct timespec Time = {};
  std::vector<std::string> HostPath;  // components from the root
  std::vector<size_t> Children;
  UINT32 FirstCluster = 0, Clusters = 0;
  // False when the node, or a directory above it, found no room; no entry is then written for it.
  bool Placed = true;
  std::vector<UINT8> Entries;  // a directory's clusters
};

FatView::FatView(std::string HostDirectory, std::u16string VolumeLabel, UINT32 VolumeSerial, UINT64 PartitionSectors,
                 UINT64 Hidden)
    : Root(std::move(HostDirectory)), Label(std::move(VolumeLabel)), Serial(VolumeSerial), Sectors(PartitionSectors),
      HiddenSectors(Hidden) {
  // FAT size: enough 4-byte entries for every cluster left after the reserved area and both FATs.
  FatSectors = 1;
  // A larger FAT leaves fewer clusters to describe, so the loop settles. With 2097152 sectors, one
  // FAT sector leaves 262139 clusters, which need 2048; with 2048 there are 261628 clusters,
  // needing 2044, and the loop ends with FatSectors at 2048.
  for (;;) {
    UINT64 Clusters = (Sectors - kReservedSectors - 2ull * FatSectors) / kSectorsPerCluster;
    UINT32 Needed = UINT32(((Clusters + 2) * 4 + kSectorSize - 1) / kSectorSize);
    if (Needed <= FatSectors) {
      ClusterCount = UINT32(Clusters);
      break;
    }
    FatSectors = Needed;
  }
}

FatView::~FatView() {
  if (OpenFd >= 0) close(OpenFd);
  if (RootFd >= 0) close(RootFd);
}

void FatView::Build() {
  // Set before any work, so a root that can't be opened is not tried again; the picture is then an
  // empty root directory with its label.
  Built = true;
  Nodes.push_back(std::make_unique<Node>());
  Nodes[0]->Directory = true;
  RootFd = open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat Info;
  if (RootFd >= 0 && fstat(RootFd, &Info) == 0) Nodes[0]->Time = Info.st_mtim;

  // The tree, each directory's entries in name order (runs give the same picture).
  struct Pending {
    size_t Index;
    int Fd;
    int Depth;
  };
  std::vector<Pending> Work;
  // The listing takes over the descriptor it is given and closedir closes it, so the root is
  // duplicated: RootFd must stay open for ReadFileSector.
  if (RootFd >= 0) Work.push_back({0, dup(RootFd), 0});
  while (!Work.empty()) {
    Pending At = Work.back();
    Work.pop_back();
    if (At.Fd < 0) continue;
    DIR *Listing = fdopendir(At.Fd);
    if (Listing == nullptr) {
      close(At.Fd);
      continue;
    }
    std::vector<std::string> Names;
    while (struct dirent *Entry = readdir(Listing)) {
      std::string Name = Entry->d_name;
      if (Name != "." && Name != "..") Names.push_back(Name);
    }
    std::sort(Names.begin(), Names.end());
    std::set<std::string> Taken;
    std::vector<size_t> Generated;
    for (const std::string &HostName : Names) {
      std::u16string Name;
      // Order matters: the conversion fills Name for the checks after it, and fstatat fills Info
      // for the child below. Without following, a link shows as a link and fails the type test. At
      // most 16384 children are taken, with names of up to 255 characters.
      if (Nodes[At.Index]->Children.size() >= kMaxDirectoryEntries / 4 || !Utf8ToUcs2(HostName, Name) ||
          !IsValidFileName(Name) || Name.size() > 255 ||
          fstatat(dirfd(Listing), HostName.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !(S_ISREG(Info.st_mode) || S_ISDIR(Info.st_mode))) {
        continue;
      }
      auto Child = std::make_unique<Node>();
      Child->Directory = S_ISDIR(Info.st_mode);
      Child->Parent = At.Index;
      Child->Name = Name;
      Child->Size = Child->Directory ? 0 : UINT64(Info.st_size);
      Child->Time = Info.st_mtim;
      Child->HostPath = Nodes[At.Index]->HostPath;
      Child->HostPath.push_back(HostName);
      Child->LongName = !PlainShortName(Name, Child->ShortName) ||
                        !Taken.insert(std::string(reinterpret_cast<char *>(Child->ShortName), 11)).second;
      if (Child->LongName) Generated.push_back(Nodes.size());
      size_t Index = Nodes.size();
      Nodes[At.Index]->Children.push_back(Index);
      // Directories nested deeper than this keep their node but are not listed, so they appear
      // empty. A failed open has the same effect, as a negative descriptor is skipped when popped.
      if (Child->Directory && At.Depth < kMaxDepth) {
        Work.push_back({Index, openat(dirfd(Listing), HostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                        At.Depth + 1});
      }
      Nodes.push_back(std::move(Child));
    }
    // Generated names after the plain ones, so a plain name always keeps itself.
    for (size_t Index : Generated) GeneratedShortName(Nodes[Index]->Name, Taken, Nodes[Index]->ShortName);
    closedir(Listing);
  }

  // Clusters in node order (a directory before what it holds); what does not fit is left out.
  UINT32 Next = 2;
  for (auto &N : Nodes) {
    // The parent's outcome is already known here, because a node is appended after its parent.
    if (N.get() != Nodes[0].get() && !Nodes[N->Parent]->Placed) {
      N->Placed = false;
      continue;
    }
    UINT64 Bytes = N->Size;
    if (N->Directory) {
      size_t Entries = N.get() == Nodes[0].get() ? 1 : 2;  // the label, or "." and ".."
      // Children are counted before it is known whether they fit, so this is an upper bound;
      // entries left over stay zero. A root holding "README" and "notes.txt" needs 1 + 1 + 2 = 4
      // entries, 128 bytes, one cluster.
      for (size_t C : N->Children) Entries += 1 + (Nodes[C]->LongName ? LongNameEntries(Nodes[C]->Name) : 0);
      Bytes = std::max<UINT64>(Entries * 32, 1);
    }
    UINT64 Clusters = (Bytes + kClusterSize - 1) / kClusterSize;
    // Clusters run from 2 to ClusterCount + 1: with 10 clusters and Next at 5, 7 remain. A node
    // too big is passed over, and smaller ones after it may still fit.
    if (Clusters > UINT64(ClusterCount) + 2 - Next) {
      N->Placed = false;
      continue;
    }
    // An empty file has no chain, and FAT marks that with first cluster 0.
    N->FirstCluster = Clusters != 0 ? Next : 0;
    N->Clusters = UINT32(Clusters);
    Next += UINT32(Clusters);
  }
  // Covers just the clusters handed out, so Fat.size() is also the first free cluster; BuildSector
  // uses it for the free count and as the bound of both FAT and data reads.
  Fat.assign(Next, 0);
  Owner.assign(Next, 0);
  Fat[0] = 0x0FFFFFF8;
  Fat[1] = kEndOfChain;
  for (size_t I = 0; I < Nodes.size(); I++) {
    Node &N = *Nodes[I];
    for (UINT32 C = 0; N.Placed && C < N.Clusters; C++) {
      // A node's clusters are consecutive: three from 5 give 5 to 6, 6 to 7, 7 to the end mark.
      // BuildSector's offset arithmetic depends on this.
      Fat[N.FirstCluster + C] = C + 1 < N.Clusters ? N.FirstCluster + C + 1 : kEndOfChain;
      Owner[N.FirstCluster + C] = UINT32(I);
    }
  }

  // The directories' entries.
  for (auto &N : Nodes) {
    if (!N->Directory || !N->Placed) continue;
    // The zero fill ends the listing, since a first byte of 0 means no further entries.
    N->Entries.assign(size_t(N->Clusters) * kClusterSize, 0);
    UINT8 *At = N->Entries.data();
    // Writes one 32-byte entry at At and moves At on. The modification time serves for creation
    // and access too, and the cluster is split: 0x00012345 puts 0x0001 at 20 and 0x2345 at 26.
    auto Short = [&](const UINT8 Name[11], UINT8 Attributes, UINT32 Cluster, UINT32 Size,
                     const struct timespec &Time) {
      std::memcpy(At, Name, 11);
      At[11] = Attributes;
      UINT16 Date, Clock;
      FatTime(Time, Date, Clock);
      Put16(At + 14, Clock);
      Put16(At + 16, Date);
      Put16(At + 18, Date);
      Put16(At + 20, UINT16(Cluster >> 16));
      Put16(At + 22, Clock);
      Put16(At + 24, Date);
      Put16(At + 26, UINT16(Cluster));
      Put32(At + 28, Size);
      At += 32;
    };
    if (N.get() == Nodes[0].get()) {
      UINT8 Name[11];
      std::memset(Name, ' ', 11);
      for (size_t I = 0; I < Label.size() && I < 11; I++) Name[I] = Label[I] < 128 ? UINT8(Upper(Label[I])) : '_';
      // The label must be the root's first entry: BuildSector copies its 11 bytes into the boot
      // sector.
      Short(Name, 0x08, 0, 0, N->Time);
    } else {
      UINT8 Dot[11], DotDot[11];
      std::memset(Dot, ' ', 11);
      std::memset(DotDot, ' ', 11);
      Dot[0] = DotDot[0] = DotDot[1] = '.';
      Short(Dot, 0x10, N->FirstCluster, 0, N->Time);
      // By FAT's convention ".." names the root as cluster 0, not by its real cluster.
      Short(DotDot, 0x10, N->Parent == 0 ? 0 : Nodes[N->Parent]->FirstCluster, 0, Nodes[N->Parent]->Time);
    }
    for (size_t C : N->Children) {
      Node &Child = *Nodes[C];
      if (!Child.Placed) continue;
      if (Child.LongName) {
        size_t Count = LongNameEntries(Child.Name);
        UINT8 Sum = ShortNameChecksum(Child.ShortName);
        // The last piece comes first, marked 0x40. A 20-character name gives 0x42 with characters
        // 13 to 19, a NUL and five 0xFFFF fillers, then 0x01 with characters 0 to 12.
        for (size_t Part = Count; Part >= 1; Part--) {
          At[0] = UINT8(Part | (Part == Count ? 0x40 : 0));
          At[11] = 0x0F;
          At[13] = Sum;
          static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
          for (size_t K = 0; K < 13; K++) {
            size_t Index = (Part - 1) * 13 + K;
            UINT16 Unit = Index < Child.Name.size() ? UINT16(Child.Name[Index]) : Index == Child.Name.size() ? 0 : 0xFFFF;
            Put16(At + kOffsets[K], Unit);
          }
          At += 32;
        }
      }
      Short(Child.ShortName, Child.Directory ? 0x10 : 0x20, Child.FirstCluster,
            Child.Directory ? 0 : UINT32(std::min<UINT64>(Child.Size, 0xFFFFFFFF)), Child.Time);
    }
  }
}

void FatView::ReadFileSector(Node &File, UINT64 Offset, UINT8 *Out) {
  // The last cluster can reach past the file's end. BuildSector has zeroed Out, so returning early
  // here or below yields zeros.
  if (Offset >= File.Size) return;
  if (OpenNode != &File) {
    if (OpenFd >= 0) close(OpenFd);
    // Recorded before the open is tried, so a failure is remembered: this file reads as zeros
    // until another file's sector has been asked for.
    OpenNode = &File;
    // A duplicate, because the loop closes the descriptor it came from at each step and RootFd
    // must survive.
    OpenFd = dup(RootFd);
    // Component by component, never through a link.
    for (size_t I = 0; OpenFd >= 0 && I < File.HostPath.size(); I++) {
      bool Last = I + 1 == File.HostPath.size();
      int Fd = openat(OpenFd, File.HostPath[I].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (Last ? 0 : O_DIRECTORY));
      close(OpenFd);
      OpenFd = Fd;
    }
  }
  if (OpenFd < 0) return;
  // A 1000-byte file read at offset 512 wants 488 bytes; the rest of the sector stays zero.
  UINT64 Want = std::min<UINT64>(kSectorSize, File.Size - Offset);
  for (UINT64 Done = 0; Done < Want;) {
    ssize_t Count = pread(OpenFd, Out + Done, Want - Done, off_t(Offset + Done));
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) return;  // a file that shrank reads as zeros past its end
    Done += UINT64(Count);
  }
}

void FatView::BuildSector(UINT64 Sector, UINT8 *Out) {
  std::memset(Out, 0, kSectorSize);
  if (Sector < kReservedSectors) {
    if (Sector == 0 || Sector == 6) {
      const UINT8 Jump[3] = {0xEB, 0x58, 0x90};
      std::memcpy(Out, Jump, 3);
      std::memcpy(Out + 3, "QOR     ", 8);
      Put16(Out + 11, kSectorSize);
      Out[13] = kSectorsPerCluster;
      Put16(Out + 14, kReservedSectors);
      Out[16] = 2;
      Out[21] = 0xF8;
      Put16(Out + 24, 63);
      Put16(Out + 26, 255);
      Put32(Out + 28, UINT32(HiddenSectors));
      Put32(Out + 32, UINT32(Sectors));
      Put32(Out + 36, FatSectors);
      Put32(Out + 44, 2);  // the root directory's cluster
      Put16(Out + 48, 1);  // FSInfo
      Put16(Out + 50, 6);  // the backup boot sector
      Out[64] = 0x80;
      Out[66] = 0x29;
      Put32(Out + 67, Serial);
      std::memset(Out + 71, ' ', 11);
      if (!Nodes.empty()) std::memcpy(Out + 71, Nodes[0]->Entries.data(), 11);
      std::memcpy(Out + 82, "FAT32   ", 8);
      Out[510] = 0x55;
      Out[511] = 0xAA;
    } else if (Sector == 1 || Sector == 7) {
      Put32(Out, 0x41615252);
      Put32(Out + 484, 0x61417272);
      // With 1000 clusters and 2 to 6 in use, Fat.size() is 7: 995 are free, and 7 is the hint for
      // the next free one.
      Put32(Out + 488, ClusterCount + 2 - UINT32(Fat.size()));
      Put32(Out + 492, UINT32(Fat.size()));
      Put32(Out + 508, 0xAA550000);
    }
    return;
  }
  Sector -= kReservedSectors;
  if (Sector < 2ull * FatSectors) {
    // The remainder makes both FATs read alike. A sector holds 128 entries, so FAT sector 3 starts
    // at entry 384; entries past Fat's end stay 0, meaning free.
    UINT64 First = (Sector % FatSectors) * (kSectorSize / 4);
    for (UINT64 I = 0; I < kSectorSize / 4 && First + I < Fat.size(); I++) Put32(Out + 4 * I, Fat[First + I]);
    return;
  }
  Sector -= 2ull * FatSectors;
  UINT64 Cluster = 2 + Sector / kSectorsPerCluster;
  if (Cluster >= Fat.size()) return;
  Node &N = *Nodes[Owner[Cluster]];
  // Data sector 20 is sector 4 of cluster 4; in a node starting at cluster 3 that is 4096 + 2048 =
  // 6144.
  UINT64 Offset = (Cluster - N.FirstCluster) * kClusterSize + (Sector % kSectorsPerCluster) * kSectorSize;
  if (N.Directory) {
    std::memcpy(Out, N.Entries.data() + Offset, kSectorSize);
  } else {
    ReadFileSector(N, Offset, Out);
  }
}

// Out must hold 512 bytes. The tree is scanned here rather than in the constructor, so a volume
// that is not read costs no walk.
void FatView::Read(UINT64 Sector, UINT8 *Out) {
  if (!Built) Build();
  BuildSector(Sector, Out);
}

}  // namespace testbed::storage
