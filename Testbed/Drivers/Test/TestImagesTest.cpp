// The driver-model commands' test drivers of both releases on the fixture: widget.efi binds the
// network controller and makes its two ports, bare.efi cannot be unloaded, many.efi makes 120
// children.
#include <fstream>
#include <iterator>

#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/PciIo.h>
#include <Testbed/Core.h>

#include "FixtureSupport.h"

namespace {

using namespace fixturetest;

// Each test runs once for each image directory named in the instantiation at the end. Start brings
// an image into the system, the tests connect or unload it, and its effect is read back from
// device paths and from the handles that carry a protocol. Start checks with EXPECT, so after a
// failed load the test runs on, possibly with a null handle.
class TestImages : public FixtureTest, public testing::WithParamInterface<const char *> {
 protected:
  EFI_HANDLE Start(const std::string &Name) {
    std::ifstream In(std::string(GetParam()) + "/" + Name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(Bytes.empty()) << Name << " is not built in " << GetParam();
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image),
              EFI_SUCCESS);
    EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    return Image;
  }
  EFI_HANDLE NetworkController() {
    for (EFI_HANDLE Handle : HandlesWith(gEfiPciIoProtocolGuid)) {
      auto *PciIo = Protocol<EFI_PCI_IO_PROTOCOL>(Handle, gEfiPciIoProtocolGuid);
      UINT8 Class[3] = {};
      // Three bytes from configuration offset 9 are the programming interface, the sub-class and
      // the base class, so Class[2] is the base class, where 0x02 means network.
      PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, Class);
      if (Class[2] == 0x02) {
        return Handle;
      }
    }
    return nullptr;
  }
  size_t PathsStartingWith(const std::string &Prefix) {
    size_t Count = 0;
    for (const std::string &Path : AllPaths()) {
      // rfind with position 0 matches only at the start of the path. A path equal to the prefix is
      // not counted, so a parent's own path does not add to the number of its children.
      Count += Path.rfind(Prefix, 0) == 0 && Path != Prefix ? 1 : 0;
    }
    return Count;
  }
};

TEST_P(TestImages, WidgetManagesTheNetworkControllerUntilUnloaded) {
  EFI_HANDLE Widget = Start("widget.efi");
  EFI_HANDLE Nic = NetworkController();
  ASSERT_NE(Nic, nullptr);
  // ConnectController takes a null-terminated list of driver image handles to try first; without
  // the null it would read past the array.
  EFI_HANDLE Drivers[] = {Widget, nullptr};
  ASSERT_EQ(Bs->ConnectController(Nic, Drivers, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(PathsStartingWith("PciRoot(0x0)/Pci(0x4,0x0)/Ctrl("), 2u);
  std::vector<EFI_HANDLE> Access = HandlesWith(gEfiHiiConfigAccessProtocolGuid);
  // Only one of the two ports carries the configuration access protocol. This must be an ASSERT
  // because the next line indexes the vector.
  ASSERT_EQ(Access.size(), 1u);
  EXPECT_EQ(PathText(Access[0]), "PciRoot(0x0)/Pci(0x4,0x0)/Ctrl(0x0)");

  auto *Diagnostics = Protocol<EFI_DRIVER_DIAGNOSTICS2_PROTOCOL>(Widget, gEfiDriverDiagnostics2ProtocolGuid);
  EFI_GUID *ErrorType = nullptr;
  UINTN Size = 0;
  CHAR16 *Text = nullptr;
  EXPECT_EQ(Diagnostics->RunDiagnostics(Diagnostics, Nic, nullptr, EfiDriverDiagnosticTypeStandard,
                                        const_cast<CHAR8 *>("en"), &ErrorType, &Size, &Text),
            EFI_SUCCESS);
  // The extended run reports a device error and still returns a text, which the caller has to
  // free.
  EXPECT_EQ(Diagnostics->RunDiagnostics(Diagnostics, Nic, nullptr, EfiDriverDiagnosticTypeExtended,
                                        const_cast<CHAR8 *>("en"), &ErrorType, &Size, &Text),
            EFI_DEVICE_ERROR);
  ASSERT_NE(Text, nullptr);
  EXPECT_NE(ErrorType, nullptr);
  EXPECT_EQ(Narrow(Text).rfind("Widget extended diagnostics", 0), 0u);
  Bs->FreePool(Text);
  EXPECT_EQ(Diagnostics->RunDiagnostics(Diagnostics, Nic, nullptr, EfiDriverDiagnosticTypeManufacturing,
                                        const_cast<CHAR8 *>("en"), &ErrorType, &Size, &Text),
            EFI_UNSUPPORTED);

  auto *Configuration = Protocol<EFI_DRIVER_CONFIGURATION2_PROTOCOL>(Widget, gEfiDriverConfiguration2ProtocolGuid);
  for (UINT32 Type = 0; Type < 4; Type++) {
    // The start value is 4, which no Type from 0 to 3 equals, so a driver that left Action
    // unwritten would fail the comparison below.
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionMaximum;
    EXPECT_EQ(Configuration->ForceDefaults(Configuration, Nic, nullptr, Type, &Action), EFI_SUCCESS);
    EXPECT_EQ(static_cast<UINT32>(Action), Type);
  }
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action;
  EXPECT_EQ(Configuration->ForceDefaults(Configuration, Nic, nullptr, 0x4000, &Action), EFI_UNSUPPORTED);

  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database)),
            EFI_SUCCESS);
  UINTN Length = 0;
  // With no buffer and length 0, "too small" proves that at least one device-path package is
  // registered; the same query gives "not found" after the unload.
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Length, nullptr),
            EFI_BUFFER_TOO_SMALL);

  // Nothing disconnects the controller first, so the unload itself has to remove the ports, the
  // configuration access and the packages.
  EXPECT_EQ(Bs->UnloadImage(Widget), EFI_SUCCESS);
  EXPECT_EQ(PathsStartingWith("PciRoot(0x0)/Pci(0x4,0x0)/Ctrl("), 0u);
  EXPECT_TRUE(HandlesWith(gEfiHiiConfigAccessProtocolGuid).empty());
  // The earlier query wrote the needed size here; it goes back to 0 because a null buffer is only
  // valid with a zero length.
  Length = 0;
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Length, nullptr),
            EFI_NOT_FOUND);
}

TEST_P(TestImages, BareCannotBeUnloadedAndManyMakesItsChildren) {
  EFI_HANDLE Bare = Start("bare.efi");
  EXPECT_EQ(Bs->UnloadImage(Bare), EFI_UNSUPPORTED);
  EFI_HANDLE Many = Start("many.efi");
  // No ConnectController call comes before this: the children exist as soon as StartImage returns.
  EXPECT_EQ(PathsStartingWith("VenHw(93E0C6B2-5D1A-4F8E-B73C-0D62A914E57F)/Ctrl("), 120u);
  EXPECT_EQ(Bs->UnloadImage(Many), EFI_SUCCESS);
  EXPECT_EQ(PathsStartingWith("VenHw(93E0C6B2-5D1A-4F8E-B73C-0D62A914E57F)"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Releases, TestImages, testing::Values(QOR_IMAGES_CURRENT_DIR, QOR_IMAGES_OLDER_DIR));

}  // namespace
