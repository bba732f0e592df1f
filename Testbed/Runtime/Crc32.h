// IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF), the
// checksum UEFI's CalculateCrc32 boot service and table headers use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testbed {

// CRC-32 of Size bytes at Data, continuing from a previous result (0 to start).
uint32_t Crc32(const void *Data, size_t Size, uint32_t Previous = 0);

}  // namespace testbed
