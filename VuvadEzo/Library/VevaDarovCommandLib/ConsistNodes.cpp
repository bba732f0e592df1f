// The node serialisers of consistent names: for each kind of node the items it adds to the name
// (and the media kind it decides), chosen by type and sub-type. Each node is checked to hold its
// kind's fixed record before its serialiser reads it; shorter nodes add nothing.
#include "ConsistMappingInternal.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UsbIo.h>

namespace {

// Turns the nodes of a device path into the items of its name. ConsistNodeInfo walks the path in
// order, finds the row of mSerialisers for a node's type and sub-type, and calls its serialiser if
// the node is long enough. Serialisers copy the fixed record out and append numbers or texts to
// the shared CONSIST_NAME_ITEM. Since every item flips its digit or letter mode, the number and
// order of items decide how all later ones look. The first error ends the walk.
typedef EFI_STATUS (*CONSIST_SERIALISER)(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item);

// Hexadecimal text of bytes, two digits each, as one text item.
EFI_STATUS AppendBytesAsText(CONSIST_NAME_ITEM *Item, CONST UINT8 *Bytes, UINTN Count) {
  CONSIST_TEXT Hex = {NULL, 0};
  // Creates the string before the loop, so ConsistAppendText gets a valid pointer even for a Count
  // of zero.
  EFI_STATUS Status = ConsistAppendFormat(&Hex, u"");
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    Status = ConsistAppendFormat(&Hex, u"%02x", Bytes[Index]);
  }
  if (!EFI_ERROR(Status)) {
    // However many bytes there are, they form one item and flip the mode once. The byte 0x1A
    // becomes "1a" and then "bk" in letter mode or "1610" in digit mode.
    Status = ConsistAppendText(Item, Hex.Str);
  }
  if (Hex.Str != NULL) {
    FreePoolBuffer(Hex.Str);
  }
  return Status;
}

// Number items in order, stopping at the first failure.
template <typename... Numbers> EFI_STATUS AppendAll(CONSIST_NAME_ITEM *Item, Numbers... Values) {
  // The fold runs left to right, and once Status holds an error the remaining values are passed
  // over. Starting in letter mode, the values 2 and 0 give "c0".
  EFI_STATUS Status = EFI_SUCCESS;
  ((Status = EFI_ERROR(Status) ? Status : ConsistAppendNumber(Item, static_cast<UINT64>(Values))), ...);
  return Status;
}

EFI_STATUS SerialiseAcpi(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  ACPI_HID_DEVICE_PATH Acpi = ConsistReadNode<ACPI_HID_DEVICE_PATH>(Node);
  // The whole identifier must match, vendor included. Other ACPI nodes add no item and leave the
  // mode as it was.
  if (Acpi.HID != EISA_PNP_ID(0x0604)) {
    return EFI_SUCCESS;
  }
  // Set without looking at the earlier kind, so a floppy controller node replaces whatever was
  // decided before it.
  Item->Mtd = MTDTypeFloppy;
  return ConsistAppendNumber(Item, Acpi.UID);
}

EFI_STATUS SerialiseAtapi(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  ATAPI_DEVICE_PATH Atapi = ConsistReadNode<ATAPI_DEVICE_PATH>(Node);
  // Folds both fields into one number: with 0 or 1 in each, the result is 0 to 3. Secondary master
  // is 1 * 2 + 0 = 2, written "c" in letter mode.
  return ConsistAppendNumber(Item, Atapi.PrimarySecondary * 2u + Atapi.SlaveMaster);
}

EFI_STATUS SerialiseScsi(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  SCSI_DEVICE_PATH Scsi = ConsistReadNode<SCSI_DEVICE_PATH>(Node);
  return AppendAll(Item, Scsi.Pun, Scsi.Lun);
}

EFI_STATUS SerialiseFibre(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  FIBRECHANNEL_DEVICE_PATH Fibre = ConsistReadNode<FIBRECHANNEL_DEVICE_PATH>(Node);
  // The world wide name is a full 64-bit number and can take up to 14 letters when the mode is
  // letters.
  return AppendAll(Item, Fibre.WWN, Fibre.Lun);
}

EFI_STATUS Serialise1394(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  F1394_DEVICE_PATH F1394 = ConsistReadNode<F1394_DEVICE_PATH>(Node);
  CONSIST_TEXT Hex = {NULL, 0};
  // Written as hexadecimal text and not as a number item, so it is recoded digit by digit. The
  // format does not pad, so leading zeros are missing from the name.
  EFI_STATUS Status = ConsistAppendFormat(&Hex, u"%lx", F1394.Guid);
  if (!EFI_ERROR(Status)) {
    Status = ConsistAppendText(Item, Hex.Str);
    // The release belongs inside the success branch: a failed append leaves Hex.Str NULL, and
    // there is nothing to free.
    FreePoolBuffer(Hex.Str);
  }
  return Status;
}

// The USB I/O protocol of the device the whole path leads to says whether it is a mass-storage
// device of a known media kind.
VOID UsbMediaKind(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  // LocateDevicePath moves the pointer it is given along the path. This local copy takes the
  // change, so Node->DevicePath still points at the start; the cast only suits the call's
  // signature.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node->DevicePath);
  EFI_HANDLE Handle = NULL;
  // Finds the handle nearest to the end of the path that carries USB I/O. Any failure from here on
  // just leaves the media kind undecided and does not fail the name.
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiUsbIoProtocolGuid, &Remaining, &Handle))) {
    return;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID **>(&UsbIo))) ||
      UsbIo == NULL) {
    return;
  }
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return;
  }
  // A kind already decided by an earlier node stays. A path through a hub has several USB nodes
  // and repeats this lookup for each, but only the first decision counts.
  if (Interface.InterfaceClass != 0x08 || Item->Mtd != MTDTypeUnknown) {
    return;
  }
  switch (Interface.InterfaceSubClass) {
    case 0x02:
      Item->Mtd = MTDTypeCDRom;
      break;
    case 0x04:
    case 0x05:
      Item->Mtd = MTDTypeFloppy;
      break;
    case 0x06:
      Item->Mtd = MTDTypeHardDisk;
      break;
    // Other sub-classes leave the kind unknown, so a later hard drive node can still turn it into
    // a hard disk.
    default:
      break;
  }
}

EFI_STATUS SerialiseUsb(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  USB_DEVICE_PATH Usb = ConsistReadNode<USB_DEVICE_PATH>(Node);
  // The items are added before the media kind is looked up, and the lookup adds none, so the build
  // option changes only the prefix of the name.
  EFI_STATUS Status = AppendAll(Item, Usb.ParentPortNumber, Usb.InterfaceNumber);
  if (!EFI_ERROR(Status) && FixedPcdGetBool(PcdUsbExtendedDecode)) {
    UsbMediaKind(Node, Item);
  }
  return Status;
}

EFI_STATUS SerialiseI2o(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  return ConsistAppendNumber(Item, ConsistReadNode<I2O_DEVICE_PATH>(Node).Tid);
}

EFI_STATUS SerialiseInfiniBand(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  INFINIBAND_DEVICE_PATH Ib = ConsistReadNode<INFINIBAND_DEVICE_PATH>(Node);
  // The 16 bytes of the port identifier make one text item of 32 hexadecimal digits; the three
  // numbers follow in alternating modes.
  EFI_STATUS Status = AppendBytesAsText(Item, Ib.PortGid, sizeof(Ib.PortGid));
  return EFI_ERROR(Status) ? Status : AppendAll(Item, Ib.ServiceId, Ib.TargetPortId, Ib.DeviceId);
}

EFI_STATUS SerialiseMac(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  MAC_ADDR_DEVICE_PATH Mac = ConsistReadNode<MAC_ADDR_DEVICE_PATH>(Node);
  // For interface types 0 and 1 only the first 6 bytes count, which gives 12 hexadecimal digits.
  // Other types use the whole address field, including any padding in it.
  UINTN Count = (Mac.IfType == 0x01 || Mac.IfType == 0x00) ? 6 : sizeof(Mac.MacAddress);
  return AppendBytesAsText(Item, Mac.MacAddress.Addr, Count);
}

// Taking the address by its own type lets sizeof give 4 bytes for IPv4 and 16 for IPv6. Address
// and port are two items, so the mode afterwards is the one it started with.
template <typename Address> EFI_STATUS AppendAddressAndPort(CONSIST_NAME_ITEM *Item, CONST Address &Ip, UINT16 Port) {
  EFI_STATUS Status = AppendBytesAsText(Item, Ip.Addr, sizeof(Ip.Addr));
  return EFI_ERROR(Status) ? Status : ConsistAppendNumber(Item, Port);
}

EFI_STATUS SerialiseIpv4(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  IPv4_DEVICE_PATH Ip = ConsistReadNode<IPv4_DEVICE_PATH>(Node);
  // Local comes before remote. Swapping them would change the names of existing devices.
  EFI_STATUS Status = AppendAddressAndPort(Item, Ip.LocalIpAddress, Ip.LocalPort);
  return EFI_ERROR(Status) ? Status : AppendAddressAndPort(Item, Ip.RemoteIpAddress, Ip.RemotePort);
}

EFI_STATUS SerialiseIpv6(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  IPv6_DEVICE_PATH Ip = ConsistReadNode<IPv6_DEVICE_PATH>(Node);
  EFI_STATUS Status = AppendAddressAndPort(Item, Ip.LocalIpAddress, Ip.LocalPort);
  return EFI_ERROR(Status) ? Status : AppendAddressAndPort(Item, Ip.RemoteIpAddress, Ip.RemotePort);
}

EFI_STATUS SerialiseUart(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  UART_DEVICE_PATH Uart = ConsistReadNode<UART_DEVICE_PATH>(Node);
  // In letter mode the values 115200, 8, 1 and 1 give "hjia8b1": 115200 is 7, 9, 8, 0 in base 25,
  // and the rest alternate between digits and letters.
  return AppendAll(Item, Uart.BaudRate, Uart.DataBits, Uart.Parity, Uart.StopBits);
}

EFI_STATUS SerialiseLogicalUnit(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  return ConsistAppendNumber(Item, ConsistReadNode<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(Node).Lun);
}

EFI_STATUS SerialiseSata(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  return ConsistAppendNumber(Item, ConsistReadNode<SATA_DEVICE_PATH>(Node).HBAPortNumber);
}

EFI_STATUS SerialiseIScsi(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  // With the option off the node adds nothing and does not flip the mode, so the items of later
  // nodes look as if it were absent.
  if (!FixedPcdGetBool(PcdShellDecodeIScsiMapNames)) {
    return EFI_SUCCESS;
  }
  ISCSI_DEVICE_PATH IScsi = ConsistReadNode<ISCSI_DEVICE_PATH>(Node);
  // Four items flip the mode four times, so the target name below is written in the mode the node
  // began with.
  EFI_STATUS Status = AppendAll(Item, IScsi.NetworkProtocol, IScsi.LoginOption, IScsi.Lun, IScsi.TargetPortalGroupTag);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The target name: the bytes after the fixed part, one character each.
  UINTN NameLength = Node->Length - sizeof(ISCSI_DEVICE_PATH);
  CONSIST_TEXT Name = {NULL, 0};
  Status = ConsistAppendFormat(&Name, u"");
  for (UINTN Index = 0; Index < NameLength && !EFI_ERROR(Status); Index++) {
    Status = ConsistAppendFormat(&Name, u"%c", static_cast<CHAR16>(Node->Bytes[sizeof(ISCSI_DEVICE_PATH) + Index]));
  }
  if (!EFI_ERROR(Status)) {
    // Only characters that are hexadecimal digits survive the recoding. In letter mode "iqn.2001"
    // leaves "caab".
    Status = ConsistAppendText(Item, Name.Str);
  }
  if (Name.Str != NULL) {
    FreePoolBuffer(Name.Str);
  }
  return Status;
}

EFI_STATUS SerialiseHardDrive(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  HARDDRIVE_DEVICE_PATH Partition = ConsistReadNode<HARDDRIVE_DEVICE_PATH>(Node);
  // An earlier node may already have decided on floppy or CD; a partition on such a medium must
  // not turn its prefix into "HD".
  if (Item->Mtd == MTDTypeUnknown) {
    Item->Mtd = MTDTypeHardDisk;
  }
  return ConsistAppendNumber(Item, Partition.PartitionNumber);
}

EFI_STATUS SerialiseCdRom(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  // Unlike a partition node, this one overrides the earlier kind, so a CD boot entry on a USB hard
  // disk is still named "CD".
  Item->Mtd = MTDTypeCDRom;
  return ConsistAppendNumber(Item, ConsistReadNode<CDROM_DEVICE_PATH>(Node).BootEntry);
}

// Messaging and media vendor nodes: the vendor GUID; for serial-attached SCSI its address, LUN,
// topology and target port; otherwise as many vendor-data bytes as the build allows.
EFI_STATUS SerialiseVendor(CONST CONSIST_NODE *Node, CONSIST_NAME_ITEM *Item) {
  VENDOR_DEVICE_PATH Vendor = ConsistReadNode<VENDOR_DEVICE_PATH>(Node);
  CONSIST_TEXT Guid = {NULL, 0};
  // %g takes a pointer to the GUID, here the one in the aligned copy. The dashes it prints are
  // dropped when the text is recoded.
  EFI_STATUS Status = ConsistAppendFormat(&Guid, u"%g", &Vendor.Guid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ConsistAppendText(Item, Guid.Str);
  FreePoolBuffer(Guid.Str);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (CompareGuid(&Vendor.Guid, &gEfiSasDevicePathGuid)) {
    // The table row only vouches for the vendor record, so the longer SAS record needs its own
    // check before it is read. A shorter node keeps just its GUID item.
    if (Node->Length < sizeof(SAS_DEVICE_PATH)) {
      return EFI_SUCCESS;
    }
    SAS_DEVICE_PATH Sas = ConsistReadNode<SAS_DEVICE_PATH>(Node);
    return AppendAll(Item, Sas.SasAddress, Sas.Lun, Sas.DeviceTopology, Sas.RelativeTargetPort);
  }
  // The row's minimum length keeps this subtraction from wrapping.
  UINTN DataLength = Node->Length - sizeof(VENDOR_DEVICE_PATH);
  UINTN Count = MIN(DataLength, static_cast<UINTN>(FixedPcdGet32(PcdShellVendorExtendedDecode)));
  // Returning here matters: an empty text item would add no characters but still flip the mode and
  // change how later nodes are written.
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  return AppendBytesAsText(Item, Node->Bytes + sizeof(VENDOR_DEVICE_PATH), Count);
}

// PCI nodes need no item of their own, because they are part of the hardware-only path and so
// already count in the table position.
EFI_STATUS SerialiseNothing(CONST CONSIST_NODE *, CONSIST_NAME_ITEM *) { return EFI_SUCCESS; }

// MinimumLength must cover the record that Serialiser reads, since ConsistReadNode copies that
// many bytes without a check. SerialiseVendor and SerialiseIScsi also subtract it from the node's
// length.
struct CONSIST_SERIALISER_ENTRY {
  UINT8 Type;
  UINT8 SubType;
  UINT16 MinimumLength;  // the node's fixed record
  CONSIST_SERIALISER Serialiser;
};

// Each pair of type and sub-type appears once, so the order of the rows does not matter. Node
// kinds without a row add nothing to the name.
constexpr CONSIST_SERIALISER_ENTRY mSerialisers[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), SerialiseNothing},
    {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), SerialiseAcpi},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), SerialiseAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), SerialiseScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), SerialiseFibre},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH), Serialise1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), SerialiseUsb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), SerialiseI2o},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH), SerialiseInfiniBand},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), SerialiseVendor},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), SerialiseMac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, sizeof(IPv4_DEVICE_PATH), SerialiseIpv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, sizeof(IPv6_DEVICE_PATH), SerialiseIpv6},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), SerialiseUart},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH), SerialiseLogicalUnit},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), SerialiseSata},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH), SerialiseIScsi},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), SerialiseHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), SerialiseCdRom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), SerialiseVendor},
};

}  // namespace

// Item is both input and output: its mode and media kind carry over from node to node. On an error
// it keeps the items added so far, and the caller still has to free Csd.Str.
EFI_STATUS EFIAPI ConsistNodeInfo(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONSIST_NAME_ITEM *Item) {
  ASSERT (DevicePath != NULL && Item != NULL);
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    for (CONST CONSIST_SERIALISER_ENTRY &Entry : mSerialisers) {
      if (Entry.Type != DevicePathType(Node) || Entry.SubType != DevicePathSubType(Node)) {
        continue;
      }
      // Bytes points into the path itself, so it is valid only while the path is. The whole path
      // goes along because the USB lookup has to start from its beginning.
      CONSIST_NODE Current = {reinterpret_cast<CONST UINT8 *>(Node), DevicePathNodeLength(Node), DevicePath};
      if (Current.Length >= Entry.MinimumLength) {
        EFI_STATUS Status = Entry.Serialiser(&Current, Item);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
      // Reached for a node that was too short as well; such a node is skipped without an error and
      // the walk goes on.
      break;
    }
  }
  return EFI_SUCCESS;
}
