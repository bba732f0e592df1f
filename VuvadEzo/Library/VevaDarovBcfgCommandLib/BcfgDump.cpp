// bcfg dump: every option of the order list, by position, with its variable, description,
// device path and whether it carries optional data (with -v the data themselves). An option is
// shown only when its description and path lie inside the variable.
#include "Bcfg.h"

SHELL_STATUS BcfgDumpOptions(CONST CHAR16 *Prefix, UINTN OrderCount, CONST UINT16 *Order, BOOLEAN Verbose) {
  if (Order == NULL || OrderCount == 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NO_OPTIONS, gBcfgHiiHandle);
    return SHELL_SUCCESS;
  }
  UINTN Errors = 0;
  for (UINTN Position = 0; Position < OrderCount; Position++) {
    CHAR16 Name[12];
    PrintToUnicodeBuffer(Name, sizeof(Name), u"%s%04x", Prefix, (UINT32)Order[Position]);
    UINT8 *Option = NULL;
    UINTN Size = 0;
    if (EFI_ERROR(BcfgReadVariable(Name, &Option, &Size))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_READ_FAIL, gBcfgHiiHandle, u"bcfg", Name);
#if QOR_RELEASE_OLDER
      return SHELL_INVALID_PARAMETER;
#else
      Errors++;
      continue;
#endif
    }
    BCFG_OPTION_LAYOUT Layout;
    if (!BcfgCheckOptionLayout(Option, Size, TRUE, &Layout)) {
#if QOR_RELEASE_OLDER
      // This release has no text for a damaged option: it is one that cannot be read.
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_READ_FAIL, gBcfgHiiHandle, u"bcfg", Name);
      FreePoolBuffer(Option);
      return SHELL_INVALID_PARAMETER;
#else
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_VAR_CORRUPT, gBcfgHiiHandle, u"bcfg", Name);
      FreePoolBuffer(Option);
      Errors++;
      continue;
#endif
    }
    CONST CHAR16 *Description = reinterpret_cast<CONST CHAR16 *>(Option + 6);
    CHAR16 *PathText = NULL;
    if (Layout.PathListLength != 0) {
      PathText = DevicePathToText(
          reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Option + 6 + Layout.DescriptionSize), TRUE, FALSE);
    }
    BOOLEAN HasData = Layout.FixedSize < Size;
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_OPTION, gBcfgHiiHandle, (UINT32)Position, Name, Description, PathText,
                     HasData ? u'Y' : u'N');
    if (Verbose && HasData) {
#if QOR_RELEASE_OLDER
      for (UINTN Index = Layout.FixedSize; Index < Size; Index++) {
        ShellPrintFmt(-1, -1, u"%02x", (UINT32)Option[Index]);
      }
      ShellPrintFmt(-1, -1, u"\r\n");
#else
      ShellHexDump(2, 0, Size - Layout.FixedSize, Option + Layout.FixedSize);
#endif
    }
    if (PathText != NULL) {
      FreePoolBuffer(PathText);
    }
    FreePoolBuffer(Option);
  }
  return Errors != 0 ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}
