// Fuzzes the level-2 helpers that take outside text and records: path building and clean-up,
// quote removal, the parent-directory walk, the local-time conversion of file times, and the
// directory walk of rm over records of any size and content. The input's first byte picks what
// the stand-in directory returns; the rest is UCS-2 text and raw record bytes.
// Pool memory comes from malloc, so that the sanitizers see every overrun.
#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>
#include <TestSupport/FuzzMachine.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Level2CommandsInternal.h"

EFI_HII_HANDLE gLevel2HiiHandle = nullptr;

namespace {

EFI_BOOT_SERVICES gFuzzBootServices;
EFI_SHELL_PROTOCOL gFuzzShell;
const CHAR16 *gFuzzCwd = u"fs0:\\dir";

CONST CHAR16 *EFIAPI FuzzGetCurDir(CONST CHAR16 *) { return gFuzzCwd; }
EFI_STATUS EFIAPI FuzzOpenFileByName(CONST CHAR16 *Name, SHELL_FILE_HANDLE *, UINT64) {
  // Every other parent opens; the walk must stop at the first that does not.
  return (std::char_traits<CHAR16>::length(Name) & 1) != 0 ? EFI_NOT_FOUND : EFI_UNSUPPORTED;
}

// A directory whose reads hand out the fuzzer's records, each of the size the input asks for
// (never more than the caller's buffer, as a file system must).
struct FuzzDirectory {
  EFI_FILE_PROTOCOL File;
  const uint8_t *Data;
  size_t Size;
  size_t At;
};
EFI_STATUS EFIAPI DirectoryRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  FuzzDirectory *Directory = reinterpret_cast<FuzzDirectory *>(This);
  if (Directory->At >= Directory->Size) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  size_t Record = Directory->Data[Directory->At++];
  Record = Record * 4 % 700;
  if (Record > *BufferSize) {
    *BufferSize = Record;
    return EFI_BUFFER_TOO_SMALL;
  }
  size_t Take = Record < Directory->Size - Directory->At ? Record : Directory->Size - Directory->At;
  std::memcpy(Buffer, Directory->Data + Directory->At, Take);
  Directory->At += Take;
  *BufferSize = Take;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DirectorySetPosition(EFI_FILE_PROTOCOL *, UINT64) { return EFI_SUCCESS; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  testbed::test::UseMallocPool(&gFuzzBootServices);
  gBS = &gFuzzBootServices;
  gFuzzShell.GetCurDir = FuzzGetCurDir;
  gFuzzShell.OpenFileByName = FuzzOpenFileByName;
  gShellProtocol = &gFuzzShell;

  std::vector<CHAR16> Text((Size - 1) / 2 + 1, 0);
  std::memcpy(Text.data(), Data + 1, (Size - 1) / 2 * 2);
  Text.back() = 0;
  gFuzzCwd = (Data[0] & 1) != 0 ? u"fs0:\\" : u"fs0:\\dir\\sub";

  Level2Free(MakeFullPath(Text.data()));
  CHAR16 *Resolved = Level2ResolvePath(Text.data());
  // A resolved path always names its volume (the current directory has one).
  if (Resolved != nullptr &&
      std::char_traits<CHAR16>::find(Resolved, std::char_traits<CHAR16>::length(Resolved), u':') == nullptr) {
    __builtin_trap();
  }
  Level2Free(Resolved);
  CHAR16 *Clean = nullptr;
  if (StripQuotes(Text.data(), &Clean) == EFI_SUCCESS) {
    // Quotes only go away.
    if (std::char_traits<CHAR16>::length(Clean) > std::char_traits<CHAR16>::length(Text.data())) {
      __builtin_trap();
    }
    Level2Free(Clean);
  }
  CheckParentDirectories(Text.data());
  CompareCharsNoCase(Text.data(), Text.data(), std::char_traits<CHAR16>::length(Text.data()));

  if (Size >= 1 + sizeof(EFI_TIME) + 2) {
    EFI_TIME Time;
    std::memcpy(&Time, Data + 1, sizeof(Time));
    INT16 Local;
    std::memcpy(&Local, Data + 1 + sizeof(Time), sizeof(Local));
    if (Time.Month >= 1 && Time.Month <= 12 && Time.TimeZone >= -1440 && Time.TimeZone <= 1440 &&
        Local >= -1440 && Local <= 1440 && Time.Day >= 1 && Time.Day <= 31 && Time.Hour < 24 && Time.Minute < 60) {
      ConvertToLocalZone(&Time, Local);
      if (Time.Month < 1 || Time.Month > 12 || Time.Hour > 23 || Time.Minute > 59 || Time.Day < 1 || Time.Day > 31) {
        __builtin_trap();
      }
    }
  }

  FuzzDirectory Directory = {};
  Directory.File.Read = DirectoryRead;
  Directory.File.SetPosition = DirectorySetPosition;
  Directory.Data = Data + 1;
  Directory.Size = Size - 1;
  IsDirectoryEmpty(reinterpret_cast<SHELL_FILE_HANDLE>(&Directory.File));
  return 0;
}
