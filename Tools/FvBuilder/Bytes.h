// Little-endian reads and writes on byte buffers, and the small arithmetic the builder repeats.
#pragma once

#include <cstdint>
#include <vector>

namespace qor::fvbuild {

using Bytes = std::vector<uint8_t>;

// Assembling from single bytes gives the same value on any host byte order and needs no aligned
// pointer.
inline uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t *p) { return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16); }
inline uint64_t Get64(const uint8_t *p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
inline void Put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
// Bits 24 to 31 of the value are dropped, so it must be below 0x1000000.
inline void Put24(uint8_t *p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); }
inline void Put32(uint8_t *p, uint32_t v) { Put16(p, uint16_t(v)); Put16(p + 2, uint16_t(v >> 16)); }
inline void Put64(uint8_t *p, uint64_t v) { Put32(p, uint32_t(v)); Put32(p + 4, uint32_t(v >> 32)); }

// Division lets the alignment be any nonzero number, not just a power of two: 13 aligned to 8 is
// 20 / 8 * 8 = 16.
inline uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
// Clearing the lowest set bit leaves zero only for a single bit: 8 & 7 is 0, but 12 & 11 is 8.
inline bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The 8-bit sum of a byte range.
inline uint8_t Sum8(const uint8_t *p, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; i++) sum = uint8_t(sum + p[i]);
  return sum;
}

}  // namespace qor::fvbuild
