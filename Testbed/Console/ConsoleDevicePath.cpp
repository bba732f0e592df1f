// The console's device path as one packed record.
#include "ConsoleDevicePath.h"

namespace testbed {
namespace {

// Packed because device path nodes follow each other without gaps: 4 bytes of header and 16 of
// GUID.
struct QOR_PACKED VendorNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VendorNode) == 20, "vendor node layout");

// 4 + 4 + 8 + 3 bytes. Unpacked, the alignment of BaudRate would pad the end, and Terminal would
// no longer start where this node's length says.
struct QOR_PACKED UartNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;    // 1: no parity
  UINT8 StopBits;  // 1: one stop bit
};
static_assert(sizeof(UartNode) == 19, "UART node layout");

struct QOR_PACKED ConsolePath {
  VendorNode Hardware;
  UartNode Uart;
  VendorNode Terminal;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(ConsolePath) == 20 + 19 + 20 + 4, "console path layout");

constexpr UINT8 kHardwareVendorSubType = 4;
constexpr UINT8 kMessagingUartSubType = 14;
constexpr UINT8 kMessagingVendorSubType = 10;

// Each header's length is stored low byte first and must equal the size of its node, since a
// reader adds it to reach the next one: the nodes start at 0, 20, 39 and 59.
ConsolePath gConsolePath = {
    {{HARDWARE_DEVICE_PATH, kHardwareVendorSubType, {20, 0}}, kTestbedConsoleGuid},
    {{MESSAGING_DEVICE_PATH, kMessagingUartSubType, {19, 0}}, 0, 115200, 8, 1, 1},
    {{MESSAGING_DEVICE_PATH, kMessagingVendorSubType, {20, 0}}, kVt100TerminalGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

}  // namespace

// Points into static storage, so callers must not free it.
EFI_DEVICE_PATH_PROTOCOL *ConsoleDevicePath() { return &gConsolePath.Hardware.Header; }

}  // namespace testbed
