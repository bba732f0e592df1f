// Common parts of the testbed's storage: the volume and open-file records behind the file
// protocols, the confined host-file access they are built on, and the block devices. Host code.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <Testbed/MachineConfig.h>
#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

namespace testbed::storage {

constexpr UINT32 Signature32(char A, char B, char C, char D) {
  return static_cast<UINT32>(static_cast<UINT8>(A)) | static_cast<UINT32>(static_cast<UINT8>(B)) << 8 |
         static_cast<UINT32>(static_cast<UINT8>(C)) << 16 | static_cast<UINT32>(static_cast<UINT8>(D)) << 24;
}

struct Volume;
struct OpenFile;

// The records handed out embed the protocol and point back at the host-side state.
struct VOLUME_RECORD {
  UINT32 Signature;  // "tbfs"
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem;
  Volume *State;
};
struct FILE_RECORD {
  UINT32 Signature;  // "tbfh"
  EFI_FILE_PROTOCOL File;
  OpenFile *State;
};
constexpr UINT32 kVolumeSignature = Signature32('t', 'b', 'f', 's');
constexpr UINT32 kFileSignature = Signature32('t', 'b', 'f', 'h');

// A path inside the volume: host names of the components below the root (the root is empty).
using HostPath = std::vector<std::string>;

// A folder's names as a failed exact lookup last listed them, with the folder's identity and
// times then: a change through the file protocol updates it, a change from outside shows in the
// folder's times (or identity) and makes the next lookup list the folder again.
struct FolderListing {
  dev_t Device = 0;
  ino_t Inode = 0;
  struct timespec Modified = {};
  struct timespec Changed = {};
  std::unordered_map<std::u16string, std::string> Exact;   // name -> host name
  std::unordered_map<std::u16string, std::string> Folded;  // upper-case name -> first host name
};

struct Volume {
  VOLUME_RECORD Record;
  int RootFd = -1;  // the host directory, O_PATH
  bool ReadOnly = false;
  std::u16string Label;
  // Attributes a host file cannot hold (hidden, system, archive cleared, read-only directories),
  // kept by path for the machine's lifetime.
  std::map<std::string, UINT64> Attributes;
  std::unordered_set<OpenFile *> Files;  // every open handle, closed in any order
  // Listings of folders in which a lookup missed the exact name, by joined host path.
  mutable std::map<std::string, FolderListing> Listings;
};

struct DirectoryEntry {
  std::string HostName;
  std::u16string Name;
};

struct OpenFile {
  FILE_RECORD Record;
  Volume *Vol = nullptr;
  HostPath Path;
  int Fd = -1;
  bool OwnsFd = true;  // false on the root's handles: they share the volume's own descriptor
  bool IsDirectory = false;
  bool Writable = false;
  UINT64 Position = 0;
  // Directory reads: the listing taken at position 0 and the next entry to return.
  std::vector<DirectoryEntry> Entries;
  bool Listed = false;
  UINTN NextEntry = 0;
};

Volume *VolumeFromProtocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This);
OpenFile *FileFromProtocol(EFI_FILE_PROTOCOL *This);

// Host access, confined beneath the volume's directory: every open resolves from the root with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS (or, where the kernel lacks openat2, by a component walk
// that never follows a link), so "..", absolute links and links that lead out are refused.
std::string JoinHostPath(const HostPath &Path);
int OpenBeneath(const Volume &Vol, const HostPath &Path, int Flags, mode_t Mode = 0);  // fd or -errno
void ForceComponentWalk(bool Force);  // tests: the walk even where openat2 exists
int StatBeneath(const Volume &Vol, const HostPath &Path, struct stat &Info);          // 0 or -errno
EFI_STATUS StatusFromErrno(int Error);
bool Utf8ToUcs2(const std::string &Text, std::u16string &Out);  // false: not representable
std::string Ucs2ToUtf8(const std::u16string &Text);
bool SameNameNoCase(const std::u16string &Left, const std::u16string &Right);
bool IsValidFileName(const std::u16string &Name);
// The visible entries of a directory (regular files and directories beneath the volume, with
// names UCS-2 can hold), sorted by host name.
EFI_STATUS ListDirectory(const Volume &Vol, const HostPath &Directory, std::vector<DirectoryEntry> &Entries);
// The host name of a directory's entry, the exact name first, else the first that matches
// without case; EFI_NOT_FOUND when none does. Only the exact name's stat when it is there; else
// the folder's listing, kept until the folder changes. *IsDirectory (when given) is true when the
// exact name's stat showed a directory, false when that is not known.
// ExactMissed (when given) is the directory's stat, taken just after the exact name was looked at
// and missed: neither look is taken again.
EFI_STATUS FindEntry(const Volume &Vol, const HostPath &Directory, const std::u16string &Name, std::string &HostName,
                     bool *IsDirectory = nullptr, const struct stat *ExactMissed = nullptr);
// What the file protocol changed in a folder, for its kept listing: an entry made, or an entry
// gone (a folder gone or renamed drops every kept listing, since those below it go stale).
// DirectoryFd (when given) is a descriptor of the directory that its new times are read from.
void NoteEntryAdded(const Volume &Vol, const HostPath &Directory, const std::string &HostName, int DirectoryFd = -1);
void NoteEntryRemoved(const Volume &Vol, const HostPath &Directory, const std::string &HostName, bool IsDirectory);

// Attributes and the file-information record.
UINT64 FileAttributes(const Volume &Vol, const HostPath &Path, const struct stat &Info);
std::vector<UINT8> MakeFileInfo(const Volume &Vol, const HostPath &Path, const struct stat &Info,
                                const std::u16string &Name);
void TimeFromHost(const struct timespec &Host, EFI_TIME &Time);

// The file protocol's slots.
extern const EFI_FILE_PROTOCOL kFileProtocol;
// Known: what a lookup just saw at Path (its stat is not taken a second time); nullptr: look.
EFI_STATUS OpenFileAt(Volume &Vol, const HostPath &Path, bool Writable, OpenFile *&File,
                      const struct stat *Known = nullptr);
// A handle on Fd (taken over) for Path, recorded with the volume.
OpenFile *NewOpenFile(Volume &Vol, const HostPath &Path, int Fd, bool Directory, bool Writable);
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes);
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This);
void CloseOpenFile(OpenFile *File);
// Moves every open file below From to the same place below To (after a rename).
void RenameOpenPaths(Volume &Vol, const HostPath &From, const HostPath &To);

}  // namespace testbed::storage
