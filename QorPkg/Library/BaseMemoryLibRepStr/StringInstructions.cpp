// The memory workers: string instructions for long copies, fills and scans, plain moves where
// the string instructions' start-up would cost more than the work. The direction flag is clear
// on entry (the calling convention guarantees it) and is left clear.
#include "MemLibInternals.h"

// The loops below must stay loops: without this the compiler may turn them into calls to memcpy
// or memset, which an image's own intrinsics answer with the string instructions again.
#define NO_LIBRARY_CALLS __attribute__((no_builtin))

namespace {

// Below this many bytes the start-up cost of a string instruction outweighs its work, so plain
// moves copy, fill and compare instead.
constexpr UINTN mPlainMovesBelow = 256;

inline UINT64 Load64(CONST UINT8 *At) {
  UINT64 Value;
  __builtin_memcpy(&Value, At, sizeof(Value));
  return Value;
}

inline VOID Store64(UINT8 *At, UINT64 Value) { __builtin_memcpy(At, &Value, sizeof(Value)); }

inline UINT32 Load32(CONST UINT8 *At) {
  UINT32 Value;
  __builtin_memcpy(&Value, At, sizeof(Value));
  return Value;
}

inline VOID Store32(UINT8 *At, UINT32 Value) { __builtin_memcpy(At, &Value, sizeof(Value)); }

typedef INT8 Bytes16 __attribute__((vector_size(16)));

inline VOID Store16(UINT8 *At, Bytes16 Value) { __builtin_memcpy(At, &Value, sizeof(Value)); }

// Up to 64 bytes: every byte is read before any is written (the head and the tail overlap in
// the middle), so the copy is right whichever way the ranges overlap. Written out move by move:
// a loop here is what the compiler would turn back into a call to memcpy.
NO_LIBRARY_CALLS VOID CopyUpTo64(UINT8 *To, CONST UINT8 *From, UINTN Length) {
  if (Length >= 32) {
    UINT64 H0 = Load64(From), H1 = Load64(From + 8), H2 = Load64(From + 16), H3 = Load64(From + 24);
    CONST UINT8 *Tail = From + Length - 32;
    UINT64 T0 = Load64(Tail), T1 = Load64(Tail + 8), T2 = Load64(Tail + 16), T3 = Load64(Tail + 24);
    UINT8 *TailTo = To + Length - 32;
    Store64(To, H0);
    Store64(To + 8, H1);
    Store64(To + 16, H2);
    Store64(To + 24, H3);
    Store64(TailTo, T0);
    Store64(TailTo + 8, T1);
    Store64(TailTo + 16, T2);
    Store64(TailTo + 24, T3);
  } else if (Length >= 16) {
    UINT64 H0 = Load64(From), H1 = Load64(From + 8);
    UINT64 T0 = Load64(From + Length - 16), T1 = Load64(From + Length - 8);
    Store64(To, H0);
    Store64(To + 8, H1);
    Store64(To + Length - 16, T0);
    Store64(To + Length - 8, T1);
  } else if (Length >= 8) {
    UINT64 Head = Load64(From), Tail = Load64(From + Length - 8);
    Store64(To, Head);
    Store64(To + Length - 8, Tail);
  } else if (Length >= 4) {
    UINT32 Head = Load32(From), Tail = Load32(From + Length - 4);
    Store32(To, Head);
    Store32(To + Length - 4, Tail);
  } else if (Length > 0) {
    UINT8 First = From[0], Middle = From[Length / 2], Last = From[Length - 1];
    To[0] = First;
    To[Length / 2] = Middle;
    To[Length - 1] = Last;
  }
}

// A long fill with the string instruction. A function of its own: the register it needs is one
// the calling convention has the callee keep, and short fills then save nothing.
__attribute__((noinline)) VOID *EFIAPI FillLong(VOID *Buffer, UINTN Length, UINT8 Value) {
  VOID *To = Buffer;
  UINT64 Pattern = Value * 0x0101010101010101ULL;
  __asm__ volatile("rep stosb" : "+D"(To), "+c"(Length) : "a"(Pattern) : "memory");
  return Buffer;
}

}  // namespace

NO_LIBRARY_CALLS VOID *EFIAPI InternalMemCopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  if (Length <= 64) {
    CopyUpTo64(To, From, Length);
    return Destination;
  }
  if (From < To && To - From < (INTN)Length) {
    // The destination overlaps the source from above: copy backwards, byte by byte.
    To += Length - 1;
    From += Length - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory", "cc");
    return Destination;
  }
  if (Length < mPlainMovesBelow) {
    // Forwards 32 bytes at a time, then the last 32 bytes (read first: with the destination
    // below an overlapping source the loop may overwrite them).
    CONST UINT8 *Tail = From + Length - 32;
    UINT64 T0 = Load64(Tail), T1 = Load64(Tail + 8), T2 = Load64(Tail + 16), T3 = Load64(Tail + 24);
    for (UINTN Done = 0; Done + 32 < Length; Done += 32) {
      UINT64 W0 = Load64(From + Done), W1 = Load64(From + Done + 8), W2 = Load64(From + Done + 16),
             W3 = Load64(From + Done + 24);
      Store64(To + Done, W0);
      Store64(To + Done + 8, W1);
      Store64(To + Done + 16, W2);
      Store64(To + Done + 24, W3);
    }
    UINT8 *TailTo = To + Length - 32;
    Store64(TailTo, T0);
    Store64(TailTo + 8, T1);
    Store64(TailTo + 16, T2);
    Store64(TailTo + 24, T3);
    return Destination;
  }
  __asm__ volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  return Destination;
}

NO_LIBRARY_CALLS VOID *EFIAPI InternalMemSetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *To = (UINT8 *)Buffer;
  if (Length < 8) {
    // Head and tail, which overlap in the middle (a loop here would be unrolled into more code
    // than the fill).
    if (Length >= 4) {
      UINT32 Pattern = Value * 0x01010101U;
      Store32(To, Pattern);
      Store32(To + Length - 4, Pattern);
    } else if (Length > 0) {
      To[0] = Value;
      To[Length / 2] = Value;
      To[Length - 1] = Value;
    }
    return Buffer;
  }
  if (Length < mPlainMovesBelow) {
    UINT64 Pattern = Value * 0x0101010101010101ULL;
    UINT8 *End = To + Length;
    if (Length < 16) {
      Store64(To, Pattern);
      Store64(End - 8, Pattern);
      return Buffer;
    }
    // Sixteen bytes a store: the head and the tail (which may overlap each other), and 64 bytes a
    // step in between.
    Bytes16 Wide = {(INT8)Value, (INT8)Value, (INT8)Value, (INT8)Value, (INT8)Value, (INT8)Value,
                    (INT8)Value, (INT8)Value, (INT8)Value, (INT8)Value, (INT8)Value, (INT8)Value,
                    (INT8)Value, (INT8)Value, (INT8)Value, (INT8)Value};
    Store16(To, Wide);
    Store16(End - 16, Wide);
    if (Length <= 32) {
      return Buffer;
    }
    Store16(To + 16, Wide);
    Store16(End - 32, Wide);
    for (UINTN Done = 32; Done + 32 < Length; Done += 64) {
      Store16(To + Done, Wide);
      Store16(To + Done + 16, Wide);
      if (Done + 64 < Length) {
        Store16(To + Done + 32, Wide);
        Store16(To + Done + 48, Wide);
      }
    }
    return Buffer;
  }
  return FillLong(Buffer, Length, Value);
}

VOID *EFIAPI InternalMemSetMem16(VOID *Buffer, UINTN Count, UINT16 Value) {
  VOID *To = Buffer;
  __asm__ volatile("rep stosw" : "+D"(To), "+c"(Count) : "a"(Value) : "memory");
  return Buffer;
}

VOID *EFIAPI InternalMemSetMem32(VOID *Buffer, UINTN Count, UINT32 Value) {
  VOID *To = Buffer;
  __asm__ volatile("rep stosl" : "+D"(To), "+c"(Count) : "a"(Value) : "memory");
  return Buffer;
}

VOID *EFIAPI InternalMemSetMem64(VOID *Buffer, UINTN Count, UINT64 Value) {
  VOID *To = Buffer;
  __asm__ volatile("rep stosq" : "+D"(To), "+c"(Count) : "a"(Value) : "memory");
  return Buffer;
}

VOID *EFIAPI InternalMemZeroMem(VOID *Buffer, UINTN Length) {
  return InternalMemSetMem(Buffer, Length, 0);
}

namespace {

typedef char CompareBytes16 __attribute__((vector_size(16), may_alias));

// The compare helpers are always inlined: one left out of line would be called in the native
// calling convention, for which the caller has to save every vector register it must keep.
#define ALWAYS_INLINE inline __attribute__((always_inline))

// Which of the sixteen bytes at Left (aligned to 16 when Aligned) and Right are equal: all ones
// in each equal byte. With the left side aligned the compare reads it straight from memory.
template <bool Aligned> ALWAYS_INLINE CompareBytes16 Equal16(CONST UINT8 *Left, CONST UINT8 *Right) {
  CompareBytes16 L, R;
  if (Aligned) {
    L = *(CONST CompareBytes16 *)Left;
  } else {
    __builtin_memcpy(&L, Left, 16);
  }
  __builtin_memcpy(&R, Right, 16);
  return (CompareBytes16)(L == R);
}

// One bit for each byte that differs.
ALWAYS_INLINE UINT32 DifferMask(CompareBytes16 Equal) { return (UINT32)__builtin_ia32_pmovmskb128(Equal) ^ 0xFFFF; }

template <bool Aligned> ALWAYS_INLINE UINT32 Differ16(CONST UINT8 *Left, CONST UINT8 *Right) {
  return DifferMask(Equal16<Aligned>(Left, Right));
}

// Whether the 64 bytes at Left and Right are all equal, as one vector: the four compares joined
// in a tree of ANDs (two pairs side by side, so no compare waits for the previous one).
template <bool Aligned> ALWAYS_INLINE CompareBytes16 Equal64(CONST UINT8 *Left, CONST UINT8 *Right) {
  return (Equal16<Aligned>(Left, Right) & Equal16<Aligned>(Left + 16, Right + 16)) &
         (Equal16<Aligned>(Left + 32, Right + 32) & Equal16<Aligned>(Left + 48, Right + 48));
}

// Nonzero when any of the 128 bytes at Left and Right differ: eight compares, one mask.
template <bool Aligned> ALWAYS_INLINE UINT32 Differ128(CONST UINT8 *Left, CONST UINT8 *Right) {
  return DifferMask(Equal64<Aligned>(Left, Right) & Equal64<Aligned>(Left + 64, Right + 64));
}

inline INTN ByteDifference(CONST UINT8 *L, CONST UINT8 *R, UINTN At) { return (INTN)L[At] - (INTN)R[At]; }

// The difference of the first unequal bytes in At .. End - 1 (at least sixteen bytes), all bytes
// before At being equal: sixteen at a time, then the last sixteen (which may overlap). Called
// once, after a block was found to differ; in the caller's calling convention, so that calling it
// costs the caller no saved vector registers.
__attribute__((noinline)) INTN EFIAPI FirstDifference(CONST UINT8 *L, CONST UINT8 *R, UINTN At, UINTN End) {
  for (; At + 16 < End; At += 16) {
    UINT32 Differ = Differ16<false>(L + At, R + At);
    if (Differ != 0) {
      return ByteDifference(L, R, At + (UINTN)__builtin_ctz(Differ));
    }
  }
  At = End - 16;
  UINT32 Differ = Differ16<false>(L + At, R + At);
  // No difference here only when the buffers changed while they were compared.
  return Differ == 0 ? 0 : ByteDifference(L, R, At + (UINTN)__builtin_ctz(Differ));
}

}  // namespace

// Sixteen bytes at a time with the processor's vector compare (SSE2, which every x86-64
// processor has; wider vectors need the firmware to have enabled them). Below sixteen bytes a
// word at a time: the first unequal byte comes from the lowest set bit of the two words'
// difference (this machine is little-endian). From sixteen bytes the compares of a block are
// joined by ANDs into one mask: up to 32, 64 and 128 bytes the first and the last 16, 32 or 64
// bytes (which may overlap). Longer: the first sixteen as they lie unless the left side is
// aligned, then from where it is aligned (so each compare reads it from memory directly) 128
// bytes a step, and the last 128 or 64 bytes (which may overlap bytes already found equal). The
// loop is bound by the two loads a cycle the processor makes, sixteen bytes each. Only once a
// block differs are its vectors looked at one by one for the first unequal byte.
NO_LIBRARY_CALLS INTN EFIAPI InternalMemCompareMem(CONST VOID *Left, CONST VOID *Right, UINTN Length) {
  CONST UINT8 *L = (CONST UINT8 *)Left;
  CONST UINT8 *R = (CONST UINT8 *)Right;
  UINTN At = 0;
  if (Length < 16) {
    for (; At + 8 <= Length; At += 8) {
      UINT64 Differ = Load64(L + At) ^ Load64(R + At);
      if (Differ != 0) {
        return ByteDifference(L, R, At + (UINTN)__builtin_ctzll(Differ) / 8);
      }
    }
    for (; At < Length; At++) {
      if (L[At] != R[At]) {
        return ByteDifference(L, R, At);
      }
    }
    return 0;
  }
  if (Length <= 32) {
    // The first and the last sixteen (which overlap below 32 bytes).
    if (DifferMask(Equal16<false>(L, R) & Equal16<false>(L + Length - 16, R + Length - 16)) == 0) {
      return 0;
    }
    return FirstDifference(L, R, 0, Length);
  }
  if (Length <= 64) {
    // The first and the last 32 bytes, which may overlap.
    CONST UINT8 *LTail = L + Length - 32, *RTail = R + Length - 32;
    CompareBytes16 Head = Equal16<false>(L, R) & Equal16<false>(L + 16, R + 16);
    CompareBytes16 Tail = Equal16<false>(LTail, RTail) & Equal16<false>(LTail + 16, RTail + 16);
    if (DifferMask(Head & Tail) == 0) {
      return 0;
    }
    return FirstDifference(L, R, 0, Length);
  }
  if (Length <= 128) {
    // The first and the last 64 bytes, which may overlap.
    CONST UINT8 *LTail = L + Length - 64, *RTail = R + Length - 64;
    if (DifferMask(Equal64<false>(L, R) & Equal64<false>(LTail, RTail)) == 0) {
      return 0;
    }
    return FirstDifference(L, R, 0, Length);
  }
  At = (0 - (UINTN)L) & 15;
  if (At != 0 && Differ16<false>(L, R) != 0) {
    return FirstDifference(L, R, 0, 16);
  }
  for (; At + 128 <= Length; At += 128) {
    if (Differ128<true>(L + At, R + At) != 0) {
      return FirstDifference(L, R, At, At + 128);
    }
  }
  if (At == Length) {
    return 0;
  }
  // The last 128 bytes, or the last 64 when no more are left. Two branches of their own: written
  // as one block of either size, the compiler kept more vectors live than the calling convention
  // lets a function use without saving them on entry.
  if (Length - At > 64) {
    At = Length - 128;
    if (Differ128<false>(L + At, R + At) == 0) {
      return 0;
    }
  } else {
    At = Length - 64;
    if (DifferMask(Equal64<false>(L + At, R + At)) == 0) {
      return 0;
    }
  }
  return FirstDifference(L, R, At, Length);
}

CONST VOID *EFIAPI InternalMemScanMem8(CONST VOID *Buffer, UINTN Length, UINT8 Value) {
  CONST UINT8 *At = (CONST UINT8 *)Buffer;
  __asm__ volatile("repne scasb" : "+D"(At), "+c"(Length) : "a"(Value) : "memory", "cc");
  return At[-1] == Value ? At - 1 : nullptr;
}

CONST VOID *EFIAPI InternalMemScanMem16(CONST VOID *Buffer, UINTN Count, UINT16 Value) {
  CONST UINT16 *At = (CONST UINT16 *)Buffer;
  __asm__ volatile("repne scasw" : "+D"(At), "+c"(Count) : "a"(Value) : "memory", "cc");
  return At[-1] == Value ? At - 1 : nullptr;
}

CONST VOID *EFIAPI InternalMemScanMem32(CONST VOID *Buffer, UINTN Count, UINT32 Value) {
  CONST UINT32 *At = (CONST UINT32 *)Buffer;
  __asm__ volatile("repne scasl" : "+D"(At), "+c"(Count) : "a"(Value) : "memory", "cc");
  return At[-1] == Value ? At - 1 : nullptr;
}
