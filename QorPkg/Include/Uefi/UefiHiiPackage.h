// HII package formats (UEFI specification, "HII Protocols"): package lists, package headers,
// simple fonts, string packages and their string blocks, keyboard layouts. Byte-packed: records
// sit unaligned inside packages, and their sizes are the lengths the formats give.
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares the byte layouts that a reader overlays on HII package data, with no executable code. A
// walk begins at the package list header, moves from package to package by each header's Length,
// and picks the concrete record by Type. Inside a string package a second walk starts at
// StringInfoOffset and takes one block at a time, choosing the record by BlockType. One-element
// arrays and commented-out arrays mark data that runs on past the struct, so sizeof is not the
// size of such a record in the stream.
typedef UINT32 EFI_HII_FONT_STYLE;

#pragma pack(push, 1)

// ---- Packages ----

// Length (bits 0-23, including this header) and type (bits 24-31).
typedef struct {
  // Both fields share one 32-bit word filled from the low bit: 0x04000010 reads as Length 0x10 and
  // Type 0x04. A package can therefore be at most 0xFFFFFF bytes long. The assert below checks
  // only the size, not the bit order.
  UINT32 Length : 24;
  UINT32 Type : 8;
} EFI_HII_PACKAGE_HEADER;
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header layout");

#define EFI_HII_PACKAGE_TYPE_ALL 0x00
#define EFI_HII_PACKAGE_TYPE_GUID 0x01
#define EFI_HII_PACKAGE_FORMS 0x02
#define EFI_HII_PACKAGE_STRINGS 0x04
#define EFI_HII_PACKAGE_FONTS 0x05
#define EFI_HII_PACKAGE_IMAGES 0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS 0x07
#define EFI_HII_PACKAGE_DEVICE_PATH 0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT 0x09
#define EFI_HII_PACKAGE_ANIMATIONS 0x0A
#define EFI_HII_PACKAGE_END 0xDF
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN 0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END 0xFF

// A package list: this header, the packages, and an end package; PackageLength counts all.
typedef struct {
  EFI_GUID PackageListGuid;
  // The first package header follows directly, at offset 20 of the list.
  UINT32 PackageLength;
} EFI_HII_PACKAGE_LIST_HEADER;
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header layout");

typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  // Data whose format this GUID names starts after it, at offset 20 of the package.
  EFI_GUID Guid;
} EFI_HII_GUID_PACKAGE_HDR;
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20, "GUID package header layout");

typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
} EFI_HII_FORM_PACKAGE_HDR;
static_assert(sizeof(EFI_HII_FORM_PACKAGE_HDR) == 4, "form package header layout");

typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
} EFI_HII_DEVICE_PATH_PACKAGE_HDR;

// ---- Fonts ----

#define EFI_HII_FONT_STYLE_NORMAL 0x00000000
#define EFI_HII_FONT_STYLE_BOLD 0x00000001
#define EFI_HII_FONT_STYLE_ITALIC 0x00000002
#define EFI_HII_FONT_STYLE_EMBOSS 0x00010000
#define EFI_HII_FONT_STYLE_OUTLINE 0x00020000
#define EFI_HII_FONT_STYLE_SHADOW 0x00040000
#define EFI_HII_FONT_STYLE_UNDERLINE 0x00080000
#define EFI_HII_FONT_STYLE_DBL_UNDER 0x00100000

// Glyph bitmaps hold one byte per row and one bit per column, so 19 rows of 8 columns take 19
// bytes.
#define EFI_GLYPH_HEIGHT 19
#define EFI_GLYPH_WIDTH 8

#define EFI_GLYPH_NON_SPACING 0x01
#define EFI_GLYPH_WIDE 0x02

typedef struct {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
} EFI_NARROW_GLYPH;
static_assert(sizeof(EFI_NARROW_GLYPH) == 22, "narrow glyph layout");

typedef struct {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
  // Second 8-column half of the 16-column glyph; row n of the picture is GlyphCol1[n] followed by
  // GlyphCol2[n].
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];
  // Brings 2 + 1 + 19 + 19 = 41 bytes up to 44, exactly two narrow glyphs.
  UINT8 Pad[3];
} EFI_WIDE_GLYPH;
static_assert(sizeof(EFI_WIDE_GLYPH) == 44, "wide glyph layout");

typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  // Needed to find the wide glyphs, which follow the narrow ones with no offset field of their
  // own: with 3 narrow glyphs they start at 8 + 3 * 22 = 74.
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
  // EFI_NARROW_GLYPH NarrowGlyphs[]; EFI_WIDE_GLYPH WideGlyphs[];
} EFI_HII_SIMPLE_FONT_PACKAGE_HDR;
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8, "simple font package header layout");

// ---- Strings ----

// HdrSize counts the header with its Language; the string blocks start at StringInfoOffset.
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // First character of a NUL-terminated language tag, already counted in sizeof. The fixed part is
  // 46 bytes, so "en-US" with its terminator gives a HdrSize of 52.
  CHAR8 Language[1];
} EFI_HII_STRING_PACKAGE_HDR;
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 47, "string package header layout");
// 4 + 4 + 4 + 16 * 2 = 44; without the byte packing sizeof would be rounded up past 47.
static_assert(OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44, "string package header layout");

typedef struct {
  UINT8 BlockType;
} EFI_HII_STRING_BLOCK;

// Ends the block walk; blocks carry no total count.
#define EFI_HII_SIBT_END 0x00
#define EFI_HII_SIBT_STRING_SCSU 0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT 0x11
#define EFI_HII_SIBT_STRINGS_SCSU 0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT 0x13
#define EFI_HII_SIBT_STRING_UCS2 0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT 0x15
#define EFI_HII_SIBT_STRINGS_UCS2 0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT 0x17
#define EFI_HII_SIBT_DUPLICATE 0x20
// The two skip codes run against their names: 0x21 has the 16-bit count and 0x22 the 8-bit one.
#define EFI_HII_SIBT_SKIP2 0x21
#define EFI_HII_SIBT_SKIP1 0x22
// The three extension blocks differ in the width of their Length field: 1, 2 or 4 bytes.
#define EFI_HII_SIBT_EXT1 0x30
#define EFI_HII_SIBT_EXT2 0x31
#define EFI_HII_SIBT_EXT4 0x32
#define EFI_HII_SIBT_FONT 0x40

typedef struct {
  EFI_HII_STRING_BLOCK Header;
} EFI_HII_SIBT_END_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_STRING_SCSU_BLOCK) == 2, "SCSU block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT8 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  // Number of NUL-terminated strings packed back to back in StringText; each one uses up a string
  // identifier, so a walker must advance its identifier by this count.
  UINT16 StringCount;
  UINT8 StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  UINT8 StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  // Sits at odd offset 1, so a CHAR16 pointer to it may be misaligned. The block ends after the
  // terminator: for "OK" it is 1 + 3 * 2 = 7 bytes.
  CHAR16 StringText[1];
} EFI_HII_SIBT_STRING_UCS2_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_BLOCK) == 3, "UCS-2 block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  CHAR16 StringText[1];
} EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK) == 4, "UCS-2 font block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  CHAR16 StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK) == 5, "UCS-2 strings block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  CHAR16 StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  // Names the string whose text is reused; the block itself still takes the next identifier.
  EFI_STRING_ID StringId;
} EFI_HII_SIBT_DUPLICATE_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK) == 3, "duplicate block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  // Identifiers passed over without text; later strings are numbered after the gap.
  UINT8 SkipCount;
} EFI_HII_SIBT_SKIP1_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_SKIP1_BLOCK) == 2, "skip-1 block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
} EFI_HII_SIBT_SKIP2_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3, "skip-2 block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  // Size of the whole block, header included, which lets a walker step over a BlockType2 it does
  // not know.
  UINT8 Length;
} EFI_HII_SIBT_EXT1_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_EXT1_BLOCK) == 3, "ext-1 block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
} EFI_HII_SIBT_EXT2_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_EXT2_BLOCK) == 4, "ext-2 block layout");

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
} EFI_HII_SIBT_EXT4_BLOCK;
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6, "ext-4 block layout");

typedef struct {
  // A font block is an EXT2 block whose BlockType2 is EFI_HII_SIBT_FONT, so its size comes from
  // Header.Length.
  EFI_HII_SIBT_EXT2_BLOCK Header;
  // The *_FONT string blocks refer to this number through their FontIdentifier.
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  // Starts at 4 + 1 + 2 + 4 = 11, an odd offset, and runs to a terminating NUL.
  CHAR16 FontName[1];
} EFI_HII_SIBT_FONT_BLOCK;
static_assert(OFFSET_OF(EFI_HII_SIBT_FONT_BLOCK, FontName) == 11, "font block layout");

// ---- Keyboard layouts ----

typedef struct {
  UINT16 LayoutLength;
  EFI_GUID Guid;
  UINT32 LayoutDescriptorStringOffset;
  // The key descriptors begin right after this byte, at offset 23 of the layout.
  UINT8 DescriptorCount;
  // EFI_KEY_DESCRIPTOR Descriptors[];
} EFI_HII_KEYBOARD_LAYOUT;
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23, "keyboard layout header");

#pragma pack(pop)
