// Hand-built streams of the standard UEFI compression format: a bit writer (first bit the most
// significant), the 8-byte size header, and the small blocks the decoder's tests need.
#pragma once

#include <cstdint>
#include <vector>

namespace bitstream {

class Writer {
 public:
  void Put(uint32_t Value, unsigned Bits) {
    for (unsigned Bit = Bits; Bit-- > 0;) {
      if (Used_ % 8 == 0) Bytes_.push_back(0);
      if ((Value >> Bit) & 1) Bytes_.back() |= uint8_t(0x80 >> (Used_ % 8));
      Used_++;
    }
  }
  const std::vector<uint8_t> &Bytes() const { return Bytes_; }

 private:
  std::vector<uint8_t> Bytes_;
  size_t Used_ = 0;
};

// The header and the bit stream; CompressedSize defaults to the stream's length.
inline std::vector<uint8_t> WithHeader(const std::vector<uint8_t> &Stream, uint32_t OriginalSize,
                                       int64_t CompressedSize = -1) {
  uint32_t Compressed = CompressedSize < 0 ? uint32_t(Stream.size()) : uint32_t(CompressedSize);
  std::vector<uint8_t> Out;
  for (uint32_t Value : {Compressed, OriginalSize}) {
    for (int Shift = 0; Shift < 32; Shift += 8) Out.push_back(uint8_t(Value >> Shift));
  }
  Out.insert(Out.end(), Stream.begin(), Stream.end());
  return Out;
}

// A block whose three tables each hold a single code of length 0: BlockSize copies of Symbol
// (a literal below 256), with position code Position.
inline void SingleCodeBlock(Writer &W, uint16_t BlockSize, uint16_t Symbol, uint16_t Position = 0) {
  W.Put(BlockSize, 16);
  W.Put(0, 5), W.Put(0, 5);           // code-length codes: one code, symbol 0
  W.Put(0, 9), W.Put(Symbol, 9);      // literal/length codes: one code
  W.Put(0, 4), W.Put(Position, 4);    // position codes: one code
}

// The start of a block with two literal/length codes of one bit each: 'x' (bit 0) and the match
// of length 5 (symbol 258, bit 1); positions a single code (Position). The symbols follow.
inline void TwoCodeBlock(Writer &W, uint16_t BlockSize, uint16_t Position = 0) {
  W.Put(BlockSize, 16);
  // Code-length codes 0..3 with lengths 0 0 1 1 (and no zero run after the third): code 2
  // (a run of 20 + 9 bits zero lengths) is bit 0, code 3 (length 1) is bit 1.
  W.Put(4, 5);
  W.Put(0, 3), W.Put(0, 3), W.Put(1, 3), W.Put(0, 2), W.Put(1, 3);
  // Literal/length lengths 0..258: 120 zeros, 1 ('x'), 137 zeros, 1 (symbol 258).
  W.Put(259, 9);
  W.Put(0, 1), W.Put(120 - 20, 9);
  W.Put(1, 1);
  W.Put(0, 1), W.Put(137 - 20, 9);
  W.Put(1, 1);
  W.Put(0, 4), W.Put(Position, 4);
}

}  // namespace bitstream
