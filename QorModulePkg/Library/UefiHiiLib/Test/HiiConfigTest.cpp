// Configuration strings: headers built from GUID, name and a handle's device path, header
// matching, lower-casing of values and block-to-response conversion through the machine's
// configuration routing.
#include "HiiLibTestSupport.h"

namespace hiilib::test {
namespace {

using HiiConfig = HiiLibTest;

constexpr EFI_GUID kVarGuid = {0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
constexpr char16_t kVarGuidDigits[] = u"67452301ab89efcd0123456789abcdef";

TEST_F(HiiConfig, HeadersSpellGuidNameAndPathInLowerCaseHex) {
  EXPECT_EQ(TakeText(HiiBuildConfigHdr(nullptr, u"A", nullptr)), u"GUID=&NAME=0041&PATH=");
  EXPECT_EQ(TakeText(HiiBuildConfigHdr(nullptr, nullptr, nullptr)), u"GUID=&NAME=&PATH=");
  EXPECT_EQ(TakeText(HiiBuildConfigHdr(&kVarGuid, u"Nv\u00C9", nullptr)),
            std::u16string(u"GUID=") + kVarGuidDigits + u"&NAME=004e007600c9&PATH=");

  EFI_HANDLE Driver = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(u"PciRoot(0x0)/Pci(0x1F,0x2)");
  ASSERT_NE(Path, nullptr);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Driver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path),
            EFI_SUCCESS);
  EXPECT_EQ(TakeText(HiiBuildConfigHdr(&kVarGuid, u"A", Driver)),
            std::u16string(u"GUID=") + kVarGuidDigits + u"&NAME=0041&PATH=" + u"02010c00d041030a00000000" + u"0101060002" +
                u"1f" + u"7fff0400");
  // A handle without a device path gives no header.
  EFI_HANDLE Bare = nullptr;
  static EFI_GUID kTag = {0x2b4f5c7d, 0x1e2f, 0x4a3b, {1, 1, 2, 2, 3, 3, 4, 4}};
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &kTag, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HiiBuildConfigHdr(&kVarGuid, u"A", Bare), nullptr);
  PoolGuard::Live().erase(Path);  // the device path stays installed on the handle
}

TEST_F(HiiConfig, HeaderMatchesComparesGuidAndNameOnly) {
  const std::u16string Guid = std::u16string(u"GUID=") + kVarGuidDigits;
  struct Case {
    std::u16string Header;
    const EFI_GUID *Guid;
    const CHAR16 *Name;
    bool Matches;
  };
  const Case Cases[] = {
      {Guid + u"&NAME=0041&PATH=0102&OFFSET=0", &kVarGuid, u"A", true},  // another device path
      {Guid + u"&NAME=0041&PATH=", &kVarGuid, nullptr, true},
      {Guid + u"&NAME=0042&PATH=", nullptr, u"A", false},
      {Guid + u"&NAME=00410042&PATH=", &kVarGuid, u"A", false},  // a longer name is another name
      {Guid + u"&NAME=0041&PATH=", &kFormSetGuid, u"A", false},
      {u"GUID=67452301&NAME=0041&PATH=", &kVarGuid, u"A", false},
      {u"NAME=0041&PATH=", &kVarGuid, u"A", false},                 // no GUID part at all
      {u"GUID=&NAME=0041", nullptr, u"A", false},                   // no stop after the name
      {u"anything", nullptr, nullptr, true},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(HiiConfigHdrMatches(C.Header.c_str(), C.Guid, C.Name) != 0, C.Matches)
        << std::string(C.Header.begin(), C.Header.end());
  }
  EXPECT_TRUE(HiiCompareSubString(u"a=1&b=22&", u"x&b=22&y", u"b=", u"&"));
  EXPECT_FALSE(HiiCompareSubString(u"a=1&b=223&", u"x&b=22&y", u"b=", u"&"));
}

TEST_F(HiiConfig, ValuesAreLowerCasedInPlace) {
  std::u16string String = u"GUID=ABCDEF&NAME=00AF&PATH=0A0B&OFFSET=FF&WIDTH=2&VALUE=Cafe";
  CHAR16 *Result = HiiLowercaseConfigString(String.data());
  EXPECT_EQ(Result, String.data());
  EXPECT_EQ(String, u"GUID=abcdef&NAME=00af&PATH=0a0b&OFFSET=ff&WIDTH=2&VALUE=cafe");
}

TEST_F(HiiConfig, BlocksBecomeResponsesOfTheRequest) {
  const UINT8 Block[] = {0x11, 0x22, 0x33, 0x44};
  EFI_STRING Response =
      HiiBlockToConfig(u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=1&WIDTH=2", Block, sizeof(Block));
  ASSERT_NE(Response, nullptr);
  std::u16string Text(Response);
  FreePoolBuffer(Response);
  EXPECT_EQ(Text, u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=1&WIDTH=2&VALUE=3322");
  // A request reaching past the block is refused.
  EXPECT_EQ(HiiBlockToConfig(u"GUID=&NAME=&PATH=&OFFSET=3&WIDTH=4", Block, sizeof(Block)), nullptr);
}

}  // namespace
}  // namespace hiilib::test
