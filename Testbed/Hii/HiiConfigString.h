// Configuration strings (UEFI configuration routing): a header
//   GUID=<hex>&NAME=<hex>&PATH=<hex>
// followed by block elements, "&OFFSET=<hex>&WIDTH=<hex>" in a request and
// "&OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex>" in a response. OFFSET and WIDTH are hexadecimal
// numbers; VALUE is the WIDTH bytes read as a little-endian number, so its last two digits are
// the byte at OFFSET. Responses are written with lower-case digits.
//
// The converters report where a failure lies as an index into the input (the caller turns it
// into the Progress pointer): the "&" that starts the first element that failed, 0 when the
// header itself is wrong, and the length of the input (its terminating NUL) on success.
#pragma once

#include <Uefi.h>

#include <string>
#include <string_view>

namespace testbed::hii {

// Length of the header at the start of Text: the index of the "&" after the PATH value, or of
// the end; std::u16string_view::npos when Text does not start with a well-formed header.
size_t ConfigHeaderLength(std::u16string_view Text);

// The response to Request over Block. EFI_INVALID_PARAMETER for a malformed request (or one
// without any element), EFI_DEVICE_ERROR for an element beyond BlockSize.
EFI_STATUS BlockToConfigText(std::u16string_view Request, const UINT8 *Block, UINTN BlockSize,
                             std::u16string &Response, size_t &Progress);

// Writes the values of Response into Block (nothing is written unless every element is valid
// and fits). EFI_INVALID_PARAMETER for a malformed response; EFI_BUFFER_TOO_SMALL with
// *BlockSize set to the size needed when an element ends beyond *BlockSize.
EFI_STATUS ConfigToBlockText(std::u16string_view Response, UINT8 *Block, UINTN *BlockSize,
                             size_t &Progress);

}  // namespace testbed::hii
