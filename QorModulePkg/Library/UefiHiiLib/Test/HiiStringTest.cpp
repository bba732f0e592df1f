// Package lists and strings through the library over a testbed machine: registration, the
// handles of a GUID, form sets of a list, languages, reads in the best language and writes in
// every language.
#include "HiiLibTestSupport.h"

#include <Guid/GlobalVariable.h>
#include <Testbed/Devices.h>

#include "HiiLibNamespaceStrings.h"
#include "HiiLibTestStrings.h"

namespace hiilib::test {
namespace {

class HiiStrings : public HiiLibTest {
 protected:
  void SetUp() override {
    HiiLibTest::SetUp();
    Handle = HiiAddPackageList(&kListGuid, nullptr, HiiLibTestStrings, nullptr);
    ASSERT_NE(Handle, nullptr);
    SetPlatformLanguage("");  // the machine starts with "en-US": none at first here
  }
  // Sets "PlatformLang" to the bytes, or deletes it for none.
  void SetPlatformLanguage(const std::string &Value) {
    EFI_STATUS Status = gRT->SetVariable(
        const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid,
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Value.size(),
        const_cast<char *>(Value.data()));
    EXPECT_TRUE(Status == EFI_SUCCESS || (Value.empty() && Status == EFI_NOT_FOUND)) << Status;
  }
  EFI_HII_HANDLE Handle = nullptr;
};

TEST_F(HiiStrings, ReadsTheBestLanguageOfRequestPlatformAndList) {
  struct Case {
    const char *Platform;   // "PlatformLang" bytes; nullptr: absent
    const char *Requested;  // nullptr: none
    std::u16string Expected;
  };
  const Case Cases[] = {
      {nullptr, nullptr, u"Hello"},        // the list's first language
      {nullptr, "fr-FR", u"Bonjour"},
      {nullptr, "fr", u"Bonjour"},         // a prefix of a supported language
      {nullptr, "de-DE", u"Hello"},
      {"fr-FR", nullptr, u"Bonjour"},
      {"fr-FR", "en-US", u"Hello"},        // the request comes first
      {"de-DE", "es", u"Hello"},
  };
  for (const Case &C : Cases) {
    if (C.Platform != nullptr) {
      SetPlatformLanguage(std::string(C.Platform) + '\0');
    }
    EXPECT_EQ(TakeText(HiiGetString(Handle, STR_GREETING, C.Requested)), C.Expected)
        << (C.Platform ? C.Platform : "-") << " " << (C.Requested ? C.Requested : "-");
  }
  // The variable's bytes need not end in NUL.
  SetPlatformLanguage("fr-FR");
  EXPECT_EQ(TakeText(HiiGetString(Handle, STR_GREETING, nullptr)), u"Bonjour");
  // French has no such string; an unknown id has none in any language.
  EXPECT_EQ(HiiGetString(Handle, STR_ONLY_ENGLISH, "fr-FR"), nullptr);
  EXPECT_EQ(TakeText(HiiGetString(Handle, STR_ONLY_ENGLISH, "en-US")), u"Only in English");
  EXPECT_EQ(HiiGetString(Handle, 0x7777, nullptr), nullptr);
  EXPECT_EQ(TakeAscii(HiiGetSupportedLanguages(Handle)), "en-US;fr-FR");
}

TEST_F(HiiStrings, NewStringGetsOneIdInEveryGivenLanguage) {
  EFI_STRING_ID Id = HiiSetString(Handle, 0, u"Added", "en-US;fr-FR");
  ASSERT_NE(Id, 0);
  EXPECT_GT(Id, STR_ONLY_ENGLISH);
  EXPECT_EQ(TakeText(HiiGetString(Handle, Id, "en-US")), u"Added");
  EXPECT_EQ(TakeText(HiiGetString(Handle, Id, "fr-FR")), u"Added");
  // Setting an existing id in the list's languages (NULL) changes both.
  EXPECT_EQ(HiiSetString(Handle, STR_GREETING, u"Salut", nullptr), STR_GREETING);
  EXPECT_EQ(TakeText(HiiGetString(Handle, STR_GREETING, "en-US")), u"Salut");
  EXPECT_EQ(TakeText(HiiGetString(Handle, STR_GREETING, "fr-FR")), u"Salut");
  // Only the given language is touched.
  EXPECT_EQ(HiiSetString(Handle, STR_GREETING, u"Bonsoir", "fr-FR"), STR_GREETING);
  EXPECT_EQ(TakeText(HiiGetString(Handle, STR_GREETING, "en-US")), u"Salut");
  EXPECT_EQ(TakeText(HiiGetString(Handle, STR_GREETING, "fr-FR")), u"Bonsoir");
  // A language the list lacks makes the call fail.
  EXPECT_EQ(HiiSetString(Handle, STR_GREETING, u"Hallo", "de-DE"), 0);
}

TEST_F(HiiStrings, NameSpaceLanguagesOfTheListArePassedOver) {
  EFI_HII_HANDLE Spaced = HiiAddPackageList(&kFormSetGuid, nullptr, HiiLibNamespaceStrings, nullptr);
  ASSERT_NE(Spaced, nullptr);
  EXPECT_EQ(TakeAscii(HiiGetSupportedLanguages(Spaced)), "en-US;x-UEFI-ns");
  EXPECT_EQ(HiiSetString(Spaced, STR_KEYWORD, u"Changed", nullptr), STR_KEYWORD);
  EXPECT_EQ(TakeText(HiiGetString(Spaced, STR_KEYWORD, "en-US")), u"Changed");
  EXPECT_EQ(TakeText(HiiGetString(Spaced, STR_KEYWORD, "x-UEFI-ns")), u"KeywordName");
  // Named explicitly, the name space is set like any language.
  EXPECT_EQ(HiiSetString(Spaced, STR_KEYWORD, u"Other", "x-UEFI-ns"), STR_KEYWORD);
  EXPECT_EQ(TakeText(HiiGetString(Spaced, STR_KEYWORD, "x-UEFI-ns")), u"Other");
  HiiRemovePackageList(Spaced);
}

TEST_F(HiiStrings, HandlesAreFoundByGuidAndGoneAfterRemoval) {
  EFI_HII_HANDLE Forms = HiiAddPackageList(&kFormSetGuid, nullptr, HiiLibTestStrings, nullptr);
  ASSERT_NE(Forms, nullptr);
  EFI_HII_HANDLE *All = HiiGetHandles(nullptr);
  ASSERT_NE(All, nullptr);
  EXPECT_EQ(All[0], Handle);
  EXPECT_EQ(All[1], Forms);
  EXPECT_EQ(All[2], nullptr);
  FreePoolBuffer(All);
  EFI_HII_HANDLE *Matching = HiiGetHandles(&kFormSetGuid);
  ASSERT_NE(Matching, nullptr);
  EXPECT_EQ(Matching[0], Forms);
  EXPECT_EQ(Matching[1], nullptr);
  FreePoolBuffer(Matching);
  EXPECT_EQ(HiiGetHandles(&kClassGuid), nullptr);
  EFI_GUID Guid = {};
  EXPECT_EQ(HiiGetPackageListGuid(Forms, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Guid, &kFormSetGuid, sizeof(Guid)), 0);

  HiiRemovePackageList(Forms);
  HiiRemovePackageList(Handle);
  EXPECT_EQ(HiiGetHandles(&kFormSetGuid), nullptr);
  EXPECT_EQ(HiiGetHandles(nullptr), nullptr);
}

TEST_F(HiiStrings, PackageArraysMustHoldPackages) {
  static const UINT8 kEmpty[] = {4, 0, 0, 0};
  static const UINT8 kShort[] = {2, 0, 0, 0};
  EXPECT_EQ(HiiAddPackageList(&kClassGuid, nullptr, nullptr), nullptr);
  EXPECT_EQ(HiiAddPackageList(&kClassGuid, nullptr, kEmpty, nullptr), nullptr);
  EXPECT_EQ(HiiAddPackageList(&kClassGuid, nullptr, HiiLibTestStrings, kShort, nullptr), nullptr);
  // Two arrays make one list: the strings and a forms package.
  Bytes Forms = PackageArray(EFI_HII_PACKAGE_FORMS, FormSet(kFormSetGuid, 1, {}));
  EFI_HII_HANDLE Both = HiiAddPackageList(&kClassGuid, nullptr, HiiLibTestStrings, Forms.data(), nullptr);
  ASSERT_NE(Both, nullptr);
  EXPECT_EQ(FormsBodies(Both).size(), 1u);
  EXPECT_EQ(TakeText(HiiGetString(Both, STR_GREETING, nullptr)), u"Hello");
  HiiRemovePackageList(Both);
}

TEST_F(HiiStrings, FormSetsOfEveryFormsPackageAreCopied) {
  Bytes First = FormSet(kFormSetGuid, 1, TextOp(2));
  Bytes Second = FormSet(kClassGuid, 7, {});
  Bytes FirstArray = PackageArray(EFI_HII_PACKAGE_FORMS, First);
  Bytes SecondArray = PackageArray(EFI_HII_PACKAGE_FORMS, Second);
  EFI_HII_HANDLE Forms =
      HiiAddPackageList(&kFormSetGuid, nullptr, FirstArray.data(), HiiLibTestStrings, SecondArray.data(), nullptr);
  ASSERT_NE(Forms, nullptr);
  EFI_IFR_FORM_SET *Sets = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiGetFormSetsOfHandle(Forms, &Sets, &Size), EFI_SUCCESS);
  const size_t SetSize = sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_GUID);
  ASSERT_EQ(Size, 2 * SetSize);
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Sets);
  EXPECT_EQ(Bytes(Raw, Raw + SetSize), Bytes(First.begin(), First.begin() + SetSize));
  EXPECT_EQ(Bytes(Raw + SetSize, Raw + Size), Bytes(Second.begin(), Second.begin() + SetSize));
  FreePoolBuffer(Sets);
  HiiRemovePackageList(Forms);

  // A list of strings only has no form set.
  Sets = reinterpret_cast<EFI_IFR_FORM_SET *>(&Size);
  EXPECT_EQ(HiiGetFormSetsOfHandle(Handle, &Sets, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Sets, nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(HiiStrings, ServicesOfTheMachineAreFound) {
  EXPECT_NE(gHiiDatabase, nullptr);
  EXPECT_NE(gHiiString, nullptr);
  EXPECT_NE(gHiiConfigRouting, nullptr);
  EXPECT_EQ(gHiiFont, nullptr);   // the testbed draws no fonts
  EXPECT_EQ(gHiiImage, nullptr);
  // No form browser on the testbed: browser data cannot be read.
  EXPECT_EQ(HiiBrowserCallback(&kFormSetGuid, u"Data", nullptr), nullptr);
  UINT8 Block[4] = {};
  EXPECT_FALSE(HiiReadBrowserData(&kFormSetGuid, u"Data", sizeof(Block), Block));
}

}  // namespace
}  // namespace hiilib::test
