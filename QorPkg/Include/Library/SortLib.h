// In-place quick sort of arrays of fixed-size elements, and ready comparison functions for
// arrays of pointers (device paths by their text, UCS-2 strings with and without case).
#pragma once

#include <Uefi.h>

// Each argument points to one element of the array; negative, zero or positive.
typedef INTN(EFIAPI *SORT_COMPARE)(CONST VOID *Buffer1, CONST VOID *Buffer2);

// Sorts in place (not stable; elements equal to a pivot end up before it).
VOID EFIAPI QuickSortBuffer(VOID *BufferToSort, CONST UINTN Count, CONST UINTN ElementSize,
                            SORT_COMPARE CompareFunction);
// The sort itself, swapping through Buffer (one element of scratch).
VOID EFIAPI QuickSortRecurse(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                             VOID *Buffer);

// Arguments: pointers to EFI_DEVICE_PATH_PROTOCOL pointers. NULL paths sort first; otherwise the
// paths' texts compared without case.
INTN EFIAPI CompareDevicePathsAsText(CONST VOID *Buffer1, CONST VOID *Buffer2);
// Arguments: pointers to CHAR16 string pointers.
INTN EFIAPI CompareStringsNoCase(CONST VOID *Buffer1, CONST VOID *Buffer2);
INTN EFIAPI CompareStringsCase(CONST VOID *Buffer1, CONST VOID *Buffer2);
