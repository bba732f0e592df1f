// The standard UEFI compression format's decoder: blocks of Huffman-coded literals and matches.
// Every table index, tree node, length run and match source is checked against its array, so
// that bad data ends the decode with a bad table instead of an access outside the buffers.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

#include "UefiDecompressInternal.h"

namespace {

#define DECOMPRESS_NO_SPECIAL 0xFFFF

// Shifts NumberOfBits (0 to 32) more bits of the stream into the bit buffer; past the end of
// the compressed data the stream reads as zeros.
VOID DecompressRefillBits(DECOMPRESS_STATE *State, UINT16 NumberOfBits) {
  UINT64 Buffer = (UINT64) State->BitBuffer << NumberOfBits;
  while (NumberOfBits > State->BitCount) {
    NumberOfBits = (UINT16) (NumberOfBits - State->BitCount);
    Buffer |= (UINT64) State->SubBitBuffer << NumberOfBits;
    if (State->CompressedLeft > 0) {
      State->CompressedLeft--;
      State->SubBitBuffer = State->Source[State->SourceIndex++];
    } else {
      State->SubBitBuffer = 0;
    }
    State->BitCount = 8;
  }
  State->BitCount = (UINT16) (State->BitCount - NumberOfBits);
  Buffer |= State->SubBitBuffer >> State->BitCount;
  State->BitBuffer = (UINT32) Buffer;
}

// Takes the next NumberOfBits (1 to 32) bits of the stream.
UINT32 DecompressReadBits(DECOMPRESS_STATE *State, UINT16 NumberOfBits) {
  UINT32 Bits = (UINT32) ((UINT64) State->BitBuffer >> (DECOMPRESS_BIT_BUFFER_BITS - NumberOfBits));
  DecompressRefillBits(State, NumberOfBits);
  return Bits;
}

// Follows the tree below a table entry that is a node (at least Limit) with the bits after the
// table's TableBits index bits. Returns a symbol below Limit, or Limit when the tree runs out.
UINT16 DecompressWalkTree(DECOMPRESS_STATE *State, UINT16 Code, UINT16 Limit, UINT16 TableBits) {
  UINT32 Mask = 1U << (DECOMPRESS_BIT_BUFFER_BITS - 1 - TableBits);
  while (Code >= Limit && Mask != 0) {
    Code = (State->BitBuffer & Mask) != 0 ? State->Right[Code] : State->Left[Code];
    Mask >>= 1;
  }
  return Code >= Limit ? Limit : Code;
}

// Code lengths of the code-length codes (Count 19, 5-bit count, special index 3) or of the
// positions (Count 31, 4-bit count, no special index) into PtLength, then their table.
BOOLEAN DecompressReadPtLengths(DECOMPRESS_STATE *State, UINT16 Count, UINT16 CountBits, UINT16 Special) {
  UINT32 Number = DecompressReadBits(State, CountBits);
  if (Number == 0) {
    // One code of length 0: every table entry is the symbol of the next field.
    UINT32 Symbol = DecompressReadBits(State, CountBits);
    if (Symbol >= Count) {
      return FALSE;
    }
    for (UINTN Index = 0; Index < ARRAY_SIZE(State->PtTable); Index++) {
      State->PtTable[Index] = (UINT16) Symbol;
    }
    ZeroMem(State->PtLength, sizeof(State->PtLength));
    return TRUE;
  }
  if (Number > Count) {
    return FALSE;
  }
  UINT32 Index = 0;
  while (Index < Number) {
    // Three bits; a 7 grows by one for every 1 bit that follows (ended by a 0 bit).
    UINT32 Length = State->BitBuffer >> (DECOMPRESS_BIT_BUFFER_BITS - 3);
    if (Length == 7) {
      UINT32 Mask = 1U << (DECOMPRESS_BIT_BUFFER_BITS - 1 - 3);
      while ((Mask & State->BitBuffer) != 0) {
        Mask >>= 1;
        Length++;
      }
    }
    if (Length > DECOMPRESS_CODE_BITS) {
      return FALSE;
    }
    DecompressRefillBits(State, (UINT16) (Length < 7 ? 3 : Length - 3));
    State->PtLength[Index++] = (UINT8) Length;
    if (Index == Special) {
      UINT32 Zeros = DecompressReadBits(State, 2);
      if (Zeros > Count - Index) {
        return FALSE;
      }
      while (Zeros-- > 0) {
        State->PtLength[Index++] = 0;
      }
    }
  }
  while (Index < Count) {
    State->PtLength[Index++] = 0;
  }
  return DecompressBuildTable(State, Count, State->PtLength, DECOMPRESS_PT_TABLE_BITS, State->PtTable);
}

// The literal/length code lengths, coded with the code-length codes just read.
BOOLEAN DecompressReadCharLengths(DECOMPRESS_STATE *State) {
  UINT32 Number = DecompressReadBits(State, DECOMPRESS_CBIT);
  if (Number == 0) {
    UINT32 Symbol = DecompressReadBits(State, DECOMPRESS_CBIT);
    if (Symbol >= DECOMPRESS_NC) {
      return FALSE;
    }
    ZeroMem(State->CharLength, sizeof(State->CharLength));
    for (UINTN Index = 0; Index < ARRAY_SIZE(State->CharTable); Index++) {
      State->CharTable[Index] = (UINT16) Symbol;
    }
    return TRUE;
  }
  if (Number > DECOMPRESS_NC) {
    return FALSE;
  }
  UINT32 Index = 0;
  while (Index < Number) {
    UINT16 Code = State->PtTable[State->BitBuffer >> (DECOMPRESS_BIT_BUFFER_BITS - DECOMPRESS_PT_TABLE_BITS)];
    if (Code >= DECOMPRESS_NT) {
      Code = DecompressWalkTree(State, Code, DECOMPRESS_NT, DECOMPRESS_PT_TABLE_BITS);
      if (Code >= DECOMPRESS_NT) {
        return FALSE;
      }
    }
    DecompressRefillBits(State, State->PtLength[Code]);
    if (Code <= 2) {
      // 0: one zero length; 1: 3 to 18 of them; 2: 20 to 531 of them.
      UINT32 Zeros = Code == 0   ? 1
                     : Code == 1 ? DecompressReadBits(State, 4) + 3
                                 : DecompressReadBits(State, DECOMPRESS_CBIT) + 20;
      if (Zeros > DECOMPRESS_NC - Index) {
        return FALSE;
      }
      while (Zeros-- > 0) {
        State->CharLength[Index++] = 0;
      }
    } else {
      State->CharLength[Index++] = (UINT8) (Code - 2);
    }
  }
  while (Index < DECOMPRESS_NC) {
    State->CharLength[Index++] = 0;
  }
  return DecompressBuildTable(State, DECOMPRESS_NC, State->CharLength, DECOMPRESS_CHAR_TABLE_BITS, State->CharTable);
}

// The distance of a match, less one: position code p, and for p > 1 the p - 1 bits below 2^(p-1).
UINT32 DecompressDecodePosition(DECOMPRESS_STATE *State) {
  UINT16 Code = State->PtTable[State->BitBuffer >> (DECOMPRESS_BIT_BUFFER_BITS - DECOMPRESS_PT_TABLE_BITS)];
  if (Code >= DECOMPRESS_MAXNP) {
    Code = DecompressWalkTree(State, Code, DECOMPRESS_MAXNP, DECOMPRESS_PT_TABLE_BITS);
    if (Code >= DECOMPRESS_MAXNP) {
      State->BadTable = TRUE;
      return 0;
    }
  }
  DecompressRefillBits(State, State->PtLength[Code]);
  if (Code <= 1) {
    return Code;
  }
  return (1U << (Code - 1)) + DecompressReadBits(State, (UINT16) (Code - 1));
}

// The next literal/length symbol; at the start of a block its size and three tables first.
UINT16 DecompressDecodeChar(DECOMPRESS_STATE *State) {
  if (State->BlockSize == 0) {
    State->BlockSize = (UINT16) DecompressReadBits(State, 16);
    // A block of no symbols would be read again and again from the zeros past the end.
    if (State->BlockSize == 0 || !DecompressReadPtLengths(State, DECOMPRESS_NT, DECOMPRESS_TBIT, 3) ||
        !DecompressReadCharLengths(State) ||
        !DecompressReadPtLengths(State, DECOMPRESS_MAXNP, DECOMPRESS_PBIT, DECOMPRESS_NO_SPECIAL)) {
      State->BadTable = TRUE;
      return 0;
    }
  }
  State->BlockSize--;
  UINT16 Code = State->CharTable[State->BitBuffer >> (DECOMPRESS_BIT_BUFFER_BITS - DECOMPRESS_CHAR_TABLE_BITS)];
  if (Code >= DECOMPRESS_NC) {
    Code = DecompressWalkTree(State, Code, DECOMPRESS_NC, DECOMPRESS_CHAR_TABLE_BITS);
    if (Code >= DECOMPRESS_NC) {
      State->BadTable = TRUE;
      return 0;
    }
  }
  DecompressRefillBits(State, State->CharLength[Code]);
  return Code;
}

// Literals and matches until the output holds the uncompressed size or a table is bad. A match
// copies byte by byte from behind the output position, so an overlapping copy repeats data; one
// that would start before the output is bad data.
VOID DecompressDecodeBlocks(DECOMPRESS_STATE *State) {
  while (State->OutputIndex < State->OriginalSize) {
    UINT16 Code = DecompressDecodeChar(State);
    if (State->BadTable) {
      return;
    }
    if (Code <= 0xFF) {
      State->Destination[State->OutputIndex++] = (UINT8) Code;
      continue;
    }
    UINT32 Length = Code - (0x100 - DECOMPRESS_THRESHOLD);
    UINT32 Distance = DecompressDecodePosition(State);
    if (State->BadTable || Distance >= State->OutputIndex) {
      State->BadTable = TRUE;
      return;
    }
    UINT32 From = State->OutputIndex - Distance - 1;
    while (Length-- > 0 && State->OutputIndex < State->OriginalSize) {
      State->Destination[State->OutputIndex++] = State->Destination[From++];
    }
  }
}

}  // namespace

BOOLEAN DecompressBuildTable(DECOMPRESS_STATE *State, UINT16 NumberOfSymbols, CONST UINT8 *BitLength,
                             UINT16 TableBits, UINT16 *Table) {
  UINT32 Count[DECOMPRESS_CODE_BITS + 1] = {};
  UINT32 Weight[DECOMPRESS_CODE_BITS + 1] = {};
  UINT32 Start[DECOMPRESS_CODE_BITS + 2] = {};
  for (UINT16 Symbol = 0; Symbol < NumberOfSymbols; Symbol++) {
    if (BitLength[Symbol] > DECOMPRESS_CODE_BITS) {
      return FALSE;
    }
    Count[BitLength[Symbol]]++;
  }
  for (UINT16 Length = 1; Length <= DECOMPRESS_CODE_BITS; Length++) {
    Start[Length + 1] = Start[Length] + (Count[Length] << (DECOMPRESS_CODE_BITS - Length));
  }
  // The codes fill the 16-bit code space exactly (or there are none).
  if (Start[DECOMPRESS_CODE_BITS + 1] != (1U << DECOMPRESS_CODE_BITS) && Start[DECOMPRESS_CODE_BITS + 1] != 0) {
    return FALSE;
  }
  const UINT16 Shift = (UINT16) (DECOMPRESS_CODE_BITS - TableBits);
  const UINT32 TableSize = 1U << TableBits;
  for (UINT16 Length = 1; Length <= TableBits; Length++) {
    Start[Length] >>= Shift;
    Weight[Length] = 1U << (TableBits - Length);
  }
  for (UINT16 Length = (UINT16) (TableBits + 1); Length <= DECOMPRESS_CODE_BITS; Length++) {
    Weight[Length] = 1U << (DECOMPRESS_CODE_BITS - Length);
  }
  // Entries past the short codes are the roots of the trees of the long ones.
  for (UINT32 Index = Start[TableBits + 1] >> Shift; Index < TableSize; Index++) {
    Table[Index] = 0;
  }
  UINT32 Available = NumberOfSymbols;
  const UINT32 Mask = 1U << (15 - TableBits);
  for (UINT16 Symbol = 0; Symbol < NumberOfSymbols; Symbol++) {
    UINT16 Length = BitLength[Symbol];
    if (Length == 0) {
      continue;
    }
    UINT32 NextCode = Start[Length] + Weight[Length];
    if (Length <= TableBits) {
      if (NextCode > TableSize) {
        return FALSE;
      }
      for (UINT32 Index = Start[Length]; Index < NextCode; Index++) {
        Table[Index] = Symbol;
      }
    } else {
      UINT32 Code = Start[Length];
      UINT16 *Slot = &Table[(Code >> Shift) & (TableSize - 1)];
      for (UINT16 Level = (UINT16) (Length - TableBits); Level != 0; Level--) {
        if (*Slot == 0) {
          if (Available >= DECOMPRESS_TREE_NODES) {
            return FALSE;
          }
          State->Left[Available] = 0;
          State->Right[Available] = 0;
          *Slot = (UINT16) Available++;
        }
        if (*Slot >= DECOMPRESS_TREE_NODES) {
          return FALSE;
        }
        Slot = (Code & Mask) != 0 ? &State->Right[*Slot] : &State->Left[*Slot];
        Code <<= 1;
      }
      *Slot = Symbol;
    }
    Start[Length] = NextCode;
  }
  return TRUE;
}

EFI_STATUS EFIAPI UefiDecompressGetInfo(CONST VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                        UINT32 *ScratchSize) {
  if (Source == NULL || DestinationSize == NULL || ScratchSize == NULL || SourceSize < 8) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 CompressedSize = ReadUnaligned32((CONST UINT32 *) Source);
  if ((UINT64) CompressedSize + 8 > SourceSize) {
    return EFI_INVALID_PARAMETER;
  }
  *DestinationSize = ReadUnaligned32((CONST UINT32 *) ((CONST UINT8 *) Source + 4));
  *ScratchSize = UEFI_DECOMPRESS_SCRATCH_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UefiDecompress(CONST VOID *Source, VOID *Destination, VOID *Scratch) {
  if (Source == NULL || Destination == NULL || Scratch == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *) Source;
  UINT32 CompressedSize = ReadUnaligned32((CONST UINT32 *) Bytes);
  UINT32 OriginalSize = ReadUnaligned32((CONST UINT32 *) (Bytes + 4));
  if (OriginalSize == 0) {
    return EFI_SUCCESS;
  }
  DECOMPRESS_STATE *State = (DECOMPRESS_STATE *) Scratch;
  ZeroMem(State, sizeof(*State));
  State->Source = Bytes + 8;
  State->Destination = (UINT8 *) Destination;
  State->CompressedLeft = CompressedSize;
  State->OriginalSize = OriginalSize;
  DecompressRefillBits(State, DECOMPRESS_BIT_BUFFER_BITS);
  DecompressDecodeBlocks(State);
  return State->BadTable ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
