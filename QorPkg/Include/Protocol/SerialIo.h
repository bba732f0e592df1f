// Serial I/O protocol (UEFI specification, "Serial I/O Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares the interface to a serial port: a table for reset, line settings, control signals and
// byte transfer, plus a pointer to the current settings. SetAttributes changes the line
// parameters, and Mode shows those in effect. Read and Write report how much they moved through
// BufferSize.
#define EFI_SERIAL_IO_PROTOCOL_GUID \
  { 0xbb25cf6f, 0xf1d4, 0x11d2, { 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd } }

typedef struct _EFI_SERIAL_IO_PROTOCOL EFI_SERIAL_IO_PROTOCOL;
typedef EFI_SERIAL_IO_PROTOCOL SERIAL_IO_INTERFACE;

// Major version in the high 16 bits, minor in the low: 0x00010001 is 1.1. Compare with >= to
// detect newer fields.
#define EFI_SERIAL_IO_PROTOCOL_REVISION 0x00010000
#define EFI_SERIAL_IO_PROTOCOL_REVISION1p1 0x00010001
#define SERIAL_IO_INTERFACE_REVISION EFI_SERIAL_IO_PROTOCOL_REVISION

// Zero asks for the device's default, here and in EFI_STOP_BITS_TYPE.
typedef enum {
  DefaultParity,
  NoParity,
  EvenParity,
  OddParity,
  MarkParity,
  SpaceParity
} EFI_PARITY_TYPE;

typedef enum {
  DefaultStopBits,
  OneStopBit,
  OneFiveStopBits,
  TwoStopBits
} EFI_STOP_BITS_TYPE;

// Control bits.
#define EFI_SERIAL_DATA_TERMINAL_READY 0x0001
#define EFI_SERIAL_REQUEST_TO_SEND 0x0002
#define EFI_SERIAL_CLEAR_TO_SEND 0x0010
#define EFI_SERIAL_DATA_SET_READY 0x0020
#define EFI_SERIAL_RING_INDICATE 0x0040
#define EFI_SERIAL_CARRIER_DETECT 0x0080
#define EFI_SERIAL_INPUT_BUFFER_EMPTY 0x0100
#define EFI_SERIAL_OUTPUT_BUFFER_EMPTY 0x0200
#define EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE 0x1000
#define EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE 0x2000
#define EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE 0x4000

typedef struct {
  UINT32 ControlMask;
  // In microseconds per character, unlike the 100 ns units of the PCI and SCSI interfaces.
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
} EFI_SERIAL_IO_MODE;
static_assert(sizeof(EFI_SERIAL_IO_MODE) == 32, "serial mode layout");

typedef EFI_STATUS(EFIAPI *EFI_SERIAL_RESET)(EFI_SERIAL_IO_PROTOCOL *This);
// A zero BaudRate, ReceiveFifoDepth, Timeout or DataBits selects the device default.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_ATTRIBUTES)(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                                      UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                                      EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                                      EFI_STOP_BITS_TYPE StopBits);
// Takes the signals the host drives, the loopback modes and flow control. Input lines such as
// clear-to-send and the buffer-empty bits can be read through GetControl but not set.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_GET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_WRITE)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
// BufferSize is the capacity going in and the byte count coming out. On a timeout some bytes may
// still have arrived, so use the count even then.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_READ)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

// DeviceTypeGuid exists from revision 1.1 on.
struct _EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_SERIAL_RESET Reset;
  EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS SetControl;
  EFI_SERIAL_GET_CONTROL_BITS GetControl;
  EFI_SERIAL_WRITE Write;
  EFI_SERIAL_READ Read;
  EFI_SERIAL_IO_MODE *Mode;
  // Check Revision before reading this; a 1.0 table ends before it.
  CONST EFI_GUID *DeviceTypeGuid;
};
// Revision is padded to 8 bytes, and eight pointers add 64.
static_assert(sizeof(EFI_SERIAL_IO_PROTOCOL) == 72, "serial I/O layout");

inline EFI_GUID gEfiSerialIoProtocolGuid = EFI_SERIAL_IO_PROTOCOL_GUID;
