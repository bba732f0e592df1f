// rm's emptiness test and the directory walk under it.
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Level2CommandsInternal.h"

namespace {

// A directory entry buffer: the fixed record, a name of up to 260 characters and, beyond what
// the file system may fill, one more zero character.
constexpr UINTN kEntryReadSize = SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16);

}  // namespace

// Only "." and ".." are passed over (a name such as ".hidden" is an entry). A record the file
// system returns shorter than the fixed part is not trusted: the directory then counts as not
// empty, and so does one that cannot be read.
BOOLEAN EFIAPI IsDirectoryEmpty(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_HANDLE Directory = reinterpret_cast<EFI_FILE_HANDLE>(Handle);
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(kEntryReadSize + sizeof(CHAR16)));
  if (Buffer == nullptr || EFI_ERROR(FileHandleSetPosition(Directory, 0))) {
    Level2Free(Buffer);
    return FALSE;
  }
  BOOLEAN Empty = TRUE;
  for (;;) {
    UINTN Size = kEntryReadSize;
    ZeroMem(Buffer, kEntryReadSize + sizeof(CHAR16));
    EFI_STATUS Status = FileHandleRead(Directory, &Size, Buffer);
    if (EFI_ERROR(Status)) {
      Empty = FALSE;
      break;
    }
    if (Size == 0) {
      break;
    }
    if (Size < SIZE_OF_EFI_FILE_INFO) {
      Empty = FALSE;
      break;
    }
    if (!Level2IsDotEntry(reinterpret_cast<EFI_FILE_INFO *>(Buffer)->FileName)) {
      Empty = FALSE;
      break;
    }
  }
  Level2Free(Buffer);
  return Empty;
}
