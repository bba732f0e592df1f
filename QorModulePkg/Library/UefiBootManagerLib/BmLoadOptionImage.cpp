// The search for a load option's image among the full paths its device path stands for. Apart
// from the record and variable functions, so that images that only read and write options
// (the shell's bcfg) need not link the device-path expansion of the boot manager.
#include "InternalBm.h"

#include <Library/DebugLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>

VOID *EFIAPI BmGetLoadOptionBuffer(LOAD_OPTION_TYPE Type, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                   EFI_DEVICE_PATH_PROTOCOL **FullPath, UINTN *FileSize) {
  *FileSize = 0;
  EFI_DEVICE_PATH_PROTOCOL *Start = *FullPath;
  EFI_DEVICE_PATH_PROTOCOL *Current = Start;
  VOID *FileBuffer = nullptr;
  UINTN LocalSize = 0;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Next = BmExpandToFullPath(FilePath, Current);
    if (Current != Start) {
      FreePoolBuffer(Current);
    }
    Current = Next;
    if (Current == nullptr) {
      break;
    }
    UINT32 AuthenticationStatus;
    FileBuffer = ReadFileByDevicePath(TRUE, Current, &LocalSize, &AuthenticationStatus);
    if (FileBuffer != nullptr && BmIsValidPeImageForOption(Type, FileBuffer, LocalSize)) {
      break;
    }
    // A RAM disk that gave no file or no suitable image is of no further use (left registered,
    // a downloaded disk without a boot file would hold its reserved pages for good).
    EFI_DEVICE_PATH_PROTOCOL *RamDisk = BmRamDiskDevicePathPrefix(Current);
    if (RamDisk != nullptr) {
      BmRemoveRamDisk(RamDisk);
      FreePoolBuffer(RamDisk);
    }
    if (FileBuffer != nullptr) {
      FreePoolBuffer(FileBuffer);
      FileBuffer = nullptr;
    }
  }
  if (FileBuffer == nullptr) {
    *FullPath = nullptr;
    return nullptr;
  }
  DEBUG((DEBUG_INFO, "[Bds] Expand "));
  BmDebugPrintDevicePath(FilePath);
  DEBUG((DEBUG_INFO, " -> "));
  BmDebugPrintDevicePath(Current);
  DEBUG((DEBUG_INFO, "\n"));
  *FullPath = Current;
  *FileSize = LocalSize;
  return FileBuffer;
}
