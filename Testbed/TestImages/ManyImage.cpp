// Test image "many": a bus driver that puts a controller of its own (VenHw(guid) with a private
// protocol) on a new handle at entry, connects itself to it and makes 120 children
// (VenHw(guid)/Ctrl(n)). Its Unload takes everything away again. Each further copy loaded
// beside it uses the next GUID in its paths.
#include <Uefi.h>

#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

namespace {

// Builds a small device tree from static storage and hands it to the UEFI driver model. The entry
// installs the binding, then the root handle, then asks ConnectController to start this driver on
// it, which leads through ManySupported to ManyStart and the child handles. Unloading runs the
// other way: disconnecting calls ManyStop, and only then do the root and the binding go. Start and
// stop share the path and handle arrays, one slot per child, so they serve one controller at a
// time.
constexpr UINTN kChildren = 120;

// Used unchanged as the private protocol's GUID, and as the base value for the vendor node, whose
// last byte differs between copies.
EFI_GUID mManyGuid = {0x93E0C6B2, 0x5D1A, 0x4F8E, {0xB7, 0x3C, 0x0D, 0x62, 0xA9, 0x14, 0xE5, 0x7F}};

// The nodes must follow each other without gaps, because a device path reader steps to the next
// one by the length in the header.
struct QOR_PACKED RootPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
struct QOR_PACKED ChildPath {
  VENDOR_DEVICE_PATH Vendor;
  CONTROLLER_DEVICE_PATH Controller;
  EFI_DEVICE_PATH_PROTOCOL End;
};

EFI_BOOT_SERVICES *mBs;
EFI_HANDLE mImage;
EFI_HANDLE mRoot;
UINT32 mRootProtocol;  // the private protocol's interface: its contents do not matter
RootPath mRootPath;
// The handle database keeps pointers to these paths, so each must stay in place and unchanged
// while it is installed.
ChildPath mChildPaths[kChildren];
EFI_HANDLE mChildren[kChildren];

CHAR8 mLanguages[] = "en";
CHAR16 mName[] = u"Testbed Many Children Bus Driver";

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Language[0] != 'e' || Language[1] != 'n' || Language[2] != 0) {
    return EFI_UNSUPPORTED;
  }
  *Name = mName;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                    CHAR8 *Language, CHAR16 **Name) {
  return EFI_UNSUPPORTED;
}
EFI_COMPONENT_NAME2_PROTOCOL mComponentName2 = {GetDriverName, GetControllerName, mLanguages};

void SetNode(EFI_DEVICE_PATH_PROTOCOL &Header, UINT8 Type, UINT8 SubType, UINTN Length) {
  Header.Type = Type;
  Header.SubType = SubType;
  Header.Length[0] = UINT8(Length);
  Header.Length[1] = UINT8(Length >> 8);
}

EFI_STATUS EFIAPI ManySupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface = nullptr;
  // Opening BY_DRIVER shows both that the private protocol is present and that no driver holds it
  // already. A successful open is closed again at once, since ManyStart has to make the same open
  // itself.
  EFI_STATUS Status =
      mBs->OpenProtocol(Controller, &mManyGuid, &Interface, mImage, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    mBs->CloseProtocol(Controller, &mManyGuid, mImage, Controller);
  }
  return Status;
}

EFI_STATUS EFIAPI ManyStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      mBs->OpenProtocol(Controller, &mManyGuid, &Interface, mImage, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < kChildren; Index++) {
    ChildPath &Path = mChildPaths[Index];
    Path.Vendor = mRootPath.Vendor;
    SetNode(Path.Controller.Header, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH));
    Path.Controller.ControllerNumber = UINT32(Index);
    SetNode(Path.End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);
    // A null handle makes the install create a new one; a leftover value would be taken for an
    // existing handle.
    mChildren[Index] = nullptr;
    Status = mBs->InstallProtocolInterface(&mChildren[Index], &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Path);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Records the child on the controller, which is how DisconnectController learns what to pass
    // to ManyStop.
    mBs->OpenProtocol(Controller, &mManyGuid, &Interface, mImage, mChildren[Index],
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ManyStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                           EFI_HANDLE *Children) {
  // The driver model stops the children first, then calls with a count of zero to release the
  // controller, which ends the open made in ManyStart.
  if (Count == 0) {
    return mBs->CloseProtocol(Controller, &mManyGuid, mImage, Controller);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    for (UINTN Child = 0; Child < kChildren; Child++) {
      // The matching slot also gives the path, because the uninstall needs the pointer that was
      // installed. Handles found in no slot are passed over.
      if (mChildren[Child] != nullptr && mChildren[Child] == Children[Index]) {
        mBs->CloseProtocol(Controller, &mManyGuid, mImage, mChildren[Child]);
        mBs->UninstallProtocolInterface(mChildren[Child], &gEfiDevicePathProtocolGuid, &mChildPaths[Child]);
        mChildren[Child] = nullptr;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {ManySupported, ManyStart, ManyStop, 0x10, nullptr, nullptr};

}  // namespace

EFI_STATUS EFIAPI ManyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBs = SystemTable->BootServices;
  mImage = ImageHandle;
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  SetNode(mRootPath.Vendor.Header, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH));
  mRootPath.Vendor.Guid = mManyGuid;
  SetNode(mRootPath.End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);
  EFI_STATUS Status = mBs->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding,
                                                             &gEfiComponentName2ProtocolGuid, &mComponentName2,
                                                             nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A further copy loaded beside the first (the benchmarks' large machines) takes the next
  // vendor GUID for its controller's path: a device path may be on one handle only.
  Status = EFI_ALREADY_STARTED;
  for (UINTN Copy = 0; Status == EFI_ALREADY_STARTED && Copy < 256; Copy++) {
    // Only the last byte varies: copy 0 has 0x7F, copy 1 has 0x80 and copy 0x81 wraps to 0x00, so
    // 256 tries give 256 different paths. Any status other than EFI_ALREADY_STARTED ends the
    // search.
    mRootPath.Vendor.Guid.Data4[7] = UINT8(mManyGuid.Data4[7] + Copy);
    Status = mBs->InstallMultipleProtocolInterfaces(&mRoot, &gEfiDevicePathProtocolGuid, &mRootPath, &mManyGuid,
                                                    &mRootProtocol, nullptr);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The list ends with a null entry and puts this driver first in line for the root; FALSE keeps
  // the connect from going on to the children.
  EFI_HANDLE Drivers[2] = {ImageHandle, nullptr};
  return mBs->ConnectController(mRoot, Drivers, nullptr, FALSE);
}

EFI_STATUS EFIAPI ManyUnload(EFI_HANDLE ImageHandle) {
  // This comes before the uninstalls because ManyStop still closes the private protocol on mRoot.
  // Naming ImageHandle limits the disconnect to this driver.
  EFI_STATUS Status = mBs->DisconnectController(mRoot, ImageHandle, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = mBs->UninstallMultipleProtocolInterfaces(mRoot, &gEfiDevicePathProtocolGuid, &mRootPath, &mManyGuid,
                                                    &mRootProtocol, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return mBs->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding,
                                                  &gEfiComponentName2ProtocolGuid, &mComponentName2, nullptr);
}
