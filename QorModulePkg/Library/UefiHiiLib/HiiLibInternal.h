// What the HII library's files share: the bounded walks over exported package lists and IFR
// opcode streams, the export helper and the placeholder configuration header.
#pragma once

#include <Uefi.h>
#include <Library/HiiLib.h>

// The header that stands in front of browser data while it is converted.
#define HII_LIB_CONFIG_HDR_TEMPLATE u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00"

// The length of the package at Offset of a list whose packages end at ListLength; 0 when fewer
// than 4 bytes remain, or the package is under 4 bytes or reaches past the end.
UINTN InternalHiiPackageLength(CONST UINT8 *List, UINTN ListLength, UINTN Offset);
// The length of the opcode at Offset of a package PackageLength bytes long; 0 when fewer than 2
// bytes remain, or the opcode is under 2 bytes or reaches past the package.
UINTN InternalHiiOpCodeLength(CONST UINT8 *Package, UINTN PackageLength, UINTN Offset);

// Exports one package list into a new pool buffer. On success *ListLength is the list's own
// length, checked to be at least its header and at most what the database wrote.
EFI_STATUS InternalHiiExportPackageList(EFI_HII_HANDLE HiiHandle, EFI_HII_PACKAGE_LIST_HEADER **List,
                                        UINTN *ListLength);

// The question flags the builders accept; one-of and ordered-list questions also take
// EFI_IFR_FLAG_OPTIONS_ONLY.
#define HII_LIB_QUESTION_FLAGS (EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED)

// Value widths in bytes by IFR value type (EFI_IFR_TYPE_NUM_SIZE_8 to EFI_IFR_TYPE_STRING).
inline constexpr UINT8 kHiiLibValueWidth[] = {1, 2, 4, 8, 1, 3, 4, 2};
static_assert(sizeof (kHiiLibValueWidth) == EFI_IFR_TYPE_OTHER, "one width per value type");

// Widths of minimum, maximum and step by the low two bits of numeric and one-of flags.
inline constexpr UINT8 kHiiLibNumericWidth[] = {1, 2, 4, 8};
