// HII font protocol (UEFI specification, "EFI HII Font Protocol"): the types the string and
// display code needs, and the protocol table.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/GraphicsOutput.h>

// Declares the calls that turn text into pixels, along with the font and image descriptions they
// share. StringToImage draws a string given directly, while StringIdToImage first looks it up by
// package list, identifier and language. GetGlyph renders a single character, and GetFontInfo
// finds fonts that match a description. The string and image protocols reuse the types declared
// here.
#define EFI_HII_FONT_PROTOCOL_GUID \
  { 0xe9ca4775, 0x8657, 0x47fc, { 0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24 } }

typedef struct _EFI_HII_FONT_PROTOCOL EFI_HII_FONT_PROTOCOL;
typedef VOID *EFI_FONT_HANDLE;

// The flags are separate bits. The two CLEAN flags refine clipping and need EFI_HII_OUT_FLAG_CLIP
// as well, so dropping partly visible rows takes 0x1 | 0x4 = 0x5.
typedef UINT32 EFI_HII_OUT_FLAGS;
#define EFI_HII_OUT_FLAG_CLIP 0x00000001
#define EFI_HII_OUT_FLAG_WRAP 0x00000002
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_Y 0x00000004
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_X 0x00000008
#define EFI_HII_OUT_FLAG_TRANSPARENT 0x00000010
#define EFI_HII_IGNORE_IF_NO_GLYPH 0x00000020
#define EFI_HII_IGNORE_LINE_BREAK 0x00000040
#define EFI_HII_DIRECT_TO_SCREEN 0x00000080

// A font: style, size and a NUL-terminated name.
typedef struct {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  // The array is declared with one element but extends to the terminating NUL, so sizeof is too
  // small for real names. "Arial" needs 6 + 6 * 2 = 18 bytes.
  CHAR16 FontName[1];
} EFI_FONT_INFO;
static_assert(OFFSET_OF(EFI_FONT_INFO, FontName) == 6, "font information layout");

// A SYS bit takes that property from the system default in place of the structure's field, and an
// ANY bit drops it from matching. SYS and ANY for the same property contradict each other.
typedef UINT32 EFI_FONT_INFO_MASK;
#define EFI_FONT_INFO_SYS_FONT 0x00000001
#define EFI_FONT_INFO_SYS_SIZE 0x00000002
#define EFI_FONT_INFO_SYS_STYLE 0x00000004
#define EFI_FONT_INFO_SYS_FORE_COLOR 0x00000010
#define EFI_FONT_INFO_SYS_BACK_COLOR 0x00000020
#define EFI_FONT_INFO_RESIZE 0x00001000
#define EFI_FONT_INFO_RESTYLE 0x00002000
#define EFI_FONT_INFO_ANY_FONT 0x00010000
#define EFI_FONT_INFO_ANY_SIZE 0x00020000
#define EFI_FONT_INFO_ANY_STYLE 0x00040000

typedef struct {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  // Must stay last, because the font name inside it runs past the end of the structure. With
  // "Arial" the whole record takes 12 + 18 = 30 bytes.
  EFI_FONT_INFO FontInfo;
} EFI_FONT_DISPLAY_INFO;
static_assert(OFFSET_OF(EFI_FONT_DISPLAY_INFO, FontInfo) == 12, "font display information layout");

typedef struct {
  UINT16 Width;
  UINT16 Height;
  // Nothing in the structure tells which member is valid: the EFI_HII_DIRECT_TO_SCREEN flag of the
  // drawing call selects Screen, and without it Bitmap is used.
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Screen;
  } Image;
} EFI_IMAGE_OUTPUT;
static_assert(sizeof(EFI_IMAGE_OUTPUT) == 16, "image output layout");

typedef struct {
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
} EFI_HII_ROW_INFO;
static_assert(sizeof(EFI_HII_ROW_INFO) == 40, "row information layout");

// If *Blt is null on entry, the call allocates the output image and the caller frees it; otherwise
// it draws into the given image at BltX, BltY. RowInfoArray is also allocated by the call and
// freed by the caller.
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_TO_IMAGE)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                    CONST EFI_STRING String,
                                                    CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                                                    EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                    EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                    UINTN *ColumnInfoArray);
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                       EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                       CONST CHAR8 *Language,
                                                       CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                                                       EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                       EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                       UINTN *ColumnInfoArray);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_GLYPH)(CONST EFI_HII_FONT_PROTOCOL *This, CHAR16 Char,
                                              CONST EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt,
                                              UINTN *Baseline);
// To list matching fonts, start with a null *FontHandle and pass the returned handle back until
// the call reports no more.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_FONT_INFO)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle,
                                                  CONST EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                                  EFI_FONT_DISPLAY_INFO **StringInfoOut, CONST EFI_STRING String);

struct _EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH GetGlyph;
  EFI_HII_GET_FONT_INFO GetFontInfo;
};
static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == 32, "HII font layout");

inline EFI_GUID gEfiHiiFontProtocolGuid = EFI_HII_FONT_PROTOCOL_GUID;
