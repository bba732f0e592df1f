// Extended simple text input protocol (UEFI specification, "Console Support"): keys with their
// shift and toggle states, setting the toggle state, and key notifications.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/SimpleTextIn.h>

// Extends plain key input with modifier and lock-key state. A caller can poll for keys as with the
// simple protocol, or register a key pattern and be called back when it is pressed. Both paths
// deliver the same key data, made of the simple protocol's key and a state block. Each state field
// has its own valid bit, which has to be tested before the other bits are trusted.
#define EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID \
  { 0xdd9e7534, 0x7762, 0x4698, { 0x8c, 0x14, 0xf5, 0x85, 0x17, 0xa6, 0x25, 0xaa } }

typedef struct _EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;

typedef UINT8 EFI_KEY_TOGGLE_STATE;

typedef struct {
  UINT32 KeyShiftState;
  // One byte after a UINT32, so three bytes of padding bring the structure to 8; with the 4-byte
  // key in front, EFI_KEY_DATA is 12.
  EFI_KEY_TOGGLE_STATE KeyToggleState;
} EFI_KEY_STATE;
static_assert(sizeof(EFI_KEY_STATE) == 8, "key state layout");

typedef struct {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
} EFI_KEY_DATA;
static_assert(sizeof(EFI_KEY_DATA) == 12, "key data layout");

// KeyShiftState bits; the state is meaningful only with EFI_SHIFT_STATE_VALID.
#define EFI_SHIFT_STATE_VALID 0x80000000
// Left and right keys have separate bits, so a test for either Shift key needs the mask
// 0x00000003. Left Control alone reads as 0x80000008 with the valid bit.
#define EFI_RIGHT_SHIFT_PRESSED 0x00000001
#define EFI_LEFT_SHIFT_PRESSED 0x00000002
#define EFI_RIGHT_CONTROL_PRESSED 0x00000004
#define EFI_LEFT_CONTROL_PRESSED 0x00000008
#define EFI_RIGHT_ALT_PRESSED 0x00000010
#define EFI_LEFT_ALT_PRESSED 0x00000020
#define EFI_RIGHT_LOGO_PRESSED 0x00000040
#define EFI_LEFT_LOGO_PRESSED 0x00000080
#define EFI_MENU_KEY_PRESSED 0x00000100
#define EFI_SYS_REQ_PRESSED 0x00000200

// KeyToggleState bits; meaningful only with EFI_TOGGLE_STATE_VALID.
#define EFI_TOGGLE_STATE_VALID 0x80
// Set through SetState to ask that partial keystrokes, such as a modifier pressed alone, be
// returned too.
#define EFI_KEY_STATE_EXPOSED 0x40
#define EFI_SCROLL_LOCK_ACTIVE 0x01
// Num Lock and Caps Lock together are passed to SetState as 0x80 | 0x02 | 0x04 = 0x86.
#define EFI_NUM_LOCK_ACTIVE 0x02
#define EFI_CAPS_LOCK_ACTIVE 0x04

// Scan codes beyond those of the simple text input protocol.
#define SCAN_PAUSE 0x0048
// The numbering does not continue from F12: SCAN_F1 + 12 would be 0x17, which is SCAN_ESC. Within
// this block F13 to F24 are consecutive again.
#define SCAN_F13 0x0068
#define SCAN_F14 0x0069
#define SCAN_F15 0x006A
#define SCAN_F16 0x006B
#define SCAN_F17 0x006C
#define SCAN_F18 0x006D
#define SCAN_F19 0x006E
#define SCAN_F20 0x006F
#define SCAN_F21 0x0070
#define SCAN_F22 0x0071
#define SCAN_F23 0x0072
#define SCAN_F24 0x0073
#define SCAN_MUTE 0x007F
#define SCAN_VOLUME_UP 0x0080
#define SCAN_VOLUME_DOWN 0x0081
#define SCAN_BRIGHTNESS_UP 0x0100
#define SCAN_BRIGHTNESS_DOWN 0x0101
#define SCAN_SUSPEND 0x0102
#define SCAN_HIBERNATE 0x0103
#define SCAN_TOGGLE_DISPLAY 0x0104
#define SCAN_RECOVERY 0x0105
#define SCAN_EJECT 0x0106

typedef EFI_STATUS(EFIAPI *EFI_INPUT_RESET_EX)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                               BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY_EX)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData);
typedef EFI_STATUS(EFIAPI *EFI_SET_STATE)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                          EFI_KEY_TOGGLE_STATE *KeyToggleState);
// Called, at TPL_CALLBACK, when a key matching the registered key data is pressed.
typedef EFI_STATUS(EFIAPI *EFI_KEY_NOTIFY_FUNCTION)(EFI_KEY_DATA *KeyData);
// NotifyHandle receives the value that UnregisterKeyNotify needs, so the caller has to keep it. A
// driver that unloads without unregistering leaves a callback into freed code.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_KEYSTROKE_NOTIFY)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                          EFI_KEY_DATA *KeyData,
                                                          EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                          VOID **NotifyHandle);
typedef EFI_STATUS(EFIAPI *EFI_UNREGISTER_KEYSTROKE_NOTIFY)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                            VOID *NotificationHandle);

struct _EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;
  EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;
  EFI_EVENT WaitForKeyEx;
  EFI_SET_STATE SetState;
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 48, "extended text input layout");
// Four 8-byte slots, one of them the event, come before RegisterKeyNotify; the offset check
// catches a reordering that the total size of 48 would miss.
static_assert(OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, RegisterKeyNotify) == 32, "extended text input layout");

inline EFI_GUID gEfiSimpleTextInputExProtocolGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
