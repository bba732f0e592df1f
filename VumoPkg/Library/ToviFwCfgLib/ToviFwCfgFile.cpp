// Named files: the walk of the file directory (item 0x19) and the S3 question asked of the
// "etc/system-states" file.
#include "ToviFwCfgInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

EFI_STATUS EFIAPI FwCfgFindFile(CONST CHAR8 *Name, FIRMWARE_CONFIG_ITEM *Item, UINTN *Size) {
  if (!mToviFwCfgSupported) {
    return EFI_UNSUPPORTED;
  }
  FwCfgSelectItem(FW_CFG_ITEM_FILE_DIR);
  UINT32 Count = 0;
  if (EFI_ERROR(FwCfgReadBytes(sizeof(Count), &Count))) {
    return EFI_DEVICE_ERROR;
  }
  Count = SwapBytes32(Count);

  for (UINT32 Index = 0; Index < Count; Index++) {
    FW_CFG_FILE_ENTRY Entry;
    if (EFI_ERROR(FwCfgReadBytes(sizeof(Entry), &Entry))) {
      return EFI_DEVICE_ERROR;
    }
    // The emulator's name need not be terminated inside its field: compare a terminated copy,
    // so that nothing past the 56 bytes is ever read.
    CHAR8 EntryName[FW_CFG_FILE_NAME_SIZE + 1];
    CopyMem(EntryName, Entry.Name, FW_CFG_FILE_NAME_SIZE);
    EntryName[FW_CFG_FILE_NAME_SIZE] = '\0';
    if (AsciiStrCompare(Name, EntryName) == 0) {
      *Item = SwapBytes16(Entry.Select);
      *Size = SwapBytes32(Entry.Size);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

BOOLEAN EFIAPI FwCfgS3Enabled(VOID) {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  if (FwCfgFindFile("etc/system-states", &Item, &Size) != EFI_SUCCESS || Size != 6) {
    return FALSE;
  }
  UINT8 SystemStates[6];
  FwCfgSelectItem(Item);
  if (EFI_ERROR(FwCfgReadBytes(sizeof(SystemStates), SystemStates))) {
    return FALSE;
  }
  return (SystemStates[3] & BIT7) != 0;
}
