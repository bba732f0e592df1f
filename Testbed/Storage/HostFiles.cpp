// Confined access to a volume's host directory and the name handling of the file protocol:
// UTF-8 host names shown as UCS-2, looked up without case, created as given.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "StorageInternal.h"
#include "TestbedCollation.h"

namespace testbed::storage {

namespace {

// Resolves paths below a volume's root descriptor and translates host names, stats and errors into
// the forms the EFI file protocol returns. Descriptors come from OpenBeneath, which StatBeneath
// and ListDirectory build on, so confinement to the root is decided in one place. FindEntry tries
// the exact name on the host first and then turns to a folder listing kept in Vol.Listings, which
// is reused while the folder's identity and times still match. Code that adds or removes an entry
// must call NoteEntryAdded or NoteEntryRemoved after the host change, so that the kept listing
// takes on both the change and the folder's new times.
bool mNoOpenat2 = false;  // the kernel refused openat2: walk components instead

// Opens one component at a time, each relative to the descriptor before it. O_NOFOLLOW on each
// step makes this stricter than openat2 below, which follows links that stay beneath the root.
// Returns a descriptor the caller owns, or a negative errno.
int OpenByWalk(const Volume &Vol, const HostPath &Path, int Flags, mode_t Mode) {
  if (Path.empty()) {
    // Opening "." gives the root a descriptor of its own, so the caller can close the result
    // without closing Vol.RootFd.
    int Fd = openat(Vol.RootFd, ".", Flags | O_CLOEXEC, Mode);
    return Fd < 0 ? -errno : Fd;
  }
  int Current = Vol.RootFd;
  for (UINTN Index = 0; Index < Path.size(); Index++) {
    bool Last = Index + 1 == Path.size();
    int Next = Last ? openat(Current, Path[Index].c_str(), Flags | O_NOFOLLOW | O_CLOEXEC, Mode)
                    : openat(Current, Path[Index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before the close below, which may overwrite errno.
    int Error = errno;
    // Intermediate descriptors belong to the walk and are closed once the next step has used them;
    // the root's belongs to the volume.
    if (Current != Vol.RootFd) {
      close(Current);
    }
    if (Next < 0) {
      return -Error;
    }
    Current = Next;
  }
  return Current;
}

}  // namespace

// The switch is shared by all volumes. Passing false lets openat2 be tried again, until an ENOSYS
// turns it off once more.
void ForceComponentWalk(bool Force) { mNoOpenat2 = Force; }

// The result serves both as the path given to openat2 and as the key of Vol.Attributes and
// Vol.Listings, so its form must stay the same for all of them: {"a", "b"} gives "a/b", and the
// root gives ".".
std::string JoinHostPath(const HostPath &Path) {
  std::string Joined;
  for (const std::string &Component : Path) {
    if (!Joined.empty()) {
      Joined.push_back('/');
    }
    Joined += Component;
  }
  return Joined.empty() ? "." : Joined;
}

// Returns a descriptor the caller must close, or a negative errno; errno itself is not the result
// to look at.
int OpenBeneath(const Volume &Vol, const HostPath &Path, int Flags, mode_t Mode) {
  for (const std::string &Component : Path) {
    if (Component.empty() || Component == "." || Component == ".." || Component.find('/') != std::string::npos) {
      return -EINVAL;  // components come from listings and checked names; never trust otherwise
    }
  }
  if (!mNoOpenat2) {
    open_how How = {};
    How.flags = static_cast<UINT64>(Flags | O_CLOEXEC);
    // openat2 answers EINVAL to a mode without O_CREAT, where openat would ignore it.
    How.mode = (Flags & O_CREAT) != 0 ? Mode : 0;
    // The kernel refuses, with EXDEV, any resolution that would leave the root through a link,
    // even if the tree changes during the lookup.
    How.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string Joined = JoinHostPath(Path);
    long Fd = syscall(SYS_openat2, Vol.RootFd, Joined.c_str(), &How, sizeof(How));
    if (Fd >= 0) {
      return static_cast<int>(Fd);
    }
    // Only ENOSYS means the call does not exist; any other error is the answer for this path and
    // must not be retried by the walk.
    if (errno != ENOSYS) {
      return -errno;
    }
    mNoOpenat2 = true;
  }
  return OpenByWalk(Vol, Path, Flags, Mode);
}

// O_PATH looks at the entry without opening its contents, so it needs no read permission on the
// file and does not block on a FIFO. Returns 0 or a negative errno.
int StatBeneath(const Volume &Vol, const HostPath &Path, struct stat &Info) {
  int Fd = OpenBeneath(Vol, Path, O_PATH);
  if (Fd < 0) {
    return Fd;
  }
  int Result = fstat(Fd, &Info) == 0 ? 0 : -errno;
  close(Fd);
  return Result;
}

// Takes either sign, since OpenBeneath returns negative values while FileWrite passes errno as it
// is.
EFI_STATUS StatusFromErrno(int Error) {
  switch (Error < 0 ? -Error : Error) {
    case ENOENT:
    case ENOTDIR:
      return EFI_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EXDEV:  // would leave the volume
    case ELOOP:  // a link where none may be followed
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EINVAL:
      return EFI_ACCESS_DENIED;
    case EROFS:
      return EFI_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return EFI_VOLUME_FULL;
    case ENOMEM:
      return EFI_OUT_OF_RESOURCES;
    case ENAMETOOLONG:
      return EFI_INVALID_PARAMETER;
    default:
      return EFI_DEVICE_ERROR;
  }
}

// Accepts only the shortest encoding of each character, so two different host names cannot decode
// to the same name and Ucs2ToUtf8 gives back the original bytes. On false, Out may hold the part
// decoded so far.
bool Utf8ToUcs2(const std::string &Text, std::u16string &Out) {
  Out.clear();
  for (UINTN Index = 0; Index < Text.size();) {
    auto Byte = static_cast<UINT8>(Text[Index]);
    UINT32 Code;
    UINTN Count;
    if (Byte < 0x80) {
      Code = Byte;
      Count = 1;
    } else if ((Byte & 0xE0) == 0xC0) {
      Code = Byte & 0x1F;
      Count = 2;
    } else if ((Byte & 0xF0) == 0xE0) {
      Code = Byte & 0x0F;
      Count = 3;
    } else {
      return false;  // beyond the basic plane, or not UTF-8
    }
    // A sequence cut off by the end of the text is refused before its continuation bytes are read.
    if (Index + Count > Text.size()) {
      return false;
    }
    for (UINTN Next = 1; Next < Count; Next++) {
      auto Continuation = static_cast<UINT8>(Text[Index + Next]);
      if ((Continuation & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as
      // 0x20AC.
      Code = Code << 6 | (Continuation & 0x3F);
    }
    // Refuses NUL, overlong forms (C1 BF would give 0x7F in two bytes) and surrogate halves.
    if (Code == 0 || (Count == 2 && Code < 0x80) || (Count == 3 && Code < 0x800) || (Code >= 0xD800 && Code <= 0xDFFF)) {
      return false;
    }
    Out.push_back(static_cast<CHAR16>(Code));
    Index += Count;
  }
  return true;
}

// Encodes each unit by itself and does not check for surrogates, so callers run IsValidFileName
// first. U+00E9 becomes C3 A9.
std::string Ucs2ToUtf8(const std::u16string &Text) {
  std::string Out;
  for (CHAR16 Char : Text) {
    if (Char < 0x80) {
      Out.push_back(static_cast<char>(Char));
    } else if (Char < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | Char >> 6));
      Out.push_back(static_cast<char>(0x80 | (Char & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xE0 | Char >> 12));
      Out.push_back(static_cast<char>(0x80 | ((Char >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Char & 0x3F)));
    }
  }
  return Out;
}

// Folding maps one unit to one unit, so names of different length cannot match.
bool SameNameNoCase(const std::u16string &Left, const std::u16string &Right) {
  if (Left.size() != Right.size()) {
    return false;
  }
  for (UINTN Index = 0; Index < Left.size(); Index++) {
    if (CollationUpper(Left[Index]) != CollationUpper(Right[Index])) {
      return false;
    }
  }
  return true;
}

// What a long FAT name may hold; surrogate halves never reach the host.
bool IsValidFileName(const std::u16string &Name) {
  // The limit counts UCS-2 units, not host bytes: 255 characters of three bytes make 765. A host
  // that finds this too long answers ENAMETOOLONG, which becomes EFI_INVALID_PARAMETER.
  if (Name.empty() || Name.size() > 255 || Name == u"." || Name == u"..") {
    return false;
  }
  for (CHAR16 Char : Name) {
    if (Char < 0x20 || (Char >= 0xD800 && Char <= 0xDFFF) || std::u16string_view(u"\"*/:<>?\\|").find(Char) != std::u16string_view::npos) {
      return false;
    }
  }
  return true;
}

// Lists what the protocol can show: regular files and folders whose names decode to UCS-2. Entries
// is emptied first, so it stays empty when the folder cannot be opened.
EFI_STATUS ListDirectory(const Volume &Vol, const HostPath &Directory, std::vector<DirectoryEntry> &Entries) {
  Entries.clear();
  int Fd = OpenBeneath(Vol, Directory, O_RDONLY | O_DIRECTORY);
  if (Fd < 0) {
    return StatusFromErrno(Fd);
  }
  // On success the stream owns Fd and closedir closes it; only on failure is it closed by hand.
  DIR *Stream = fdopendir(Fd);
  if (Stream == nullptr) {
    close(Fd);
    return EFI_DEVICE_ERROR;
  }
  HostPath Child = Directory;
  // A last component to be overwritten for each entry that needs a closer look.
  Child.emplace_back();
  while (dirent *Entry = readdir(Stream)) {
    std::string HostName = Entry->d_name;
    std::u16string Name;
    // A name with a backslash could not be opened again, because FileOpen splits names there.
    if (HostName == "." || HostName == ".." || !Utf8ToUcs2(HostName, Name) || Name.find(u'\\') != std::u16string::npos) {
      continue;
    }
    bool Printable = std::none_of(Name.begin(), Name.end(), [](CHAR16 Char) { return Char < 0x20; });
    if (!Printable) {
      continue;
    }
    // A plain file or folder of a folder opened beneath the root is inside the volume as it is;
    // anything else (a link, or a type the listing does not tell) is looked at where it leads.
    if (Entry->d_type != DT_REG && Entry->d_type != DT_DIR) {
      Child.back() = HostName;
      struct stat Info;
      if (StatBeneath(Vol, Child, Info) != 0 || !(S_ISREG(Info.st_mode) || S_ISDIR(Info.st_mode))) {
        continue;  // devices, sockets, links that lead out or nowhere
      }
    }
    Entries.push_back({HostName, Name});
  }
  closedir(Stream);
  // The byte order of host names sets the order of directory reads, and CurrentListing relies on
  // it to choose among names equal without case.
  std::sort(Entries.begin(), Entries.end(),
            [](const DirectoryEntry &A, const DirectoryEntry &B) { return A.HostName < B.HostName; });
  return EFI_SUCCESS;
}

namespace {

std::u16string FoldName(const std::u16string &Name) {
  std::u16string Folded = Name;
  for (CHAR16 &Char : Folded) {
    Char = CollationUpper(Char);
  }
  return Folded;
}

// Device and inode tell a different folder put at the same path; the two times tell a change
// inside the same one. Stamp must set each field compared here.
bool SameStamp(const FolderListing &Listing, const struct stat &Info) {
  return Listing.Device == Info.st_dev && Listing.Inode == Info.st_ino &&
         Listing.Modified.tv_sec == Info.st_mtim.tv_sec && Listing.Modified.tv_nsec == Info.st_mtim.tv_nsec &&
         Listing.Changed.tv_sec == Info.st_ctim.tv_sec && Listing.Changed.tv_nsec == Info.st_ctim.tv_nsec;
}

void Stamp(FolderListing &Listing, const struct stat &Info) {
  Listing.Device = Info.st_dev;
  Listing.Inode = Info.st_ino;
  Listing.Modified = Info.st_mtim;
  Listing.Changed = Info.st_ctim;
}

// Adds a name; among names equal without case the first by host name stays the one found.
void AddName(FolderListing &Listing, const std::u16string &Name, const std::string &HostName) {
  Listing.Exact[Name] = HostName;
  auto [Place, Added] = Listing.Folded.emplace(FoldName(Name), HostName);
  // With "readme" kept, adding a "README" that folds alike replaces it, as 'R' sorts before 'r'.
  // This gives the same winner as a fresh listing.
  if (!Added && HostName < Place->second) {
    Place->second = HostName;
  }
}

// The folder's listing, listed again when the folder is new to the volume or has changed.
// Known: the folder's stat, just taken.
EFI_STATUS CurrentListing(const Volume &Vol, const HostPath &Directory, FolderListing *&Listing,
                          const struct stat *Known = nullptr) {
  struct stat Info;
  if (Known != nullptr) {
    Info = *Known;
  } else if (int Result = StatBeneath(Vol, Directory, Info); Result != 0) {
    return StatusFromErrno(Result);
  }
  if (!S_ISDIR(Info.st_mode)) {
    return EFI_NOT_FOUND;
  }
  std::string Key = JoinHostPath(Directory);
  auto Kept = Vol.Listings.find(Key);
  // The path alone is not enough: the kept listing counts only while the folder still has the
  // stamp it was stored with.
  if (Kept != Vol.Listings.end() && SameStamp(Kept->second, Info)) {
    Listing = &Kept->second;
    return EFI_SUCCESS;
  }
  std::vector<DirectoryEntry> Entries;
  EFI_STATUS Status = ListDirectory(Vol, Directory, Entries);
  if (EFI_ERROR(Status)) {
    Vol.Listings.erase(Key);
    return Status;
  }
  FolderListing Fresh;
  // The stamp was taken before the folder was read, so a change made during the reading shows as a
  // difference at the next lookup.
  Stamp(Fresh, Info);
  for (const DirectoryEntry &Entry : Entries) {  // in host-name order: the first stays
    Fresh.Exact.emplace(Entry.Name, Entry.HostName);
    Fresh.Folded.emplace(FoldName(Entry.Name), Entry.HostName);
  }
  // The pointer handed out leads into Vol.Listings and is good only until that entry is erased.
  Listing = &(Vol.Listings[Key] = std::move(Fresh));
  return EFI_SUCCESS;
}

// The kept listing of a folder the file protocol has just changed, with its new times; none
// when it was not kept or the folder cannot be looked at.
FolderListing *ChangedListing(const Volume &Vol, const HostPath &Directory, int DirectoryFd = -1) {
  // A folder without a kept listing needs no update; its first lookup will list it.
  auto Kept = Vol.Listings.find(JoinHostPath(Directory));
  if (Kept == Vol.Listings.end()) {
    return nullptr;
  }
  struct stat Info;
  bool Looked = DirectoryFd >= 0 ? fstat(DirectoryFd, &Info) == 0 : StatBeneath(Vol, Directory, Info) == 0;
  if (!Looked || !S_ISDIR(Info.st_mode)) {
    Vol.Listings.erase(Kept);
    return nullptr;
  }
  Stamp(Kept->second, Info);
  return &Kept->second;
}

}  // namespace

// Success gives the host's spelling in HostName. IsDirectory becomes true only when the exact look
// saw a folder; after a match from the listing it stays false, and FileOpen checks for itself.
// ExactMissed is the folder's stat from a caller that has already missed the exact name, which
// saves both looks here.
EFI_STATUS FindEntry(const Volume &Vol, const HostPath &Directory, const std::u16string &Name, std::string &HostName,
                     bool *IsDirectory, const struct stat *ExactMissed) {
  if (IsDirectory != nullptr) {
    *IsDirectory = false;
  }
  // The exact name first, without listing the directory.
  if (ExactMissed == nullptr && IsValidFileName(Name)) {
    HostPath Exact = Directory;
    Exact.push_back(Ucs2ToUtf8(Name));
    struct stat Info;
    if (StatBeneath(Vol, Exact, Info) == 0 && (S_ISREG(Info.st_mode) || S_ISDIR(Info.st_mode))) {
      HostName = Exact.back();
      if (IsDirectory != nullptr) {
        *IsDirectory = S_ISDIR(Info.st_mode);
      }
      return EFI_SUCCESS;
    }
  }
  FolderListing *Listing = nullptr;
  EFI_STATUS Status = CurrentListing(Vol, Directory, Listing, ExactMissed);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Exact spelling still goes first here, because the look above skips names that IsValidFileName
  // refuses: a host file "a:b" is listed and can be found this way.
  auto Found = Listing->Exact.find(Name);
  if (Found == Listing->Exact.end()) {
    Found = Listing->Folded.find(FoldName(Name));
    if (Found == Listing->Folded.end()) {
      return EFI_NOT_FOUND;
    }
  }
  HostName = Found->second;
  return EFI_SUCCESS;
}

// DirectoryFd is the folder the entry was just made in, so its new times are read without
// resolving the path again.
void NoteEntryAdded(const Volume &Vol, const HostPath &Directory, const std::string &HostName, int DirectoryFd) {
  std::u16string Name;
  if (!Utf8ToUcs2(HostName, Name)) {
    Vol.Listings.erase(JoinHostPath(Directory));
    return;
  }
  if (FolderListing *Listing = ChangedListing(Vol, Directory, DirectoryFd)) {
    AddName(*Listing, Name, HostName);
  }
}

void NoteEntryRemoved(const Volume &Vol, const HostPath &Directory, const std::string &HostName, bool IsDirectory) {
  std::u16string Name;
  // A removed folder may have listings under its own path, under folders below it or under a path
  // through a link, so all are dropped.
  if (IsDirectory || !Utf8ToUcs2(HostName, Name)) {
    Vol.Listings.clear();
    return;
  }
  if (FolderListing *Listing = ChangedListing(Vol, Directory)) {
    Listing->Exact.erase(Name);
    auto Folded = Listing->Folded.find(FoldName(Name));
    // After README is deleted beside readme, the folded name must lead to readme, which Folded
    // does not hold. Deleting readme instead leaves the folded entry correct.
    if (Folded != Listing->Folded.end() && Folded->second == HostName) {
      // Another name equal without case may now be the first: list the folder again.
      Vol.Listings.erase(JoinHostPath(Directory));
    }
  }
}

// A folder's read-only bit comes from Vol.Attributes, a file's from the host's owner write bit. A
// file with no kept attributes counts as ARCHIVE, so one with mode 0444 gives ARCHIVE and
// READ_ONLY.
UINT64 FileAttributes(const Volume &Vol, const HostPath &Path, const struct stat &Info) {
  auto Kept = Vol.Attributes.find(JoinHostPath(Path));
  if (S_ISDIR(Info.st_mode)) {
    UINT64 Extra = Kept != Vol.Attributes.end() ? Kept->second : 0;
    return EFI_FILE_DIRECTORY | (Extra & (EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE));
  }
  UINT64 Extra = Kept != Vol.Attributes.end() ? Kept->second : EFI_FILE_ARCHIVE;
  UINT64 Attributes = Extra & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE);
  if ((Info.st_mode & S_IWUSR) == 0) {
    Attributes |= EFI_FILE_READ_ONLY;
  }
  return Attributes;
}

// Local time, as the machine's clock shows it; the time zone is left unspecified.
void TimeFromHost(const struct timespec &Host, EFI_TIME &Time) {
  struct tm Parts = {};
  time_t Seconds = Host.tv_sec;
  localtime_r(&Seconds, &Parts);
  Time = {};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for January 2024.
  Time.Year = static_cast<UINT16>(Parts.tm_year + 1900);
  Time.Month = static_cast<UINT8>(Parts.tm_mon + 1);
  Time.Day = static_cast<UINT8>(Parts.tm_mday);
  Time.Hour = static_cast<UINT8>(Parts.tm_hour);
  Time.Minute = static_cast<UINT8>(Parts.tm_min);
  Time.Second = static_cast<UINT8>(Parts.tm_sec);
  Time.Nanosecond = static_cast<UINT32>(Host.tv_nsec);
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
}

// Name is separate from Path so that "." and ".." can be shown under those names with the stat of
// the folder they lead to. The record is never empty, which lets ReadDirectory take an empty one
// as the end.
std::vector<UINT8> MakeFileInfo(const Volume &Vol, const HostPath &Path, const struct stat &Info,
                                const std::u16string &Name) {
  // The terminating zero is counted: "a.txt" adds (5 + 1) * 2 = 12 bytes to the fixed part.
  std::vector<UINT8> Record(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16), 0);
  auto *FileInfo = reinterpret_cast<EFI_FILE_INFO *>(Record.data());
  FileInfo->Size = Record.size();
  bool Directory = S_ISDIR(Info.st_mode);
  FileInfo->FileSize = Directory ? 0 : static_cast<UINT64>(Info.st_size);
  // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks are
  // 4096 bytes.
  FileInfo->PhysicalSize = Directory ? 0 : static_cast<UINT64>(Info.st_blocks) * 512;
  TimeFromHost(Info.st_ctim, FileInfo->CreateTime);
  TimeFromHost(Info.st_atim, FileInfo->LastAccessTime);
  TimeFromHost(Info.st_mtim, FileInfo->ModificationTime);
  FileInfo->Attribute = FileAttributes(Vol, Path, Info);
  std::memcpy(FileInfo->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  return Record;
}

}  // namespace testbed::storage
