// qor_form_package at build time, in both releases: the generated constants fit a C++ record of
// the store, and the generated package equals what the compiler makes of the source for that
// release, string ids agreeing with the release's string package.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <iterator>

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include "FormSource.h"
#include "SampleForms.h"
#include "SampleStrings.h"
#include "StringSource.h"

namespace {

#pragma pack(push, 1)
struct SAMPLE_CONFIG {
  UINT8 Enabled;
  UINT8 Mode;
  UINT16 Count;
  CHAR16 Name[2];
};
#pragma pack(pop)
static_assert(sizeof(SAMPLE_CONFIG) == SAMPLE_SIZE);
static_assert(OFFSET_OF(SAMPLE_CONFIG, Enabled) == SAMPLE_ENABLED_OFFSET);
static_assert(OFFSET_OF(SAMPLE_CONFIG, Mode) == SAMPLE_MODE_OFFSET);
static_assert(OFFSET_OF(SAMPLE_CONFIG, Count) == SAMPLE_COUNT_OFFSET && SAMPLE_COUNT_WIDTH == 2);
static_assert(OFFSET_OF(SAMPLE_CONFIG, Name) == SAMPLE_NAME_OFFSET);
static_assert(FORM_MAIN == 1 && FORM_NEXT == 2 && QUESTION_COUNT == 0x1002 && LABEL_START == 0x1000);
static_assert(SAMPLE_FORMSET.Data1 == 0x6f7f0c3e && SAMPLE_GUID.Data4[7] == 0x67);

std::string Read(const char *Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FormPackageGlue, GeneratedPackageMatchesTheSourceOfThisRelease) {
#if QOR_RELEASE_OLDER
  const char *release = "older";
#else
  const char *release = "current";
#endif
  qor::strpkg::StringTable strings;
  qor::formpkg::FormPackage forms;
  qor::formpkg::Bytes package;
  std::string error;
  ASSERT_TRUE(qor::strpkg::ParseStringSource(Read(SAMPLE_STRINGS), strings, error, release)) << error;
  ASSERT_TRUE(qor::formpkg::CompileFormSource(Read(SAMPLE_FORMS), strings, forms, error, release)) << error;
  ASSERT_TRUE(qor::formpkg::BuildFormsPackage(forms, package, error)) << error;
  UINT32 size = SampleForms[0] | SampleForms[1] << 8 | SampleForms[2] << 16 | SampleForms[3] << 24;
  ASSERT_EQ(size, package.size() + 4);
  EXPECT_EQ(qor::formpkg::Bytes(SampleForms + 4, SampleForms + size), package);

  // The release's own text and goto: the older one shows STR_OLDER_ONLY, the current one goes on
  // to the second form.
  auto contains = [&](std::initializer_list<UINT8> Needle) {
    return std::search(package.begin(), package.end(), Needle.begin(), Needle.end()) != package.end();
  };
#if QOR_RELEASE_OLDER
  EXPECT_TRUE(contains({EFI_IFR_TEXT_OP, 8, static_cast<UINT8>(STR_OLDER_ONLY), 0}));
  EXPECT_FALSE(contains({EFI_IFR_REF_OP, 15}));
#else
  EXPECT_TRUE(contains({EFI_IFR_REF_OP, 15, static_cast<UINT8>(STR_NEXT), 0}));
  EXPECT_FALSE(contains({EFI_IFR_TEXT_OP, 8}));
#endif
}

}  // namespace
