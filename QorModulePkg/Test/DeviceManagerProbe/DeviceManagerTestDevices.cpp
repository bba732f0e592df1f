// The devices the device manager probe's page is built over, made by a library constructor that
// runs before the page's own: a NIC (a PCI controller whose two children, opened by child over
// its PCI I/O, have a MAC node, the second under VLAN 100) with two platform-setup form sets on
// the controller, and one form set on a handle without a device path.
#include <Uefi.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciIo.h>

#include "DeviceManagerProbeStrings.h"
#include "NicAForms.h"
#include "NicBForms.h"
#include "LateForms.h"
#include "PlainForms.h"

namespace {

// The NIC's PCI I/O: the page only looks at who opened it; a connect-all reads its class code,
// which is a network controller's (class 2), every other configuration byte 0.
EFI_STATUS EFIAPI NicConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                UINTN Count, VOID *Buffer) {
  UINTN Size = Count << (Width & 3);
  ZeroMem(Buffer, Size);
  if (Offset <= 11 && Offset + Size > 11) {
    ((UINT8 *)Buffer)[11 - Offset] = 0x02;
  }
  return EFI_SUCCESS;
}
EFI_PCI_IO_PROTOCOL mPciIo;
EFI_GUID mPlainHandleGuid = {0x6A1E00FF, 0x7C2B, 0x4D3E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
UINT8 mPlainHandleMark;
EFI_GUID mLateHandleGuid = {0x6A1E00FE, 0x7C2B, 0x4D3E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
UINT8 mLateHandleMark;

EFI_HANDLE NewHandle(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE Handle = NULL;
  gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path);
  return Handle;
}

}  // namespace

EFI_STATUS EFIAPI DeviceManagerTestDevicesConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mPciIo.Pci.Read = NicConfigRead;
  EFI_HANDLE Controller = NewHandle(TextToDevicePath(u"PciRoot(0x0)/Pci(0x5,0x0)"));
  gBS->InstallProtocolInterface(&Controller, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &mPciIo);
  static CONST CHAR16 *CONST kChildren[] = {u"PciRoot(0x0)/Pci(0x5,0x0)/MAC(525400123456,0x1)",
                                            u"PciRoot(0x0)/Pci(0x5,0x0)/MAC(525400123456,0x1)/Vlan(100)"};
  for (CONST CHAR16 *Child : kChildren) {
    EFI_HANDLE Handle = NewHandle(TextToDevicePath(Child));
    VOID *Interface = NULL;
    gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &Interface, ImageHandle, Handle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  EFI_GUID NicA = NICA;
  EFI_GUID NicB = NICB;
  EFI_GUID Plain = PLAIN;
  HiiAddPackageList(&NicA, Controller, NicAForms, DeviceManagerProbeStrings, NULL);
  HiiAddPackageList(&NicB, Controller, NicBForms, DeviceManagerProbeStrings, NULL);
  EFI_HANDLE Bare = NULL;
  gBS->InstallProtocolInterface(&Bare, &mPlainHandleGuid, EFI_NATIVE_INTERFACE, &mPlainHandleMark);
  HiiAddPackageList(&Plain, Bare, PlainForms, DeviceManagerProbeStrings, NULL);
  return EFI_SUCCESS;
}

// One more platform-setup form set ("Late Settings") on a handle of its own, for the probe to
// register after the page was built.
VOID EFIAPI DeviceManagerTestRegisterLate(VOID) {
  EFI_HANDLE Late = NULL;
  gBS->InstallProtocolInterface(&Late, &mLateHandleGuid, EFI_NATIVE_INTERFACE, &mLateHandleMark);
  EFI_GUID LateGuid = LATE;
  HiiAddPackageList(&LateGuid, Late, LateForms, DeviceManagerProbeStrings, NULL);
}
