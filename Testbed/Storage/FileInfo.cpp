// File and volume information (UEFI specification, "EFI_FILE_PROTOCOL.GetInfo/SetInfo"): the
// file-information record (rename and move within the volume, size, attributes, times), the
// file-system record (sizes from the host, the label) and the volume label alone.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "StorageInternal.h"

namespace testbed::storage {

namespace {

bool SameGuid(const EFI_GUID *Left, const EFI_GUID &Right) { return std::memcmp(Left, &Right, sizeof(EFI_GUID)) == 0; }

EFI_STATUS CopyOut(const std::vector<UINT8> &Record, UINTN *BufferSize, VOID *Buffer) {
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  return EFI_SUCCESS;
}

// Whether a buffer of *BufferSize bytes is too small for a record of Size bytes; if so, the size
// it needs is given back, as CopyOut gives it.
bool TooSmall(UINTN Size, UINTN *BufferSize) {
  if (*BufferSize >= Size) {
    return false;
  }
  *BufferSize = Size;
  return true;
}

std::vector<UINT8> FileSystemInfo(const Volume &Vol) {
  std::vector<UINT8> Record(SIZE_OF_EFI_FILE_SYSTEM_INFO + (Vol.Label.size() + 1) * sizeof(CHAR16), 0);
  auto *Info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Record.data());
  Info->Size = Record.size();
  Info->ReadOnly = Vol.ReadOnly ? TRUE : FALSE;
  struct statvfs Host;
  if (fstatvfs(Vol.RootFd, &Host) == 0) {
    Info->VolumeSize = static_cast<UINT64>(Host.f_blocks) * Host.f_frsize;
    Info->FreeSpace = static_cast<UINT64>(Host.f_bavail) * Host.f_frsize;
    Info->BlockSize = static_cast<UINT32>(Host.f_bsize);
  }
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Vol.Label.c_str(), (Vol.Label.size() + 1) * sizeof(CHAR16));
  return Record;
}

// A NUL-terminated text of at most Count characters, or false.
bool TakeText(const CHAR16 *Text, UINTN Count, std::u16string &Out) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Text[Index] == 0) {
      Out.assign(Text, Index);
      return true;
    }
  }
  return false;
}

bool IsZeroTime(const EFI_TIME &Time) {
  static constexpr EFI_TIME kZero = {};
  return std::memcmp(&Time, &kZero, sizeof(EFI_TIME)) == 0;
}

bool IsValidTime(const EFI_TIME &Time) {
  return Time.Year >= 1900 && Time.Year <= 9999 && Time.Month >= 1 && Time.Month <= 12 && Time.Day >= 1 &&
         Time.Day <= 31 && Time.Hour <= 23 && Time.Minute <= 59 && Time.Second <= 59 && Time.Nanosecond <= 999999999;
}

struct timespec HostTime(const EFI_TIME &Time) {
  struct tm Parts = {};
  Parts.tm_year = Time.Year - 1900;
  Parts.tm_mon = Time.Month - 1;
  Parts.tm_mday = Time.Day;
  Parts.tm_hour = Time.Hour;
  Parts.tm_min = Time.Minute;
  Parts.tm_sec = Time.Second;
  Parts.tm_isdst = -1;
  return {mktime(&Parts), static_cast<long>(Time.Nanosecond)};
}

// Where a new name puts the file: relative to its directory, or from the root with a leading
// '\'; every directory on the way must exist. The last element is the new name as given.
EFI_STATUS ResolveNewName(const OpenFile &File, const std::u16string &Name, HostPath &Parent, std::u16string &Leaf) {
  Parent = Name[0] == u'\\' ? HostPath() : HostPath(File.Path.begin(), File.Path.end() - 1);
  std::vector<std::u16string> Parts;
  std::u16string Current;
  for (CHAR16 Char : Name) {
    if (Char == u'\\') {
      if (!Current.empty()) {
        Parts.push_back(Current);
      }
      Current.clear();
    } else {
      Current.push_back(Char);
    }
  }
  if (Current.empty()) {
    return EFI_INVALID_PARAMETER;  // a name must end in a file name
  }
  for (const std::u16string &Part : Parts) {
    if (Part == u".") {
      continue;
    }
    if (Part == u"..") {
      if (Parent.empty()) {
        return EFI_NOT_FOUND;
      }
      Parent.pop_back();
      continue;
    }
    std::string HostName;
    EFI_STATUS Status = FindEntry(*File.Vol, Parent, Part, HostName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Parent.push_back(HostName);
  }
  struct stat Info;
  if (StatBeneath(*File.Vol, Parent, Info) != 0 || !S_ISDIR(Info.st_mode)) {
    return EFI_NOT_FOUND;
  }
  if (!IsValidFileName(Current)) {
    return EFI_INVALID_PARAMETER;
  }
  Leaf = Current;
  return EFI_SUCCESS;
}

EFI_STATUS Rename(OpenFile &File, const HostPath &Parent, const std::u16string &Leaf) {
  Volume &Vol = *File.Vol;
  std::string Existing;
  if (FindEntry(Vol, Parent, Leaf, Existing) == EFI_SUCCESS) {
    HostPath Target = Parent;
    Target.push_back(Existing);
    if (Target != File.Path) {
      return EFI_ACCESS_DENIED;  // another file has that name
    }
  }
  HostPath NewPath = Parent;
  NewPath.push_back(Ucs2ToUtf8(Leaf));
  if (NewPath == File.Path) {
    return EFI_SUCCESS;
  }
  HostPath OldParent(File.Path.begin(), File.Path.end() - 1);
  int OldFd = OpenBeneath(Vol, OldParent, O_PATH | O_DIRECTORY);
  int NewFd = OpenBeneath(Vol, Parent, O_PATH | O_DIRECTORY);
  int Result = OldFd < 0 ? OldFd : (NewFd < 0 ? NewFd : 0);
  if (Result == 0 && renameat2(OldFd, File.Path.back().c_str(), NewFd, NewPath.back().c_str(), RENAME_NOREPLACE) != 0) {
    Result = -errno;
  }
  if (OldFd >= 0) {
    close(OldFd);
  }
  if (NewFd >= 0) {
    close(NewFd);
  }
  if (Result != 0) {
    return StatusFromErrno(Result);  // a directory into itself, a name taken meanwhile, ...
  }
  NoteEntryRemoved(Vol, OldParent, File.Path.back(), File.IsDirectory);
  NoteEntryAdded(Vol, Parent, NewPath.back());
  HostPath OldPath = File.Path;
  RenameOpenPaths(Vol, OldPath, NewPath);
  return EFI_SUCCESS;
}

EFI_STATUS SetFileInfo(OpenFile &File, UINTN BufferSize, const EFI_FILE_INFO *NewInfo) {
  Volume &Vol = *File.Vol;
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || NewInfo->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) ||
      NewInfo->Size > BufferSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  std::u16string Name;
  if (!TakeText(NewInfo->FileName, (NewInfo->Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16), Name) ||
      (NewInfo->Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Vol.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  struct stat Info;
  if (fstat(File.Fd, &Info) != 0) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Attributes = FileAttributes(Vol, File.Path, Info);
  if ((NewInfo->Attribute & EFI_FILE_DIRECTORY) != (Attributes & EFI_FILE_DIRECTORY)) {
    return EFI_ACCESS_DENIED;  // a file stays a file, a directory a directory
  }
  std::u16string CurrentName;
  Utf8ToUcs2(File.Path.empty() ? std::string() : File.Path.back(), CurrentName);
  bool NameChange = Name != CurrentName;
  bool SizeChange = !File.IsDirectory && NewInfo->FileSize != static_cast<UINT64>(Info.st_size);
  // A time changes when it is given (not all zero) and differs from the file's.
  EFI_TIME Accessed, Modified;
  TimeFromHost(Info.st_atim, Accessed);
  TimeFromHost(Info.st_mtim, Modified);
  bool AccessChange = !IsZeroTime(NewInfo->LastAccessTime) &&
                      std::memcmp(&NewInfo->LastAccessTime, &Accessed, sizeof(EFI_TIME)) != 0;
  bool ModifyChange = !IsZeroTime(NewInfo->ModificationTime) &&
                      std::memcmp(&NewInfo->ModificationTime, &Modified, sizeof(EFI_TIME)) != 0;
  bool TimeChange = AccessChange || ModifyChange;
  if (File.Path.empty()) {
    return NameChange && !Name.empty() ? EFI_ACCESS_DENIED : EFI_SUCCESS;  // the root keeps its place
  }
  if ((AccessChange && !IsValidTime(NewInfo->LastAccessTime)) ||
      (ModifyChange && !IsValidTime(NewInfo->ModificationTime))) {
    return EFI_INVALID_PARAMETER;
  }
  HostPath NewParent;
  std::u16string Leaf;
  if (NameChange) {
    EFI_STATUS Status = ResolveNewName(File, Name, NewParent, Leaf);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Attributes change through any handle; the rest needs one opened for writing.
  UINT64 NewAttributes = NewInfo->Attribute & ~EFI_FILE_DIRECTORY;
  if (File.IsDirectory) {
    Vol.Attributes[JoinHostPath(File.Path)] = NewAttributes;
  } else {
    Vol.Attributes[JoinHostPath(File.Path)] = NewAttributes & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE);
    mode_t Mode = Info.st_mode & 07777;
    Mode = (NewAttributes & EFI_FILE_READ_ONLY) != 0 ? Mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                                                     : Mode | S_IWUSR;
    if (Mode != (Info.st_mode & 07777) && fchmod(File.Fd, Mode) != 0) {
      return StatusFromErrno(errno);
    }
  }
  if (!NameChange && !SizeChange && !TimeChange) {
    return EFI_SUCCESS;
  }
  if (!File.Writable) {
    return EFI_ACCESS_DENIED;
  }
  if (SizeChange && NewInfo->FileSize > static_cast<UINT64>(Info.st_size)) {
    // A file grows into allocated space, as on FAT (never a sparse host file), so a volume
    // without the room answers EFI_VOLUME_FULL and the file keeps its old size.
    if (NewInfo->FileSize > static_cast<UINT64>(INT64_MAX)) {
      return EFI_VOLUME_FULL;
    }
    int Error = posix_fallocate(File.Fd, Info.st_size, static_cast<off_t>(NewInfo->FileSize - Info.st_size));
    if (Error != 0) {
      (void)ftruncate(File.Fd, Info.st_size);
      return StatusFromErrno(Error);
    }
  } else if (SizeChange && ftruncate(File.Fd, static_cast<off_t>(NewInfo->FileSize)) != 0) {
    return StatusFromErrno(errno);
  }
  if (TimeChange) {
    struct timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (AccessChange) {
      Times[0] = HostTime(NewInfo->LastAccessTime);
    }
    if (ModifyChange) {
      Times[1] = HostTime(NewInfo->ModificationTime);
    }
    if (futimens(File.Fd, Times) != 0) {
      return StatusFromErrno(errno);
    }
  }
  return NameChange ? Rename(File, NewParent, Leaf) : EFI_SUCCESS;
}

EFI_STATUS SetLabel(Volume &Vol, const CHAR16 *Text, UINTN Count) {
  std::u16string Label;
  if (!TakeText(Text, Count, Label)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Vol.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  Vol.Label = Label;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr || InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A record's size follows from its name (or label) alone: a query for the size (which most
  // callers make before each read of a record) is answered without looking at the host.
  if (SameGuid(InformationType, gEfiFileInfoGuid)) {
    std::u16string Name;  // the root's is empty
    if (!File->Path.empty()) {
      Utf8ToUcs2(File->Path.back(), Name);
    }
    if (TooSmall(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16), BufferSize)) {
      return EFI_BUFFER_TOO_SMALL;
    }
    struct stat Info;
    if (fstat(File->Fd, &Info) != 0) {
      return EFI_DEVICE_ERROR;
    }
    return CopyOut(MakeFileInfo(*File->Vol, File->Path, Info, Name), BufferSize, Buffer);
  }
  if (SameGuid(InformationType, gEfiFileSystemInfoGuid)) {
    if (TooSmall(SIZE_OF_EFI_FILE_SYSTEM_INFO + (File->Vol->Label.size() + 1) * sizeof(CHAR16), BufferSize)) {
      return EFI_BUFFER_TOO_SMALL;
    }
    return CopyOut(FileSystemInfo(*File->Vol), BufferSize, Buffer);
  }
  if (SameGuid(InformationType, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    const std::u16string &Label = File->Vol->Label;
    auto *Bytes = reinterpret_cast<const UINT8 *>(Label.c_str());
    return CopyOut(std::vector<UINT8>(Bytes, Bytes + (Label.size() + 1) * sizeof(CHAR16)), BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr || InformationType == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SameGuid(InformationType, gEfiFileInfoGuid)) {
    return SetFileInfo(*File, BufferSize, static_cast<const EFI_FILE_INFO *>(Buffer));
  }
  if (SameGuid(InformationType, gEfiFileSystemInfoGuid)) {
    auto *Info = static_cast<const EFI_FILE_SYSTEM_INFO *>(Buffer);
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16) || Info->Size > BufferSize ||
        Info->Size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    return SetLabel(*File->Vol, reinterpret_cast<const CHAR16 *>(static_cast<const UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_SYSTEM_INFO),
                    (Info->Size - SIZE_OF_EFI_FILE_SYSTEM_INFO) / sizeof(CHAR16));
  }
  if (SameGuid(InformationType, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    if (BufferSize < sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    return SetLabel(*File->Vol, static_cast<const CHAR16 *>(Buffer), BufferSize / sizeof(CHAR16));
  }
  return EFI_UNSUPPORTED;
}

}  // namespace testbed::storage
