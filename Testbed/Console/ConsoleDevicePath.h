// The console's device path: VenHw(9836241E-5071-44F8-B381-A0DFB3A37246)/Uart(115200,8,N,1)/
// VenVt100(): a serial terminal of the VT100 kind behind the testbed's own hardware node.
#pragma once

#include <Uefi.h>

namespace testbed {

inline constexpr EFI_GUID kTestbedConsoleGuid = {0x9836241E, 0x5071, 0x44F8,
                                                 {0xB3, 0x81, 0xA0, 0xDF, 0xB3, 0xA3, 0x72, 0x46}};
// DEVICE_PATH_MESSAGING_VT_100 of the UEFI specification.
inline constexpr EFI_GUID kVt100TerminalGuid = {0xDFA66065, 0xB419, 0x11D3,
                                                {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

EFI_DEVICE_PATH_PROTOCOL *ConsoleDevicePath();

}  // namespace testbed
