// The front page's parts on a testbed machine: the form-set walk (classes read only inside the
// opcode, the walk ending at a broken opcode, the last match winning), the class form sets of 0,
// 8, 9 and 17 form sets, the texts of speeds and sizes, SMBIOS strings, the language list (at
// most 255 options, the default flag only on the code "PlatformLang" names), applying a language
// (the index moving only after the write) and the page's questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <Guid/GlobalVariable.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormBrowser2.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolText.h>

#include "FrontPage.h"
#include "FrontPageTestSets.h"

EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using Bytes = std::vector<UINT8>;
constexpr EFI_GUID kClass = {0xE58809F8, 0xFBC1, 0x48E2, {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};
constexpr EFI_GUID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// A FORM_SET opcode of Length bytes (its header says Length) naming Classes, Count in its flags.
Bytes FormSet(UINT8 GuidByte, UINT16 Title, std::vector<EFI_GUID> Classes, int Count = -1, int Length = -1) {
  Bytes Op(23, 0);
  Op[0] = EFI_IFR_FORM_SET_OP;
  Op[2] = GuidByte;
  std::memcpy(&Op[18], &Title, 2);
  Op[22] = static_cast<UINT8>(Count >= 0 ? Count : Classes.size());
  for (const EFI_GUID &G : Classes) Op.insert(Op.end(), reinterpret_cast<const UINT8 *>(&G), reinterpret_cast<const UINT8 *>(&G) + 16);
  if (Length >= 0) Op.resize(Length, 0);
  Op[1] = static_cast<UINT8>(Op.size());
  return Op;
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

TEST(FrontPageFormSetWalk, ClassesInsideTheOpcodeAndTheWalkBounded) {
  struct Case {
    const char *Name;
    Bytes Buffer;
    bool Found;
    UINT16 Title;
  } Cases[] = {
      {"second class", FormSet(1, 10, {kOther, kClass}), true, 10},
      {"other class only", FormSet(1, 10, {kOther}), false, 0},
      {"last match wins", Join({FormSet(1, 10, {kClass}), FormSet(2, 20, {kClass}), FormSet(3, 30, {kOther})}), true, 20},
      {"count beyond the opcode", FormSet(1, 10, {kClass}, 3), false, 0},
      {"22 bytes, no flags", Join({FormSet(1, 10, {}, 0, 22), FormSet(2, 20, {kClass})}), true, 20},
      {"opcode under 2 bytes ends", Join({Bytes{EFI_IFR_FORM_SET_OP, 1}, FormSet(2, 20, {kClass})}), false, 0},
      {"opcode past the buffer ends", [] { Bytes B = FormSet(1, 10, {kClass}); B[1] = 200; return B; }(), false, 0},
  };
  for (const Case &C : Cases) {
    EFI_STRING_ID Title = 0, Help = 0;
    EFI_GUID Guid = {};
    EXPECT_EQ(FormSetOfClassInBuffer(C.Buffer.data(), C.Buffer.size(), &kClass, &Title, &Help, &Guid), C.Found) << C.Name;
    EXPECT_EQ(Title, C.Title) << C.Name;
  }
}

class FrontDeskLibTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor, UefiHiiServicesLibConstructor}));
    ASSERT_NE(FrontPageLoadStrings(testbed::FirmwareImageHandle()), nullptr);
    EFI_GUID PageGuid = FRONT_PAGE_FORMSET;
    Page = HiiAddPackageList(&PageGuid, testbed::FirmwareImageHandle(), FrontPageForms, FrontPageStrings, NULL);
    ASSERT_NE(Page, nullptr);
  }
  void TearDown() override {
    FrontPageFreeLanguages();
    FrontPageTestUnregisterSets();
    HiiRemovePackageList(Page);
    HiiRemovePackageList(gStringPackHandle);
    gStringPackHandle = NULL;
    mCurrentLanguageIndex = 0;
    LibraryTest::TearDown();
  }

  // The opcodes of one of the page's builders.
  template <typename Build>
  Bytes Built(Build Fn) {
    VOID *Handle = HiiAllocateOpCodeHandle();
    Fn(Handle);
    Bytes Out(HiiOpCodeHandleBuffer(Handle), HiiOpCodeHandleBuffer(Handle) + HiiOpCodeHandlePosition(Handle));
    HiiFreeOpCodeHandle(Handle);
    return Out;
  }

  static std::vector<const UINT8 *> OpCodes(const Bytes &Buffer, UINT8 Op) {
    std::vector<const UINT8 *> Found;
    for (size_t At = 0; At + 2 <= Buffer.size() && (Buffer[At + 1] & 0x7F) >= 2; At += Buffer[At + 1] & 0x7F) {
      if (Buffer[At] == Op) Found.push_back(&Buffer[At]);
    }
    return Found;
  }

  EFI_HII_HANDLE Page = nullptr;
};

TEST_F(FrontDeskLibTest, SpeedsAndSizes) {
  struct Case {
    UINT16 Value, Exponent;
    const char16_t *Text;
  } Speeds[] = {{2600, 6, u"2.60 GHz"}, {805, 6, u"0.80 GHz"}, {26, 8, u"2.60 GHz"}, {2600, 5, u"0.00 GHz"},
                {65535, 6, u"65.53 GHz"}};
  for (const Case &C : Speeds) {
    EXPECT_EQ(testbed::test::TakeText(FormatProcessorSpeed(C.Value, C.Exponent)), std::u16string(C.Text)) << C.Value;
  }
  EXPECT_EQ(testbed::test::TakeText(FormatMemorySize(2048)), u"2048 MB RAM");
  EXPECT_EQ(testbed::test::TakeText(FormatMemorySize(0xFFFFFFFF)), u"4294967295 MB RAM");
}

// 0, 8, 9 and 17 form sets of the class: one go-to each, question ids 0x2000 onward, in the
// database's order, and nothing after the last (the list grows by 8 with a zero entry after).
TEST_F(FrontDeskLibTest, ClassFormSets) {
  EXPECT_TRUE(OpCodes(Built([&](VOID *H) { FrontPageAddClassFormSets(Page, H, &kClass); }), EFI_IFR_REF_OP).empty());
  UINTN Registered = 0;
  for (UINTN Count : {8u, 9u, 17u}) {
    FrontPageTestRegisterClassSets(Registered + 1, Count - Registered, FALSE);
    Registered = Count;
    Bytes Menu = Built([&](VOID *H) { FrontPageAddClassFormSets(Page, H, &kClass); });
    std::vector<const UINT8 *> Refs = OpCodes(Menu, EFI_IFR_REF_OP);
    ASSERT_EQ(Refs.size(), Count);
    for (UINTN Index = 0; Index < Count; Index++) {
      const auto *Ref = reinterpret_cast<const EFI_IFR_REF4 *>(Refs[Index]);
      EXPECT_EQ(Ref->Question.QuestionId, 0x2000 + Index);
      EXPECT_NE(Ref->DevicePath, 0);
      std::u16string Title = testbed::test::TakeText(HiiGetString(Page, Ref->Question.Header.Prompt, nullptr));
      std::string Number = std::to_string(Index + 1);
      EXPECT_EQ(Title, u"Class Set " + std::u16string(Number.begin(), Number.end()));
    }
  }
}

// Strings of a record: number 0 empty, a number beyond the set or a set the bound cuts off
// "Missing String".
// The simple-font package exported from the database as registered: 3,484 bytes, 8 narrow glyphs
// (U+05D0-U+05D6, then U+0000), no wide ones, then the package list's end.
TEST_F(FrontDeskLibTest, FontPackageExportedByteForByte) {
  EFI_HII_HANDLE Font = FrontPageRegisterFont(testbed::FirmwareImageHandle());
  ASSERT_NE(Font, nullptr);
  UINTN Size = 0;
  ASSERT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Font, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes List(Size);
  ASSERT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Font, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
            EFI_SUCCESS);
  HiiRemovePackageList(Font);
  const size_t Header = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  ASSERT_EQ(Size, Header + 3484 + sizeof(EFI_HII_PACKAGE_HEADER));
  const UINT8 *Package = List.data() + Header;
  EXPECT_EQ(std::memcmp(Package, FrontPageFontPackage() + 4, 3484), 0);
  EFI_HII_SIMPLE_FONT_PACKAGE_HDR Head;
  std::memcpy(&Head, Package, sizeof(Head));
  EXPECT_EQ(Head.Header.Length, 3484u);
  EXPECT_EQ(Head.Header.Type, EFI_HII_PACKAGE_SIMPLE_FONTS);
  EXPECT_EQ(Head.NumberOfNarrowGlyphs, 8u);
  EXPECT_EQ(Head.NumberOfWideGlyphs, 0u);
  std::vector<UINT16> Weights;
  for (size_t Index = 0; Index < 8; Index++) {
    EFI_NARROW_GLYPH Glyph;
    std::memcpy(&Glyph, Package + sizeof(Head) + Index * sizeof(Glyph), sizeof(Glyph));
    Weights.push_back(Glyph.UnicodeWeight);
  }
  EXPECT_EQ(Weights, (std::vector<UINT16>{0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x0000}));
  EXPECT_TRUE(std::all_of(Package + sizeof(Head) + 8 * sizeof(EFI_NARROW_GLYPH), Package + 3484, [](UINT8 B) { return B == 0; }));
  EFI_HII_PACKAGE_HEADER End;
  std::memcpy(&End, Package + 3484, sizeof(End));
  EXPECT_EQ(End.Type, EFI_HII_PACKAGE_END);
  EXPECT_EQ(End.Length, sizeof(End));
}

TEST_F(FrontDeskLibTest, SmbiosStrings) {
  const char Set[] = "One\0Two\0\0";
  EXPECT_EQ(testbed::test::TakeText(SmbiosRecordString(Set, Set + sizeof(Set), 2)), u"Two");
  EXPECT_EQ(testbed::test::TakeText(SmbiosRecordString(Set, Set + sizeof(Set), 0)), u"");
  EXPECT_EQ(testbed::test::TakeText(SmbiosRecordString(Set, Set + sizeof(Set), 3)), u"Missing String");
  EXPECT_EQ(testbed::test::TakeText(SmbiosRecordString(Set, Set + 5, 2)), u"Missing String");
  const char Empty[] = "\0\0";
  EXPECT_EQ(testbed::test::TakeText(SmbiosRecordString(Empty, Empty + 2, 1)), u"Missing String");
}

EFI_SET_VARIABLE gRealSetVariable;
EFI_STATUS EFIAPI RefusingSetVariable(CHAR16 *, EFI_GUID *, UINT32, UINTN, VOID *) { return EFI_WRITE_PROTECTED; }

// "en-US" (position 2 of the default list) written with its NUL and attributes 7; a position
// beyond the list refused; a failed write answers device error and leaves the index.
TEST_F(FrontDeskLibTest, ApplyingALanguage) {
  Bytes Menu = Built([&](VOID *H) { FrontPageAddLanguageQuestion(Page, H); });
  EXPECT_EQ(OpCodes(Menu, EFI_IFR_ONE_OF_OPTION_OP).size(), 4u);
  EXPECT_EQ(std::string(gLanguageString), "en;fr;en-US;fr-FR");
  EFI_IFR_TYPE_VALUE Value = {};
  Value.u8 = 2;
  ASSERT_EQ(FrontPageApplyLanguage(&Value), EFI_SUCCESS);
  EXPECT_EQ(mCurrentLanguageIndex, 2);
  char Code[16] = {};
  UINTN Size = sizeof(Code);
  UINT32 Attributes = 0;
  ASSERT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid, &Attributes, &Size, Code),
            EFI_SUCCESS);
  EXPECT_EQ(std::string(Code, Size), std::string("en-US\0", 6));
  EXPECT_EQ(Attributes, 7u);
  Value.u8 = 4;
  EXPECT_EQ(FrontPageApplyLanguage(&Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mCurrentLanguageIndex, 2);
  gRealSetVariable = gRT->SetVariable;
  gRT->SetVariable = RefusingSetVariable;
  Value.u8 = 3;
  EXPECT_EQ(FrontPageApplyLanguage(&Value), EFI_DEVICE_ERROR);
  gRT->SetVariable = gRealSetVariable;
  EXPECT_EQ(mCurrentLanguageIndex, 2);
}

// "PlatformLang" as a NUL-terminated ASCII code.
void SetPlatformLang(const std::string &Code) {
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid, 7, Code.size() + 1,
                             const_cast<char *>(Code.c_str())),
            EFI_SUCCESS);
}

// The values of the options flagged default.
std::vector<UINT8> DefaultOptions(const std::vector<const UINT8 *> &Options) {
  std::vector<UINT8> Values;
  for (const UINT8 *Op : Options) {
    const auto *Option = reinterpret_cast<const EFI_IFR_ONE_OF_OPTION *>(Op);
    if (Option->Flags & EFI_IFR_OPTION_DEFAULT) Values.push_back(Option->Value.u8);
  }
  return Values;
}

// A "PlatformLang" that names no code of the list (here the default one) flags no option default
// and leaves the current language index where it was; one that names a code flags that one only.
TEST_F(FrontDeskLibTest, DefaultOnlyForTheCurrentCode) {
  struct Case {
    const char *Code;
    std::vector<UINT8> Defaults;
    UINT8 Index;
  } Cases[] = {{"xx", {}, 0}, {"en-U", {}, 0}, {"en-US-x", {}, 0}, {"fr-FR", {3}, 3}, {"de", {}, 3}};
  for (const Case &C : Cases) {
    SetPlatformLang(C.Code);
    Bytes Menu = Built([&](VOID *H) { FrontPageAddLanguageQuestion(Page, H); });
    std::vector<const UINT8 *> Options = OpCodes(Menu, EFI_IFR_ONE_OF_OPTION_OP);
    ASSERT_EQ(Options.size(), 4u) << C.Code;
    EXPECT_EQ(DefaultOptions(Options), C.Defaults) << C.Code;
    EXPECT_EQ(mCurrentLanguageIndex, C.Index) << C.Code;
  }
}

// A list of 300 codes offers the first 255 (8-bit values); "PlatformLang" naming code 254 makes
// it the default, one beyond offers no default.
TEST_F(FrontDeskLibTest, AtMost255Languages) {
  std::string Codes;
  for (int Index = 0; Index < 300; Index++) Codes += (Index ? ";" : "") + std::string("l") + std::to_string(Index);
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLangCodes"), &gEfiGlobalVariableGuid, 6, Codes.size() + 1,
                             Codes.data()),
            EFI_SUCCESS);
  SetPlatformLang("l254");
  Bytes Menu = Built([&](VOID *H) { FrontPageAddLanguageQuestion(Page, H); });
  std::vector<const UINT8 *> Options = OpCodes(Menu, EFI_IFR_ONE_OF_OPTION_OP);
  ASSERT_EQ(Options.size(), 255u);
  EXPECT_EQ(mCurrentLanguageIndex, 254);
  EXPECT_EQ(DefaultOptions(Options), std::vector<UINT8>{254});
  EXPECT_EQ(testbed::test::TakeText(HiiGetString(
                Page, reinterpret_cast<const EFI_IFR_ONE_OF_OPTION *>(Options[0])->Option, nullptr)),
            u"l0");
  SetPlatformLang("l255");
  Menu = Built([&](VOID *H) { FrontPageAddLanguageQuestion(Page, H); });
  Options = OpCodes(Menu, EFI_IFR_ONE_OF_OPTION_OP);
  ASSERT_EQ(Options.size(), 255u);
  EXPECT_EQ(DefaultOptions(Options), std::vector<UINT8>{});
  EXPECT_EQ(mCurrentLanguageIndex, 254);
}

// The page's questions: others not taken; retrieve gives the language index; changed without a
// value refused, "Continue" asks the browser to exit; any other action unsupported.
TEST_F(FrontDeskLibTest, Questions) {
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_FALSE(FrontPageHandleQuestion(Page, EFI_BROWSER_ACTION_CHANGED, 0x2000, 0, &Value, &Request, &Status));
  mCurrentLanguageIndex = 3;
  EXPECT_TRUE(FrontPageHandleQuestion(Page, EFI_BROWSER_ACTION_RETRIEVE, 0x1002, 0, &Value, &Request, &Status));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Value.u8, 3);
  EXPECT_TRUE(FrontPageHandleQuestion(Page, EFI_BROWSER_ACTION_RETRIEVE, 0x1000, 0, &Value, &Request, &Status));
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_TRUE(FrontPageHandleQuestion(Page, EFI_BROWSER_ACTION_CHANGED, 0x1000, 0, nullptr, &Request, &Status));
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(FrontPageHandleQuestion(Page, EFI_BROWSER_ACTION_CHANGED, 0x1000, 0, &Value, &Request, &Status));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_EXIT);
  EXPECT_TRUE(FrontPageHandleQuestion(Page, EFI_BROWSER_ACTION_CHANGING, 0x1002, 0, &Value, &Request, &Status));
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
}

}  // namespace
