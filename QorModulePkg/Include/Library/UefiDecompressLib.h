// The decompressor of the standard UEFI compression format: an 8-byte header (u32 compressed
// size, u32 uncompressed size, little-endian) and a bit stream of blocks, each with its own
// canonical Huffman tables (LZ77 matches within an 8 KiB window).
//
// The decoder never reads outside the compressed size the header states (UefiDecompressGetInfo
// checks that against the source) and never writes outside the destination (the uncompressed
// size) or the scratch area (UEFI_DECOMPRESS_SCRATCH_SIZE bytes, 8-byte aligned). Bad data is
// EFI_INVALID_PARAMETER: a table whose lengths do not fill its code space exactly, a count of
// lengths above its table, a single code outside its alphabet, a block of size 0, or a match
// that reaches before the start of the output.
#pragma once

#include <Uefi.h>

#define UEFI_DECOMPRESS_SCRATCH_SIZE 0x3440

// SourceSize below 8, or a stated compressed size that with the header exceeds SourceSize:
// EFI_INVALID_PARAMETER. Else the uncompressed size and the scratch size.
EFI_STATUS EFIAPI UefiDecompressGetInfo(CONST VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                        UINT32 *ScratchSize);

// Decodes Source (already checked by UefiDecompressGetInfo) into Destination. An uncompressed
// size of 0 succeeds and writes nothing.
EFI_STATUS EFIAPI UefiDecompress(CONST VOID *Source, VOID *Destination, VOID *Scratch);
