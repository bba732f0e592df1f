// Reads and writes at any address, little-endian.
#include "BaseLibInternals.h"

// Moves integers to and from addresses of any alignment. The fixed-size memcpy makes no alignment
// assumption, unlike dereferencing the pointer, and uses the machine's own byte order.
UINT16 EFIAPI ReadUnaligned16(CONST UINT16 *Buffer) {
  ASSERT (Buffer != NULL);
  UINT16 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

// Returns the value passed in; the buffer is not read back.
UINT16 EFIAPI WriteUnaligned16(UINT16 *Buffer, UINT16 Value) {
  ASSERT (Buffer != NULL);
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return Value;
}

// Touches exactly three bytes, so it may end at the edge of a buffer. Bytes 01 02 03 give
// 0x030201, with the top eight bits zero.
UINT32 EFIAPI ReadUnaligned24(CONST UINT32 *Buffer) {
  ASSERT (Buffer != NULL);
  CONST UINT8 *Byte = (CONST UINT8 *)Buffer;
  return (UINT32)Byte[0] | ((UINT32)Byte[1] << 8) | ((UINT32)Byte[2] << 16);
}

UINT32 EFIAPI ReadUnaligned32(CONST UINT32 *Buffer) {
  ASSERT (Buffer != NULL);
  UINT32 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT32 EFIAPI WriteUnaligned32(UINT32 *Buffer, UINT32 Value) {
  ASSERT (Buffer != NULL);
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return Value;
}

UINT64 EFIAPI ReadUnaligned64(CONST UINT64 *Buffer) {
  ASSERT (Buffer != NULL);
  UINT64 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT64 EFIAPI WriteUnaligned64(UINT64 *Buffer, UINT64 Value) {
  ASSERT (Buffer != NULL);
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return Value;
}
