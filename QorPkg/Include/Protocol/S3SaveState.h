// S3 save state protocol (PI specification, volume 5): records boot-script operations that the
// S3 resume path replays.
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares the table through which boot-time code records hardware operations for replay on resume
// from S3 sleep. Write appends an operation, Insert places one relative to a position, and Label
// and Compare help find and order positions. The opcode chooses which variable arguments follow,
// and the width enumeration gives their access size.
#define EFI_S3_SAVE_STATE_PROTOCOL_GUID \
  { 0xe857caf6, 0xc046, 0x45dc, { 0xbe, 0x3f, 0xee, 0x07, 0x65, 0xfb, 0xa8, 0x87 } }

typedef struct _EFI_S3_SAVE_STATE_PROTOCOL EFI_S3_SAVE_STATE_PROTOCOL;
// An opaque handle to a place in the script; use Compare to order two of them instead of comparing
// the pointers.
typedef VOID *EFI_S3_BOOT_SCRIPT_POSITION;

// Boot-script opcodes; each takes the opcode's own arguments after OpCode.
#define EFI_BOOT_SCRIPT_IO_WRITE_OPCODE 0x00
#define EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE 0x01
#define EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE 0x02
#define EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE 0x03
#define EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE 0x04
#define EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE 0x05
#define EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE 0x06
#define EFI_BOOT_SCRIPT_STALL_OPCODE 0x07
#define EFI_BOOT_SCRIPT_DISPATCH_OPCODE 0x08
#define EFI_BOOT_SCRIPT_DISPATCH_2_OPCODE 0x09
#define EFI_BOOT_SCRIPT_INFORMATION_OPCODE 0x0A
// The CONFIG2 forms also carry a PCI segment number, which the plain PCI_CONFIG forms lack.
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE 0x0B
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_READ_WRITE_OPCODE 0x0C
#define EFI_BOOT_SCRIPT_IO_POLL_OPCODE 0x0D
#define EFI_BOOT_SCRIPT_MEM_POLL_OPCODE 0x0E
#define EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE 0x0F
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE 0x10

// Numbered like the PCI width enumerations: EfiBootScriptWidthUint32 is 2, hence 1 << 2 = 4 bytes.
typedef enum {
  EfiBootScriptWidthUint8,
  EfiBootScriptWidthUint16,
  EfiBootScriptWidthUint32,
  EfiBootScriptWidthUint64,
  EfiBootScriptWidthFifoUint8,
  EfiBootScriptWidthFifoUint16,
  EfiBootScriptWidthFifoUint32,
  EfiBootScriptWidthFifoUint64,
  EfiBootScriptWidthFillUint8,
  EfiBootScriptWidthFillUint16,
  EfiBootScriptWidthFillUint32,
  EfiBootScriptWidthFillUint64,
  EfiBootScriptWidthMaximum
} EFI_BOOT_SCRIPT_WIDTH;

// The compiler cannot check the variable arguments, so their number and types must match what
// OpCode expects.
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_WRITE)(CONST EFI_S3_SAVE_STATE_PROTOCOL *This, UINTN OpCode, ...);
// BeforeOrAfter is TRUE for before Position and FALSE for after it. With no position given, TRUE
// means the start of the script and FALSE the end. On success Position is updated to the new
// entry.
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_INSERT)(CONST EFI_S3_SAVE_STATE_PROTOCOL *This, BOOLEAN BeforeOrAfter,
                                                     EFI_S3_BOOT_SCRIPT_POSITION *Position, UINTN OpCode, ...);
// Looks for Label and returns its position; when it is absent, CreateIfNotFound decides whether it
// is added.
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_LABEL)(CONST EFI_S3_SAVE_STATE_PROTOCOL *This, BOOLEAN BeforeOrAfter,
                                                    BOOLEAN CreateIfNotFound, EFI_S3_BOOT_SCRIPT_POSITION *Position,
                                                    CONST CHAR8 *Label);
// The sign of the result carries the order, so convert RelativePosition to a signed type before
// testing for less than zero.
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_COMPARE)(CONST EFI_S3_SAVE_STATE_PROTOCOL *This,
                                                      EFI_S3_BOOT_SCRIPT_POSITION Position1,
                                                      EFI_S3_BOOT_SCRIPT_POSITION Position2,
                                                      UINTN *RelativePosition);

struct _EFI_S3_SAVE_STATE_PROTOCOL {
  EFI_S3_SAVE_STATE_WRITE Write;
  EFI_S3_SAVE_STATE_INSERT Insert;
  EFI_S3_SAVE_STATE_LABEL Label;
  EFI_S3_SAVE_STATE_COMPARE Compare;
};
static_assert(sizeof(EFI_S3_SAVE_STATE_PROTOCOL) == 32, "S3 save state layout");

inline EFI_GUID gEfiS3SaveStateProtocolGuid = EFI_S3_SAVE_STATE_PROTOCOL_GUID;
