// The testbed's EFI_DECOMPRESS_PROTOCOL: the record (tests call it directly) and its scratch
// size. Host code.
#pragma once

#include <Uefi.h>
#include <Protocol/Decompress.h>

namespace testbed {

extern EFI_DECOMPRESS_PROTOCOL gDecompress;

// The scratch size GetInfo answers and Decompress requires.
inline constexpr UINT32 kDecompressScratchSize = 0x4000;

}  // namespace testbed
