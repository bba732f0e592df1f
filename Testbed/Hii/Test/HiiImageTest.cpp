// The HiiSelfTest image of both releases on the machine: its package list reaches the image
// handle as the HII package-list protocol, installed by the loader from the image's resource,
// and the image reads its strings back through the machine's HII protocols.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/LoadedImage.h>
#include <Testbed/Core.h>
#include <Testbed/Hii.h>

namespace {

class HiiImage : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    std::ifstream in(std::string(GetParam()) + "/HiiSelfTest.efi", std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (Bytes.empty()) FAIL() << "HiiSelfTest.efi is not built in " << GetParam();
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    Bs = testbed::BootServices();
  }
  std::vector<uint8_t> Bytes;
  EFI_BOOT_SERVICES *Bs = nullptr;
};

TEST_P(HiiImage, ReadsItsOwnStringsThroughTheProtocols) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)), EFI_SUCCESS);
  const void *Data = nullptr;
  size_t Size = 0;
  ASSERT_EQ(testbed::FindHiiResource(Loaded->ImageBase, Loaded->ImageSize, &Data, &Size), EFI_SUCCESS);
  // The loader put the list on the image's handle; the interface is the list inside the image.
  EFI_HII_PACKAGE_LIST_HEADER *List = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &gEfiHiiPackageListProtocolGuid, reinterpret_cast<VOID **>(&List)), EFI_SUCCESS);
  EXPECT_EQ(static_cast<const void *>(List), Data);

  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  // The image removed what it registered.
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database)),
            EFI_SUCCESS);
  UINTN HandlesSize = 0;
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &HandlesSize, nullptr),
            EFI_NOT_FOUND);
  Bs->UnloadImage(Image);
}

TEST_P(HiiImage, UnloadingTheImageRemovesItsPackageList) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image),
            EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiHiiPackageListProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Handles[0], Image);
  Bs->FreePool(Handles);
  ASSERT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS);
  // No protocol may point into the freed image.
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiHiiPackageListProtocolGuid, nullptr, &Count, &Handles),
            EFI_NOT_FOUND);
}

TEST_P(HiiImage, PackageListMustFitItsBuffer) {
  std::vector<uint8_t> List(24, 0);
  List[16] = 25;  // claims one byte more than there is
  EFI_HANDLE Image = testbed::FirmwareImageHandle();
  EXPECT_EQ(testbed::InstallHiiPackageListForImage(Image, List.data(), List.size()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(testbed::InstallHiiPackageListForImage(Image, List.data(), 23), EFI_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Releases, HiiImage, ::testing::Values(QOR_IMAGES_CURRENT_DIR, QOR_IMAGES_OLDER_DIR));

}  // namespace
