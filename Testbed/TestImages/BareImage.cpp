// Test image "bare": a driver binding and nothing else (no names, configuration, diagnostics or
// Unload); it supports no controller.
#include <Uefi.h>

#include <Protocol/DriverBinding.h>

namespace {

// Installs a driver binding whose Supported and Start functions refuse every controller. BareEntry
// completes the static protocol record with the image's handle and then installs it.
EFI_STATUS EFIAPI BareSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BareStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BareStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE *ChildHandleBuffer) {
  // Start never succeeds, so there is nothing to undo.
  return EFI_SUCCESS;
}

// Static because the installed interface is used after BareEntry returns; both handles stay null
// until then.
EFI_DRIVER_BINDING_PROTOCOL mBareBinding = {BareSupported, BareStart, BareStop, 0x01, nullptr, nullptr};

}  // namespace

EFI_STATUS EFIAPI BareEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBareBinding.ImageHandle = ImageHandle;
  mBareBinding.DriverBindingHandle = ImageHandle;
  // ImageHandle is not null, so the protocol goes onto the image's own handle instead of a new
  // one.
  return SystemTable->BootServices->InstallProtocolInterface(&ImageHandle, &gEfiDriverBindingProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &mBareBinding);
}
