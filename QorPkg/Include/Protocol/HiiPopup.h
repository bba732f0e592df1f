// HII pop-up protocol (UEFI specification, "EFI HII Popup Protocol"): a message box drawn by the
// form display engine.
#pragma once

#include <Uefi/UefiBaseType.h>

// Shows a message box through a single call. The caller picks a style, a set of buttons and a
// message, which is named by package list handle and string identifier and not passed as text, and
// gets back the user's choice.
#define EFI_HII_POPUP_PROTOCOL_GUID \
  { 0x4311edc0, 0x6054, 0x46d4, { 0x9e, 0x40, 0x89, 0x3e, 0xa9, 0x52, 0xfc, 0xcc } }

#define EFI_HII_POPUP_PROTOCOL_REVISION 1

typedef struct _EFI_HII_POPUP_PROTOCOL EFI_HII_POPUP_PROTOCOL;

typedef enum {
  EfiHiiPopupStyleInfo,
  EfiHiiPopupStyleWarning,
  EfiHiiPopupStyleError
} EFI_HII_POPUP_STYLE;

typedef enum {
  EfiHiiPopupTypeOk,
  EfiHiiPopupTypeOkCancel,
  EfiHiiPopupTypeYesNo,
  EfiHiiPopupTypeYesNoCancel
} EFI_HII_POPUP_TYPE;

// These are not button positions: in a YesNo box the first button yields Yes (2). Ok is 0, the
// same as a zeroed variable, so check the returned status before trusting the selection.
typedef enum {
  EfiHiiPopupSelectionOk,
  EfiHiiPopupSelectionCancel,
  EfiHiiPopupSelectionYes,
  EfiHiiPopupSelectionNo
} EFI_HII_POPUP_SELECTION;

typedef EFI_STATUS(EFIAPI *EFI_HII_CREATE_POPUP)(EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                                                 EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                                                 EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION *UserSelection);

struct _EFI_HII_POPUP_PROTOCOL {
  UINT64 Revision;
  EFI_HII_CREATE_POPUP CreatePopup;
};
static_assert(sizeof(EFI_HII_POPUP_PROTOCOL) == 16, "HII pop-up layout");

inline EFI_GUID gEfiHiiPopupProtocolGuid = EFI_HII_POPUP_PROTOCOL_GUID;
