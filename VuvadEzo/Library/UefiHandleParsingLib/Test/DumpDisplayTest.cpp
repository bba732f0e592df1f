// The dumpers of text output modes, graphics output modes and the EDID protocols, over fake
// protocol instances.
#include "DumpTestSupport.h"

#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

namespace handleparsing::test {
namespace {

// Installs fake text output, graphics output and EDID protocols and compares the dumpers' text
// with fixed lines. The query callbacks refuse one mode each, which shows how a dumper treats a
// gap: the text dumper prints a row of -1 values, while the graphics dumper skips the entry and
// keeps the mode number of the next. The EDID test runs outside the older release and edits its
// byte buffer between dumps.
class DumpDisplayTest : public DumpTest {};

// Three text modes; the third cannot be queried.
EFI_STATUS EFIAPI QueryTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  // Leaves Columns and Rows untouched on failure, so the -1 values expected for mode 2 have to
  // come from the dumper.
  if (Mode >= 2) return EFI_UNSUPPORTED;
  *Columns = 80;
  *Rows = Mode == 0 ? 25 : 50;
  return EFI_SUCCESS;
}

TEST_F(DumpDisplayTest, TextOutputListsItsModes) {
  // Three modes with mode 1 current, which puts the star on the second row; the attribute 0x1F
  // appears on the address line.
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode = {3, 1, 0x1F, 0, 0, TRUE};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut = {};
  TextOut.QueryMode = QueryTextMode;
  TextOut.Mode = &Mode;
  EFI_HANDLE Handle = Install(&gEfiSimpleTextOutProtocolGuid, &TextOut);
  EXPECT_EQ(Dump(DumpSimpleTextOut, Handle, FALSE), u"<null>") << "nothing to say in short";
  std::vector<std::u16string> Text = Lines(Dump(DumpSimpleTextOut, Handle, TRUE));
  ASSERT_EQ(Text.size(), 4u);
  char Address[32];
  // "%X" takes the low 32 bits and prints them without leading zeros.
  std::snprintf(Address, sizeof(Address), "%X", static_cast<unsigned>(reinterpret_cast<UINTN>(&TextOut)));
  EXPECT_EQ(Narrow(Text[0]), std::string("  Address: %H") + Address + "%N Attrib 1F");
  EXPECT_EQ(Text[1], u"     mode 0: Col 80 Row 25");
  EXPECT_EQ(Text[2], u"  *  mode 1: Col 80 Row 50");
  EXPECT_EQ(Text[3], u"     mode 2: Col -1 Row -1");
}

struct FakeGraphics {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
};

// Mode 1 cannot be queried; the others are 640 x 480 times the mode number plus one.
EFI_STATUS EFIAPI QueryGraphicsMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode, UINTN *Size,
                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // MaxMode is 3 in the test, so modes 0 and 2 answer. Each answer is a fresh pool block that the
  // caller has to free.
  if (Mode == 1 || Mode >= This->Mode->MaxMode) return EFI_UNSUPPORTED;
  *Size = sizeof(**Info);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(AllocateZeroedPool(*Size));
  (*Info)->HorizontalResolution = 640 * (Mode + 1);
  (*Info)->VerticalResolution = 480 * (Mode + 1);
  return EFI_SUCCESS;
}

TEST_F(DumpDisplayTest, GraphicsOutputShowsTheModeAndItsResolutions) {
  struct Case {
    EFI_GRAPHICS_PIXEL_FORMAT Format;
    const char16_t *FormatName;
    const char16_t *RedMask;
  } const Cases[] = {
      {PixelBitMask, u"PixelBitMask", u"         RedMask.........: %H0x00FF0000%N"},
      {PixelBlueGreenRedReserved8BitPerColor, u"PixelBlueGreenRedReserved8BitPerColor",
       u"         RedMask.........: %H0x00000000%N"},
  };
  // One fake for each case, declared outside the loop, so an interface installed in one pass is
  // neither overwritten nor destroyed by the next.
  FakeGraphics Fakes[ARRAY_SIZE(Cases)] = {};
  for (UINTN Index = 0; Index < ARRAY_SIZE(Cases); Index++) {
    const Case &C = Cases[Index];
    SCOPED_TRACE(Narrow(C.FormatName));
    FakeGraphics &Gop = Fakes[Index];
    Gop.Protocol.QueryMode = QueryGraphicsMode;
    Gop.Protocol.Mode = &Gop.Mode;
    Gop.Mode = {3, 2, &Gop.Info, sizeof(Gop.Info), 0x80000000, 0x300000};
    // Both cases carry the same masks. They are expected in the dump only for PixelBitMask; for
    // the other format the red mask must read zero.
    Gop.Info = {0, 1920, 1080, C.Format, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, 1920};
    EFI_HANDLE Handle = Install(&gEfiGraphicsOutputProtocolGuid, &Gop.Protocol);
    EXPECT_EQ(Dump(DumpGraphicsOutput, Handle, FALSE), u"GraphicsOutput");
    std::vector<std::u16string> Text = Lines(Dump(DumpGraphicsOutput, Handle, TRUE));
    // Sixteen fixed lines, then three for each of the two modes that answer: 16 + 2 * 3 = 22.
    ASSERT_EQ(Text.size(), 22u);
    EXPECT_EQ(Text[1], u"     Current Mode........: %H0x00000002%N");
    EXPECT_EQ(Text[2], u"     Frame Buffer Base...: %H0x0000000080000000%N");
    // 0x24 is the 36 bytes of the mode information: nine 32-bit fields, four of them the pixel
    // masks.
    EXPECT_EQ(Text[4], u"     Mode Info Size......: %H0x0000000000000024%N");
    EXPECT_EQ(Text[7], u"       Res Hor...........: %H0x00000780%N");
    EXPECT_EQ(Text[9], u"       Pixel Format......: %H" + std::u16string(C.FormatName) + u"%N");
    EXPECT_EQ(Text[12], C.RedMask);
    EXPECT_EQ(Text[15], u"     Supported Resolution List");
    EXPECT_EQ(Text[16], u"       Resolution[%H0%N]:");
    EXPECT_EQ(Text[17], u"         Res Hor.........: %H0x00000280%N");
    EXPECT_EQ(Text[19], u"       Resolution[%H2%N]:") << "mode 1 could not be queried";
    // Mode 2 reports 480 * 3 = 1440 lines, which is 0x5A0.
    EXPECT_EQ(Text[21], u"         Res Ver.........: %H0x000005A0%N");
  }
}

#if !QOR_RELEASE_OLDER
TEST_F(DumpDisplayTest, EdidSizeAndBytes) {
  UINT8 Bytes[20];
  // Steps of 3 from 0x20 keep all 20 bytes printable, up to 0x59, so the text column shows real
  // characters. Twenty bytes also make one full row of 16 and one short row of 4, which checks the
  // padding before the text column.
  for (UINT8 Index = 0; Index < sizeof(Bytes); Index++) Bytes[Index] = static_cast<UINT8>(0x20 + Index * 3);
  EFI_EDID_DISCOVERED_PROTOCOL Discovered = {sizeof(Bytes), Bytes};
  EFI_EDID_ACTIVE_PROTOCOL Active = {0, nullptr};
  EFI_HANDLE Handle = Install(&gEfiEdidDiscoveredProtocolGuid, &Discovered);
  // Shares the handle with the discovered EDID and has size zero with a null pointer, so the
  // dumper must not touch the data.
  Install(&gEfiEdidActiveProtocolGuid, &Active, Handle);

  EXPECT_EQ(Dump(DumpEDIDDiscovered, Handle, FALSE), u"EDIDDiscovered");
  EXPECT_EQ(Dump(DumpEDIDActive, Handle, FALSE), u"EDIDActive");
  EXPECT_EQ(Dump(DumpEDIDActive, Handle, TRUE), u"     EDID Active Size : %H0x00000000%N\r\n")
      << "no data lines for an empty EDID";
  std::vector<std::u16string> Text = Lines(Dump(DumpEDIDDiscovered, Handle, TRUE));
  ASSERT_EQ(Text.size(), 4u);
  EXPECT_EQ(Text[0], u"     EDID Discovered Size : %H0x00000014%N");
  EXPECT_EQ(Text[1], u"     EDID Discovered Data :");
  EXPECT_EQ(Text[2], u"       00000000: 20 23 26 29 2C 2F 32 35-38 3B 3E 41 44 47 4A 4D  * #&),/258;>ADGJM*");
  EXPECT_EQ(Text[3], u"       00000010: 50 53 56 59                                      *PSVY*");
  Bytes[1] = '%';
  // Skips 65 columns: 17 for the indent and offset, 47 for the hex bytes and the first of the two
  // spaces before the text column.
  EXPECT_EQ(Lines(Dump(DumpEDIDDiscovered, Handle, TRUE))[2].substr(65), u" * .&),/258;>ADGJM*")
      << "'%' would start a colour code in the caller's print";
}
#endif

}  // namespace
}  // namespace handleparsing::test
