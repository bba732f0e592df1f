// Test images of the load command. Built three ways from this one file:
//   LOAD_TEST_KIND 0: a UEFI driver with a driver binding that says, the first time it is asked
//                     to support a controller, "Load test driver: asked to connect." (so a test
//                     sees whether load connected the controllers);
//   LOAD_TEST_KIND 1: a UEFI driver whose entry fails with EFI_ABORTED;
//   LOAD_TEST_KIND 2: an application, which load must refuse.
// Each greets on the console when its entry runs. No libraries: only the system table.
#include <Uefi.h>

#include <Protocol/DriverBinding.h>

namespace {

EFI_SYSTEM_TABLE *mSystemTable;

VOID Say(CONST CHAR16 *Text) { mSystemTable->ConOut->OutputString(mSystemTable->ConOut, const_cast<CHAR16 *>(Text)); }

#if LOAD_TEST_KIND == 0
// The driver binding: only the driver of kind 0 installs one.
BOOLEAN mAsked;

EFI_STATUS EFIAPI TestSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (!mAsked) {
    mAsked = TRUE;
    Say(u"Load test driver: asked to connect.\r\n");
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TestStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TestStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE *ChildHandleBuffer) {
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {TestSupported, TestStart, TestStop, 0x10, nullptr, nullptr};
#endif

}  // namespace

// The greeting as an initialised pointer (with external linkage, so it stays one): every build
// then carries a base relocation, as every image must.
#if LOAD_TEST_KIND == 0
CONST CHAR16 *gLoadTestGreeting = u"Load test driver: started.\r\n";
#elif LOAD_TEST_KIND == 1
CONST CHAR16 *gLoadTestGreeting = u"Load test failing driver: started.\r\n";
#else
CONST CHAR16 *gLoadTestGreeting = u"Load test application: started.\r\n";
#endif

EFI_STATUS EFIAPI LoadTestImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  Say(gLoadTestGreeting);
#if LOAD_TEST_KIND == 0
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  return SystemTable->BootServices->InstallProtocolInterface(&ImageHandle, &gEfiDriverBindingProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &mBinding);
#elif LOAD_TEST_KIND == 1
  return EFI_ABORTED;
#else
  return EFI_SUCCESS;
#endif
}
