// Polled output on the first serial port (a 16550 UART at PcdSerialRegisterBase, 0x3F8):
// PcdUartDefaultBaudRate (115200) baud, 8 data bits, stop-bit setting 1, no parity, no break.
// Used by the early-phase images' exception dumps and status-code output.
#pragma once

#include <Base.h>

// Programs the divisor latch and the line control; returns RETURN_SUCCESS.
RETURN_STATUS EFIAPI SerialPortInit(VOID);
// Writes NumberOfBytes bytes, waiting (without time-out) for an empty transmit holding register
// before each; returns the bytes written (0 for a NULL buffer).
UINTN EFIAPI SerialPortWriteBytes(CONST UINT8 *Buffer, UINTN NumberOfBytes);
