// The HII resource inside real images of both releases: the build put the generated package
// list into .rsrc, and FindHiiResource finds exactly those bytes in the image as loaded; damaged
// resource directories are refused.
#include <gtest/gtest.h>

#include <Testbed/Hii.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "PackageBuilder.h"
#include "StringSource.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out because PE fields can lie at unaligned offsets. There is no bounds check,
// so at + 4 must not exceed b.size().
uint32_t U32(const Bytes &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t U16(const Bytes &b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// A file that cannot be opened gives an empty vector, which SetUp takes to mean that the image was
// not built.
Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file laid out as a loader lays it out: headers, then each section at its RVA.
Bytes MapImage(const Bytes &file) {
  uint32_t pe = U32(file, 0x3C);
  // The optional header follows the 4-byte PE signature and the 20-byte COFF header.
  size_t optional = pe + 24;
  // Zero-filled, so whatever a section's raw data does not cover reads as zero, as in a loaded
  // image.
  Bytes image(U32(file, optional + 56), 0);  // SizeOfImage
  std::memcpy(image.data(), file.data(), U32(file, optional + 60));
  size_t sections = optional + U16(file, pe + 20);
  for (unsigned i = 0; i < U16(file, pe + 6); i++) {
    size_t s = sections + 40 * i;
    uint32_t rva = U32(file, s + 12), raw = U32(file, s + 16), at = U32(file, s + 20);
    // Raw size is padded to the file alignment and may exceed the virtual size: raw 0x200 with
    // virtual 0x150 copies 0x150 bytes.
    uint32_t n = std::min(raw, U32(file, s + 8));
    std::memcpy(image.data() + rva, file.data() + at, n);
  }
  return image;
}

// Rebuilds the list from the string source and GUID. The checks are EXPECT because gtest's fatal
// assertions need a function returning void.
Bytes ExpectedList() {
  Bytes source = ReadFile(HII_SELF_TEST_SOURCE);
  std::string text(source.begin(), source.end());
  qor::strpkg::StringTable table;
  qor::strpkg::Guid guid;
  std::string error;
  Bytes list;
  EXPECT_TRUE(qor::strpkg::ParseStringSource(text, table, error)) << error;
  EXPECT_TRUE(qor::strpkg::ParseGuid(HII_SELF_TEST_GUID, guid));
  EXPECT_TRUE(qor::strpkg::BuildPackageList(table, guid, list, error)) << error;
  return list;
}

class HiiResourceImage : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    std::string path = std::string(GetParam()) + "/HiiSelfTest.efi";
    Bytes file = ReadFile(path);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an empty Image.
    if (file.empty()) FAIL() << path << " is not built (./fw builds the image trees)";
    Image = MapImage(file);
  }
  Bytes Image;
};

TEST_P(HiiResourceImage, FindsTheGeneratedPackageList) {
  const void *data = nullptr;
  size_t size = 0;
  ASSERT_EQ(testbed::FindHiiResource(Image.data(), Image.size(), &data, &size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size), ExpectedList());
}

TEST_P(HiiResourceImage, RefusesDamagedDirectories) {
  const void *data;
  size_t size;
  uint32_t pe = U32(Image, 0x3C);
  size_t dir = pe + 24 + 112 + 2 * 8;  // PE32+ data directory 2: resources
  uint32_t rsrc = U32(Image, dir);
  // Offsets inside the resource section as lld lays it out: root, type "HII", name, language,
  // then the data entry and the name string.
  uint32_t typeEntry = rsrc + 16;
  // A directory is a 16-byte header followed by 8-byte entries, with the name at +0 and the target
  // at +4. The top bit marks a subdirectory or a string name; the remaining bits are an offset
  // from the section start, not an RVA.
  uint32_t nameDir = rsrc + (U32(Image, typeEntry + 4) & 0x7FFFFFFF);
  uint32_t langDir = rsrc + (U32(Image, nameDir + 16 + 4) & 0x7FFFFFFF);
  // No mask here: a leaf's top bit is clear. The data entry it leads to holds the data's RVA at +0
  // and its size at +4.
  uint32_t dataEntry = rsrc + U32(Image, langDir + 16 + 4);
  // The string starts with a 16-bit length, so its first character is at +2.
  uint32_t nameString = rsrc + (U32(Image, typeEntry) & 0x7FFFFFFF);
  struct Case {
    const char *What;
    size_t At;
    uint32_t Value;
    EFI_STATUS Status;
  } cases[] = {
      {"no resource directory", dir, 0, EFI_NOT_FOUND},
      {"resource directory beyond the image", dir + 4, 0x7FFFFFFF, EFI_LOAD_ERROR},
      {"type named otherwise", nameString + 2, 'J', EFI_NOT_FOUND},
      {"type name beyond the section", typeEntry, 0xFFFFFFF0u, EFI_NOT_FOUND},
      {"entry count beyond the section", rsrc + 12, 0x7FFF, EFI_LOAD_ERROR},
      {"name level is not a directory", typeEntry + 4, 0x20, EFI_LOAD_ERROR},
      {"language level points outside", nameDir + 16 + 4, 0xFFFFFF00u, EFI_LOAD_ERROR},
      {"data entry is a directory", langDir + 16 + 4, 0x80000000u, EFI_LOAD_ERROR},
      {"data beyond the image", dataEntry, 0xFFFFFF00u, EFI_LOAD_ERROR},
      {"data size beyond the image", dataEntry + 4, 0x7FFFFFFF, EFI_LOAD_ERROR},
      {"not an image", 0, 0, EFI_LOAD_ERROR},
  };
  for (const auto &c : cases) {
    // A fresh copy for each case, so that damage does not add up.
    Bytes damaged = Image;
    // The type name's character is two bytes wide; writing four would also wipe the second letter.
    std::memcpy(damaged.data() + c.At, &c.Value, c.At == nameString + 2 ? 2 : 4);
    EXPECT_EQ(testbed::FindHiiResource(damaged.data(), damaged.size(), &data, &size), c.Status) << c.What;
  }
  // 0x40 bytes end right after the field at 0x3C, leaving the PE headers it points to outside the
  // given size.
  EXPECT_EQ(testbed::FindHiiResource(Image.data(), 0x40, &data, &size), EFI_LOAD_ERROR);
  EXPECT_EQ(testbed::FindHiiResource(Image.data(), Image.size(), nullptr, &size), EFI_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Releases, HiiResourceImage, ::testing::Values(QOR_IMAGES_CURRENT_DIR, QOR_IMAGES_OLDER_DIR));

}  // namespace
