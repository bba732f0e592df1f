// Connecting drivers to devices: everything (until dispatching finds no new driver), along one
// device path (dispatching new drivers only at the application level), and the USB host
// controllers for a USB class or WWID short form.
#include "InternalBm.h"

#include <IndustryStandard/Pci.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/PciIo.h>

VOID EFIAPI BmConnectAllControllers(VOID) {
  EFI_STATUS Status;
  do {
    UINTN Count = 0;
    EFI_HANDLE *Handles = NULL;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count; Index++) {
        gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
      }
      FreePoolBuffer(Handles);
    }
    Status = gDS->Dispatch();  // EFI_NOT_FOUND once nothing new became dispatchable
  } while (!EFI_ERROR(Status));
}

VOID EFIAPI EfiBootManagerConnectAll(VOID) {
  EfiBootManagerConnectAllDefaultConsoles();
  BmConnectAllControllers();
  EfiBootManagerConnectAllDefaultConsoles();
}

EFI_STATUS EFIAPI EfiBootManagerConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePathToConnect,
                                                  EFI_HANDLE *MatchingHandle) {
  if (DevicePathToConnect == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL CurrentTpl = GetCurrentTpl();
  EFI_HANDLE PreviousHandle = NULL;
  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath;
  EFI_STATUS Status;
  do {
    RemainingDevicePath = DevicePathToConnect;
    EFI_HANDLE Handle = NULL;
    Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &RemainingDevicePath, &Handle);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Handle == PreviousHandle) {
      // No progress: only a newly dispatched driver can take the path further, and drivers are
      // started from here only at the application level.
      Status = CurrentTpl == TPL_APPLICATION ? gDS->Dispatch() : EFI_NOT_FOUND;
    }
    if (!EFI_ERROR(Status)) {
      PreviousHandle = Handle;
      Status = gBS->ConnectController(Handle, NULL, RemainingDevicePath, FALSE);
      if (Status == EFI_NOT_FOUND) {
        Status = EFI_SUCCESS;  // no driver wants the rest yet; the next pass decides
      }
      if (MatchingHandle != NULL) {
        *MatchingHandle = Handle;
      }
    }
  } while (!EFI_ERROR(Status) && !IsDevicePathEnd(RemainingDevicePath));
  return Status;
}

BOOLEAN EFIAPI BmIsUsbShortFormNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Node) == MSG_USB_CLASS_DP || DevicePathSubType(Node) == MSG_USB_WWID_DP);
}

EFI_STATUS EFIAPI BmConnectUsbShortForm(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL || !BmIsUsbShortFormNode(DevicePath)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN AtLeastOne = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo))) {
      continue;
    }
    UINT8 Class[3] = {0, 0, 0};  // programming interface, sub-class, base class
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, Class))) {
      continue;
    }
    if (Class[2] == PCI_CLASS_SERIAL && Class[1] == PCI_CLASS_SERIAL_USB) {
      if (!EFI_ERROR(gBS->ConnectController(Handles[Index], NULL, DevicePath, FALSE))) {
        AtLeastOne = TRUE;
      }
    }
  }
  FreePoolBuffer(Handles);
  return AtLeastOne ? EFI_SUCCESS : EFI_NOT_FOUND;
}
