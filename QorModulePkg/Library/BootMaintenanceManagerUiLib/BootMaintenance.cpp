// The boot maintenance manager's form set: the library constructor and destructor, the form data
// "BmmData" and its configuration access (extract, commit in a fixed order, callbacks with page
// tracking).
#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

UINT32 mBmmSetupTextModeColumns = 80;
UINT32 mBmmSetupTextModeRows = 25;

CHAR16 *BmmDevicePathText(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) {
    return NULL;
  }
  return DevicePathToText(DevicePath, FALSE, TRUE);
}

CHAR16 *BmmFileNameFromDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  CHAR16 *Text = BmmDevicePathText(DevicePath);
  if (Text == NULL) {
    return NULL;
  }
  // The name starts after the last '\'; the text's first character is never part of it.
  CONST CHAR16 *Name = Text[0] == u'\0' ? Text : Text + 1;
  for (CONST CHAR16 *At = Name; *At != u'\0'; At++) {
    if (*At == u'\\') {
      Name = At + 1;
    }
  }
  CHAR16 *FileName = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
  FreePoolBuffer(Text);
  return FileName;
}

EFI_STRING BmmFindOffsetInConfig(CONST CHAR16 *Configuration, UINTN Offset) {
  constexpr UINTN SearchSize = (sizeof("&OFFSET=") - 1) * 2 + 10;
  CHAR16 Search[SearchSize / sizeof(CHAR16)];
  PrintToUnicodeBuffer(Search, sizeof(Search), u"&OFFSET=%04x", Offset);
  EFI_STRING Found = StrStr(Configuration, Search);
  if (Found == NULL) {
    // The digits may stand in lower case in the configuration.
    for (CHAR16 *At = StrStr(Search, u"=") + 1; *At != u'\0' && *At != u'&'; At++) {
      if (*At >= u'A' && *At <= u'F') {
        *At = (CHAR16)(*At - u'A' + u'a');
      }
    }
    Found = StrStr(Configuration, Search);
  }
  return Found;
}
