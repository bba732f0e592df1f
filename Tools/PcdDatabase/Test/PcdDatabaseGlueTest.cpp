// qor_pcd_database at build time, in the release this test is compiled for: the generated
// header gives the platform's token numbers, and the two images are there with their header form.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <PlatformPcdTokens.h>

static_assert(PcdToken(PcdEncryptionCBitMask) == 1 && PcdToken(PcdHostBridgeDevId) == 3 &&
                  PcdToken(PcdApInitTimeoutMicroseconds) == 16,
              "the early tokens are 1-16 in their order");
static_assert(PcdToken(PcdVideoHorizontalResolution) == 17 && PcdToken(PcdBootTimeout) == 22,
              "the DXE tokens follow them");

namespace {

std::vector<uint8_t> Read(const char *path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

TEST(PcdDatabaseGlue, ImagesOfThisRelease) {
  for (const char *path : {EARLY_IMAGE, DXE_IMAGE}) {
    std::vector<uint8_t> image = Read(path);
    ASSERT_GE(image.size(), 72u);
    uint32_t length = image[0x14] | image[0x15] << 8 | image[0x16] << 16 | uint32_t(image[0x17]) << 24;
    EXPECT_EQ(length, image.size()) << path;
    uint32_t version = image[0x10] | image[0x11] << 8;
    EXPECT_EQ(version, QOR_RELEASE_OLDER ? 0u : 6u) << "only the current header carries BuildVersion";
    uint16_t count = QOR_RELEASE_OLDER ? image[0x38] : image[0x40];
    EXPECT_EQ(count, std::string(path) == EARLY_IMAGE ? 16 : 6) << path;
  }
}

}  // namespace
