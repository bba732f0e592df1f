// Polled output on the 16550 UART: the line is programmed once by SerialPortInit, and every
// byte waits for an empty transmit holding register.
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/SerialPortLib.h>

namespace {

constexpr UINTN kDataBits = 8;
constexpr UINTN kStopBits = 1;  // the line-control stop-bit setting
constexpr UINTN kParity = 0;
constexpr UINTN kBreakControl = 0;

constexpr UINTN kTransmitHolding = 0;  // and divisor low byte while the latch is open
constexpr UINTN kDivisorHigh = 1;
constexpr UINTN kLineControl = 3;
constexpr UINTN kLineStatus = 5;
constexpr UINT8 kLineControlDivisorLatch = 0x80;
constexpr UINT8 kLineStatusTransmitEmpty = 0x20;

UINTN SerialBase() {
  return (UINTN)FixedPcdGet64(PcdSerialRegisterBase);
}

}  // namespace

RETURN_STATUS EFIAPI SerialPortInit(VOID) {
  UINT64 BaudRate = FixedPcdGet64(PcdUartDefaultBaudRate);
  UINTN Divisor = (UINTN)(115200 / (BaudRate != 0 ? BaudRate : 115200));
  UINT8 LineControl =
      (UINT8)(((kDataBits - 5) & 3) | (kStopBits << 2) | (kParity << 3) | (kBreakControl << 6));
  IoWrite8(SerialBase() + kLineControl, (UINT8)(LineControl | kLineControlDivisorLatch));
  IoWrite8(SerialBase() + kDivisorHigh, (UINT8)(Divisor >> 8));
  IoWrite8(SerialBase() + kTransmitHolding, (UINT8)Divisor);
  IoWrite8(SerialBase() + kLineControl, LineControl);
  return RETURN_SUCCESS;
}

UINTN EFIAPI SerialPortWriteBytes(CONST UINT8 *Buffer, UINTN NumberOfBytes) {
  if (Buffer == NULL) {
    return 0;
  }
  for (UINTN Index = 0; Index < NumberOfBytes; Index++) {
    while ((IoRead8(SerialBase() + kLineStatus) & kLineStatusTransmitEmpty) == 0) {
    }
    IoWrite8(SerialBase() + kTransmitHolding, Buffer[Index]);
  }
  return NumberOfBytes;
}
