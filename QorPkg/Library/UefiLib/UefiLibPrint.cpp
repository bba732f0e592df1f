// Formatted output to a text console and formatted string concatenation; in the older release
// also text drawn at a pixel position of the graphics console.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#if QOR_RELEASE_OLDER
#include <Protocol/HiiFont.h>
#endif

// Text longer than the build's print maximum is cut at it.
UINTN EFIAPI InternalConsolePrint(CONST CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, VA_LIST Marker) {
  ASSERT (Format != NULL);
  // CHAR16 text must sit on an even address; an odd one usually means that a narrow string was
  // passed by mistake.
  ASSERT (((UINTN) Format & BIT0) == 0);
  // One extra character for the terminator: a maximum of 320 gives 321 * 2 = 642 bytes, and 320
  // characters can still be printed.
  UINTN BufferSize = (FixedPcdGet32 (PcdUefiLibMaxPrintBufferSize) + 1) * sizeof(CHAR16);
  CHAR16 *Buffer = (CHAR16 *) AllocatePoolBuffer(BufferSize);
  if (Buffer == NULL) {
    return 0;
  }
  // Count leaves out the terminator and reflects the text after any cut, so it never exceeds the
  // maximum.
  UINTN Count = PrintToUnicodeBufferV(Buffer, BufferSize, Format, Marker);
  // With a null console the text is formatted and counted but not shown; empty text skips the
  // output call.
  if (Console != NULL && Count > 0) {
    EFI_STATUS Status = Console->OutputString(Console, Buffer);
    if (EFI_ERROR (Status)) {
      // Callers cannot tell failure from empty text: a failed output, a failed allocation and an
      // empty result all give 0.
      Count = 0;
    }
  }
  FreePoolBuffer(Buffer);
  return Count;
}

UINTN EFIAPI ConsolePrint(CONST CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  // ConOut is read at each call, so a console replaced in the system table takes effect with the
  // next print.
  UINTN Count = InternalConsolePrint(Format, gST->ConOut, Marker);
  VA_END (Marker);
  return Count;
}

// The new string is sized from the measured formatted length, so nothing is cut.
CHAR16 *EFIAPI CatFormatV(CHAR16 *String, CONST CHAR16 *Format, VA_LIST Marker) {
  ASSERT (Format != NULL);
  VA_LIST Measure;
  // Measuring consumes the argument list it walks, so it works on a copy and leaves Marker at the
  // first argument for the real formatting below.
  VA_COPY (Measure, Marker);
  UINTN Characters = MeasureFormattedLengthV(Format, Measure);
  VA_END (Measure);
  UINTN Existing = String != NULL ? StrLen(String) : 0;
  // Appending "-ab-1F" to "12" takes (2 + 6 + 1) * 2 = 18 bytes, terminator included.
  UINTN Size = (Existing + Characters + 1) * sizeof(CHAR16);
  CHAR16 *Result = (CHAR16 *) AllocateZeroedPool(Size);
  // On failure String is untouched and still belongs to the caller.
  if (Result == NULL) {
    return NULL;
  }
  if (Existing != 0) {
    CopyMem(Result, String, Existing * sizeof(CHAR16));
  }
  // Formatting starts over the place of the old terminator, with the space that is left: in the
  // example 18 - 2 * 2 = 14 bytes, enough for six characters and the terminator.
  PrintToUnicodeBufferV(Result + Existing, Size - Existing * sizeof(CHAR16), Format, Marker);
  return Result;
}

// The result is a new pool buffer the caller must free. String is neither changed nor freed, so
// assigning the result over the only pointer to it loses the old buffer.
CHAR16 *EFIAPI CatFormat(CHAR16 *String, CONST CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  CHAR16 *Result = CatFormatV(String, Format, Marker);
  VA_END (Marker);
  return Result;
}

#if QOR_RELEASE_OLDER
namespace {

// The sixteen console colours of a text attribute's nibble, as graphics pixels (blue, green,
// red, reserved).
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL mConsoleColors[16] = {
    {0x00, 0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00, 0x00}, {0x00, 0xAA, 0x00, 0x00}, {0xAA, 0xAA, 0x00, 0x00},
    {0x00, 0x00, 0xAA, 0x00}, {0xAA, 0x00, 0xAA, 0x00}, {0x00, 0x55, 0xAA, 0x00}, {0xAA, 0xAA, 0xAA, 0x00},
    {0x55, 0x55, 0x55, 0x00}, {0xFF, 0x55, 0x55, 0x00}, {0x55, 0xFF, 0x55, 0x00}, {0xFF, 0xFF, 0x55, 0x00},
    {0x55, 0x55, 0xFF, 0x00}, {0xFF, 0x55, 0xFF, 0x00}, {0x55, 0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF, 0x00},
};

}  // namespace

// The font protocol renders the text straight onto the screen at the pixel position, clipped,
// ignoring line breaks and characters without a glyph.
UINTN EFIAPI PrintGraphicText(UINTN PointX, UINTN PointY, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Foreground,
                              EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Background, CONST CHAR16 *Text) {
  ASSERT (Text != NULL);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput = NULL;
  // The graphics output must be on the console output handle itself; without one nothing is drawn
  // and the result is 0.
  EFI_STATUS Status = gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                                          (VOID **) &GraphicsOutput);
  if (EFI_ERROR (Status) || GraphicsOutput == NULL) {
    return 0;
  }
  EFI_HII_FONT_PROTOCOL *HiiFont = NULL;
  Status = gBS->LocateProtocol(&gEfiHiiFontProtocolGuid, NULL, (VOID **) &HiiFont);
  if (EFI_ERROR (Status) || HiiFont == NULL) {
    return 0;
  }
  // Both structures are requested before either is checked; the separate null checks at the end
  // release whichever one was obtained.
  EFI_FONT_DISPLAY_INFO *FontInfo = (EFI_FONT_DISPLAY_INFO *) AllocateZeroedPool(sizeof(EFI_FONT_DISPLAY_INFO));
  EFI_IMAGE_OUTPUT *Blt = (EFI_IMAGE_OUTPUT *) AllocateZeroedPool(sizeof(EFI_IMAGE_OUTPUT));
  UINTN Printed = 0;
  if (FontInfo != NULL && Blt != NULL) {
    UINTN Attribute = (UINTN) gST->ConOut->Mode->Attribute;
    // A colour given by the caller wins over the console attribute. For attribute 0x1F the
    // foreground is entry 15, white, and the background entry 0x1F >> 4 = 1, blue.
    FontInfo->ForegroundColor = Foreground != NULL ? *Foreground : mConsoleColors[Attribute & 0x0F];
    FontInfo->BackgroundColor = Background != NULL ? *Background : mConsoleColors[(Attribute >> 4) & 0x0F];
    // Asks for the system font, size and style, so no font name has to be supplied in the zeroed
    // structure.
    FontInfo->FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;
    Blt->Width = (UINT16) GraphicsOutput->Mode->Info->HorizontalResolution;
    Blt->Height = (UINT16) GraphicsOutput->Mode->Info->VerticalResolution;
    // With EFI_HII_DIRECT_TO_SCREEN the image output names a screen instead of a bitmap, and its
    // width and height are the screen's, which sets the clipping area.
    Blt->Image.Screen = GraphicsOutput;
    EFI_HII_ROW_INFO *RowInfo = NULL;
    UINTN RowCount = 0;
    Status = HiiFont->StringToImage(HiiFont,
                                    EFI_HII_IGNORE_IF_NO_GLYPH | EFI_HII_OUT_FLAG_CLIP | EFI_HII_OUT_FLAG_CLIP_CLEAN_X |
                                        EFI_HII_OUT_FLAG_CLIP_CLEAN_Y | EFI_HII_IGNORE_LINE_BREAK |
                                        EFI_HII_DIRECT_TO_SCREEN,
                                    (CHAR16 *) Text, FontInfo, &Blt, PointX, PointY, &RowInfo, &RowCount, NULL);
    if (!EFI_ERROR (Status) && RowInfo != NULL && RowCount != 0) {
      // Both indexes are inclusive, so a row from 0 to 4 counts as 5 characters. This is the first
      // row's count, not the length of Text.
      Printed = RowInfo[0].EndIndex - RowInfo[0].StartIndex + 1;
    }
    // The font protocol allocates the row array and the caller frees it; this is done whatever the
    // status was.
    if (RowInfo != NULL) {
      FreePoolBuffer(RowInfo);
    }
  }
  if (Blt != NULL) {
    FreePoolBuffer(Blt);
  }
  if (FontInfo != NULL) {
    FreePoolBuffer(FontInfo);
  }
  return Printed;
}

// Formats into a temporary buffer, cut at the same build maximum as the console print, and hands
// it to PrintGraphicText. The result is that function's count of characters drawn, so it can be
// smaller than the formatted length.
UINTN EFIAPI PrintAtPixel(UINTN PointX, UINTN PointY, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Foreground,
                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Background, CONST CHAR16 *Format, ...) {
  ASSERT (Format != NULL);
  UINTN BufferSize = (FixedPcdGet32 (PcdUefiLibMaxPrintBufferSize) + 1) * sizeof(CHAR16);
  CHAR16 *Buffer = (CHAR16 *) AllocateZeroedPool(BufferSize);
  if (Buffer == NULL) {
    return 0;
  }
  VA_LIST Marker;
  VA_START (Marker, Format);
  PrintToUnicodeBufferV(Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  UINTN Printed = PrintGraphicText(PointX, PointY, Foreground, Background, Buffer);
  FreePoolBuffer(Buffer);
  return Printed;
}
#endif
