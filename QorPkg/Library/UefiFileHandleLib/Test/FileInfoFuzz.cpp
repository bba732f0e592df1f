// Fuzzes what the file-handle library reads from a file system driver: directory entries and
// information records of any size and content (names without terminators among them), through a
// listing and a full-name walk over fake files whose records come from the input.
#include <Uefi.h>

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

EFI_STATUS EFIAPI FuzzAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size != 0 ? Size : 1);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI FuzzFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}
EFI_BOOT_SERVICES gFuzzBootServices;

// The input's records: two bytes of length, then that many bytes (cut at the input's end).
std::vector<std::vector<uint8_t>> gRecords;
size_t gNextEntry;

// One fake file per level: level 0 is the file whose name is asked for (and the directory that is
// listed), level N + 1 its parent; each level's information record is record N.
struct FakeFile {
  EFI_FILE_PROTOCOL File;
  size_t Level;
};
std::vector<FakeFile> gFiles;

size_t LevelOf(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<FakeFile *>(This)->Level; }

EFI_STATUS Answer(const std::vector<uint8_t> &Record, UINTN *Size, VOID *Buffer) {
  if (*Size < Record.size()) {
    *Size = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!Record.empty()) {
    std::memcpy(Buffer, Record.data(), Record.size());
  }
  *Size = Record.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeRead(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  if (gNextEntry >= gRecords.size()) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Answer(gRecords[gNextEntry], Size, Buffer);
  if (Status == EFI_SUCCESS) {
    gNextEntry++;
  }
  return Status;
}
EFI_STATUS EFIAPI FakeSetPosition(EFI_FILE_PROTOCOL *, UINT64) {
  gNextEntry = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size, VOID *Buffer) {
  size_t Level = LevelOf(This);
  if (Level >= gRecords.size()) {
    return EFI_DEVICE_ERROR;
  }
  return Answer(gRecords[Level], Size, Buffer);
}
EFI_STATUS EFIAPI FakeOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *Name, UINT64, UINT64) {
  size_t Level = LevelOf(This) + (Name[0] == u'.' && Name[1] == u'.' ? 1 : 0);
  if (Level >= gFiles.size()) {
    return EFI_NOT_FOUND;
  }
  *NewHandle = &gFiles[Level].File;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeClose(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gFuzzBootServices.AllocatePool = FuzzAllocatePool;
  gFuzzBootServices.FreePool = FuzzFreePool;
  gBS = &gFuzzBootServices;
  gRecords.clear();
  for (size_t At = 0; At + 2 <= Size && gRecords.size() < 16;) {
    size_t Length = Data[At] | (size_t(Data[At + 1] & 0x0F) << 8);
    At += 2;
    Length = std::min(Length, Size - At);
    gRecords.emplace_back(Data + At, Data + At + Length);
    At += Length;
  }
  gFiles.assign(gRecords.size() + 1, FakeFile{});
  for (size_t Level = 0; Level < gFiles.size(); Level++) {
    EFI_FILE_PROTOCOL &File = gFiles[Level].File;
    File.Read = FakeRead;
    File.SetPosition = FakeSetPosition;
    File.GetInfo = FakeGetInfo;
    File.Open = FakeOpen;
    File.Close = FakeClose;
    gFiles[Level].Level = Level;
  }
  gNextEntry = 0;

  EFI_FILE_HANDLE File = &gFiles[0].File;
  EFI_FILE_INFO *Entry = nullptr;
  if (FileHandleFindFirstFile(File, &Entry) == EFI_SUCCESS) {
    BOOLEAN NoFile = FALSE;
    for (int Count = 0; !NoFile && Count < 64; Count++) {
      // The name ends inside the buffer, whatever the record says (the sanitizer checks).
      UINTN Length = 0;
      while (Entry->FileName[Length] != 0) {
        Length++;
      }
      if (Length > FILE_HANDLE_FIND_BUFFER_SIZE * 16) {
        __builtin_trap();
      }
      if (FileHandleFindNextFile(File, &Entry, &NoFile) != EFI_SUCCESS) {
        break;
      }
    }
    if (Entry != nullptr) {
      FreePoolBuffer(Entry);
    }
  }
  CHAR16 *Name = nullptr;
  if (FileHandleGetFileName(File, &Name) == EFI_SUCCESS && Name != nullptr) {
    FreePoolBuffer(Name);
  }
  UINT64 FileSize = 0;
  FileHandleGetSize(File, &FileSize);
  return 0;
}
