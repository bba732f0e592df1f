// bcfg -opt: new optional data for an option (quoted text as UCS-2, or a file's bytes), or a hot
// key (Key####) that starts a boot option.
#include "Bcfg.h"

#include <Library/UefiLib.h>

namespace {

// Reads the whole file; the data are a new pool buffer.
SHELL_STATUS ReadWholeFile(CONST CHAR16 *FileName, CONST CHAR16 *OptionName, UINT8 **Data, UINTN *DataSize) {
  *Data = NULL;
  *DataSize = 0;
  // On success the caller owns the buffer and must free it; on failure it gets NULL and a size of
  // 0, and the message has already been printed.
  SHELL_FILE_HANDLE File = NULL;
  if (EFI_ERROR(ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_SET_FAIL, gBcfgHiiHandle, u"bcfg", OptionName);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  UINT64 Size = 0;
  // An empty file gets a buffer of one byte, so that a NULL pointer can only mean lack of memory;
  // its data size is still 0.
  if (EFI_ERROR(ShellFileHandleGetSize(File, &Size))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_SET_FAIL, gBcfgHiiHandle, u"bcfg", OptionName);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if ((*Data = static_cast<UINT8 *>(AllocateZeroedPool(Size != 0 ? (UINTN)Size : 1))) == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NO_MEM, gBcfgHiiHandle, u"bcfg");
    ShellStatus = SHELL_OUT_OF_RESOURCES;
  } else {
    // The read call changes ReadSize to the bytes it delivered. A short read counts as a failure,
    // so no partial data end up in the option.
    UINTN ReadSize = (UINTN)Size;
    if (EFI_ERROR(ShellFileHandleRead(File, &ReadSize, *Data)) || ReadSize != Size) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_SET_FAIL, gBcfgHiiHandle, u"bcfg", OptionName);
      ShellStatus = SHELL_INVALID_PARAMETER;
      // BcfgApplyOpt returns at once on an error without freeing anything, so the buffer has to go
      // here.
      FreePoolBuffer(*Data);
      *Data = NULL;
    } else {
      *DataSize = ReadSize;
    }
  }
  ShellFileHandleClose(&File);
  return ShellStatus;
}

// Builds the key option in one buffer, the fixed header followed directly by the keys, and stores
// it under the first unused Key#### name. Two keys add 8 bytes to the header.
SHELL_STATUS WriteHotKey(CONST BCFG_OPT_TEXT *Parsed, UINT16 OptionNumber) {
  UINTN Size = sizeof(EFI_KEY_OPTION) + Parsed->KeyCount * sizeof(EFI_INPUT_KEY);
  UINT8 *Key = static_cast<UINT8 *>(AllocateZeroedPool(Size));
  if (Key == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NO_MEM, gBcfgHiiHandle, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_KEY_OPTION *Header = reinterpret_cast<EFI_KEY_OPTION *>(Key);
  Header->KeyData.PackedValue = Parsed->KeyData;
  Header->BootOption = OptionNumber;
  // Must be set beforehand, as BcfgBootOptionCrc leaves it alone when the option cannot be read.
  UINT32 Crc = 0;
  BcfgBootOptionCrc(&Crc, OptionNumber);
  Header->BootOptionCrc = Crc;
  CopyMem(Key + sizeof(EFI_KEY_OPTION), Parsed->Keys, Parsed->KeyCount * sizeof(EFI_INPUT_KEY));

  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  CHAR16 Name[BCFG_NAME_LENGTH];
  BOOLEAN Found = FALSE;
  // Name still holds the free name when the loop ends: with Key0000 and Key0001 present it is
  // Key0002. The counter is wider than 16 bits, because a UINT16 could never pass 0xFFFF and end
  // the search.
  for (UINTN Number = 0; Number <= 0xFFFF && !Found; Number++) {
    PrintToUnicodeBuffer(Name, sizeof(Name), u"Key%04x", (UINT32)Number);
    VOID *Value = NULL;
    UINTN ValueSize = 0;
    EFI_STATUS Status = ReadGlobalVariableAlloc(Name, &Value, &ValueSize);
    if (Value != NULL) {
      FreePoolBuffer(Value);
    }
    // Only EFI_NOT_FOUND marks a free name. Any other error counts as used, so a variable that
    // merely cannot be read is not overwritten.
    Found = Status == EFI_NOT_FOUND;
  }
  if (!Found) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_KEY_NUMBERS_USED, gBcfgHiiHandle, u"bcfg");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(BcfgWriteVariable(Name, Size, Key))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_SET_FAIL, gBcfgHiiHandle, u"bcfg", Name);
    ShellStatus = SHELL_INVALID_PARAMETER;
  }
  FreePoolBuffer(Key);
  return ShellStatus;
}

}  // namespace

// The checksum covers the whole variable, optional data included, so it ties the hot key to the
// option's contents at this moment. The status is EFI_SUCCESS even when nothing was read.
EFI_STATUS BcfgBootOptionCrc(UINT32 *Crc, UINT16 OptionNumber) {
  CHAR16 Name[BCFG_NAME_LENGTH];
  BcfgOptionName(Name, BcfgListBoot, OptionNumber);
  UINT8 *Option = NULL;
  UINTN Size = 0;
  if (!EFI_ERROR(BcfgReadVariable(Name, &Option, &Size))) {
    gBS->CalculateCrc32(Option, Size, Crc);
    FreePoolBuffer(Option);
  }
  return EFI_SUCCESS;
}

// Keeps the option up to the end of its path list and puts the new data in place of the old,
// whatever their length. With a fixed part of 68 bytes and 10 bytes of data the new variable has
// 78.
EFI_STATUS BcfgSetOptionalData(UINT16 OptionNumber, UINTN DataSize, CONST UINT8 *Data, BCFG_LIST_KIND ListKind) {
  CHAR16 Name[BCFG_NAME_LENGTH];
  BcfgOptionName(Name, ListKind, OptionNumber);
  UINT8 *Option = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = BcfgReadVariable(Name, &Option, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BCFG_OPTION_LAYOUT Layout;
  // FixedSize may be used for the copy only after this check. An option with an empty path list,
  // which dump still shows, is refused here.
  if (!BcfgCheckOptionLayout(Option, Size, FALSE, &Layout)) {
    FreePoolBuffer(Option);
    return EFI_VOLUME_CORRUPTED;
  }
  UINT8 *NewOption = static_cast<UINT8 *>(AllocateZeroedPool(Layout.FixedSize + DataSize));
  if (NewOption == NULL) {
    FreePoolBuffer(Option);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(NewOption, Option, Layout.FixedSize);
  CopyMem(NewOption + Layout.FixedSize, Data, DataSize);
  Status = BcfgWriteVariable(Name, Layout.FixedSize + DataSize, NewOption);
  FreePoolBuffer(NewOption);
  FreePoolBuffer(Option);
  return Status;
}

// The checks run in a set order: index, then list kind, then words, because each relies on what
// the one before has established.
SHELL_STATUS BcfgApplyOpt(CONST CHAR16 *OptionText, CONST UINT16 *Order, UINTN OrderCount, BCFG_LIST_KIND ListKind) {
  BCFG_OPT_TEXT Parsed;
  BcfgParseOptText(OptionText, OrderCount, &Parsed);
  // Must come before Order is indexed, since the position is known to be below OrderCount only
  // without this error. Kind is not set before that point either.
  if (Parsed.Error == BcfgOptTextBadIndex) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  UINT16 OptionNumber = Order[Parsed.Position];
  // Tested before the word error, so a hot key for the driver list gets this message even when its
  // keys are malformed too.
  if (Parsed.Kind == BcfgOptTextHotKey && ListKind != BcfgListBoot) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_BOOT_ONLY, gBcfgHiiHandle, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  if (Parsed.Error == BcfgOptTextBadWord) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", Parsed.ErrorText);
    return SHELL_INVALID_PARAMETER;
  }
  if (Parsed.Kind == BcfgOptTextHotKey) {
    return WriteHotKey(&Parsed, OptionNumber);
  }

  CHAR16 OptionName[BCFG_NAME_LENGTH];
  BcfgOptionName(OptionName, ListKind, OptionNumber);
  UINT8 *Data = NULL;
  UINTN DataSize = 0;
  if (Parsed.Kind == BcfgOptTextData) {
    // One more character than the text, for the terminator that the zeroed buffer supplies: "abc"
    // is stored as 4 characters or 8 bytes.
    DataSize = (Parsed.WordLength + 1) * sizeof(CHAR16);
    Data = static_cast<UINT8 *>(AllocateZeroedPool(DataSize));
    if (Data == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_OUT_MEM, gBcfgHiiHandle, u"bcfg");
      return SHELL_OUT_OF_RESOURCES;
    }
    // Word points into the command line, where a quote and no terminator follows the text, so the
    // copy goes by length.
    CopyMem(Data, Parsed.Word, Parsed.WordLength * sizeof(CHAR16));
  } else {
    // Tested apart from the read so that a missing file gets its own message, not the general one
    // for a failed update.
    if (EFI_ERROR(ShellPathExists(Parsed.Word))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_FILE_NF, gBcfgHiiHandle, u"bcfg", Parsed.Word);
      return SHELL_INVALID_PARAMETER;
    }
    SHELL_STATUS ShellStatus = ReadWholeFile(Parsed.Word, OptionName, &Data, &DataSize);
    if (ShellStatus != SHELL_SUCCESS) {
      return ShellStatus;
    }
  }
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (EFI_ERROR(BcfgSetOptionalData(OptionNumber, DataSize, Data, ListKind))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_SET_FAIL, gBcfgHiiHandle, u"bcfg", OptionName);
    ShellStatus = SHELL_INVALID_PARAMETER;
  }
  // BcfgSetOptionalData has copied the bytes into its own buffer, so they are released here
  // whether or not it succeeded.
  FreePoolBuffer(Data);
  return ShellStatus;
}
