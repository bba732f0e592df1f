// What tests add to the driver-model fixture of a running machine: a USB stick plugged into the
// USB host controller, a second firmware volume that images of the first move to. Host code.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

// A USB mass-storage stick over a host directory: device descriptor with these identifiers and
// strings (manufacturer 1, product 2, serial number 3, language 0x0409), class 0, one interface
// of class 8, sub-class 6, protocol 0x50 (bulk-only SCSI).
struct UsbStick {
  std::string HostDirectory;
  uint16_t VendorId = 0x46F4;
  uint16_t ProductId = 0x0001;
  std::u16string Manufacturer = u"Testbed";
  std::u16string Product = u"USB Stick";
  std::u16string Serial = u"TB-0001";
};

// Plugs Stick into port 2 of the USB host controller (replacing one plugged before and not made
// yet). The USB host stand-in makes it, at Usb(0x2,0x0) with EFI_USB_IO_PROTOCOL and the
// removable disk's block I/O, when connected with a UsbClass or UsbWwid remaining path that
// names it; the partition (HD(1,MBR,0x5B1C0001,...)) and file system come from the storage
// stand-ins, as for every volume. EFI_NOT_READY on a machine without the driver model,
// EFI_ALREADY_STARTED while a stick is made, EFI_NOT_FOUND when the folder is no directory.
EFI_STATUS PlugUsbStick(const UsbStick &Stick);

// Moves the files of these images of the image list from the fixture's firmware volume to a
// second one, made on first use at MemoryMapped(0xB,0xFFC00000,0xFFDFFFFF) (as a volume the early
// phase found in memory), and gives its handle. EFI_NOT_READY without the fixture's volume,
// EFI_NOT_FOUND for a name the first volume does not hold.
EFI_STATUS MoveToSecondVolume(const std::vector<std::string> &ImageNames, EFI_HANDLE *Handle);

}  // namespace testbed
