// Extension opcodes that the form browser and the display engine understand, carried in GUID
// opcodes (EFI_IFR_GUID) of IFR_EXTENSION_GUID: labels, which mark where a driver splices
// opcodes into a form at run time, and the banner, time-out, class and subclass records.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// The GUID that marks a GUID opcode as one of these extensions; the extension code is the byte
// after the GUID (offset 18 of the opcode).
#define IFR_EXTENSION_GUID \
  { 0x0f0b1735, 0x87a0, 0x4193, { 0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce } }

inline EFI_GUID gIfrExtensionGuid = IFR_EXTENSION_GUID;

#define EFI_IFR_EXTEND_OP_LABEL 0x0
#define EFI_IFR_EXTEND_OP_BANNER 0x1
#define EFI_IFR_EXTEND_OP_TIMEOUT 0x2
#define EFI_IFR_EXTEND_OP_CLASS 0x3
#define EFI_IFR_EXTEND_OP_SUBCLASS 0x4

#pragma pack(push, 1)

// A label: extension code 0 at byte 18, the 16-bit label number at bytes 19-20.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
} EFI_IFR_GUID_LABEL;
static_assert(sizeof(EFI_IFR_GUID_LABEL) == 21, "label opcode length");
static_assert(OFFSET_OF(EFI_IFR_GUID_LABEL, ExtendOpCode) == 18 && OFFSET_OF(EFI_IFR_GUID_LABEL, Number) == 19,
              "label opcode layout");

#define EFI_IFR_BANNER_ALIGN_LEFT 0
#define EFI_IFR_BANNER_ALIGN_CENTER 1
#define EFI_IFR_BANNER_ALIGN_RIGHT 2

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber;
  UINT8 Alignment;
} EFI_IFR_GUID_BANNER;
static_assert(sizeof(EFI_IFR_GUID_BANNER) == 24, "banner opcode length");
static_assert(OFFSET_OF(EFI_IFR_GUID_BANNER, Title) == 0x13 && OFFSET_OF(EFI_IFR_GUID_BANNER, LineNumber) == 0x15 &&
                  OFFSET_OF(EFI_IFR_GUID_BANNER, Alignment) == 0x17,
              "banner opcode layout");

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 TimeOut;
} EFI_IFR_GUID_TIMEOUT;
static_assert(sizeof(EFI_IFR_GUID_TIMEOUT) == 21, "time-out opcode length");

#define EFI_NON_DEVICE_CLASS 0x00
#define EFI_DISK_DEVICE_CLASS 0x01
#define EFI_VIDEO_DEVICE_CLASS 0x02
#define EFI_NETWORK_DEVICE_CLASS 0x04
#define EFI_INPUT_DEVICE_CLASS 0x08
#define EFI_ON_BOARD_DEVICE_CLASS 0x10
#define EFI_OTHER_DEVICE_CLASS 0x20

#define EFI_SETUP_APPLICATION_SUBCLASS 0x00
#define EFI_GENERAL_APPLICATION_SUBCLASS 0x01
#define EFI_FRONT_PAGE_SUBCLASS 0x02
#define EFI_SINGLE_USE_SUBCLASS 0x03

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Class;
} EFI_IFR_GUID_CLASS;
static_assert(sizeof(EFI_IFR_GUID_CLASS) == 21, "class opcode length");

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 SubClass;
} EFI_IFR_GUID_SUBCLASS;
static_assert(sizeof(EFI_IFR_GUID_SUBCLASS) == 21, "subclass opcode length");
static_assert(OFFSET_OF(EFI_IFR_GUID_SUBCLASS, SubClass) == 0x13, "subclass opcode layout");

#pragma pack(pop)
