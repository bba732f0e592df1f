// A small driver model on the testbed, connected through the boot services' ConnectController:
// a bus driver that opens the controller's bus protocol by driver and makes two children, each
// opened by child controller, and a device driver that opens the first child's protocol by
// driver. Both drivers carry a loaded image, name protocols and (the device driver) diagnostics.
#pragma once

#include "HandleParsingTestSupport.h"

#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/LoadedImage.h>

namespace handleparsing::test {

// Installs two drivers and a controller and connects them, so that a test starts with known
// relations between handles. SetUp publishes the fixture through Current, fills the protocol
// structures, installs them and calls ConnectController, and the boot services then call the
// Supported and Start functions below. BusStart makes the children, and DeviceStart then opens the
// first one. The GUIDs are not const because the boot services take pointers to writable ones.
inline EFI_GUID kBusGuid = {0x4c1a7e20, 0x2222, 0x4b7e, {0x81, 0x02, 0x6d, 0x4e, 0x8f, 0x21, 0x33, 0x44}};
inline EFI_GUID kChildGuid = {0x4c1a7e20, 0x3333, 0x4b7e, {0x81, 0x03, 0x6d, 0x4e, 0x8f, 0x21, 0x33, 0x44}};

// Distinct device paths (one vendor hardware node each, then the end): the database refuses a
// new handle whose path is already there.
struct VENDOR_PATH {
  UINT8 Node[20];
  UINT8 End[4];
};
// Only the last byte of Node varies, so the tags 1, 2 and 3 used below give three different paths.
inline VENDOR_PATH MakePath(UINT8 Tag) {
  return {{0x01, 0x04, 20, 0, 0x4c, 0x1a, 0x7e, 0x20, 0x44, 0x44, 0x7e, 0x4b, 0x81, 0x04, 0x6d, 0x4e, 0x8f, 0x21, 0x33,
           Tag},
          {0x7F, 0xFF, 0x04, 0x00}};
}

class DriverModel : public HandleParsingTest {
 protected:
  // The driver functions are plain callbacks with no fixture argument and reach the fixture here.
  // SetUp must assign it before connecting, as they dereference it unchecked.
  static DriverModel *&Current() {
    static DriverModel *Fixture;
    return Fixture;
  }

  static EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                        EFI_DEVICE_PATH_PROTOCOL *) {
    VOID *Interface = nullptr;
    return gBS->HandleProtocol(Controller, &kBusGuid, &Interface);
  }
  static EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *) {
    DriverModel *F = Current();
    VOID *Interface = nullptr;
    // DriverBindingHandle becomes the agent of this opening, which the relation functions compare
    // with the driver they are given.
    EFI_STATUS Status = gBS->OpenProtocol(Controller, &kBusGuid, &Interface, This->DriverBindingHandle, Controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
    for (UINTN At = 0; At < 2; At++) {
      EFI_HANDLE &Child = F->Children[At];
      Child = nullptr;
      // A null Child makes the install create a new handle. After kChildGuid, the first null is
      // its interface and the second ends the list.
      Status = gBS->InstallMultipleProtocolInterfaces(&Child, &gEfiDevicePathProtocolGuid, &F->ChildPaths[At],
                                                      &kChildGuid, nullptr, nullptr);
      if (EFI_ERROR(Status)) return Status;
      // The same bus protocol is opened again, now with the child as the controller handle; this
      // entry ties the child to its parent. With two children the bus protocol ends up with three
      // openings, one by driver and two by child.
      Status = gBS->OpenProtocol(Controller, &kBusGuid, &Interface, This->DriverBindingHandle, Child,
                                 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (EFI_ERROR(Status)) return Status;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DeviceSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                           EFI_DEVICE_PATH_PROTOCOL *) {
    // Children[0] is null until BusStart has run, so the controller itself is refused, and later
    // only the first child is taken.
    return Controller == Current()->Children[0] ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI DeviceStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL *) {
    VOID *Interface = nullptr;
    return gBS->OpenProtocol(Controller, &kChildGuid, &Interface, This->DriverBindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI BusName(EFI_COMPONENT_NAME2_PROTOCOL *, CHAR8 *Language, CHAR16 **Name) {
    Current()->AskedLanguage = Language;
    *Name = const_cast<CHAR16 *>(u"Bus Driver");
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DeviceName(EFI_COMPONENT_NAME_PROTOCOL *, CHAR8 *Language, CHAR16 **Name) {
    Current()->AskedLanguage = Language;
    // The list in DeviceNames also offers fra, yet only eng gets a name, so a listed language can
    // still fail.
    if (std::string(Language) != "eng") return EFI_UNSUPPORTED;
    *Name = const_cast<CHAR16 *>(u"Device Driver");
    return EFI_SUCCESS;
  }

  void SetUp() override {
    HandleParsingTest::SetUp();
    Current() = this;
    BusBinding = {BusSupported, BusStart, Stop, 0x10, nullptr, nullptr};
    DeviceBinding = {DeviceSupported, DeviceStart, Stop, 0x10, nullptr, nullptr};
    // The newer name protocol separates its languages with semicolons, while the older one runs
    // three-letter codes together.
    BusNames = {BusName, nullptr, const_cast<CHAR8 *>("en;fr")};
    DeviceNames = {DeviceName, nullptr, const_cast<CHAR8 *>("engfra")};
    ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&BusDriver, &gEfiLoadedImageProtocolGuid, &BusImage,
                                                     &gEfiDriverBindingProtocolGuid, &BusBinding,
                                                     &gEfiComponentName2ProtocolGuid, &BusNames, nullptr),
              EFI_SUCCESS);
    // The handle exists only after the install. The database keeps a pointer to BusBinding, so
    // filling these fields now still reaches the installed interface, and it must happen before
    // connecting.
    BusBinding.ImageHandle = BusBinding.DriverBindingHandle = BusDriver;
    ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&DeviceDriver, &gEfiDriverBindingProtocolGuid, &DeviceBinding,
                                                     &gEfiComponentNameProtocolGuid, &DeviceNames,
                                                     &gEfiDriverDiagnostics2ProtocolGuid, &Diagnostics, nullptr),
              EFI_SUCCESS);
    DeviceBinding.ImageHandle = DeviceBinding.DriverBindingHandle = DeviceDriver;
    ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Controller, &gEfiDevicePathProtocolGuid, &ControllerPath,
                                                     &kBusGuid, &BusMarker, nullptr),
              EFI_SUCCESS);
    // The driver list ends with NULL. TRUE makes connecting go on to the new children; without it
    // the device driver would not be started on the first child.
    EFI_HANDLE Drivers[] = {BusDriver, DeviceDriver, nullptr};
    ASSERT_EQ(gBS->ConnectController(Controller, Drivers, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_NE(Children[0], nullptr);
  }

  EFI_DRIVER_BINDING_PROTOCOL BusBinding{}, DeviceBinding{};
  EFI_COMPONENT_NAME2_PROTOCOL BusNames{};
  EFI_COMPONENT_NAME_PROTOCOL DeviceNames{};
  EFI_LOADED_IMAGE_PROTOCOL BusImage{};
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL Diagnostics{};
  int BusMarker = 0;
  // The paths are installed by address, so they are members that must live as long as the handles
  // are used.
  VENDOR_PATH ControllerPath = MakePath(1);
  VENDOR_PATH ChildPaths[2] = {MakePath(2), MakePath(3)};
  EFI_HANDLE BusDriver = nullptr, DeviceDriver = nullptr, Controller = nullptr;
  EFI_HANDLE Children[2] = {};
  // The language last passed to BusName or DeviceName, kept so that a test can check what was
  // asked for.
  std::string AskedLanguage;
};

}  // namespace handleparsing::test
