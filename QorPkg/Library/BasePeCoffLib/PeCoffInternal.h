// Private helpers of the PE/COFF and TE loader: the decoded form of an image's headers, reads
// through the caller's function, and range checks inside the loaded image.
#pragma once

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeCoffLib.h>

// What the loader needs of the PE32, PE32+ or TE headers, decoded once from their raw bytes.
typedef struct {
  BOOLEAN IsTe;
  UINT16 Magic;                 // PE: the optional header's magic (0x10B or 0x20B); TE: 0
  UINT16 Machine;
  UINT16 Subsystem;
  UINT16 Characteristics;       // PE file header characteristics
  UINT32 NumberOfSections;
  UINT64 SectionTableOffset;    // file offset of the first section header
  UINT32 TeOffset;              // TE: stripped size - 40; PE: 0
  UINT32 SizeOfImage;           // PE only
  UINT32 SectionAlignment;      // PE only
  UINT64 HeadersSize;
  UINT64 ImageBase;             // the linker's base (PE) or the TE header's field
  UINT32 EntryRva;
  UINT32 BaseOfCode;
  UINT16 StrippedSize;          // TE only
  UINT32 NumberOfDirectories;   // PE: NumberOfRvaAndSizes; TE: 2
  UINT32 OptionalHeaderSize;    // PE: SizeOfOptionalHeader
  EFI_IMAGE_DATA_DIRECTORY Relocations;
  EFI_IMAGE_DATA_DIRECTORY Debug;
  EFI_IMAGE_DATA_DIRECTORY Resources;
  EFI_IMAGE_DATA_DIRECTORY Security;
  BOOLEAN HasRelocationDirectory;  // the directory exists (PE: at least six directories)
  BOOLEAN HasDebugDirectory;       // PE: at least seven directories
} PE_COFF_HEADER_INFO;

// Bytes read at the header offset: large enough for PE32+ headers with all 16 directories.
#define PE_COFF_HEADER_READ_SIZE sizeof(EFI_IMAGE_NT_HEADERS64)

// Decodes the raw header bytes (Length of them valid) found at HeaderOffset. FALSE, with
// ErrorCode set, when they are neither a PE32/PE32+ nor a TE header.
BOOLEAN InternalPeCoffDecodeHeaders(CONST UINT8 *Raw, UINTN Length, UINT32 HeaderOffset, UINT16 MachineForMagic,
                                    PE_COFF_HEADER_INFO *Info, UINT32 *ErrorCode);

// Reads exactly Size bytes at Offset of the source; error 1 on failure or a short read.
RETURN_STATUS InternalPeCoffRead(PE_COFF_IMAGE_CONTEXT *Context, UINT64 Offset, UINTN Size, VOID *Buffer);

// Reads and checks the headers (PeCoffReadHeaders), also handing back the decoded form.
RETURN_STATUS InternalPeCoffReadHeaders(PE_COFF_IMAGE_CONTEXT *Context, PE_COFF_HEADER_INFO *Info);

// Reads section header Index (TE addresses still uncorrected).
RETURN_STATUS InternalPeCoffReadSection(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info,
                                        UINT32 Index, EFI_IMAGE_SECTION_HEADER *Section);

// TRUE when [Offset, Offset + Size) lies inside the loaded image of TotalSize bytes.
inline BOOLEAN InternalPeCoffRangeInImage(CONST PE_COFF_IMAGE_CONTEXT *Context, UINT64 Offset, UINT64 Size) {
  return Offset <= Context->TotalSize && Size <= Context->TotalSize - Offset;
}
