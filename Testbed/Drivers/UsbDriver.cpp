// The USB host stand-in: it takes the USB host controller (class 0C 03) and makes its devices
// only when asked with a remaining device path that starts with a UsbClass or UsbWwid node
// naming them, as a console variable's instance or a boot option's short form does: the
// keyboard (Usb(0x1,0x0), simple text input that never has a key) for a UsbClass node of class
// 3, sub-class 1, protocol 1 (or wildcards), and a stick the test plugged in (PlugUsbStick:
// Usb(0x2,0x0) with USB I/O and its disk's block I/O) for a node matching its descriptors. Asked
// so again once a device exists, it starts successfully (as a bus driver connecting the devices
// a short form names does), making nothing new.
#include <algorithm>
#include <memory>

#include <Protocol/SimpleTextIn.h>
#include <Protocol/UsbIo.h>
#include <Testbed/FixtureDevices.h>

#include "../Storage/TestbedStorage.h"
#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// A device's USB I/O: descriptors and strings from its record.
struct UsbDevice {
  EFI_USB_IO_PROTOCOL Io;  // first: the protocol pointer is the record's
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  std::u16string Strings[3];  // manufacturer, product, serial number (string identifiers 1-3)
};
static_assert(offsetof(UsbDevice, Io) == 0);

struct Stick {
  UsbDevice Usb;
  ChildDevice Child;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_BLOCK_IO_PROTOCOL *Disk = nullptr, *Partition = nullptr;
  bool Registered = false;  // its disk known to the storage stand-ins (once its path is)
};
constexpr UINT32 kStickSignature = 0x5B1C0001;

struct UsbState {
  ChildDevice Child;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Keyboard;
  std::unique_ptr<Stick> Plugged;
};

UsbState &State() {
  static UsbState Instance;
  return Instance;
}

const UINT16 kLanguages[] = {0x0409};

UsbDevice *DeviceOf(EFI_USB_IO_PROTOCOL *This) { return reinterpret_cast<UsbDevice *>(This); }

EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  if (This == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = DeviceOf(This)->Device;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor) {
  if (This == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One configuration of one interface with two endpoints (9 + 9 + 2 * 7 bytes), bus-powered.
  *Descriptor = {9, 2, 32, 1, 1, 0, 0x80, 50};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  if (This == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = DeviceOf(This)->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor) {
  if (This == nullptr || Descriptor == nullptr || Index > 1) {
    return This == nullptr || Descriptor == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  *Descriptor = {7, 5, static_cast<UINT8>(Index == 0 ? 0x81 : 0x02), 2, 512, 0};  // bulk in, bulk out
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Id, CHAR16 **String) {
  if (This == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Language != kLanguages[0] || Id < 1 || Id > 3) {
    return EFI_NOT_FOUND;
  }
  const std::u16string &Text = DeviceOf(This)->Strings[Id - 1];
  VOID *Copy = nullptr;
  if (EFI_ERROR(BootServices()->AllocatePool(EfiBootServicesData, (Text.size() + 1) * sizeof(CHAR16), &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(Text.c_str(), Text.c_str() + Text.size() + 1, static_cast<CHAR16 *>(Copy));
  *String = static_cast<CHAR16 *>(Copy);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *TableSize) {
  if (This == nullptr || Table == nullptr || TableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = const_cast<UINT16 *>(kLanguages);
  *TableSize = sizeof(kLanguages);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *This) { return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS; }

// Transfers are not modelled: the stick's data reaches its users through block I/O.
EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *, EFI_USB_DATA_DIRECTION, UINT32,
                                  VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}

bool IsUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node != nullptr && Node->Type == MESSAGING_DEVICE_PATH &&
         (Node->SubType == MSG_USB_CLASS_DP || Node->SubType == MSG_USB_WWID_DP);
}

size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Length[0] | (Node->Length[1] << 8); }

// Whether a UsbClass or UsbWwid node names a device of these descriptors (its class from the
// device descriptor, or from the interface when that says 0); 0xFFFF and 0xFF are wildcards of a
// class node; a WWID node names the interface number, the identifiers and the whole serial number.
bool NodeNames(const EFI_DEVICE_PATH_PROTOCOL *Node, const EFI_USB_DEVICE_DESCRIPTOR &Device,
               const EFI_USB_INTERFACE_DESCRIPTOR &Interface, const std::u16string &Serial) {
  const auto *Raw = reinterpret_cast<const UINT8 *>(Node);
  auto Word = [&](size_t At) { return static_cast<UINT16>(Raw[At] | (Raw[At + 1] << 8)); };
  if (Node->SubType == MSG_USB_CLASS_DP) {
    if (NodeLength(Node) < sizeof(USB_CLASS_DEVICE_PATH)) {
      return false;
    }
    bool FromDevice = Device.DeviceClass != 0;
    UINT8 Class = FromDevice ? Device.DeviceClass : Interface.InterfaceClass;
    UINT8 SubClass = FromDevice ? Device.DeviceSubClass : Interface.InterfaceSubClass;
    UINT8 Protocol = FromDevice ? Device.DeviceProtocol : Interface.InterfaceProtocol;
    return (Word(4) == 0xFFFF || Word(4) == Device.IdVendor) && (Word(6) == 0xFFFF || Word(6) == Device.IdProduct) &&
           (Raw[8] == 0xFF || Raw[8] == Class) && (Raw[9] == 0xFF || Raw[9] == SubClass) &&
           (Raw[10] == 0xFF || Raw[10] == Protocol);
  }
  if (NodeLength(Node) < sizeof(USB_WWID_DEVICE_PATH)) {
    return false;
  }
  std::u16string NodeSerial;
  for (size_t At = sizeof(USB_WWID_DEVICE_PATH); At + 1 < NodeLength(Node); At += 2) {
    if (Word(At) != 0) {
      NodeSerial.push_back(static_cast<char16_t>(Word(At)));
    }
  }
  return Word(4) == Interface.InterfaceNumber && Word(6) == Device.IdVendor && Word(8) == Device.IdProduct &&
         NodeSerial == Serial;
}

// The keyboard as the short forms see it: a boot keyboard (HID 3, 1, 1) without strings.
bool NamesKeyboard(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device = {18, 1, 0x0200, 0, 0, 0, 8, 0x0627, 0x0001, 0, 0, 0, 0, 1};
  EFI_USB_INTERFACE_DESCRIPTOR Interface = {9, 4, 0, 0, 1, 3, 1, 1, 0};
  return Node->SubType == MSG_USB_CLASS_DP && NodeNames(Node, Device, Interface, u"");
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
  if (!IsEnd(Remaining) && !IsUsbShortFormNode(Remaining)) {
    return EFI_UNSUPPORTED;
  }
  if (State().Child.Controller == Controller) {
    return IsUsbShortFormNode(Remaining) ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  return SupportedOnPciClass(This, Controller, 0x0C03);
}

EFI_STATUS MakeKeyboard(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  UsbState &S = State();
  if (S.Keyboard.WaitForKey == nullptr &&
      EFI_ERROR(BootServices()->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyboardWait, nullptr, &S.Keyboard.WaitForKey))) {
    return EFI_OUT_OF_RESOURCES;
  }
  USB_DEVICE_PATH Node = {{MESSAGING_DEVICE_PATH, MSG_USB_DP, {sizeof(USB_DEVICE_PATH), 0}}, 1, 0};
  S.Child.Path = ChildPath(Controller, &Node, sizeof(Node));
  return AddChildDevice(This, S.Child);
}

// The stick's handle; its disk becomes one of the storage stand-ins' units, so that the partition
// and file-system drivers take it as they take every volume's disk.
EFI_STATUS MakeStick(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, Stick &Plugged) {
  Plugged.Child.Controller = Controller;
  USB_DEVICE_PATH Node = {{MESSAGING_DEVICE_PATH, MSG_USB_DP, {sizeof(USB_DEVICE_PATH), 0}}, 2, 0};
  Plugged.Child.Path = ChildPath(Controller, &Node, sizeof(Node));
  if (!Plugged.Registered) {
    AddStorageUnit(PathOf(Plugged.Child.Path), kStickSignature, Plugged.Disk, Plugged.Partition, Plugged.FileSystem);
    Plugged.Registered = true;
  }
  return AddChildDevice(This, Plugged.Child);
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
  if (!IsUsbShortFormNode(Remaining)) {
    return EFI_SUCCESS;
  }
  if (S.Child.Handle == nullptr && NamesKeyboard(Remaining)) {
    EFI_STATUS Status = MakeKeyboard(This, Controller);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Stick *Plugged = S.Plugged.get();
  if (Plugged != nullptr && Plugged->Child.Handle == nullptr &&
      NodeNames(Remaining, Plugged->Usb.Device, Plugged->Usb.Interface, Plugged->Usb.Strings[2])) {
    return MakeStick(This, Controller, *Plugged);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  UsbState &S = State();
  if (Controller != S.Child.Controller) {
    return EFI_DEVICE_ERROR;
  }
  Stick *Plugged = S.Plugged.get();
  if (Count == 0) {
    if (S.Child.Handle != nullptr || (Plugged != nullptr && Plugged->Child.Handle != nullptr)) {
      return EFI_DEVICE_ERROR;  // the children go first
    }
    CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
    S.Child.Controller = nullptr;
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_STATUS Status = EFI_DEVICE_ERROR;
    if (Children[Index] != nullptr && Children[Index] == S.Child.Handle) {
      Status = RemoveChildDevice(This, S.Child);
      if (!EFI_ERROR(Status) && S.Keyboard.WaitForKey != nullptr) {
        BootServices()->CloseEvent(S.Keyboard.WaitForKey);
        S.Keyboard.WaitForKey = nullptr;
      }
    } else if (Plugged != nullptr && Children[Index] != nullptr && Children[Index] == Plugged->Child.Handle) {
      Status = RemoveChildDevice(This, Plugged->Child);
    }
    Result = EFI_ERROR(Status) ? Status : Result;
  }
  return Result;
}

const CHAR16 *Name(EFI_HANDLE Controller, EFI_HANDLE Child) {
  const UsbState &S = State();
  if (Controller != S.Child.Controller || Controller == nullptr) {
    return nullptr;
  }
  if (Child == nullptr) {
    return u"Testbed USB Host Controller";
  }
  if (Child == S.Child.Handle) {
    return u"Testbed USB Keyboard";
  }
  return S.Plugged != nullptr && Child == S.Plugged->Child.Handle ? u"Testbed USB Stick" : nullptr;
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
  S.Plugged.reset();
}

}  // namespace testbed::drivers

namespace testbed {

EFI_STATUS PlugUsbStick(const UsbStick &Wanted) {
  using namespace drivers;
  if (BootServices() == nullptr || !testbed::Config().DriverModel) {
    return EFI_NOT_READY;
  }
  UsbState &S = State();
  if (S.Plugged != nullptr && S.Plugged->Child.Handle != nullptr) {
    return EFI_ALREADY_STARTED;  // pulled out first: disconnect it
  }
  FileSystemConfig Volume;
  Volume.HostDirectory = Wanted.HostDirectory;
  auto Plugged = std::make_unique<Stick>();
  EFI_STATUS Status = storage::CreateVolume(Volume, &Plugged->FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  storage::CreateVolumeDisks(kStickSignature, Volume.HostDirectory, Plugged->FileSystem, &Plugged->Disk,
                             &Plugged->Partition, 1, true);
  UsbDevice &Usb = Plugged->Usb;
  Usb.Io = {ControlTransfer, BulkTransfer, nullptr, nullptr, nullptr, nullptr, GetDeviceDescriptor, GetConfigDescriptor,
            GetInterfaceDescriptor, GetEndpointDescriptor, GetStringDescriptor, GetSupportedLanguages, PortReset};
  Usb.Device = {18, 1, 0x0200, 0, 0, 0, 64, Wanted.VendorId, Wanted.ProductId, 0x0100, 1, 2, 3, 1};
  Usb.Interface = {9, 4, 0, 0, 2, 8, 6, 0x50, 0};  // mass storage, SCSI, bulk-only
  Usb.Strings[0] = Wanted.Manufacturer;
  Usb.Strings[1] = Wanted.Product;
  Usb.Strings[2] = Wanted.Serial;
  Plugged->Child.Protocols = {{&gEfiUsbIoProtocolGuid, &Usb.Io}, {&gEfiBlockIoProtocolGuid, Plugged->Disk}};
  S.Plugged = std::move(Plugged);
  return EFI_SUCCESS;
}

}  // namespace testbed
