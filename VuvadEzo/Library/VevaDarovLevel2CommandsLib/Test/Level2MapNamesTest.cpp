// map's work on name lists and device paths: element matching with and without wildcards and
// number stripping, the listing filters, names a user may give, media types and removability.
#include <Library/DevicePathLib.h>

#include "Level2CommandTestSupport.h"
#include "MapCommand.h"

namespace level2::test {
namespace {

using Level2MapNamesTest = Level2CommandTest;

const CHAR16 *W(const char16_t *Text) { return reinterpret_cast<const CHAR16 *>(Text); }

TEST_F(Level2MapNamesTest, FindInNameList) {
  struct Case {
    const char16_t *List, *Target;
    BOOLEAN Meta, Strip;
    const char16_t *Separator;
    const char16_t *Found;  // nullptr: no match
  } const kCases[] = {
      {u"FS0:;HD0a1:;BLK1:", u"HD*", TRUE, FALSE, u";", u"HD0a1:"},
      {u"FS0:;HD0a1:;BLK1:", u"hd*", TRUE, FALSE, u";", u"HD0a1:"},  // wildcards ignore case
      {u"FS0:;HD0a1:;BLK1:", u"fs0:", TRUE, FALSE, u";", u"FS0:"},
      {u"FS0:;HD0a1:;BLK1:", u"fs0", TRUE, FALSE, u";", nullptr},  // the ':' is part of the name
      {u"FS0:;HD0a1:;BLK1:", u"BLK", FALSE, TRUE, u";", u"BLK"},   // digits and ':' stripped
      {u"FS0:;HD0a1:;BLK1:", u"blk", FALSE, TRUE, u";", nullptr},  // exact comparison keeps case
      {u"FS0:;HD0a1:;BLK1:", u"HD0a", FALSE, TRUE, u";", u"HD0a"},
      {u"FS0:;;;BLK1:", u"BLK1:", FALSE, FALSE, u";", u"BLK1:"},  // repeated separators skipped
      {u"12:;FS0:", u"FS", FALSE, TRUE, u";", u"FS"},             // an all-digit name strips to empty
      {u"", u"*", TRUE, FALSE, u";", nullptr},
      {u"a,b", u"b", FALSE, FALSE, u",", u"b"},
  };
  for (const Case &C : kCases) {
    CHAR16 *Found = nullptr;
    BOOLEAN Match = FindInNameList(W(C.List), W(C.Target), &Found, C.Meta, C.Strip, W(C.Separator));
    std::string What = testbed::Utf8FromUcs2(W(C.List)) + " / " + testbed::Utf8FromUcs2(W(C.Target));
    EXPECT_EQ(Match, C.Found != nullptr) << What;
    if (C.Found != nullptr && Found != nullptr) {
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Found)), C.Found) << What;
      gBS->FreePool(Found);
    }
  }
  EXPECT_FALSE(FindInNameList(nullptr, u"x", nullptr, TRUE, FALSE, u";"));
}

TEST_F(Level2MapNamesTest, ListingFilters) {
  struct Case {
    const char16_t *List, *Specific, *TypeFilter;
    BOOLEAN Normal, Consist, Expected;
  } const kCases[] = {
      {u"FS0:;HD0a1:", u"fs0", nullptr, FALSE, FALSE, TRUE},  // ':' appended to the pattern
      {u"FS0:;HD0a1:", u"f*", nullptr, FALSE, FALSE, TRUE},
      {u"FS0:;HD0a1:", u"xyz", nullptr, TRUE, TRUE, FALSE},  // a name given rules out the others
      {u"FS0:;HD0a1:", u"xyz", u"hd*", FALSE, FALSE, TRUE},  // but not the type filter
      {u"BLK3:", nullptr, nullptr, FALSE, TRUE, FALSE},      // no consistent name
      {u"BLK3:;CD0b:", nullptr, nullptr, FALSE, TRUE, TRUE},
      {u"BLK3:", nullptr, nullptr, TRUE, FALSE, TRUE},
      {u"HD0a1:", nullptr, nullptr, TRUE, FALSE, FALSE},  // no default name
      {u"FS0:;HD0a1:", nullptr, u"cd*", FALSE, FALSE, FALSE},
      {u"FS0:;CD0b:", nullptr, u"cd*", FALSE, FALSE, TRUE},
      {u"FS0:", nullptr, nullptr, FALSE, FALSE, FALSE},
  };
  for (const Case &C : kCases) {
    EXPECT_EQ(MapListMatchesFilter(W(C.List), W(C.Specific), W(C.TypeFilter), C.Normal, C.Consist), C.Expected)
        << testbed::Utf8FromUcs2(W(C.List)) << " specific "
        << (C.Specific != nullptr ? testbed::Utf8FromUcs2(W(C.Specific)) : "-");
  }
}

TEST(Level2MapNames, LettersAndDigits) {
  EXPECT_TRUE(IsLettersAndDigits(u"floppy", 6));
  EXPECT_TRUE(IsLettersAndDigits(u"Fs12", 4));
  EXPECT_FALSE(IsLettersAndDigits(u"fl_y", 4));
  EXPECT_FALSE(IsLettersAndDigits(u"a:", 2));
  EXPECT_TRUE(IsLettersAndDigits(u"a:", 1));   // only the first Count characters
  EXPECT_TRUE(IsLettersAndDigits(u"ab", 10));  // stops at the terminator
  EXPECT_TRUE(IsLettersAndDigits(nullptr, 3));
  EXPECT_FALSE(IsLettersAndDigits(u"\u00e9", 1));  // ASCII letters only
}

// A device path from its text, through the testbed's text-to-path service.
struct PathFromText {
  explicit PathFromText(const char16_t *Text) : Path(TextToDevicePath(reinterpret_cast<const CHAR16 *>(Text))) {}
  ~PathFromText() {
    if (Path != nullptr) gBS->FreePool(Path);
  }
  EFI_DEVICE_PATH_PROTOCOL *Path;
};

TEST_F(Level2MapNamesTest, MediaAndRemovability) {
  struct Case {
    const char16_t *Path;
    const char16_t *Media;
    BOOLEAN Removable;
  } const kCases[] = {
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x12345678,0x800,0x1000)", u"HardDisk", FALSE},
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)/CDROM(0x0,0x0,0x0)", u"CD-Rom", FALSE},
      {u"PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0604,0x0)", u"Floppy", FALSE},
      {u"PciRoot(0x0)/Pci(0x1,0x2)/USB(0x1,0x0)/HD(1,MBR,0x1,0x800,0x1000)", u"HardDisk", TRUE},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x0,0x0)", u"Unknown", TRUE},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/Sata(0x0,0xFFFF,0x0)/USB(0x1,0x0)", u"Unknown", FALSE},  // the first decides
      {u"PciRoot(0x0)", u"Unknown", FALSE},
  };
  for (const Case &C : kCases) {
    PathFromText Path(C.Path);
    ASSERT_NE(Path.Path, nullptr) << testbed::Utf8FromUcs2(W(C.Path));
    CHAR16 *Media = MediaTypeText(Path.Path);
    ASSERT_NE(Media, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Media)), C.Media) << testbed::Utf8FromUcs2(W(C.Path));
    gBS->FreePool(Media);
    EXPECT_EQ(IsRemovablePath(Path.Path), C.Removable) << testbed::Utf8FromUcs2(W(C.Path));
  }
}

}  // namespace
}  // namespace level2::test
