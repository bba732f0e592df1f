// Images that pass the loader's bounds checks but break the placement rules of PE/COFF (one header
// field of a real image changed each): refused by the loader itself and by LoadImage, in both
// releases, with nothing kept and the machine still able to load the real image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Library/PeCoffLib.h>
#include <Testbed/Core.h>
#include <Testbed/MalformedImages.h>

namespace {

std::vector<uint8_t> ReadImage(const std::string &Release, const std::string &Name) {
  std::string Directory = Release == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  std::ifstream In(Directory + "/" + Name + ".efi", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// The loader natively: header check, load into a buffer of its own and relocation there (never
// the linked base, so the relocations must be applied).
RETURN_STATUS LoadNatively(std::vector<uint8_t> &Bytes) {
  PE_COFF_BUFFER Source = {Bytes.data(), Bytes.size()};
  PE_COFF_IMAGE_CONTEXT Context = {};
  Context.ReadFile = PeCoffReadFromBuffer;
  Context.ReadHandle = &Source;
  RETURN_STATUS Status = PeCoffGetImageInfo(&Context);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  const size_t Alignment = Context.Alignment < 4096 ? 4096 : Context.Alignment;
  const size_t Size = (Context.TotalSize + Alignment - 1) / Alignment * Alignment;
  void *Buffer = std::aligned_alloc(Alignment, Size);
  Context.LoadedBase = reinterpret_cast<uintptr_t>(Buffer);
  Context.TotalSize = Size;
  Status = PeCoffLoadImage(&Context);
  if (!RETURN_ERROR(Status)) {
    Status = PeCoffRelocateImage(&Context);
  }
  std::free(Buffer);
  return Status;
}

class MalformedImageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedImageTest, RefusedByTheLoaderAndByLoadImage) {
  std::vector<uint8_t> Good = ReadImage(GetParam(), "SkeletonApplication");
  std::vector<testbed::test::MalformedImage> Variants = testbed::test::MalformedImages(Good);
  ASSERT_EQ(Variants.size(), 8u) << "SkeletonApplication of the " << GetParam() << " release";
  ASSERT_EQ(LoadNatively(Good), RETURN_SUCCESS);

  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  uint64_t CodePages = testbed::AllocatedPages(EfiLoaderCode);
  for (testbed::test::MalformedImage &Variant : Variants) {
    SCOPED_TRACE(Variant.What);
    EXPECT_TRUE(RETURN_ERROR(LoadNatively(Variant.Bytes)));
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Variant.Bytes.data(),
                            Variant.Bytes.size(), &Handle),
              EFI_LOAD_ERROR);
    EXPECT_EQ(Handle, nullptr);
  }
  EXPECT_EQ(testbed::AllocatedPages(EfiLoaderCode), CodePages) << "nothing of a refused image is kept";
  EXPECT_EQ(testbed::LoadedImageCount(), 0u);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Good.data(), Good.size(), &Handle),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Releases, MalformedImageTest, ::testing::Values("current", "older"));

}  // namespace
