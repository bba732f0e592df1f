// The front page's string package registered alone (strings outside the form) and its
// simple-font package: 8 narrow glyphs of 19 rows (U+05D0-U+05D6 and U+0000) in a package that
// declares 3,484 bytes, the rest zero.
#include "FrontPage.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Uefi/UefiHiiPackage.h>

// Builds a font package at compile time and registers it and the page's strings with the HII
// database as two separate package lists, each under its own GUID. The handle of the strings is
// kept in this global, so FrontPageLoadStrings has to run before FrontPageGetString can return any
// text.
EFI_HII_HANDLE gStringPackHandle = NULL;

namespace {

constexpr EFI_GUID kFrontPageStringsGuid = {0x136A3048, 0x752A, 0x4BF6, {0xA7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xED}};
constexpr EFI_GUID kFrontPageFontGuid = {0x78941450, 0x90AB, 0x4FB1, {0xB7, 0x5F, 0x58, 0x92, 0x14, 0xE2, 0x4A, 0x0C}};

constexpr UINT32 kFontPackageLength = 3484;
constexpr UINTN kGlyphCount = 8;

struct FONT_PACKAGE_IMAGE {
  UINT32 ArraySize;  // HiiAddPackageList's prefix: the array's size with these 4 bytes
  EFI_HII_SIMPLE_FONT_PACKAGE_HDR Header;
  EFI_NARROW_GLYPH Glyphs[kGlyphCount];
  // Fills the package up to its declared length: 3484 less the 8-byte header and 8 glyphs of 22
  // bytes leaves 3300. Adding a glyph shrinks this by 22 and keeps the total.
  UINT8 Rest[kFontPackageLength - sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) - kGlyphCount * sizeof(EFI_NARROW_GLYPH)];
};
static_assert(sizeof(FONT_PACKAGE_IMAGE) == 4 + kFontPackageLength, "font package as declared");
static_assert(kGlyphCount * sizeof(EFI_NARROW_GLYPH) == 176, "the glyphs' bytes after the counts");

constexpr EFI_NARROW_GLYPH Glyph(CHAR16 Weight, const UINT8 (&Rows)[EFI_GLYPH_HEIGHT]) {
  EFI_NARROW_GLYPH Out = {};
  Out.UnicodeWeight = Weight;
  Out.Attributes = 0;
  for (UINTN Row = 0; Row < EFI_GLYPH_HEIGHT; Row++) {
    Out.GlyphCol1[Row] = Rows[Row];
  }
  return Out;
}

constexpr FONT_PACKAGE_IMAGE MakeFontPackage() {
  FONT_PACKAGE_IMAGE Image = {};
  // Counts the prefix, so 3488, while the package's own Length below leaves it out and stays 3484.
  Image.ArraySize = sizeof(FONT_PACKAGE_IMAGE);
  Image.Header.Header.Length = kFontPackageLength;
  Image.Header.Header.Type = EFI_HII_PACKAGE_SIMPLE_FONTS;
  Image.Header.NumberOfNarrowGlyphs = kGlyphCount;
  Image.Header.NumberOfWideGlyphs = 0;
  Image.Glyphs[0] = Glyph(0x05D0, {0, 0, 0, 0x4E, 0x6E, 0x62, 0x32, 0x32, 0x3C, 0x68, 0x4C, 0x4C, 0x46, 0x76, 0x72, 0, 0, 0, 0});
  Image.Glyphs[1] = Glyph(0x05D1, {0, 0, 0, 0x78, 0x7C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x7E, 0x7E, 0, 0, 0, 0});
  Image.Glyphs[2] = Glyph(0x05D2, {0, 0, 0, 0x78, 0x7C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1C, 0x3E, 0x66, 0x66, 0, 0, 0, 0});
  Image.Glyphs[3] = Glyph(0x05D3, {0, 0, 0, 0x7E, 0x7E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0, 0, 0, 0});
  Image.Glyphs[4] = Glyph(0x05D4, {0, 0, 0, 0x7C, 0x7E, 0x06, 0x06, 0x06, 0x06, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0});
  Image.Glyphs[5] = Glyph(0x05D5, {0, 0, 0, 0x3C, 0x3C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0, 0, 0, 0});
  Image.Glyphs[6] = Glyph(0x05D6, {0, 0, 0, 0x38, 0x38, 0x1E, 0x1E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0, 0, 0, 0});
  // The empty list leaves all rows zero, yet the entry still counts in NumberOfNarrowGlyphs.
  Image.Glyphs[7] = Glyph(0x0000, {});
  return Image;
}

constexpr FONT_PACKAGE_IMAGE kFontPackage = MakeFontPackage();

}  // namespace

// Points at the size prefix, not at the package header, as HiiAddPackageList expects; the storage
// is static and must not be freed.
const UINT8 *FrontPageFontPackage(VOID) { return reinterpret_cast<const UINT8 *>(&kFontPackage); }

EFI_HII_HANDLE FrontPageRegisterFont(EFI_HANDLE ImageHandle) {
  // The NULL ends the variable list of packages. The handle is not kept here, so a caller that
  // wants to remove the font must hold on to it.
  return HiiAddPackageList(&kFrontPageFontGuid, ImageHandle, FrontPageFontPackage(), NULL);
}

EFI_HII_HANDLE FrontPageLoadStrings(EFI_HANDLE ImageHandle) {
  gStringPackHandle = HiiAddPackageList(&kFrontPageStringsGuid, ImageHandle, FrontPageStrings, NULL);
  return gStringPackHandle;
}

// The string is a pool copy that the caller frees. NULL comes back before a successful load or for
// an unknown Id.
CHAR16 *FrontPageGetString(EFI_STRING_ID Id) {
  return gStringPackHandle != NULL ? HiiGetString(gStringPackHandle, Id, NULL) : NULL;
}
