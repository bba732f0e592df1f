// The decoder's state in the caller's scratch area, and its steps (UefiDecompress.cpp). Image
// code; the tests reach the table builder directly.
#pragma once

#include <Library/UefiDecompressLib.h>

#define DECOMPRESS_BIT_BUFFER_BITS 32
#define DECOMPRESS_MAX_MATCH 256
#define DECOMPRESS_THRESHOLD 3
#define DECOMPRESS_CODE_BITS 16
// Literal/length alphabet: 256 literals and the match lengths 3 to 256.
#define DECOMPRESS_NC (0xFF + DECOMPRESS_MAX_MATCH + 2 - DECOMPRESS_THRESHOLD)
#define DECOMPRESS_CBIT 9
// Code-length-code alphabet and position alphabet, sharing one length array and table.
#define DECOMPRESS_NT (DECOMPRESS_CODE_BITS + 3)
#define DECOMPRESS_TBIT 5
#define DECOMPRESS_MAXNP 31
#define DECOMPRESS_PBIT 4
#define DECOMPRESS_NPT 31
#define DECOMPRESS_CHAR_TABLE_BITS 12
#define DECOMPRESS_PT_TABLE_BITS 8
// Nodes of the trees that continue codes longer than a table's index bits.
#define DECOMPRESS_TREE_NODES (2 * DECOMPRESS_NC - 1)

static_assert(DECOMPRESS_NC == 510 && DECOMPRESS_NT == 19 && DECOMPRESS_TREE_NODES == 1019, "alphabet sizes");

typedef struct {
  CONST UINT8 *Source;          // the bit stream, after the 8-byte header
  UINT8 *Destination;
  UINT32 SourceIndex;
  UINT32 CompressedLeft;        // bytes of the bit stream not yet shifted in
  UINT32 OutputIndex;
  UINT32 OriginalSize;
  UINT32 BitBuffer;             // the next 32 bits of the stream, first bit at bit 31
  UINT32 SubBitBuffer;          // the byte being shifted in
  UINT16 BitCount;              // bits of SubBitBuffer not yet in BitBuffer
  UINT16 BlockSize;             // symbols left in the current block
  BOOLEAN BadTable;
  UINT8 Reserved[3];
  UINT16 Left[DECOMPRESS_TREE_NODES];
  UINT16 Right[DECOMPRESS_TREE_NODES];
  UINT16 CharTable[1 << DECOMPRESS_CHAR_TABLE_BITS];
  UINT16 PtTable[1 << DECOMPRESS_PT_TABLE_BITS];
  UINT8 CharLength[DECOMPRESS_NC];
  UINT8 PtLength[DECOMPRESS_NPT];
} DECOMPRESS_STATE;
static_assert(sizeof(DECOMPRESS_STATE) <= UEFI_DECOMPRESS_SCRATCH_SIZE, "the decoder fits the scratch size it asks for");

// Builds the canonical decoding table of NumberOfSymbols code lengths (each 0 to 16; 0 unused):
// TableBits index bits, longer codes continued in State's trees from node NumberOfSymbols up.
// FALSE for lengths above 16, lengths that do not fill the code space exactly (none at all is
// accepted), or trees that would need more than DECOMPRESS_TREE_NODES nodes.
BOOLEAN DecompressBuildTable(DECOMPRESS_STATE *State, UINT16 NumberOfSymbols, CONST UINT8 *BitLength,
                             UINT16 TableBits, UINT16 *Table);
