// Test image: a UEFI driver that installs a driver binding on its image handle and removes it
// again when it is unloaded. It supports no controller.
#include <Uefi.h>

#include <Protocol/DriverBinding.h>

// Publishes one statically allocated driver binding on the image's own handle. The entry saves the
// boot services table here because the unload function receives only a handle, so the entry has to
// run first. While the binding is installed, its Supported and Start functions turn down whatever
// controller they are given.
EFI_BOOT_SERVICES *mDriverBootServices;

EFI_STATUS EFIAPI TestDriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TestDriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TestDriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer) {
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL mTestDriverBinding = {TestDriverSupported, TestDriverStart, TestDriverStop, 0x10,
                                                  nullptr, nullptr};

EFI_STATUS EFIAPI DriverImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mDriverBootServices = SystemTable->BootServices;
  // Both handles are known only at run time, so they are filled in before the install makes the
  // binding visible to others.
  mTestDriverBinding.ImageHandle = ImageHandle;
  mTestDriverBinding.DriverBindingHandle = ImageHandle;
  return mDriverBootServices->InstallProtocolInterface(&ImageHandle, &gEfiDriverBindingProtocolGuid,
                                                       EFI_NATIVE_INTERFACE, &mTestDriverBinding);
}

EFI_STATUS EFIAPI DriverImageUnload(EFI_HANDLE ImageHandle) {
  // The interface pointer must be the one that was installed, or the uninstall finds no match.
  return mDriverBootServices->UninstallProtocolInterface(ImageHandle, &gEfiDriverBindingProtocolGuid,
                                                         &mTestDriverBinding);
}
