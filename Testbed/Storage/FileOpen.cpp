// Opening, creating, closing and deleting files of a host-directory volume (UEFI specification,
// "EFI_FILE_PROTOCOL.Open/Close/Delete"). Names are walked component by component: "." stays,
// ".." goes up (never above the root), any other name is looked up without case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "StorageInternal.h"

namespace testbed::storage {

namespace {

// Revision 1: the asynchronous slots of revision 2 answer that they are not there.
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                             UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN *Token) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileTokenUnsupported(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) { return EFI_UNSUPPORTED; }

// Where the path meets a host symbolic link: the index of the first component that is one, or
// Path.size() when none is (or the path cannot be looked at, which the delete then reports).
size_t FirstLinkInPath(const Volume &Vol, const HostPath &Path) {
  for (size_t Index = 0; Index < Path.size(); Index++) {
    HostPath Parent(Path.begin(), Path.begin() + static_cast<std::ptrdiff_t>(Index));
    int ParentFd = OpenBeneath(Vol, Parent, O_PATH | O_DIRECTORY);
    if (ParentFd < 0) {
      return Path.size();
    }
    struct stat Info;
    bool Link = fstatat(ParentFd, Path[Index].c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(Info.st_mode);
    close(ParentFd);
    if (Link) {
      return Index;
    }
  }
  return Path.size();
}

}  // namespace

const EFI_FILE_PROTOCOL kFileProtocol = {
    .Revision = EFI_FILE_PROTOCOL_REVISION,
    .Open = FileOpen,
    .Close = FileClose,
    .Delete = FileDelete,
    .Read = FileRead,
    .Write = FileWrite,
    .GetPosition = FileGetPosition,
    .SetPosition = FileSetPosition,
    .GetInfo = FileGetInfo,
    .SetInfo = FileSetInfo,
    .Flush = FileFlush,
    .OpenEx = FileOpenEx,
    .ReadEx = FileTokenUnsupported,
    .WriteEx = FileTokenUnsupported,
    .FlushEx = FileTokenUnsupported,
};

OpenFile *FileFromProtocol(EFI_FILE_PROTOCOL *This) {
  if (This == nullptr) {
    return nullptr;
  }
  auto *Record = reinterpret_cast<FILE_RECORD *>(reinterpret_cast<UINT8 *>(This) - OFFSET_OF(FILE_RECORD, File));
  return Record->Signature == kFileSignature ? Record->State : nullptr;
}

// Opens what Path names, which must exist: a directory for listing, a regular file for reading
// and, when Writable, writing. Nothing else on the host is opened.
EFI_STATUS OpenFileAt(Volume &Vol, const HostPath &Path, bool Writable, OpenFile *&File, const struct stat *Known) {
  struct stat Info = {};
  if (Known != nullptr) {
    Info = *Known;
  } else if (Path.empty()) {
    Info.st_mode = S_IFDIR;  // the root is the volume's own directory: nothing to look at
  } else if (int Error = StatBeneath(Vol, Path, Info); Error != 0) {
    return StatusFromErrno(Error);
  }
  bool Directory = S_ISDIR(Info.st_mode);
  if (!Directory && !S_ISREG(Info.st_mode)) {
    return EFI_ACCESS_DENIED;
  }
  if (Writable && (FileAttributes(Vol, Path, Info) & EFI_FILE_READ_ONLY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  int Fd;
  if (Path.empty()) {
    // A handle on the root shares the volume's own descriptor (a directory's handle only asks
    // its descriptor for its information; listings open the folder by path, and the root's
    // times and name never change through it).
    Fd = Vol.RootFd;
  } else {
    // O_NONBLOCK keeps a file swapped for a FIFO between the two looks from blocking the open; on
    // the regular file that the check below insists on, it changes nothing, so it stays set.
    int Flags = Directory ? O_RDONLY | O_DIRECTORY : (Writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
    Fd = OpenBeneath(Vol, Path, Flags);
    if (Fd < 0) {
      return StatusFromErrno(Fd);
    }
    struct stat Opened;
    if (fstat(Fd, &Opened) != 0 || Opened.st_ino != Info.st_ino || Opened.st_dev != Info.st_dev) {
      close(Fd);  // replaced between the two looks
      return EFI_ACCESS_DENIED;
    }
  }
  File = NewOpenFile(Vol, Path, Fd, Directory, Writable);
  return EFI_SUCCESS;
}

OpenFile *NewOpenFile(Volume &Vol, const HostPath &Path, int Fd, bool Directory, bool Writable) {
  auto *File = new OpenFile();
  File->Record = {kFileSignature, kFileProtocol, File};
  File->Vol = &Vol;
  File->Path = Path;
  File->Fd = Fd;
  File->OwnsFd = Fd != Vol.RootFd;
  File->IsDirectory = Directory;
  File->Writable = Writable;
  Vol.Files.insert(File);
  return File;
}

void CloseOpenFile(OpenFile *File) {
  Volume &Vol = *File->Vol;
  Vol.Files.erase(File);
  if (File->OwnsFd) {
    close(File->Fd);
  }
  File->Record.Signature = 0;
  delete File;
}

void RenameOpenPaths(Volume &Vol, const HostPath &From, const HostPath &To) {
  for (OpenFile *File : Vol.Files) {
    if (File->Path.size() >= From.size() && std::equal(From.begin(), From.end(), File->Path.begin())) {
      HostPath Moved = To;
      Moved.insert(Moved.end(), File->Path.begin() + static_cast<long>(From.size()), File->Path.end());
      File->Path = Moved;
    }
  }
  std::string OldPrefix = JoinHostPath(From), NewPrefix = JoinHostPath(To);
  std::map<std::string, UINT64> Kept;
  for (auto &[Key, Value] : Vol.Attributes) {
    if (Key == OldPrefix || Key.compare(0, OldPrefix.size() + 1, OldPrefix + "/") == 0) {
      Kept[NewPrefix + Key.substr(OldPrefix.size())] = Value;
    } else {
      Kept[Key] = Value;
    }
  }
  Vol.Attributes = std::move(Kept);
}

namespace {

constexpr UINT64 kReadMode = EFI_FILE_MODE_READ;
constexpr UINT64 kWriteMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

std::vector<std::u16string> SplitName(const CHAR16 *Name) {
  std::vector<std::u16string> Parts;
  std::u16string Current;
  for (; *Name != 0; Name++) {
    if (*Name == u'\\') {
      if (!Current.empty()) {
        Parts.push_back(Current);
      }
      Current.clear();
    } else {
      Current.push_back(*Name);
    }
  }
  if (!Current.empty()) {
    Parts.push_back(Current);
  }
  return Parts;
}

bool IsDirectoryAt(const Volume &Vol, const HostPath &Path) {
  struct stat Info;
  return StatBeneath(Vol, Path, Info) == 0 && S_ISDIR(Info.st_mode);
}

EFI_STATUS CreateAt(Volume &Vol, const HostPath &Parent, const std::u16string &Name, UINT64 Attributes,
                    OpenFile *&File) {
  if (!IsValidFileName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  int ParentFd = OpenBeneath(Vol, Parent, O_PATH | O_DIRECTORY);
  if (ParentFd < 0) {
    return StatusFromErrno(ParentFd);
  }
  std::string HostName = Ucs2ToUtf8(Name);
  HostPath Path = Parent;
  Path.push_back(HostName);
  bool Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
  int Result;
  // A new file's handle keeps the descriptor that made it, opened for writing even when the file
  // is created read-only.
  int Fd = -1;
  if (Directory) {
    Result = mkdirat(ParentFd, HostName.c_str(), 0777) == 0 ? 0 : -errno;
  } else {
    Fd = openat(ParentFd, HostName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    Result = Fd < 0 ? -errno : 0;
  }
  if (Result != 0) {
    close(ParentFd);
    return StatusFromErrno(Result);
  }
  NoteEntryAdded(Vol, Parent, HostName, ParentFd);
  close(ParentFd);
  UINT64 Kept = Attributes & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE | (Directory ? EFI_FILE_READ_ONLY : 0));
  if (!Directory) {
    Kept |= EFI_FILE_ARCHIVE;  // a new file is one to back up, as on FAT
  }
  Vol.Attributes[JoinHostPath(Path)] = Kept;
  if (!Directory) {
    if ((Attributes & EFI_FILE_READ_ONLY) != 0) {
      struct stat Info;
      if (fstat(Fd, &Info) == 0) {
        fchmod(Fd, Info.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
      }
    }
    File = NewOpenFile(Vol, Path, Fd, false, true);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = OpenFileAt(Vol, Path, false, File);
  if (!EFI_ERROR(Status)) {
    File->Writable = true;
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes) {
  OpenFile *Base = FileFromProtocol(This);
  if (Base == nullptr || NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((OpenMode != kReadMode && OpenMode != kWriteMode && OpenMode != kCreateMode) ||
      (Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Volume &Vol = *Base->Vol;
  if ((OpenMode & EFI_FILE_MODE_WRITE) != 0 && Vol.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  HostPath Path = FileName[0] == u'\\' ? HostPath() : Base->Path;
  std::vector<std::u16string> Parts = SplitName(FileName);
  // Whether Path is known to be a directory: the root is one, and so is an entry whose lookup
  // just saw one (its stat is not taken a second time).
  bool KnownDirectory = Path.empty();
  UINTN First = 0;
  // The folder's stat when the look below saw the whole path miss only at its last name.
  std::optional<struct stat> ExactMissed;
  // The name as it is spelt first, in one confined look instead of one per component: the walk
  // below tries each exact name first too, so when the whole path exists as spelt it ends at the
  // same place. When only the last name misses (a new file), the walk resumes at that name.
  bool Plain = !Parts.empty() && std::all_of(Parts.begin(), Parts.end(), [](const std::u16string &Part) {
    return Part != u"." && Part != u".." && IsValidFileName(Part);
  });
  if (Plain) {
    HostPath Exact = Path;
    for (const std::u16string &Part : Parts) {
      Exact.push_back(Ucs2ToUtf8(Part));
    }
    struct stat Info;
    if (StatBeneath(Vol, Exact, Info) == 0 && (S_ISREG(Info.st_mode) || S_ISDIR(Info.st_mode))) {
      OpenFile *Opened = nullptr;
      EFI_STATUS Status = OpenFileAt(Vol, Exact, (OpenMode & EFI_FILE_MODE_WRITE) != 0, Opened, &Info);
      if (!EFI_ERROR(Status)) {
        *NewHandle = &Opened->Record.File;
      }
      return Status;
    }
    if (Parts.size() > 1) {
      Exact.pop_back();
      if (StatBeneath(Vol, Exact, Info) == 0 && S_ISDIR(Info.st_mode)) {
        Path = Exact;
        KnownDirectory = true;
        First = Parts.size() - 1;
        ExactMissed = Info;
      }
    } else if (FileName[0] != u'\\' && Base->IsDirectory && fstat(Base->Fd, &Info) == 0 && S_ISDIR(Info.st_mode)) {
      // One name in the folder this handle is open on (a new file in it): the folder is the one
      // looked at, through its own descriptor.
      KnownDirectory = true;
      ExactMissed = Info;
    }
  }
  for (UINTN Index = First; Index < Parts.size(); Index++) {
    const std::u16string &Part = Parts[Index];
    if (Part == u".") {
      continue;
    }
    if (Part == u"..") {
      if (Path.empty()) {
        return EFI_NOT_FOUND;  // nothing above the root
      }
      Path.pop_back();
      KnownDirectory = Path.empty();
      continue;
    }
    if (!KnownDirectory && !IsDirectoryAt(Vol, Path)) {
      return EFI_NOT_FOUND;
    }
    std::string HostName;
    EFI_STATUS Status = FindEntry(Vol, Path, Part, HostName, &KnownDirectory,
                                  Index == First && ExactMissed ? &*ExactMissed : nullptr);
    if (Status == EFI_NOT_FOUND && Index + 1 == Parts.size() && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
      OpenFile *Created = nullptr;
      Status = CreateAt(Vol, Path, Part, Attributes, Created);
      if (!EFI_ERROR(Status)) {
        *NewHandle = &Created->Record.File;
      }
      return Status;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Path.push_back(HostName);
  }
  OpenFile *Opened = nullptr;
  EFI_STATUS Status = OpenFileAt(Vol, Path, (OpenMode & EFI_FILE_MODE_WRITE) != 0, Opened);
  if (!EFI_ERROR(Status)) {
    *NewHandle = &Opened->Record.File;
  }
  return Status;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CloseOpenFile(File);
  return EFI_SUCCESS;
}

// The handle is closed in every case; EFI_WARN_DELETE_FAILURE when the file stays.
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Volume &Vol = *File->Vol;
  bool Deleted = false;
  // A host link inside the volume opens as what it leads to, but a delete never goes through
  // one: a file whose path passes through a link stays (rm of a linked folder cannot empty the
  // folder the link leads to), and a link itself is removed as a link, its target untouched.
  size_t Link = Vol.ReadOnly || !File->Writable ? 0 : FirstLinkInPath(Vol, File->Path);
  if (!Vol.ReadOnly && File->Writable && !File->Path.empty() && Link + 1 >= File->Path.size()) {
    HostPath Parent(File->Path.begin(), File->Path.end() - 1);
    int ParentFd = OpenBeneath(Vol, Parent, O_PATH | O_DIRECTORY);
    if (ParentFd >= 0) {
      bool IsLink = Link + 1 == File->Path.size();
      Deleted = unlinkat(ParentFd, File->Path.back().c_str(), File->IsDirectory && !IsLink ? AT_REMOVEDIR : 0) == 0;
      close(ParentFd);
    }
    if (Deleted) {
      Vol.Attributes.erase(JoinHostPath(File->Path));
      NoteEntryRemoved(Vol, Parent, File->Path.back(), File->IsDirectory);
    }
  }
  CloseOpenFile(File);
  return Deleted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

}  // namespace testbed::storage
