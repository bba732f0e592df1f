// Table-driven CRC-32; the table is computed at compile time.
#include "Crc32.h"

#include <array>

namespace testbed {
namespace {

// Each table entry is the remainder of one byte value after eight shift steps, which lets Crc32
// take its input a byte at a time.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t Index = 0; Index < 256; Index++) {
    uint32_t Value = Index;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
    }
    Table[Index] = Value;
  }
  return Table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du, "CRC-32 table");

}  // namespace

uint32_t Crc32(const void *Data, size_t Size, uint32_t Previous) {
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  // Undoes the final inversion of the previous result, so a buffer checksummed in pieces gives the
  // same value as in one call; 0 becomes the initial 0xFFFFFFFF.
  uint32_t Crc = ~Previous;
  for (size_t Index = 0; Index < Size; Index++) {
    Crc = kCrc32Table[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return ~Crc;
}

}  // namespace testbed
