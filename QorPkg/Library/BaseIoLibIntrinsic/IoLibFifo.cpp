// The string transfers: one repeated string instruction for the whole count, or one access per
// unit in a guest whose encrypted memory the hypervisor cannot read.
#include <Library/IoLib.h>
#include <Library/ProcessorLayerLib.h>

namespace {

constexpr UINT32 kCpuidVersionInfo = 1;
constexpr UINT32 kCpuidHypervisorPresent = BIT31;  // leaf 1, ECX
constexpr UINT32 kCpuidExtendedMax = 0x80000000;
constexpr UINT32 kCpuidMemoryEncryption = 0x8000001F;
constexpr UINT32 kCpuidSevSupported = BIT1;  // leaf 0x8000001F, EAX
constexpr UINT32 kMsrSevStatus = 0xC0010131;
constexpr UINT64 kSevEnabled = BIT0;
constexpr UINT64 kSevEsEnabled = BIT1;

}  // namespace

// Returns TRUE for a hypervisor guest whose status has kSevEnabled set and kSevEsEnabled clear:
// 0x1 gives TRUE, 0x3 and 0x0 give FALSE. The order of the checks matters, since each one
// establishes that the next query is meaningful.
BOOLEAN EFIAPI IoFifoMustUnroll(VOID) {
  UINT32 Eax = 0, Ecx = 0;
  ProcessorCpuid(kCpuidVersionInfo, 0, NULL, NULL, &Ecx, NULL);
  if ((Ecx & kCpuidHypervisorPresent) == 0) {
    return FALSE;
  }
  ProcessorCpuid(kCpuidExtendedMax, 0, &Eax, NULL, NULL, NULL);
  // A leaf above the reported maximum holds no usable answer, so a maximum of 0x8000001E stops
  // here and 0x8000001F goes on.
  if (Eax < kCpuidMemoryEncryption) {
    return FALSE;
  }
  ProcessorCpuid(kCpuidMemoryEncryption, 0, &Eax, NULL, NULL, NULL);
  if ((Eax & kCpuidSevSupported) == 0) {
    return FALSE;
  }
  // Read last, because reading an MSR that the processor does not implement raises a fault.
  UINT64 Status = ProcessorReadMsr(kMsrSevStatus);
  return (Status & kSevEnabled) != 0 && (Status & kSevEsEnabled) == 0 ? TRUE : FALSE;
}

// Count is in units, not bytes, and the port stays the same while the buffer advances. The choice
// of path is made anew on each call.
VOID EFIAPI IoReadFifo8(UINTN Port, UINTN Count, VOID *Buffer) {
  if (!IoFifoMustUnroll()) {
    ProcessorIoReadString8((UINT16)Port, Count, Buffer);
    return;
  }
  for (UINT8 *Unit = (UINT8 *)Buffer; Count > 0; Count--, Unit++) {
    *Unit = ProcessorIoRead8((UINT16)Port);
  }
}

VOID EFIAPI IoReadFifo16(UINTN Port, UINTN Count, VOID *Buffer) {
  if (!IoFifoMustUnroll()) {
    ProcessorIoReadString16((UINT16)Port, Count, Buffer);
    return;
  }
  // Storing byte by byte, low byte first, gives the layout of the string instruction and needs no
  // alignment of Buffer: 0x3344 is stored as 0x44, 0x33.
  for (UINT8 *Unit = (UINT8 *)Buffer; Count > 0; Count--, Unit += 2) {
    UINT16 Value = ProcessorIoRead16((UINT16)Port);
    Unit[0] = (UINT8)Value;
    Unit[1] = (UINT8)(Value >> 8);
  }
}

VOID EFIAPI IoReadFifo32(UINTN Port, UINTN Count, VOID *Buffer) {
  if (!IoFifoMustUnroll()) {
    ProcessorIoReadString32((UINT16)Port, Count, Buffer);
    return;
  }
  for (UINT8 *Unit = (UINT8 *)Buffer; Count > 0; Count--, Unit += 4) {
    UINT32 Value = ProcessorIoRead32((UINT16)Port);
    // Byte 0 takes bits 0-7 and byte 3 takes bits 24-31, so 0xD4C3B2A1 is stored as A1 B2 C3 D4.
    for (UINTN Byte = 0; Byte < 4; Byte++) {
      Unit[Byte] = (UINT8)(Value >> (8 * Byte));
    }
  }
}

VOID EFIAPI IoWriteFifo8(UINTN Port, UINTN Count, VOID *Buffer) {
  if (!IoFifoMustUnroll()) {
    ProcessorIoWriteString8((UINT16)Port, Count, Buffer);
    return;
  }
  for (CONST UINT8 *Unit = (CONST UINT8 *)Buffer; Count > 0; Count--, Unit++) {
    ProcessorIoWrite8((UINT16)Port, *Unit);
  }
}

VOID EFIAPI IoWriteFifo16(UINTN Port, UINTN Count, VOID *Buffer) {
  if (!IoFifoMustUnroll()) {
    ProcessorIoWriteString16((UINT16)Port, Count, Buffer);
    return;
  }
  for (CONST UINT8 *Unit = (CONST UINT8 *)Buffer; Count > 0; Count--, Unit += 2) {
    // The low byte comes first in memory: 0x22, 0x11 goes out as 0x1122.
    ProcessorIoWrite16((UINT16)Port, (UINT16)(Unit[0] | (Unit[1] << 8)));
  }
}

VOID EFIAPI IoWriteFifo32(UINTN Port, UINTN Count, VOID *Buffer) {
  if (!IoFifoMustUnroll()) {
    ProcessorIoWriteString32((UINT16)Port, Count, Buffer);
    return;
  }
  for (CONST UINT8 *Unit = (CONST UINT8 *)Buffer; Count > 0; Count--, Unit += 4) {
    // The bytes are widened to UINT32 before the shift, because a byte of 0x80 or more moved up by
    // 24 bits does not fit in a signed int.
    UINT32 Value = (UINT32)Unit[0] | ((UINT32)Unit[1] << 8) | ((UINT32)Unit[2] << 16) | ((UINT32)Unit[3] << 24);
    ProcessorIoWrite32((UINT16)Port, Value);
  }
}
