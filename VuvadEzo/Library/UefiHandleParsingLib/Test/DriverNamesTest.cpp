// Driver names from the component-name protocols and the best-language choice.
#include "DriverModelFixture.h"

#include <Guid/GlobalVariable.h>

#include <cstring>

namespace handleparsing::test {
namespace {

void SetLanguageVariable(const CHAR16 *Name, const char *Value) {
  EFI_STATUS Status = gRT->SetVariable(
      const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      Value != nullptr ? std::strlen(Value) + 1 : 0, const_cast<char *>(Value));
  EXPECT_TRUE(Status == EFI_SUCCESS || (Value == nullptr && Status == EFI_NOT_FOUND)) << Status;
}

TEST_F(DriverModel, NamesDriversThroughEitherComponentNameProtocol) {
  SetLanguageVariable(u"PlatformLang", "fr-FR");
  EXPECT_EQ(Text(DriverNameFromHandle(BusDriver, nullptr)), u"Bus Driver");
  EXPECT_EQ(AskedLanguage, "fr");  // the platform's language, in the form the driver supports
  EXPECT_EQ(Text(DriverNameFromHandle(BusDriver, "en-US")), u"Bus Driver");
  EXPECT_EQ(AskedLanguage, "en");
  EXPECT_EQ(Text(DriverNameFromHandle(DeviceDriver, "eng")), u"Device Driver");
  EXPECT_EQ(Text(DriverNameFromHandle(DeviceDriver, "fra")), u"<null>");  // the driver has no French name
  EXPECT_EQ(Text(DriverNameFromHandle(Controller, "en")), u"<null>");
}

TEST_F(HandleParsingTest, PicksTheBestSupportedLanguage) {
  struct Case {
    const char *Supported;
    const char *Input;
    BOOLEAN Iso639;
    const char *Lang;          // "Lang" variable, nullptr: absent
    const char *PlatformLang;  // "PlatformLang" variable, nullptr: absent
    std::string Expected;
  };
  const Case Cases[] = {
      {"en;fr", "fr-FR", FALSE, nullptr, nullptr, "fr"},
      {"en;fr", nullptr, FALSE, nullptr, "fr-CA", "fr"},
      {"en;fr", "de", FALSE, nullptr, "fr", "fr"},       // the request matches nothing: the variable
      {"en;fr", "de", FALSE, nullptr, nullptr, "en"},    // nothing matches: the first supported
      {"en-US;fr", nullptr, FALSE, nullptr, nullptr, "en-US"},
      {"engfra", "fra", TRUE, nullptr, nullptr, "fra"},
      {"engfra", nullptr, TRUE, "fra", nullptr, "fra"},
      {"engfra", "deu", TRUE, nullptr, nullptr, "eng"},
  };
  for (const Case &C : Cases) {
    SetLanguageVariable(u"Lang", C.Lang);
    SetLanguageVariable(u"PlatformLang", C.PlatformLang);
    EXPECT_EQ(TakeAscii(DriverBestLanguage(C.Supported, C.Input, C.Iso639)), C.Expected)
        << C.Supported << " " << (C.Input ? C.Input : "-");
  }
  EXPECT_EQ(DriverBestLanguage(nullptr, "en", FALSE), nullptr);
}

}  // namespace
}  // namespace handleparsing::test
