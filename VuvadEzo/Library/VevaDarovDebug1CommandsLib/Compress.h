// The encoder of the UEFI compressed format: an 8-byte header (compressed size, uncompressed
// size, little-endian), then LZ77 over an 8 KiB window coded block by block with Huffman codes.
// Plain library code: it needs nothing but pool, so tests, fuzzers and tools use it natively.
#pragma once

#include <Uefi/UefiBaseType.h>

// Compresses SourceSize bytes at Source. Output bytes are stored only while they lie inside
// Destination .. Destination + *DestinationSize, but every byte is counted: a NULL Destination
// with *DestinationSize 0 measures the output. EFI_SUCCESS with *DestinationSize the bytes
// produced; EFI_BUFFER_TOO_SMALL with *DestinationSize the bytes needed (what fits has been
// written); EFI_OUT_OF_RESOURCES when a work buffer cannot be had; EFI_INVALID_PARAMETER when the
// source or the result does not fit the header's 32-bit fields.
EFI_STATUS EFIAPI UefiCompress(VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize);
