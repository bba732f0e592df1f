// Descriptions of boot devices: from USB strings, disk identify or inquiry data, the network
// path, a load-file device's file node, NVMe identify-controller data or, failing those, the
// kind of device; prefixed "UEFI ", then offered to the platform's handlers; and descriptions
// made unique within an enumeration.
#include "InternalBm.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

// Builds the text a boot device is listed under. BmGetBootDescription asks the built-in describers
// in a fixed order, takes the first text, puts "UEFI " before it and lets the handlers registered
// in this list replace the result. The describers return pool text or NULL, where NULL passes the
// device on to the next one. BmClassifyBootDevice works out the kind of device from its path for
// the last of them. BmMakeDescriptionsUnique runs over a whole array of options and numbers the
// repeated descriptions.
LIST_ENTRY mBmBootDescriptionHandlers = INITIALIZE_LIST_HEAD_VARIABLE(mBmBootDescriptionHandlers);

namespace {

constexpr UINT32 kIdentifySize = 512;        // ATA identify data
constexpr UINT32 kInquirySize = 96;          // SCSI inquiry data read
constexpr UINTN kNvmeIdentifySize = 4096;    // identify-controller data
constexpr UINT64 kNvmeTimeout = 50000000;    // 5 s in 100 ns units
constexpr UINTN kNetworkTextSize = 72;       // bytes of a network description

// Constant texts are copied to pool so that callers can free a description without knowing where
// it came from. The result is NULL when pool runs out.
CHAR16 *BmCopy(CONST CHAR16 *Text) { return (CHAR16 *)AllocateCopyPool(StrSize(Text), Text); }

// ASCII bytes (or byte-swapped identify words when Swap) into Out, Count characters.
VOID BmAsciiToText(CONST UINT8 *Bytes, UINTN Count, BOOLEAN Swap, CHAR16 *Out) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // With Swap, the bytes of each pair trade places: indexes 0, 1, 2, 3 read bytes 1, 0, 3, 2, so
    // Count has to be even. No terminator is written; callers rely on their zeroed buffers for it.
    Out[Index] = Bytes[Swap ? (Index ^ 1) : Index];
  }
}

// Joins the manufacturer, product and serial number strings with spaces. A device with none of the
// three gives NULL and is left to the later describers.
CHAR16 *BmUsbDescription(EFI_HANDLE Handle) {
  EFI_USB_IO_PROTOCOL *UsbIo = NULL;
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo)) ||
      EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) {
    return NULL;
  }
  CONST UINT8 Index[3] = {Device.StrManufacturer, Device.StrProduct, Device.StrSerialNumber};
  CHAR16 *Strings[3] = {NULL, NULL, NULL};
  UINTN Size = 0;
  for (UINTN Which = 0; Which < 3; Which++) {
    // A string index of zero means the device has no such string. 0x0409 asks for US English.
    if (Index[Which] == 0 || EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, 0x0409, Index[Which], &Strings[Which]))) {
      Strings[Which] = NULL;  // counts as empty
    }
    Size += Strings[Which] != NULL ? StrLen(Strings[Which]) : 0;
  }
  CHAR16 *Description = NULL;
  if (Size != 0) {
    // The three extra characters are two separating spaces and the terminator: strings of 4, 5 and
    // 3 characters need 12 + 3 = 15.
    Description = (CHAR16 *)AllocateZeroedPool((Size + 3) * sizeof(CHAR16));
    if (Description != NULL) {
      for (UINTN Which = 0; Which < 3; Which++) {
        if (Which != 0) {
          StrAppendS(Description, Size + 3, u" ");
        }
        if (Strings[Which] != NULL) {
          StrAppendS(Description, Size + 3, Strings[Which]);
        }
      }
      // A missing string leaves its separator behind, so the joined text can start with a space or
      // hold two in a row until this call.
      BmCollapseSpaces(Description);
    }
  }
  for (CHAR16 *String : Strings) {
    if (String != NULL) {
      FreePoolBuffer(String);
    }
  }
  return Description;
}

// The interface GUID tells which data the disk can give: ATA identify data, SCSI inquiry data, or
// for SD and eMMC only the device path. A failed or short read gives NULL, so a half-filled buffer
// is not turned into text.
CHAR16 *BmDiskInfoDescription(EFI_HANDLE Handle) {
  EFI_DISK_INFO_PROTOCOL *DiskInfo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDiskInfoProtocolGuid, (VOID **)&DiskInfo))) {
    return NULL;
  }
  CHAR16 *Description = NULL;
  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoIdeInterfaceGuid) ||
      CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid)) {
    UINT8 *Identify = (UINT8 *)AllocateZeroedPool(kIdentifySize);
    UINT32 Size = kIdentifySize;
    // Model number: words 27-46; serial number: words 10-19 (each word's bytes swapped).
    if (Identify != NULL && !EFI_ERROR(DiskInfo->Identify(DiskInfo, Identify, &Size)) && Size >= kIdentifySize) {
      // 40 characters of model, a space, 20 of serial number and the terminator make 62.
      Description = (CHAR16 *)AllocateZeroedPool(62 * sizeof(CHAR16));
      if (Description != NULL) {
        BmAsciiToText(Identify + 27 * 2, 40, TRUE, Description);
        Description[40] = L' ';
        BmAsciiToText(Identify + 10 * 2, 20, TRUE, Description + 41);
        BmCollapseSpaces(Description);
      }
    }
    if (Identify != NULL) {
      FreePoolBuffer(Identify);
    }
  } else if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoScsiInterfaceGuid)) {
    UINT8 Inquiry[kInquirySize] = {};
    UINT32 Size = kInquirySize;
    // Vendor identification: bytes 8-15; product identification: bytes 16-31.
    if (!EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry, &Size)) && Size >= kInquirySize) {
      // 8 characters of vendor, a space, 16 of product and the terminator make 26.
      Description = (CHAR16 *)AllocateZeroedPool(26 * sizeof(CHAR16));
      if (Description != NULL) {
        BmAsciiToText(Inquiry + 8, 8, FALSE, Description);
        Description[8] = L' ';
        BmAsciiToText(Inquiry + 16, 16, FALSE, Description + 9);
        BmCollapseSpaces(Description);
      }
    }
  } else if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoSdMmcInterfaceGuid)) {
    EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Handle);
    // Stops at the first messaging node; the subtype of that node alone decides between the two
    // texts.
    while (Node != NULL && !IsDevicePathEnd(Node) && DevicePathType(Node) != MESSAGING_DEVICE_PATH) {
      Node = NextDevicePathNode(Node);
    }
    if (Node != NULL && !IsDevicePathEnd(Node)) {
      if (DevicePathSubType(Node) == MSG_SD_DP) {
        Description = BmCopy(u"SD Device");
      } else if (DevicePathSubType(Node) == MSG_EMMC_DP) {
        Description = BmCopy(u"eMMC Device");
      }
    }
  }
  return Description;
}

// An end node matches no subtype, so callers can test for optional nodes at the end of a path
// without a check of their own.
BOOLEAN BmIsMessagingNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 SubType) {
  return !IsDevicePathEnd(Node) && DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == SubType;
}

// Names a network device by boot protocol, IP version, MAC address and, if present, VLAN. It
// applies only to handles with a load-file protocol and a MAC node in their path.
CHAR16 *BmNetworkDescription(EFI_HANDLE Handle) {
  // This open mode only tests that the protocol is there; it hands out no interface and needs no
  // close.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiLoadFileProtocolGuid, NULL, gImageHandle, Handle,
                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Handle);
  if (Node == NULL) {
    return NULL;
  }
  while (!IsDevicePathEnd(Node) && !BmIsMessagingNode(Node, MSG_MAC_ADDR_DP)) {
    Node = NextDevicePathNode(Node);
  }
  // The address's first six bytes are read: a node too short for them names no MAC.
  if (IsDevicePathEnd(Node) || DevicePathNodeLength(Node) < OFFSET_OF(MAC_ADDR_DEVICE_PATH, MacAddress) + 6) {
    return NULL;
  }
  CONST UINT8 *Mac = ((CONST MAC_ADDR_DEVICE_PATH *)Node)->MacAddress.Addr;
  // From here each optional node is stepped over if present, in the fixed order VLAN, Wi-Fi, IP,
  // DNS. The URI test below therefore sees the right node only when the path keeps that order.
  Node = NextDevicePathNode(Node);
  CONST VLAN_DEVICE_PATH *Vlan = NULL;
  if (BmIsMessagingNode(Node, MSG_VLAN_DP) && DevicePathNodeLength(Node) >= sizeof(VLAN_DEVICE_PATH)) {
    Vlan = (CONST VLAN_DEVICE_PATH *)Node;
    Node = NextDevicePathNode(Node);
  }
  if (BmIsMessagingNode(Node, MSG_WIFI_DP)) {
    Node = NextDevicePathNode(Node);
  }
  // A path without an IP node counts as version 4.
  UINTN IpVersion = 4;
  if (BmIsMessagingNode(Node, MSG_IPv4_DP) || BmIsMessagingNode(Node, MSG_IPv6_DP)) {
    IpVersion = DevicePathSubType(Node) == MSG_IPv6_DP ? 6 : 4;
    Node = NextDevicePathNode(Node);
  }
  if (BmIsMessagingNode(Node, MSG_DNS_DP)) {
    Node = NextDevicePathNode(Node);
  }
  // A URI node at this point means HTTP boot: MAC, IPv6, URI gives "HTTPv6", while MAC, IPv4 alone
  // gives "PXEv4".
  CONST CHAR16 *Protocol = BmIsMessagingNode(Node, MSG_URI_DP) ? u"HTTP" : u"PXE";
  CHAR16 *Description = (CHAR16 *)AllocateZeroedPool(kNetworkTextSize);
  if (Description == NULL) {
    return NULL;
  }
  // The longest text fits exactly: "HTTPv6 (MAC:" is 12 characters, the address 12, " VLAN" 5, a
  // 16-bit identifier up to 5 and the bracket 1. With the terminator that is 36 characters, or 72
  // bytes.
  if (Vlan != NULL) {
    PrintToUnicodeBuffer(Description, kNetworkTextSize, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x VLAN%d)", Protocol,
                         (INT32)IpVersion, Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5], Vlan->VlanId);
  } else {
    PrintToUnicodeBuffer(Description, kNetworkTextSize, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x)", Protocol, (INT32)IpVersion,
                         Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  }
  return Description;
}

// Uses the first file path node of the device's path as the name. A handle without the load-file
// protocol, or a path without such a node, gives NULL.
CHAR16 *BmLoadFileDescription(EFI_HANDLE Handle) {
  VOID *LoadFile = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Handle);
  if (Node == NULL || EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadFileProtocolGuid, &LoadFile))) {
    return NULL;
  }
  for (; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP) {
      // The name within its node, terminated even when the node holds no terminator.
      UINTN Chars = (DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
      CHAR16 *Name = (CHAR16 *)AllocateZeroedPool((Chars + 1) * sizeof(CHAR16));
      if (Name != NULL) {
        CopyMem(Name, (UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, Chars * sizeof(CHAR16));
      }
      return Name;
    }
  }
  return NULL;
}

// Describes an NVMe namespace by its controller's model and serial number followed by the
// namespace number, which keeps several namespaces of one controller apart.
CHAR16 *BmNvmeDescription(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePathFromHandle(Handle);
  EFI_HANDLE Controller = NULL;
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru = NULL;
  // LocateDevicePath moves Remaining past the controller's part of the path. What is left must be
  // a single namespace node, so a partition on the namespace gets no description here.
  if (Remaining == NULL ||
      EFI_ERROR(gBS->LocateDevicePath(&gEfiNvmExpressPassThruProtocolGuid, &Remaining, &Controller)) ||
      !BmIsMessagingNode(Remaining, MSG_NVME_NAMESPACE_DP) ||
      DevicePathNodeLength(Remaining) < sizeof(NVME_NAMESPACE_DEVICE_PATH) ||
      !IsDevicePathEnd(NextDevicePathNode(Remaining)) ||
      EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiNvmExpressPassThruProtocolGuid, (VOID **)&PassThru))) {
    return NULL;
  }
  UINT32 NamespaceId = ((NVME_NAMESPACE_DEVICE_PATH *)Remaining)->NamespaceId;
  UINT8 *Identify = (UINT8 *)AllocateZeroedPool(kNvmeIdentifySize);
  if (Identify == NULL) {
    return NULL;
  }
  EFI_NVM_EXPRESS_COMMAND Command = {};
  EFI_NVM_EXPRESS_COMPLETION Completion = {};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet = {};
  Command.Cdw0.OpCode = 6;  // Identify
  Command.Nsid = 0;
  Command.Cdw10 = 1;        // the controller
  // The flag marks Cdw10 as filled in.
  Command.Flags = CDW10_VALID;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  Packet.TransferBuffer = Identify;
  Packet.TransferLength = kNvmeIdentifySize;
  Packet.CommandTimeout = kNvmeTimeout;
  Packet.QueueType = NVME_ADMIN_QUEUE;
  CHAR16 *Description = NULL;
  // With no event given the call blocks until the command completes, so the packet and command
  // structures can live on the stack.
  if (!EFI_ERROR(PassThru->PassThru(PassThru, 0, &Packet, NULL))) {
    constexpr UINTN kSize = 202;
    Description = (CHAR16 *)AllocateZeroedPool(kSize);
    if (Description != NULL) {
      // Model number: bytes 24-63; serial number: bytes 4-23.
      BmAsciiToText(Identify + 24, 40, FALSE, Description);
      Description[40] = L' ';
      BmAsciiToText(Identify + 4, 20, FALSE, Description + 41);
      // Model, space and serial number fill characters 0 to 60, so the number goes in at 61. Of
      // the 202 bytes 122 are used, which leaves 80, or 40 characters, for a space and at most 10
      // digits.
      PrintToUnicodeBuffer(Description + 61, kSize - 61 * sizeof(CHAR16), u" %u", NamespaceId);
      BmCollapseSpaces(Description);
    }
  }
  FreePoolBuffer(Identify);
  return Description;
}

// The fallback by kind of device. It has a text for any handle, so it returns NULL only when pool
// runs out.
CHAR16 *BmMiscDescription(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  // The status is not needed: BlockIo stays NULL without the protocol, and the cases that depend
  // on removable media then keep "Misc Device".
  gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo);
  CONST CHAR16 *Text = u"Misc Device";
  switch (BmClassifyBootDevice(DevicePathFromHandle(Handle))) {
    case BmBootFloppy:
      Text = u"Floppy";
      break;
    case BmBootHardwareDevice:
      if (BlockIo != NULL) {
        Text = BlockIo->Media->RemovableMedia ? u"Removable Disk" : u"Hard Drive";
      }
      break;
    case BmBootAtapi:
    case BmBootSata:
      if (BlockIo != NULL) {
        Text = BlockIo->Media->RemovableMedia ? u"DVD/CDROM" : u"Hard Drive";
      }
      break;
    case BmBootUsb:
      Text = u"USB Device";
      break;
    case BmBootScsi:
      Text = u"SCSI Device";
      break;
    // With a file system but no recognised kind, the device is still bootable and gets a text of
    // its own.
    default: {
      VOID *FileSystem = NULL;
      if (!EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &FileSystem))) {
        Text = u"Non-Block Boot Device";
      }
      break;
    }
  }
  return BmCopy(Text);
}

typedef CHAR16 *(*BM_BUILT_IN_DESCRIPTION)(EFI_HANDLE Handle);
// Order matters, since the first describer that returns text wins. BmMiscDescription has to stay
// last because it accepts any handle and would hide whatever followed it.
constexpr BM_BUILT_IN_DESCRIPTION kBuiltInDescriptions[] = {
    BmUsbDescription,     BmDiskInfoDescription, BmNetworkDescription,
    BmLoadFileDescription, BmNvmeDescription,    BmMiscDescription,
};

// Digits of Value in decimal.
UINTN BmDigits(UINTN Value) {
  // Starts at one so that 0 counts as one digit; 9 gives 1 and 10 gives 2.
  UINTN Digits = 1;
  while (Value >= 10) {
    Value /= 10;
    Digits++;
  }
  return Digits;
}

}  // namespace

// Walks the path until a node decides the kind. A NULL path, or one with no deciding node, gives
// BmBootOther.
BM_BOOT_TYPE EFIAPI BmClassifyBootDevice(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  for (EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Node != NULL && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == ACPI_DEVICE_PATH) {
      // The identifier sits 4 bytes into the node, hence the minimum length of 8, and its upper 16
      // bits hold the product number. The read is unaligned because path nodes are packed.
      if (DevicePathNodeLength(Node) >= 8 && (ReadUnaligned32((UINT32 *)((UINT8 *)Node + 4)) >> 16) == 0x0604) {
        return BmBootFloppy;
      }
    } else if (DevicePathType(Node) == HARDWARE_DEVICE_PATH) {
      // Decides at once, whatever nodes follow, unlike the messaging nodes below.
      if (DevicePathSubType(Node) == HW_CONTROLLER_DP) {
        return BmBootHardwareDevice;
      }
    } else if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      // Decides only when nothing but logical units follows it.
      EFI_DEVICE_PATH_PROTOCOL *Next = NextDevicePathNode(Node);
      while (BmIsMessagingNode(Next, MSG_DEVICE_LOGICAL_UNIT_DP)) {
        Next = NextDevicePathNode(Next);
      }
      // For a device behind a USB hub, the first USB node is followed by another and is passed
      // over; the second ends the path and decides. A SATA node followed by a partition node
      // decides nothing.
      if (!IsDevicePathEnd(Next)) {
        continue;
      }
      switch (DevicePathSubType(Node)) {
        case MSG_ATAPI_DP:
          return BmBootAtapi;
        case MSG_SATA_DP:
          return BmBootSata;
        case MSG_USB_DP:
          return BmBootUsb;
        case MSG_SCSI_DP:
          return BmBootScsi;
        default:
          break;
      }
    }
  }
  return BmBootOther;
}

// Works in place, as Out never gets ahead of In. Leading spaces go and each run shrinks to one
// space, but one trailing space can remain: two spaces, "AB", three spaces, "C" and two spaces
// become "AB C" with a single space after it.
VOID EFIAPI BmCollapseSpaces(CHAR16 *String) {
  CHAR16 *Out = String;
  for (CHAR16 *In = String; *In != 0; In++) {
    if (*In == L' ' && (Out == String || Out[-1] == L' ')) {
      continue;
    }
    *Out++ = *In;
  }
  *Out = 0;
}

// The caller owns the returned pool text and frees it.
CHAR16 *EFIAPI BmGetBootDescription(EFI_HANDLE Handle) {
  CHAR16 *Default = NULL;
  for (BM_BUILT_IN_DESCRIPTION Handler : kBuiltInDescriptions) {
    CHAR16 *Text = Handler(Handle);
    if (Text == NULL) {
      continue;
    }
    // StrSize already counts the terminator. The prefix takes 10 of the 12 added bytes, which
    // leaves one character over.
    UINTN Size = StrSize(Text) + 12;  // "UEFI " and room to spare
    Default = (CHAR16 *)AllocateZeroedPool(Size);
    if (Default != NULL) {
      StrCopyS(Default, Size / sizeof(CHAR16), u"UEFI ");
      StrAppendS(Default, Size / sizeof(CHAR16), Text);
    }
    FreePoolBuffer(Text);
    // The search ends at the first text even if the prefixed copy could not be allocated; the
    // generic text below then stands in.
    break;
  }
  if (Default == NULL) {
    Default = BmCopy(u"UEFI Misc Device");  // only when pool ran out above
  }
  for (LIST_ENTRY *Link = GetFirstNode(&mBmBootDescriptionHandlers); !IsHeadNode(&mBmBootDescriptionHandlers, Link);
       Link = GetNextNode(&mBmBootDescriptionHandlers, Link)) {
    BM_BOOT_DESCRIPTION_ENTRY *Entry = BASE_CR(Link, BM_BOOT_DESCRIPTION_ENTRY, Link);
    ASSERT(Entry->Signature == BM_BOOT_DESCRIPTION_ENTRY_SIGNATURE);
    // The first handler to return text replaces the default entirely, and no prefix is added to
    // it. Default is freed right after, so a handler must return a new pool buffer and not the
    // pointer it was given.
    CHAR16 *Text = Entry->Handler(Handle, Default);
    if (Text != NULL) {
      FreePoolBuffer(Default);
      return Text;
    }
  }
  return Default;
}

EFI_STATUS EFIAPI EfiBootManagerRegisterBootDescriptionHandler(EFI_BOOT_MANAGER_BOOT_DESCRIPTION_HANDLER Handler) {
  if (Handler == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (LIST_ENTRY *Link = GetFirstNode(&mBmBootDescriptionHandlers); !IsHeadNode(&mBmBootDescriptionHandlers, Link);
       Link = GetNextNode(&mBmBootDescriptionHandlers, Link)) {
    // Each handler is held once; a second registration is refused without changing the list.
    if (BASE_CR(Link, BM_BOOT_DESCRIPTION_ENTRY, Link)->Handler == Handler) {
      return EFI_ALREADY_STARTED;
    }
  }
  BM_BOOT_DESCRIPTION_ENTRY *Entry = (BM_BOOT_DESCRIPTION_ENTRY *)AllocateZeroedPool(sizeof(BM_BOOT_DESCRIPTION_ENTRY));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Signature = BM_BOOT_DESCRIPTION_ENTRY_SIGNATURE;
  Entry->Handler = Handler;
  // Adding at the tail means that handlers are asked in the order they registered.
  InsertAtListTail(&mBmBootDescriptionHandlers, &Entry->Link);
  return EFI_SUCCESS;
}

// The first option with a given description keeps it and later ones get a number from 2 up: three
// options named "Disk" become "Disk", "Disk 2" and "Disk 3". Descriptions must be non-NULL pool
// strings, because renamed ones are freed here.
VOID EFIAPI BmMakeDescriptionsUnique(UINTN Count, BOOT_MANAGER_LOAD_OPTION *Options) {
  if (Count == 0) {
    return;
  }
  BOOLEAN *Visited = (BOOLEAN *)AllocateZeroedPool(Count * sizeof(BOOLEAN));
  // Without pool for the marks, the descriptions stay as they are.
  if (Visited == NULL) {
    return;
  }
  // The counter cannot exceed Count, so the digits of Count are room enough for any suffix: 12
  // options need at most 2.
  UINTN Digits = BmDigits(Count);
  for (UINTN Base = 0; Base < Count; Base++) {
    if (Visited[Base]) {
      continue;
    }
    Visited[Base] = TRUE;
    UINTN Counter = 2;
    for (UINTN Index = Base + 1; Index < Count; Index++) {
      if (Visited[Index] || StrCompare(Options[Index].Description, Options[Base].Description) != 0) {
        continue;
      }
      // A marked option is not used as a base later, so a numbered description is not numbered a
      // second time.
      Visited[Index] = TRUE;
      // StrSize covers the text and its terminator; the 1 is for the space before the number.
      UINTN Size = StrSize(Options[Base].Description) + (1 + Digits) * sizeof(CHAR16);
      CHAR16 *Unique = (CHAR16 *)AllocateZeroedPool(Size);
      // The option keeps its repeated description and the counter does not advance, so the next
      // one renamed takes the number.
      if (Unique == NULL) {
        continue;
      }
      PrintToUnicodeBuffer(Unique, Size, u"%s %d", Options[Base].Description, (INT32)Counter++);
      FreePoolBuffer(Options[Index].Description);
      Options[Index].Description = Unique;
    }
  }
  FreePoolBuffer(Visited);
}
