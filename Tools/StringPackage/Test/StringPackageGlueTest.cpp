// qor_string_package at build time, in both releases: the generated ids and array match what the
// generator's library makes of the same source for that release.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "PackageBuilder.h"
#include "SampleStrings.h"
#include "StringSource.h"

namespace {

TEST(StringPackageGlue, GeneratedIdsAndBytesMatchTheSource) {
  static_assert(STR_GREETING == 2 && STR_HELP == 0x10 && STR_AFTER_HELP == 0x11);
#if QOR_RELEASE_OLDER
  static_assert(STR_OLDER_ONLY == 0x12);
  const char *release = "older";
#else
  static_assert(STR_CURRENT_ONLY == 0x12);
  const char *release = "current";
#endif
  std::ifstream in(SAMPLE_SOURCE, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  qor::strpkg::StringTable table;
  std::vector<uint8_t> packages;
  std::string error;
  ASSERT_TRUE(qor::strpkg::ParseStringSource(text, table, error, release)) << error;
  ASSERT_TRUE(qor::strpkg::BuildPackages(table, packages, error)) << error;
  uint32_t size = SampleStrings[0] | SampleStrings[1] << 8 | SampleStrings[2] << 16 | SampleStrings[3] << 24;
  ASSERT_EQ(size, packages.size());
  EXPECT_EQ(std::vector<uint8_t>(SampleStrings, SampleStrings + size), packages);
  EXPECT_EQ(table.Strings[1].Texts[0].Text, u".TH sample 0 \"A sample\"\r\n.SH NAME");
}

}  // namespace
