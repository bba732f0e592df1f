// Reading and writing (UEFI specification, "EFI_FILE_PROTOCOL.Read/Write/GetPosition/
// SetPosition/Flush"): files by position; directories one EFI_FILE_INFO per read, in name order,
// "." and ".." first below the root, and a read of 0 bytes at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "StorageInternal.h"

namespace testbed::storage {

namespace {

constexpr UINT64 kEndOfFile = 0xFFFFFFFFFFFFFFFFULL;

void ListForReading(OpenFile &File) {
  File.Entries.clear();
  if (!File.Path.empty()) {
    File.Entries.push_back({".", u"."});
    File.Entries.push_back({"..", u".."});
  }
  std::vector<DirectoryEntry> Listed;
  if (!EFI_ERROR(ListDirectory(*File.Vol, File.Path, Listed))) {
    File.Entries.insert(File.Entries.end(), Listed.begin(), Listed.end());
  }
  File.Listed = true;
  File.NextEntry = 0;
}

// The record of the next entry that still exists, or an empty record at the end.
std::vector<UINT8> NextEntryInfo(OpenFile &File) {
  while (File.NextEntry < File.Entries.size()) {
    const DirectoryEntry &Entry = File.Entries[File.NextEntry];
    HostPath Path = File.Path;
    if (Entry.HostName == "..") {
      Path.pop_back();
    } else if (Entry.HostName != ".") {
      Path.push_back(Entry.HostName);
    }
    // An entry of the folder is looked at through the handle's own descriptor, without following
    // it: a plain file or folder is what it is; a link (or anything else) is looked at where it
    // leads, beneath the root.
    struct stat Info;
    bool Plain = Entry.HostName != "." && Entry.HostName != ".." &&
                 fstatat(File.Fd, Entry.HostName.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0 &&
                 (S_ISREG(Info.st_mode) || S_ISDIR(Info.st_mode));
    if (Plain || StatBeneath(*File.Vol, Path, Info) == 0) {
      return MakeFileInfo(*File.Vol, Path, Info, Entry.Name);
    }
    File.NextEntry++;  // gone since the listing
  }
  return {};
}

EFI_STATUS ReadDirectory(OpenFile &File, UINTN *BufferSize, VOID *Buffer) {
  if (!File.Listed) {
    ListForReading(File);
  }
  std::vector<UINT8> Record = NextEntryInfo(File);
  if (Record.empty()) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  File.NextEntry++;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->IsDirectory) {
    return ReadDirectory(*File, BufferSize, Buffer);
  }
  UINTN Done = 0;
  while (Done < *BufferSize) {
    ssize_t Count = pread(File->Fd, static_cast<UINT8 *>(Buffer) + Done, *BufferSize - Done,
                          static_cast<off_t>(File->Position + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      return EFI_DEVICE_ERROR;
    }
    if (Count == 0) {
      break;
    }
    Done += static_cast<UINTN>(Count);
  }
  // Nothing read: the position is at the end, or beyond it, which is an error (a read that got
  // bytes started inside the file, so only this case looks at the size).
  if (Done == 0) {
    struct stat Info;
    if (fstat(File->Fd, &Info) != 0) {
      return EFI_DEVICE_ERROR;
    }
    if (File->Position > static_cast<UINT64>(Info.st_size)) {
      return EFI_DEVICE_ERROR;  // reading from beyond the end of the file
    }
  }
  *BufferSize = Done;
  File->Position += Done;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  if (File->Vol->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!File->Writable) {
    return EFI_ACCESS_DENIED;
  }
  UINTN Done = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  while (Done < *BufferSize) {
    ssize_t Count = pwrite(File->Fd, static_cast<const UINT8 *>(Buffer) + Done, *BufferSize - Done,
                           static_cast<off_t>(File->Position + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      Status = Count < 0 ? StatusFromErrno(errno) : EFI_VOLUME_FULL;
      if (Status == EFI_ACCESS_DENIED) {
        Status = EFI_DEVICE_ERROR;
      }
      break;
    }
    Done += static_cast<UINTN>(Count);
  }
  *BufferSize = Done;
  File->Position += Done;
  return Status;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  *Position = File->Position;
  return EFI_SUCCESS;
}

// Directories only go back to their first entry; files anywhere, the last value meaning the end.
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->IsDirectory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    File->Listed = false;
    File->NextEntry = 0;
    return EFI_SUCCESS;
  }
  if (Position == kEndOfFile) {
    struct stat Info;
    if (fstat(File->Fd, &Info) != 0) {
      return EFI_DEVICE_ERROR;
    }
    Position = static_cast<UINT64>(Info.st_size);
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This) {
  OpenFile *File = FileFromProtocol(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Vol->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!File->Writable) {
    return EFI_ACCESS_DENIED;
  }
  if (!File->IsDirectory && fdatasync(File->Fd) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace testbed::storage
