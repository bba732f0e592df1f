// Firmware file and section formats (PI specification, volume 3, "Firmware File System Format").
// Files are 8-byte aligned within a volume, sections 4-byte aligned within a file; a file with
// FFS_ATTRIB_LARGE_FILE, or a section whose 24-bit size is 0xFFFFFF, has the longer header.
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes firmware files and their sections exactly as they lie in a volume, so that a parser
// can lay these structures over the bytes. A walk reads the file header, uses IS_FFS_FILE2 to
// choose the header length and size macro, then steps through the sections after it, making the
// same choice with IS_SECTION2. The section's Type then tells which section structure applies.
// Short and long forms begin with the same fields, which is what lets the test be made through the
// short form before the real length is known.
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8 EFI_FFS_FILE_STATE;
typedef UINT8 EFI_SECTION_TYPE;

// File types.
#define EFI_FV_FILETYPE_ALL 0x00
#define EFI_FV_FILETYPE_RAW 0x01
#define EFI_FV_FILETYPE_FREEFORM 0x02
#define EFI_FV_FILETYPE_SECURITY_CORE 0x03
#define EFI_FV_FILETYPE_PEI_CORE 0x04
#define EFI_FV_FILETYPE_DXE_CORE 0x05
#define EFI_FV_FILETYPE_PEIM 0x06
#define EFI_FV_FILETYPE_DRIVER 0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER 0x08
#define EFI_FV_FILETYPE_APPLICATION 0x09
#define EFI_FV_FILETYPE_MM 0x0A
// The SMM names are aliases with the same values as the MM names, so a switch cannot have a case
// for both.
#define EFI_FV_FILETYPE_SMM EFI_FV_FILETYPE_MM
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE 0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE 0x0C
#define EFI_FV_FILETYPE_COMBINED_SMM_DXE EFI_FV_FILETYPE_COMBINED_MM_DXE
#define EFI_FV_FILETYPE_MM_CORE 0x0D
#define EFI_FV_FILETYPE_SMM_CORE EFI_FV_FILETYPE_MM_CORE
#define EFI_FV_FILETYPE_MM_STANDALONE 0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE 0x0F
// The MIN and MAX pairs bound inclusive ranges: 0xC0-0xDF, 0xE0-0xEF and 0xF0-0xFF.
#define EFI_FV_FILETYPE_OEM_MIN 0xC0
#define EFI_FV_FILETYPE_OEM_MAX 0xDF
#define EFI_FV_FILETYPE_DEBUG_MIN 0xE0
#define EFI_FV_FILETYPE_DEBUG_MAX 0xEF
#define EFI_FV_FILETYPE_FFS_MIN 0xF0
#define EFI_FV_FILETYPE_FFS_MAX 0xFF
// Padding shares its value with the start of the file-system range, so a range test on FFS_MIN
// also accepts pad files. They fill gaps and are skipped when searching for content.
#define EFI_FV_FILETYPE_FFS_PAD 0xF0

// File attributes (header byte 19). Bits 3-5 select the data alignment.
#define FFS_ATTRIB_LARGE_FILE 0x01
// Switches bits 3-5 to a second set of larger alignments, so the field cannot be interpreted
// without this bit.
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02
#define FFS_ATTRIB_FIXED 0x04
// A mask for a three-bit code: attributes 0x18 give (0x18 & 0x38) >> 3 = 3. The code is an index
// into a table of alignments, not the alignment itself.
#define FFS_ATTRIB_DATA_ALIGNMENT 0x38
#define FFS_ATTRIB_CHECKSUM 0x40

// File states (header byte 23, inverted when the volume's erase polarity is 1); the state of a
// file is its highest set bit.
#define EFI_FILE_HEADER_CONSTRUCTION 0x01
// Each step sets one more bit and clears none, so flash can record progress without an erase. A
// finished file has 0x01 | 0x02 | 0x04 = 0x07, highest bit EFI_FILE_DATA_VALID; with erase
// polarity 1 that is stored as 0xF8.
#define EFI_FILE_HEADER_VALID 0x02
#define EFI_FILE_DATA_VALID 0x04
#define EFI_FILE_MARKED_FOR_UPDATE 0x08
#define EFI_FILE_DELETED 0x10
#define EFI_FILE_HEADER_INVALID 0x20
// Equals 0x3F. Masking with it drops bits 6 and 7, which carry no state.
#define EFI_FILE_ALL_STATE_BITS (EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID | \
                                 EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID)

// The file checksum of a file without FFS_ATTRIB_CHECKSUM.
#define FFS_FIXED_CHECKSUM 0xAA

// Two separate one-byte checksums that can also be read or cleared together as one 16-bit value.
typedef union {
  struct {
    // Makes the header bytes sum to zero modulo 256, with File and State counted as zero. State
    // can therefore advance later without spoiling the header checksum.
    UINT8 Header;
    // Covers the file's contents when FFS_ATTRIB_CHECKSUM is set; otherwise it holds
    // FFS_FIXED_CHECKSUM.
    UINT8 File;
  } Checksum;
  UINT16 Checksum16;
} EFI_FFS_INTEGRITY_CHECK;
static_assert(sizeof(EFI_FFS_INTEGRITY_CHECK) == 2, "integrity check layout");

typedef struct {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  // Length of the whole file including this header. Bytes are used because a 24-bit field has no
  // integer type, and they leave the structure without padding.
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
} EFI_FFS_FILE_HEADER;
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, Type) == 18, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes) == 19, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, Size) == 20, "file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER, State) == 23, "file header layout");

// The first 24 bytes repeat EFI_FFS_FILE_HEADER field for field; keep both in step, since
// IS_FFS_FILE2 reads Attributes through the short form.
typedef struct {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
  // The file length when FFS_ATTRIB_LARGE_FILE is set, again with the header included. Offset 24
  // is a multiple of 8, so the field is naturally aligned in an 8-byte aligned file.
  UINT64 ExtendedSize;
} EFI_FFS_FILE_HEADER2;
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "large file header layout");
static_assert(OFFSET_OF(EFI_FFS_FILE_HEADER2, ExtendedSize) == 24, "large file header layout");

// 16 MiB, one more than the largest 24-bit size, 0xFFFFFF; from this length on the long header is
// needed.
#define MAX_FFS_SIZE 0x1000000
#define MAX_SECTION_SIZE 0x1000000

// 24-bit little-endian size of a header, read byte by byte.
#define QOR_SIZE24(Bytes) \
  ((UINT32)(Bytes)[0] | ((UINT32)(Bytes)[1] << 8) | ((UINT32)(Bytes)[2] << 16))

// Must be tested before FFS_FILE2_SIZE is used: in a file with the short header, offset 24 already
// belongs to the contents.
#define IS_FFS_FILE2(FfsFileHeaderPtr) \
  ((((const EFI_FFS_FILE_HEADER *)(FfsFileHeaderPtr))->Attributes & FFS_ATTRIB_LARGE_FILE) == FFS_ATTRIB_LARGE_FILE)
// Size bytes 34 12 01 (hexadecimal) give 0x011234. QOR_SIZE24 names its argument three times, so
// the pointer expression must have no side effects.
#define FFS_FILE_SIZE(FfsFileHeaderPtr) QOR_SIZE24 (((const EFI_FFS_FILE_HEADER *)(FfsFileHeaderPtr))->Size)
// Yields the low 32 bits of ExtendedSize, giving both file size macros the same UINT32 result
// type.
#define FFS_FILE2_SIZE(FfsFileHeaderPtr) ((UINT32)(((const EFI_FFS_FILE_HEADER2 *)(FfsFileHeaderPtr))->ExtendedSize))

// Section types.
#define EFI_SECTION_ALL 0x00
#define EFI_SECTION_COMPRESSION 0x01
#define EFI_SECTION_GUID_DEFINED 0x02
#define EFI_SECTION_DISPOSABLE 0x03
// From here on the types are leaves holding data; the lower values 0x01-0x03 are containers whose
// contents are sections again.
#define EFI_SECTION_PE32 0x10
#define EFI_SECTION_PIC 0x11
#define EFI_SECTION_TE 0x12
#define EFI_SECTION_DXE_DEPEX 0x13
#define EFI_SECTION_VERSION 0x14
#define EFI_SECTION_USER_INTERFACE 0x15
#define EFI_SECTION_COMPATIBILITY16 0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE 0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18
#define EFI_SECTION_RAW 0x19
// The dependency-expression types are not consecutive (0x13, 0x1B, 0x1C), so they need separate
// tests rather than a range.
#define EFI_SECTION_PEI_DEPEX 0x1B
#define EFI_SECTION_MM_DEPEX 0x1C
#define EFI_SECTION_SMM_DEPEX EFI_SECTION_MM_DEPEX

// The start shared by all section kinds. Size counts this header too but not the padding that
// brings the next section to a 4-byte boundary: after a size of 0x15 the next one starts at 0x18.
typedef struct {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
} EFI_COMMON_SECTION_HEADER;
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header layout");

typedef struct {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
  // Present when the 24-bit Size is 0xFFFFFF, and then holds the real length.
  UINT32 ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "large section header layout");

// 0xFFFFFF is a marker here, not a length, so SECTION_SIZE must not be used to advance once this
// is true.
#define IS_SECTION2(SectionHeaderPtr) (SECTION_SIZE (SectionHeaderPtr) == 0x00FFFFFF)
#define SECTION_SIZE(SectionHeaderPtr) QOR_SIZE24 (((const EFI_COMMON_SECTION_HEADER *)(SectionHeaderPtr))->Size)
#define SECTION2_SIZE(SectionHeaderPtr) (((const EFI_COMMON_SECTION_HEADER2 *)(SectionHeaderPtr))->ExtendedSize)

// Leaf sections carry nothing but the common header before their data.
typedef EFI_COMMON_SECTION_HEADER EFI_PE32_SECTION;
// The "2" names are the long forms, with data at byte 8 instead of 4. These are plain aliases, so
// the compiler will not notice one section kind passed for another.
typedef EFI_COMMON_SECTION_HEADER2 EFI_PE32_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_PIC_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_PIC_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_TE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_TE_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_DXE_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_DXE_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_PEI_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_PEI_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_MM_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_MM_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_COMPATIBILITY16_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_COMPATIBILITY16_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_FIRMWARE_VOLUME_IMAGE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_FIRMWARE_VOLUME_IMAGE_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_RAW_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_RAW_SECTION2;
typedef EFI_COMMON_SECTION_HEADER EFI_DISPOSABLE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2 EFI_DISPOSABLE_SECTION2;

// Compression types of a compression section.
#define EFI_NOT_COMPRESSED 0x00
#define EFI_STANDARD_COMPRESSION 0x01

// The compression header is 9 (13) bytes: the compressed data follows it unaligned.
typedef struct QOR_PACKED {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  // Length after expansion, which tells the caller how large an output buffer to provide.
  UINT32 UncompressedLength;
  // With EFI_NOT_COMPRESSED the bytes after this one are the contained sections as they stand.
  UINT8 CompressionType;
} EFI_COMPRESSION_SECTION;
// 4 + 4 + 1 = 9. Unpacked, the structure would be rounded up to 12 and the data would be looked
// for three bytes too late.
static_assert(sizeof(EFI_COMPRESSION_SECTION) == 9 && OFFSET_OF(EFI_COMPRESSION_SECTION, UncompressedLength) == 4,
              "compression section layout");

// Packed for the same reason: 8 + 4 + 1 = 13 instead of 16.
typedef struct QOR_PACKED {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
} EFI_COMPRESSION_SECTION2;
static_assert(sizeof(EFI_COMPRESSION_SECTION2) == 13, "large compression section layout");

// Attributes of a GUID-defined section.
#define EFI_GUIDED_SECTION_PROCESSING_REQUIRED 0x01
// Says that the section's extraction yields an authentication status. It is independent of the
// processing bit, so test each bit by mask.
#define EFI_GUIDED_SECTION_AUTH_STATUS_VALID 0x02

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  // Names the encoding and so selects the handler that can extract the contents.
  EFI_GUID SectionDefinitionGuid;
  // Counted from the start of the section, not from the end of this structure. It is 24 when
  // nothing follows the header, and larger when the GUID's own header data comes in between.
  UINT16 DataOffset;
  UINT16 Attributes;
} EFI_GUID_DEFINED_SECTION;
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24, "GUID-defined section layout");
static_assert(OFFSET_OF(EFI_GUID_DEFINED_SECTION, SectionDefinitionGuid) == 4 &&
                  OFFSET_OF(EFI_GUID_DEFINED_SECTION, DataOffset) == 20,
              "GUID-defined section layout");

// The longer common header moves the later fields by four bytes, so the smallest DataOffset
// becomes 28.
typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
} EFI_GUID_DEFINED_SECTION2;
static_assert(sizeof(EFI_GUID_DEFINED_SECTION2) == 28 && OFFSET_OF(EFI_GUID_DEFINED_SECTION2, SectionDefinitionGuid) == 8,
              "large GUID-defined section layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  // Tells what kind of data follows; the data begins right after the GUID, at byte 20.
  EFI_GUID SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION;
static_assert(sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20, "free-form subtype section layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION2;
static_assert(sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION2) == 24, "large free-form subtype section layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  // Declared with one element but really runs on to the terminating NUL inside the section.
  CHAR16 FileNameString[1];
} EFI_USER_INTERFACE_SECTION;
// Checks the offset because sizeof includes the placeholder character: it is 6 here, while the
// text starts at 4.
static_assert(OFFSET_OF(EFI_USER_INTERFACE_SECTION, FileNameString) == 4, "user-interface section layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  CHAR16 FileNameString[1];
} EFI_USER_INTERFACE_SECTION2;
// sizeof would be 12 here, from the placeholder character and tail padding, so the text must be
// located by its offset.
static_assert(OFFSET_OF(EFI_USER_INTERFACE_SECTION2, FileNameString) == 8, "user-interface section layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT16 BuildNumber;
  CHAR16 VersionString[1];
} EFI_VERSION_SECTION;
// The 2-byte build number follows the 4-byte header, so the text starts at 6.
static_assert(OFFSET_OF(EFI_VERSION_SECTION, VersionString) == 6, "version section layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT16 BuildNumber;
  CHAR16 VersionString[1];
} EFI_VERSION_SECTION2;
// 8 + 2 = 10: the string needs only 2-byte alignment, so no padding comes before it.
static_assert(OFFSET_OF(EFI_VERSION_SECTION2, VersionString) == 10, "version section layout");
