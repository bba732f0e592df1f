// Growable opcode buffers: allocation, growth by the appended size plus 512 bytes, the generic
// opcode writer and raw appends.
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

// Keeps a run of opcodes as one contiguous pool block behind an opaque handle, with Position
// marking the end of the used bytes. Each append reserves its bytes through HiiGrowOpCodeHandle
// and then copies into the address it gets back. Growth may move the block, so an address returned
// by one append holds only until the next; an offset from the start stays good. A handle and its
// block are released together by HiiFreeOpCodeHandle.
VOID *EFIAPI HiiAllocateOpCodeHandle(VOID) {
  HII_LIB_OPCODE_BUFFER *OpCodeBuffer = (HII_LIB_OPCODE_BUFFER *) AllocatePoolBuffer(sizeof (HII_LIB_OPCODE_BUFFER));
  if (OpCodeBuffer == NULL) {
    return NULL;
  }
  OpCodeBuffer->Buffer = (UINT8 *) AllocatePoolBuffer(HII_LIB_OPCODE_ALLOCATION_SIZE);
  if (OpCodeBuffer->Buffer == NULL) {
    FreePoolBuffer(OpCodeBuffer);
    return NULL;
  }
  OpCodeBuffer->BufferSize = HII_LIB_OPCODE_ALLOCATION_SIZE;
  OpCodeBuffer->Position = 0;
  return OpCodeBuffer;
}

VOID EFIAPI HiiFreeOpCodeHandle(VOID *OpCodeHandle) {
  ASSERT (OpCodeHandle != NULL);
  HII_LIB_OPCODE_BUFFER *OpCodeBuffer = (HII_LIB_OPCODE_BUFFER *) OpCodeHandle;
  if (OpCodeBuffer->Buffer != NULL) {
    FreePoolBuffer(OpCodeBuffer->Buffer);
  }
  FreePoolBuffer(OpCodeBuffer);
}

UINTN EFIAPI HiiOpCodeHandlePosition(VOID *OpCodeHandle) {
  ASSERT (OpCodeHandle != NULL);
  return ((HII_LIB_OPCODE_BUFFER *) OpCodeHandle)->Position;
}

UINT8 *EFIAPI HiiOpCodeHandleBuffer(VOID *OpCodeHandle) {
  ASSERT (OpCodeHandle != NULL);
  return ((HII_LIB_OPCODE_BUFFER *) OpCodeHandle)->Buffer;
}

// On a failed growth the buffer keeps its contents and position.
UINT8 *EFIAPI HiiGrowOpCodeHandle(VOID *OpCodeHandle, UINTN Size) {
  ASSERT (OpCodeHandle != NULL);
  HII_LIB_OPCODE_BUFFER *OpCodeBuffer = (HII_LIB_OPCODE_BUFFER *) OpCodeHandle;
  // Position stays at or below BufferSize, so the subtraction cannot wrap. With 512 bytes
  // allocated and 500 used, 12 more fit exactly; 13 more grow the buffer to 512 + 13 + 512 = 1037
  // bytes.
  if (Size > OpCodeBuffer->BufferSize - OpCodeBuffer->Position) {
    // Refuses a size whose sum in NewSize would wrap to a small allocation.
    if (Size > MAX_UINTN - OpCodeBuffer->BufferSize - HII_LIB_OPCODE_ALLOCATION_SIZE) {
      return NULL;
    }
    UINTN NewSize = OpCodeBuffer->BufferSize + Size + HII_LIB_OPCODE_ALLOCATION_SIZE;
    UINT8 *Buffer = (UINT8 *) ReallocatePoolBuffer(OpCodeBuffer->BufferSize, NewSize, OpCodeBuffer->Buffer);
    ASSERT (Buffer != NULL);
    if (Buffer == NULL) {
      return NULL;
    }
    // The reallocation released the old block, so addresses handed out earlier are stale from here
    // on.
    OpCodeBuffer->Buffer = Buffer;
    OpCodeBuffer->BufferSize = NewSize;
  }
  UINT8 *Address = OpCodeBuffer->Buffer + OpCodeBuffer->Position;
  OpCodeBuffer->Position += Size;
  return Address;
}

// The length field has 7 bits: a longer opcode is refused instead of written with a cut length.
UINT8 *EFIAPI HiiCreateOpCodeExtended(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                                      UINTN ExtensionSize, UINT8 Scope) {
  ASSERT (OpCodeTemplate != NULL);
  ASSERT ((OpCodeSize + ExtensionSize) <= 0x7F);
  if (OpCodeSize < sizeof (EFI_IFR_OP_HEADER) || OpCodeSize + ExtensionSize > 0x7F) {
    return NULL;
  }
  // The header is written into the caller's template, so builders leave its opcode, scope and
  // length unset.
  EFI_IFR_OP_HEADER *Header = (EFI_IFR_OP_HEADER *) OpCodeTemplate;
  Header->OpCode = OpCode;
  Header->Scope = Scope;
  Header->Length = (UINT8) (OpCodeSize + ExtensionSize);
  UINT8 *Buffer = HiiGrowOpCodeHandle(OpCodeHandle, OpCodeSize + ExtensionSize);
  if (Buffer == NULL) {
    return NULL;
  }
  // Only OpCodeSize bytes are copied. The ExtensionSize bytes behind them are reserved but hold
  // whatever was in the pool, and the caller has to fill them.
  return (UINT8 *) CopyMem(Buffer, Header, OpCodeSize);
}

UINT8 *EFIAPI HiiCreateOpCode(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize) {
  return HiiCreateOpCodeExtended(OpCodeHandle, OpCodeTemplate, OpCode, OpCodeSize, 0, 0);
}

UINT8 *EFIAPI HiiCreateRawOpCodes(VOID *OpCodeHandle, CONST UINT8 *RawBuffer, UINTN RawBufferSize) {
  ASSERT (RawBuffer != NULL);
  UINT8 *Buffer = HiiGrowOpCodeHandle(OpCodeHandle, RawBufferSize);
  if (Buffer == NULL) {
    return NULL;
  }
  return (UINT8 *) CopyMem(Buffer, RawBuffer, RawBufferSize);
}

UINT8 *EFIAPI HiiAppendOpCodes(VOID *OpCodeHandle, VOID *RawOpCodeHandle) {
  ASSERT (RawOpCodeHandle != NULL);
  HII_LIB_OPCODE_BUFFER *RawOpCodeBuffer = (HII_LIB_OPCODE_BUFFER *) RawOpCodeHandle;
  // Position, not BufferSize, bounds the copy, so spare room is left out. An empty source appends
  // nothing yet still returns an address, which callers read as success.
  return HiiCreateRawOpCodes(OpCodeHandle, RawOpCodeBuffer->Buffer, RawOpCodeBuffer->Position);
}
