// The HII string protocol over the database's string packages. Font information is not kept:
// strings given with a font are stored as plain strings, and GetString reports no font.
#include <cstring>

#include "TestbedHii.h"

namespace testbed::hii {

namespace {

std::u16string Text(const CHAR16 *s) {
  std::u16string t;
  while (*s) t.push_back(*s++);
  return t;
}

// Copies Text with its NUL into the caller's buffer of *Size bytes, or reports the size needed.
template <typename Char>
EFI_STATUS CopyOut(std::basic_string_view<Char> Text, Char *Buffer, UINTN *Size) {
  UINTN needed = (Text.size() + 1) * sizeof(Char);
  if (*Size < needed) {
    *Size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Text.data(), Text.size() * sizeof(Char));
  Buffer[Text.size()] = 0;
  *Size = needed;
  return EFI_SUCCESS;
}

// Applies Change to the packages, undoing it when one of them would no longer fit the 24-bit
// package length.
template <typename F>
EFI_STATUS Changed(const std::vector<StringPackage *> &Packages, F Change) {
  std::vector<StringPackage> saved;
  for (auto *p : Packages) saved.push_back(*p);
  Change();
  for (auto *p : Packages) {
    if (SerializedStringPackageLength(*p) > kMaxPackageLength) {
      for (size_t i = 0; i < Packages.size(); i++) *Packages[i] = saved[i];
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

// A new string gets the next id after every id any language of the list covers, in every
// language: the given text in Language, the same text as a stand-in in the others (until they
// are set). A language the list lacks gets a new package, named LanguageName (its string 1).
EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                            const CHAR8 *Language, const CHAR16 *LanguageName, const EFI_STRING String,
                            const EFI_FONT_INFO *StringFontInfo) {
  if (This == nullptr || StringId == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  hii::PackageList *list = StateOf(This).Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage *target = list->FindLanguage(Language);
  if (target == nullptr && LanguageName == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 id = list->LastStringId() + 1u;
  if (id < 2) id = 2;  // id 1 names the language
  if (id > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  bool created = target == nullptr;
  if (created) {
    Package p;
    p.Type = kPackageTypeStrings;
    p.Strings = std::make_unique<StringPackage>();
    p.Strings->Language = Language;
    p.Strings->LanguageName = 1;
    p.Strings->Set(1, Text(LanguageName));
    list->Packages.push_back(std::move(p));
    target = list->Packages.back().Strings.get();
  }
  std::u16string text = Text(String);
  std::vector<StringPackage *> all = list->StringPackages();
  EFI_STATUS status = Changed(all, [&] {
    for (auto *p : all) p->Set(static_cast<UINT16>(id), text);
  });
  if (EFI_ERROR(status)) {
    if (created) list->Packages.pop_back();
    return status;
  }
  *StringId = static_cast<EFI_STRING_ID>(id);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize,
                            EFI_FONT_INFO **StringFontInfo) {
  if (This == nullptr || Language == nullptr || StringSize == nullptr || StringId == 0 ||
      (*StringSize > 0 && String == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  hii::PackageList *list = StateOf(This).Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage *p = list->FindLanguage(Language);
  if (p == nullptr) return EFI_INVALID_LANGUAGE;
  std::optional<std::u16string_view> text = p->Find(StringId);
  if (!text) return EFI_NOT_FOUND;
  if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
  return CopyOut(*text, String, StringSize);
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                            const CHAR8 *Language, const EFI_STRING String, const EFI_FONT_INFO *StringFontInfo) {
  if (This == nullptr || Language == nullptr || String == nullptr || StringId == 0) {
    return EFI_INVALID_PARAMETER;
  }
  hii::PackageList *list = StateOf(This).Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage *p = list->FindLanguage(Language);
  // Only ids the list already has can be set (in a language that skipped one, too).
  if (p == nullptr || StringId > list->LastStringId()) return EFI_NOT_FOUND;
  std::u16string text = Text(String);
  return Changed({p}, [&] { p->Set(StringId, text); });
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                               UINTN *LanguagesSize) {
  if (This == nullptr || LanguagesSize == nullptr || (*LanguagesSize > 0 && Languages == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  hii::PackageList *list = StateOf(This).Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  std::string all;
  for (auto *p : list->StringPackages()) all += (all.empty() ? "" : ";") + p->Language;
  return CopyOut(std::string_view(all), Languages, LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                        const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                        UINTN *SecondaryLanguagesSize) {
  if (This == nullptr || PrimaryLanguage == nullptr || SecondaryLanguagesSize == nullptr ||
      (*SecondaryLanguagesSize > 0 && SecondaryLanguages == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  hii::PackageList *list = StateOf(This).Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage *p = list->FindLanguage(PrimaryLanguage);
  if (p == nullptr) return EFI_INVALID_LANGUAGE;
  size_t semi = p->Language.find(';');
  std::string secondary = semi == std::string::npos ? "" : p->Language.substr(semi + 1);
  return CopyOut(std::string_view(secondary), SecondaryLanguages, SecondaryLanguagesSize);
}

}  // namespace

const EFI_HII_STRING_PROTOCOL kHiiStringProtocol = {
    .NewString = NewString,
    .GetString = GetString,
    .SetString = SetString,
    .GetLanguages = GetLanguages,
    .GetSecondaryLanguages = GetSecondaryLanguages,
};

}  // namespace testbed::hii
