// Executable image layouts: the PE/COFF format's DOS stub header, PE32 and PE32+ headers,
// section headers, base relocations, debug directory, CodeView records and resource directory,
// and the PI standard's terse executable (TE) header. All records are packed little-endian.
#pragma once

#include <Base.h>

// Machine types.
#define IMAGE_FILE_MACHINE_I386 0x014C
#define IMAGE_FILE_MACHINE_IA64 0x0200
#define IMAGE_FILE_MACHINE_EBC 0x0EBC
#define IMAGE_FILE_MACHINE_X64 0x8664
#define IMAGE_FILE_MACHINE_ARMTHUMB_MIXED 0x01C2
#define IMAGE_FILE_MACHINE_ARM64 0xAA64

// Signatures.
#define EFI_IMAGE_DOS_SIGNATURE SIGNATURE_16 ('M', 'Z')
#define EFI_IMAGE_NT_SIGNATURE SIGNATURE_32 ('P', 'E', 0, 0)
#define EFI_TE_IMAGE_HEADER_SIGNATURE SIGNATURE_16 ('V', 'Z')

// Optional header magics.
#define EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x10B
// Magic is the first field of both optional header forms, so it can be read before the form is
// known and then selects the 32-bit or 64-bit layout.
#define EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x20B

// Subsystems.
#define EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION 10
#define EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11
// Runtime drivers stay in memory after the operating system takes over, unlike boot service
// drivers.
#define EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER 12
#define EFI_IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER 13

// File header characteristics.
#define EFI_IMAGE_FILE_RELOCS_STRIPPED BIT0
// An image with this bit has no relocation data and can run only at its preferred ImageBase.
#define EFI_IMAGE_FILE_EXECUTABLE_IMAGE BIT1
#define EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE BIT5
#define EFI_IMAGE_FILE_32BIT_MACHINE BIT8
#define EFI_IMAGE_FILE_DLL BIT13

// DOS stub header: only the signature and the offset of the PE header matter.
typedef struct {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  // File offset of the PE signature, from which the NT headers are read.
  UINT32 e_lfanew;
} EFI_IMAGE_DOS_HEADER;
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64, "DOS header is 64 bytes");
static_assert(OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew) == 60, "PE header offset at byte 60");

typedef struct {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  // Locates the section headers, which start at e_lfanew + 4 + 20 + this size. With e_lfanew 0x80
  // and a 240-byte PE32+ header, they start at 0x188. Using sizeof instead would go wrong for an
  // image with fewer data directories.
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
} EFI_IMAGE_FILE_HEADER;
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20, "COFF file header is 20 bytes");

typedef struct {
  // Relative to the image base once loaded, so it needs translation through the section headers
  // when applied to a raw file.
  UINT32 VirtualAddress;
  UINT32 Size;
} EFI_IMAGE_DATA_DIRECTORY;
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8, "data directory is 8 bytes");

// Data directory indexes.
#define EFI_IMAGE_DIRECTORY_ENTRY_EXPORT 0
#define EFI_IMAGE_DIRECTORY_ENTRY_IMPORT 1
#define EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE 2
#define EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION 3
// The exception among the directories: its VirtualAddress is a file offset, because certificates
// are not mapped with the image.
#define EFI_IMAGE_DIRECTORY_ENTRY_SECURITY 4
#define EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC 5
#define EFI_IMAGE_DIRECTORY_ENTRY_DEBUG 6
#define EFI_IMAGE_DIRECTORY_ENTRY_TLS 9
#define EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES 16

typedef struct {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  // Only PE32 has this field. Together with the 32-bit ImageBase it fills bytes 24-31, which PE32+
  // uses for its 64-bit ImageBase.
  UINT32 BaseOfData;
  UINT32 ImageBase;
  // From here through DllCharacteristics, both optional header forms use the same offsets; they
  // part again at the stack sizes.
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  // Bytes the loaded image occupies, headers and section padding included; this is the amount a
  // loader must reserve.
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  // Number of directory entries present, which can be below 16. Check an index against it before
  // reading DataDirectory.
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER32;
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96, "PE32 fixed part is 96 bytes");
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224, "PE32 optional header");

// The fields already fall on their natural boundaries, so packing moves none of them; it drops the
// alignment requirement for a header found at an arbitrary file position.
typedef struct QOR_PACKED {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER64;
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24, "PE32+ image base");
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112, "PE32+ fixed part is 112 bytes");
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240, "PE32+ optional header");

// Signature and FileHeader sit at the same offsets in the PE32+ form, so either type serves until
// Magic has been checked.
typedef struct {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
} EFI_IMAGE_NT_HEADERS32;
static_assert(sizeof(EFI_IMAGE_NT_HEADERS32) == 248, "PE32 headers");

typedef struct QOR_PACKED {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
} EFI_IMAGE_NT_HEADERS64;
static_assert(sizeof(EFI_IMAGE_NT_HEADERS64) == 264, "PE32+ headers");
static_assert(OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader) == 24, "optional header after 24 bytes");

#define EFI_IMAGE_SIZEOF_SHORT_NAME 8

typedef struct {
  // Padded with NULs but not terminated when all eight bytes are used, as in ".textbss", so
  // compare with a length limit.
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  // When this exceeds SizeOfRawData, the rest of the section must be zeroed. With 0x1200 here and
  // 0x400 raw bytes, a loader copies 0x400 and clears 0xE00.
  UINT32 VirtualSize;  // Misc.VirtualSize
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  // An offset in the file, whereas VirtualAddress is an offset in the loaded image; the two differ
  // whenever file and section alignment do.
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
} EFI_IMAGE_SECTION_HEADER;
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40, "section header is 40 bytes");

#define EFI_IMAGE_SCN_CNT_CODE 0x00000020u
#define EFI_IMAGE_SCN_CNT_INITIALIZED_DATA 0x00000040u
#define EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA 0x00000080u
#define EFI_IMAGE_SCN_MEM_DISCARDABLE 0x02000000u
#define EFI_IMAGE_SCN_MEM_EXECUTE 0x20000000u
#define EFI_IMAGE_SCN_MEM_READ 0x40000000u
#define EFI_IMAGE_SCN_MEM_WRITE 0x80000000u

// Base relocation block: page address and size of the block (header included), followed by
// 16-bit entries: type in bits 12-15, offset inside the page in bits 0-11.
typedef struct {
  UINT32 VirtualAddress;
  // The entry count is (SizeOfBlock - 8) / 2, so 12 means two entries. The next block starts
  // SizeOfBlock bytes after this one, and a value below 8 has to be rejected or a walk could
  // stall.
  UINT32 SizeOfBlock;
} EFI_IMAGE_BASE_RELOCATION;
static_assert(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8, "relocation block header is 8 bytes");

// Padding that keeps blocks 32-bit aligned; it patches nothing.
#define EFI_IMAGE_REL_BASED_ABSOLUTE 0
#define EFI_IMAGE_REL_BASED_HIGH 1
#define EFI_IMAGE_REL_BASED_LOW 2
#define EFI_IMAGE_REL_BASED_HIGHLOW 3
// Takes two entry slots, the second holding the low 16 bits used in the adjustment.
#define EFI_IMAGE_REL_BASED_HIGHADJ 4
// Adds the load delta to a 64-bit value. Entry 0xA018 in the block for page 0x3000 has type 10 and
// offset 0x018, so it patches the value at 0x3018.
#define EFI_IMAGE_REL_BASED_DIR64 10

// Debug directory entry (28 bytes).
typedef struct {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  // Use this for a loaded image and FileOffset for a raw file; it can be 0 when the debug data is
  // not mapped.
  UINT32 RVA;
  UINT32 FileOffset;
} EFI_IMAGE_DEBUG_DIRECTORY_ENTRY;
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28, "debug directory entry is 28 bytes");

#define EFI_IMAGE_DEBUG_TYPE_CODEVIEW 2

// CodeView records; the debug file name follows each header.
#define CODEVIEW_SIGNATURE_NB10 SIGNATURE_32 ('N', 'B', '1', '0')
#define CODEVIEW_SIGNATURE_RSDS SIGNATURE_32 ('R', 'S', 'D', 'S')
#define CODEVIEW_SIGNATURE_MTOC SIGNATURE_32 ('M', 'T', 'O', 'C')

// The name's position depends on the record kind, 16 bytes here, 24 for RSDS and 20 for MTOC, so
// Signature must be checked first.
typedef struct {
  UINT32 Signature;
  UINT32 Unknown;
  UINT32 Unknown2;
  UINT32 Unknown3;
} EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY;
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY) == 16, "NB10 name at byte 16");

typedef struct {
  UINT32 Signature;
  UINT32 Unknown;
  UINT32 Unknown2;
  UINT32 Unknown3;
  UINT32 Unknown4;
  UINT32 Unknown5;
} EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY;
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) == 24, "RSDS name at byte 24");

typedef struct {
  UINT32 Signature;
  GUID MachOUuid;
} EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY;
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY) == 20, "MTOC name at byte 20");

// Resource directory: a table header followed by named entries, then entries by identifier.
typedef struct {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  // Add both counts to get the number of 8-byte entries after this header. With one named entry,
  // the identifier entries begin at byte 24.
  UINT16 NumberOfNamedEntries;
  UINT16 NumberOfIdEntries;
} EFI_IMAGE_RESOURCE_DIRECTORY;
static_assert(sizeof(EFI_IMAGE_RESOURCE_DIRECTORY) == 16, "resource directory header");

// Name: bit 31 set when the low 31 bits are the offset of a EFI_IMAGE_RESOURCE_DIRECTORY_STRING.
// OffsetToData: bit 31 set when it points to a subdirectory, else to a data entry.
typedef struct {
  UINT32 Name;
  // Mask off bit 31 before use; the remaining offset counts from the start of the root resource
  // directory. The value 0x80000058 thus means a subdirectory at 0x58.
  UINT32 OffsetToData;
} EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY;
static_assert(sizeof(EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY) == 8, "resource directory entry");

#define EFI_IMAGE_RESOURCE_NAME_IS_STRING BIT31
#define EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY BIT31

typedef struct {
  // Counts characters, not bytes, and the string has no terminator. String[1] only marks where the
  // text begins.
  UINT16 Length;
  CHAR16 String[1];
} EFI_IMAGE_RESOURCE_DIRECTORY_STRING;
static_assert(OFFSET_OF(EFI_IMAGE_RESOURCE_DIRECTORY_STRING, String) == 2, "resource string");

typedef struct {
  // An address relative to the image base, unlike the directory offsets that lead to this entry.
  UINT32 OffsetToData;
  UINT32 Size;
  UINT32 CodePage;
  UINT32 Reserved;
} EFI_IMAGE_RESOURCE_DATA_ENTRY;
static_assert(sizeof(EFI_IMAGE_RESOURCE_DATA_ENTRY) == 16, "resource data entry");

// Terse executable header (PI standard): replaces the DOS and PE headers of an early-phase
// image. StrippedSize counts the bytes removed from the front of the original PE file.
typedef struct {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  // Addresses in the header still refer to the original PE layout, so add 40 and subtract this
  // value to find a byte in the TE file. With 0x1B8 stripped, address 0x1000 is at 0xE70.
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  // Index with the TE constants below; the PE directory indexes would run past these two entries.
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];  // relocations, debug
} EFI_TE_IMAGE_HEADER;
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40, "TE header is 40 bytes");
static_assert(OFFSET_OF(EFI_TE_IMAGE_HEADER, ImageBase) == 16, "TE image base");

#define EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC 0
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG 1

// The headers at the PE header offset, in any of their forms.
typedef union {
  // All members hold one address, so test the TE signature first, and choose between Pe32 and
  // Pe32Plus by Magic only for a PE image.
  EFI_IMAGE_NT_HEADERS32 *Pe32;
  EFI_IMAGE_NT_HEADERS64 *Pe32Plus;
  EFI_TE_IMAGE_HEADER *Te;
  VOID *Raw;
} EFI_IMAGE_OPTIONAL_HEADER_PTR_UNION;
