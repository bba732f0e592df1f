// The USB host stand-in: it takes the USB host controller (class 0C 03) and makes its keyboard
// child (Usb(0x1,0x0), simple text input that never has a key) only when asked with a remaining
// device path that starts with a UsbClass node, as a console variable's instance does. Asked so
// again once the keyboard exists, it starts successfully (as a bus driver connecting the devices
// a short form names does), making nothing new.
#include <Protocol/SimpleTextIn.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

struct UsbState {
  ChildDevice Child;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Keyboard;
};

UsbState &State() {
  static UsbState Instance;
  return Instance;
}

bool IsUsbClassNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node != nullptr && Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_USB_CLASS_DP;
}

EFI_STATUS EFIAPI KeyboardReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI KeyboardRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  return Key == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_READY;
}

VOID EFIAPI KeyboardWait(EFI_EVENT Event, VOID *Context) {}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (!IsEnd(Remaining) && !IsUsbClassNode(Remaining)) {
    return EFI_UNSUPPORTED;
  }
  if (State().Child.Controller == Controller) {
    return IsUsbClassNode(Remaining) ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  return SupportedOnPciClass(This, Controller, 0x0C03);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  UsbState &S = State();
  if (S.Child.Controller == nullptr) {
    EFI_STATUS Status = OpenByDriver(Controller, gEfiPciIoProtocolGuid, nullptr, This);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    S.Child.Controller = Controller;
  } else if (S.Child.Controller != Controller) {
    return EFI_ALREADY_STARTED;
  }
  if (!IsUsbClassNode(Remaining) || S.Child.Handle != nullptr) {
    return EFI_SUCCESS;
  }
  if (S.Keyboard.WaitForKey == nullptr &&
      EFI_ERROR(BootServices()->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyboardWait, nullptr, &S.Keyboard.WaitForKey))) {
    return EFI_OUT_OF_RESOURCES;
  }
  USB_DEVICE_PATH Node = {{MESSAGING_DEVICE_PATH, MSG_USB_DP, {sizeof(USB_DEVICE_PATH), 0}}, 1, 0};
  S.Child.Path = ChildPath(Controller, &Node, sizeof(Node));
  return AddChildDevice(This, S.Child);
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  UsbState &S = State();
  EFI_STATUS Status = StopChildDevice(This, Controller, Count, Children, S.Child);
  if (!EFI_ERROR(Status) && Count > 0 && S.Keyboard.WaitForKey != nullptr) {
    BootServices()->CloseEvent(S.Keyboard.WaitForKey);
    S.Keyboard.WaitForKey = nullptr;
  }
  return Status;
}

const CHAR16 *Name(EFI_HANDLE Controller, EFI_HANDLE Child) {
  const ChildDevice &Device = State().Child;
  if (Controller != Device.Controller || Controller == nullptr) {
    return nullptr;
  }
  if (Child == nullptr) {
    return u"Testbed USB Host Controller";
  }
  return Child == Device.Handle ? u"Testbed USB Keyboard" : nullptr;
}

}  // namespace

const StandInDriver kUsbHostDriver = {
    u"Testbed USB Host Controller Driver", {0x71E5A03C, 0x9B2F, 0x4D16, {0x8C, 0x70, 0x2E, 0xD9, 0x14, 0xA6, 0x5F, 0x3B}},
    0x10, Supported, Start, Stop, Name,
};

void ResetUsb() {
  UsbState &S = State();
  S.Child = ChildDevice{};
  S.Keyboard = {KeyboardReset, KeyboardRead, nullptr};
  S.Child.Protocols = {{&gEfiSimpleTextInProtocolGuid, &S.Keyboard}};
}

}  // namespace testbed::drivers
