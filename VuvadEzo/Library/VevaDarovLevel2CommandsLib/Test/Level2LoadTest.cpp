// load's image loading when the firmware refuses an image: a refusal for security reasons that
// still hands out a handle must not leave that image behind. (Loading real drivers and
// applications is the image test's.)
#include <Library/DevicePathLib.h>

#include "EnvCommands.h"
#include "Level2CommandTestSupport.h"

namespace level2::test {
namespace {

struct LoadFault {
  static EFI_STATUS &Status() {
    static EFI_STATUS Value = EFI_SUCCESS;
    return Value;
  }
  static EFI_HANDLE &Handle() {  // what LoadImage hands out with its failure
    static EFI_HANDLE Value = nullptr;
    return Value;
  }
  static std::vector<EFI_HANDLE> &Unloaded() {
    static std::vector<EFI_HANDLE> List;
    return List;
  }
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN,
                                     EFI_HANDLE *ImageHandle) {
    *ImageHandle = Handle();
    return Status();
  }
  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) {
    Unloaded().push_back(ImageHandle);
    return EFI_SUCCESS;
  }
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI PathOf(CONST CHAR16 *Name) {
    static const EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    return std::u16string(reinterpret_cast<const char16_t *>(Name)) == u"none.efi" ? nullptr
                                                                                   : DuplicateDevicePath(&End);
  }
};

class Level2LoadTest : public Level2CommandTest {
 protected:
  void SetUp() override {
    Level2CommandTest::SetUp();
    gBS->LoadImage = LoadFault::LoadImage;
    gBS->UnloadImage = LoadFault::UnloadImage;
    Shell.Shell.GetDevicePathFromFilePath = LoadFault::PathOf;
    LoadFault::Unloaded().clear();
  }
};

TEST_F(Level2LoadTest, RefusedImagesLeaveNothingBehind) {
  static int Marker;
  EFI_HANDLE Given = &Marker;
  struct Case {
    EFI_STATUS Status;
    EFI_HANDLE Handle;
    std::vector<EFI_HANDLE> Unloaded;
  } const kCases[] = {
      {EFI_SECURITY_VIOLATION, Given, {Given}},  // loaded but not trusted: it must go again
      {EFI_ACCESS_DENIED, nullptr, {}},
      {EFI_LOAD_ERROR, nullptr, {}},
  };
  for (const Case &C : kCases) {
    LoadFault::Status() = C.Status;
    LoadFault::Handle() = C.Handle;
    LoadFault::Unloaded().clear();
    TakeOutput();
    EXPECT_EQ(LoadDriverImage(u"x.efi", TRUE), C.Status);
    EXPECT_EQ(LoadFault::Unloaded(), C.Unloaded);
    EXPECT_EQ(TakeOutput(), "Image 'x.efi' is not an image.\r\n");
  }
  // A name the shell cannot turn into a device path is not loaded at all.
  EXPECT_EQ(LoadDriverImage(u"none.efi", TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), "");
}

}  // namespace
}  // namespace level2::test
