// The node kinds both text directions are driven by: name, type, subtype, fixed length and the
// fields that print as parameters, or the converters of the nodes whose text is not a plain list.
#include "DevicePathTextInternal.h"

namespace testbed::dptext {

// The offsets in the table are those of the node records.
static_assert(OFFSET_OF(PCI_DEVICE_PATH, Function) == 4 && OFFSET_OF(PCI_DEVICE_PATH, Device) == 5);
// These checks tie the bare offsets in the table and the converters to the record declarations, so
// a changed record stops the build instead of shifting a printed field. Here 16 plus 8 bytes of
// end address gives the 24 that MemoryMapped lists as its length.
static_assert(OFFSET_OF(MEMMAP_DEVICE_PATH, StartingAddress) == 8 && OFFSET_OF(MEMMAP_DEVICE_PATH, EndingAddress) == 16);
static_assert(OFFSET_OF(BMC_DEVICE_PATH, BaseAddress) == 5);
static_assert(OFFSET_OF(ACPI_HID_DEVICE_PATH, HID) == 4 && OFFSET_OF(ACPI_HID_DEVICE_PATH, UID) == 8);
static_assert(OFFSET_OF(ATAPI_DEVICE_PATH, SlaveMaster) == 5 && OFFSET_OF(ATAPI_DEVICE_PATH, Lun) == 6);
static_assert(OFFSET_OF(SCSI_DEVICE_PATH, Lun) == 6);
static_assert(OFFSET_OF(FIBRECHANNEL_DEVICE_PATH, WWN) == 8 && OFFSET_OF(FIBRECHANNEL_DEVICE_PATH, Lun) == 16);
static_assert(OFFSET_OF(F1394_DEVICE_PATH, Guid) == 8);
static_assert(OFFSET_OF(MAC_ADDR_DEVICE_PATH, IfType) == 36);
// The static flag is one byte at 18, so the short form ends at 19, the length in the table.
// Gateway at 19 and mask at 23 extend it to the 27 bytes that Ipv4FromText resizes to.
static_assert(OFFSET_OF(IPv4_DEVICE_PATH, RemoteIpAddress) == 8 && OFFSET_OF(IPv4_DEVICE_PATH, Protocol) == 16 &&
              OFFSET_OF(IPv4_DEVICE_PATH, StaticIpAddress) == 18 && OFFSET_OF(IPv4_DEVICE_PATH, SubnetMask) == 23);
// The table's length of 43 ends just before the prefix length; the 16-byte gateway at 44 then ends
// at 60.
static_assert(OFFSET_OF(IPv6_DEVICE_PATH, RemoteIpAddress) == 20 && OFFSET_OF(IPv6_DEVICE_PATH, Protocol) == 40 &&
              OFFSET_OF(IPv6_DEVICE_PATH, PrefixLength) == 43 && OFFSET_OF(IPv6_DEVICE_PATH, GatewayIpAddress) == 44);
static_assert(OFFSET_OF(UART_DEVICE_PATH, BaudRate) == 8 && OFFSET_OF(UART_DEVICE_PATH, StopBits) == 18);
static_assert(OFFSET_OF(USB_CLASS_DEVICE_PATH, DeviceClass) == 8 && OFFSET_OF(USB_CLASS_DEVICE_PATH, DeviceProtocol) == 10);
// The size matters as well as the offset: the serial number is appended behind the record and
// UsbWwidToText reads it from offset 10.
static_assert(OFFSET_OF(USB_WWID_DEVICE_PATH, VendorId) == 6 && sizeof(USB_WWID_DEVICE_PATH) == 10);
static_assert(OFFSET_OF(SATA_DEVICE_PATH, PortMultiplierPortNumber) == 6 && OFFSET_OF(SATA_DEVICE_PATH, Lun) == 8);
// The target name follows the record directly, so the record must end at 18, where IscsiToText
// starts reading.
static_assert(OFFSET_OF(ISCSI_DEVICE_PATH, Lun) == 8 && OFFSET_OF(ISCSI_DEVICE_PATH, TargetPortalGroupTag) == 16 &&
              sizeof(ISCSI_DEVICE_PATH) == 18);
static_assert(OFFSET_OF(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8);
static_assert(OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8 && OFFSET_OF(HARDDRIVE_DEVICE_PATH, MBRType) == 40 &&
              OFFSET_OF(HARDDRIVE_DEVICE_PATH, SignatureType) == 41);
static_assert(OFFSET_OF(CDROM_DEVICE_PATH, PartitionStart) == 8 && OFFSET_OF(CDROM_DEVICE_PATH, PartitionSize) == 16);
static_assert(OFFSET_OF(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset) == 8);
// The instance takes the two bytes at 36, which gives the length of 38 shared by all the RAM disk
// rows.
static_assert(OFFSET_OF(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20 && OFFSET_OF(MEDIA_RAM_DISK_DEVICE_PATH, Instance) == 36);
static_assert(OFFSET_OF(BBS_BBS_DEVICE_PATH, StatusFlag) == 6 && OFFSET_OF(BBS_BBS_DEVICE_PATH, String) == 8);
// 20 is the 4-byte header plus the 16-byte vendor GUID; the map fills the last 4 of the 24 bytes
// listed for UartFlowCtrl.
static_assert(OFFSET_OF(UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap) == 20);


namespace {

using enum FieldKind;

// The generic forms name no real node: type 0 keeps them out of the by-node search.
constexpr UINT8 kGeneric = 0;

// A row gives its fields as offset, size and form, then the converters to and from text, the
// selector and the GUID. Fields stand in text order, not memory order: Pci lists offset 5 before
// 4, so device 0x1F, function 0 prints as Pci(0x1F,0x0). A shortcut row has a null text converter
// and must follow the plain row of the same type and subtype, because FindKindByNode takes the
// first match.
const NodeKind kKinds[] = {
    // Hardware.
    {"Pci", 1, 1, 6, {{5, 1, Hex}, {4, 1, Hex}}},
    {"PcCard", 1, 2, 5, {{4, 1, Hex}}},
    {"MemoryMapped", 1, 3, 24, {{4, 4, Hex}, {8, 8, Hex}, {16, 8, Hex}}},
    {"VenHw", 1, 4, 20, {}, VendorToText, VendorFromText},
    {"Ctrl", 1, 5, 8, {{4, 4, Hex}}},
    {"BMC", 1, 6, 13, {{4, 1, Hex}, {5, 8, Hex}}},
    // ACPI: the plain form first, then the shortcuts by EISA product of a PNP identifier.
    {"Acpi", 2, 1, 12, {}, AcpiToText, AcpiFromText},
    {"PciRoot", 2, 1, 12, {}, nullptr, AcpiShortcutFromText, 0x0A03},
    {"PcieRoot", 2, 1, 12, {}, nullptr, AcpiShortcutFromText, 0x0A08},
    {"Floppy", 2, 1, 12, {}, nullptr, AcpiShortcutFromText, 0x0604},
    {"Keyboard", 2, 1, 12, {}, nullptr, AcpiShortcutFromText, 0x0301},
    {"Serial", 2, 1, 12, {}, nullptr, AcpiShortcutFromText, 0x0501},
    {"ParallelPort", 2, 1, 12, {}, nullptr, AcpiShortcutFromText, 0x0401},
    {"AcpiEx", 2, 2, 16, {}, AcpiExToText, AcpiExFromText},
    {"AcpiExp", 2, 2, 16, {}, nullptr, AcpiExFromText, 1},
    {"AcpiAdr", 2, 3, 8, {}, AcpiAdrToText, AcpiAdrFromText},
    // Messaging.
    {"Ata", 3, 1, 8, {}, AtaToText, AtaFromText},
    {"Scsi", 3, 2, 8, {{4, 2, Hex}, {6, 2, Hex}}},
    {"Fibre", 3, 3, 24, {{8, 8, Hex}, {16, 8, Hex}}},
    {"I1394", 3, 4, 16, {{8, 8, Hex64}}},
    {"USB", 3, 5, 6, {{4, 1, Hex}, {5, 1, Hex}}},
    {"I2O", 3, 6, 8, {{4, 4, Hex}}},
    {"VenMsg", 3, 10, 20, {}, VendorToText, VendorFromText},
    {"VenPcAnsi", 3, 10, 20, {}, nullptr, VendorShortcutFromText, 0, &gEfiPcAnsiGuid},
    {"VenVt100", 3, 10, 20, {}, nullptr, VendorShortcutFromText, 0, &gEfiVT100Guid},
    {"VenVt100Plus", 3, 10, 20, {}, nullptr, VendorShortcutFromText, 0, &gEfiVT100PlusGuid},
    {"VenUtf8", 3, 10, 20, {}, nullptr, VendorShortcutFromText, 0, &gEfiVTUTF8Guid},
    {"UartFlowCtrl", 3, 10, 24, {}, nullptr, UartFlowControlFromText, 0, &gEfiUartDevicePathGuid},
    {"DebugPort", 3, 10, 20, {}, nullptr, VendorShortcutFromText, 0, &gEfiDebugPortProtocolGuid},
    {"MAC", 3, 11, 37, {}, MacToText, MacFromText},
    {"IPv4", 3, 12, 19, {}, Ipv4ToText, Ipv4FromText},
    {"IPv6", 3, 13, 43, {}, Ipv6ToText, Ipv6FromText},
    {"Uart", 3, 14, 19, {}, UartToText, UartFromText},
    {"UsbClass", 3, 15, 11, {}, UsbClassToText, UsbClassFromText, 0xFFFF},
    {"UsbAudio", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x01},
    {"UsbCDCControl", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x02},
    {"UsbHID", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x03},
    {"UsbImage", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x06},
    {"UsbPrinter", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x07},
    {"UsbMassStorage", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x08},
    {"UsbHub", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x09},
    {"UsbCDCData", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x0A},
    {"UsbSmartCard", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x0B},
    {"UsbVideo", 3, 15, 11, {}, nullptr, UsbClassFromText, 0x0E},
    {"UsbDiagnostic", 3, 15, 11, {}, nullptr, UsbClassFromText, 0xDC},
    {"UsbWireless", 3, 15, 11, {}, nullptr, UsbClassFromText, 0xE0},
    // Class 0xFE names its subclass as well: the selector is class << 8 | subclass.
    {"UsbDeviceFirmwareUpdate", 3, 15, 11, {}, nullptr, UsbClassFromText, 0xFE01},
    {"UsbIrdaBridge", 3, 15, 11, {}, nullptr, UsbClassFromText, 0xFE02},
    {"UsbTestAndMeasurement", 3, 15, 11, {}, nullptr, UsbClassFromText, 0xFE03},
    {"UsbWwid", 3, 16, 10, {}, UsbWwidToText, UsbWwidFromText},
    {"Unit", 3, 17, 5, {{4, 1, Hex}}},
    {"Sata", 3, 18, 10, {{4, 2, Hex}, {6, 2, Hex}, {8, 2, Hex}}},
    {"iSCSI", 3, 19, 18, {}, IscsiToText, IscsiFromText},
    {"Vlan", 3, 20, 6, {{4, 2, Decimal}}},
    {"NVMe", 3, 23, 16, {}, NvmeToText, NvmeFromText},
    {"Uri", 3, 24, 4, {}, UriToText, UriFromText},
    {"UFS", 3, 25, 6, {{4, 1, Hex}, {5, 1, Hex}}},
    {"SD", 3, 26, 5, {{4, 1, Hex}}},
    {"eMMC", 3, 29, 5, {{4, 1, Hex}}},
    // Media.
    {"HD", 4, 1, 42, {}, HardDriveToText, HardDriveFromText},
    {"CDROM", 4, 2, 24, {{4, 4, Hex}, {8, 8, Hex}, {16, 8, Hex}}, CdromToText, nullptr},
    {"VenMedia", 4, 3, 20, {}, VendorToText, VendorFromText},
    {nullptr, 4, 4, 4, {}, FilePathToText, nullptr},
    {"Media", 4, 5, 20, {{4, 16, Guid}}},
    {"FvFile", 4, 6, 20, {{4, 16, Guid}}},
    {"Fv", 4, 7, 20, {{4, 16, Guid}}},
    {"Offset", 4, 8, 24, {{8, 8, Hex}, {16, 8, Hex}}},
    {"RamDisk", 4, 9, 38, {}, RamDiskToText, RamDiskFromText},
    {"VirtualDisk", 4, 9, 38, {}, nullptr, RamDiskFromText, 0, &gEfiVirtualDiskGuid},
    {"VirtualCD", 4, 9, 38, {}, nullptr, RamDiskFromText, 0, &gEfiVirtualCdGuid},
    {"PersistentVirtualDisk", 4, 9, 38, {}, nullptr, RamDiskFromText, 0, &gEfiPersistentVirtualDiskGuid},
    {"PersistentVirtualCD", 4, 9, 38, {}, nullptr, RamDiskFromText, 0, &gEfiPersistentVirtualCdGuid},
    // BIOS boot specification.
    {"BBS", 5, 1, 8, {}, BbsToText, BbsFromText},
    // Nodes of any kind by number: Path(type,subtype,data) and per-type forms (selector: type).
    {"Path", kGeneric, 0, 4, {}, nullptr, GenericFromText, 0},
    {"HardwarePath", kGeneric, 0, 4, {}, nullptr, GenericFromText, 1},
    {"AcpiPath", kGeneric, 0, 4, {}, nullptr, GenericFromText, 2},
    {"Msg", kGeneric, 0, 4, {}, nullptr, GenericFromText, 3},
    {"MediaPath", kGeneric, 0, 4, {}, nullptr, GenericFromText, 4},
    {"BbsPath", kGeneric, 0, 4, {}, nullptr, GenericFromText, 5},
};

// A null on either side counts as different, even when both are null, so rows without a GUID never
// match a GUID search.
bool SameGuid(const EFI_GUID *Left, const EFI_GUID *Right) {
  return Left != nullptr && Right != nullptr && std::memcmp(Left, Right, sizeof(EFI_GUID)) == 0;
}

}  // namespace

const NodeKind *FindKindByName(const std::string &Name) {
  for (const NodeKind &Kind : kKinds) {
    // The file path row has no name, and comparing a string with a null pointer is undefined, so
    // the null test must come first. The match is case-sensitive and the first row wins, so names
    // have to stay unique.
    if (Kind.Name != nullptr && Name == Kind.Name) {
      return &Kind;
    }
  }
  return nullptr;
}

// Several rows can share one type and subtype, and table order decides among them. Type 3, subtype
// 10 finds VenMsg and not VenPcAnsi, since VenMsg stands first.
const NodeKind *FindKindByNode(UINT8 Type, UINT8 SubType) {
  for (const NodeKind &Kind : kKinds) {
    // Without the test for kGeneric, a node with type 0 and subtype 0 would match the Path row,
    // which has no converter to text.
    if (Kind.Type != kGeneric && Kind.Type == Type && Kind.SubType == SubType) {
      return &Kind;
    }
  }
  return nullptr;
}

const NodeKind *FindShortcut(UINT8 Type, UINT8 SubType, UINT32 Selector, const EFI_GUID *Guid) {
  for (const NodeKind &Kind : kKinds) {
    // A row with its own text converter is a plain form, not a shortcut, so rows such as Acpi and
    // UsbClass are passed over here.
    if (Kind.Type != Type || Kind.SubType != SubType || Kind.ToText != nullptr) {
      continue;
    }
    // With a GUID the selector is ignored. Without one, rows that carry a GUID are excluded,
    // because their selector is 0 and would match a search for selector 0. For type 3, subtype 15,
    // selector 3 finds UsbHID.
    if (Guid != nullptr ? SameGuid(Kind.Guid, Guid) : (Kind.Guid == nullptr && Kind.Selector == Selector)) {
      return &Kind;
    }
  }
  return nullptr;
}

void PrintFields(std::u16string &Out, const NodeKind &Kind, const UINT8 *Node) {
  Append(Out, "%s(", Kind.Name);
  // A field of kind None ends the list, and the bound of 6 ends a full list that has no such mark.
  // Fields left out of a row must therefore read as None.
  for (UINTN Index = 0; Index < 6 && Kind.Fields[Index].Kind != None; Index++) {
    const Field &F = Kind.Fields[Index];
    if (Index != 0) {
      Out.push_back(u',');
    }
    switch (F.Kind) {
      case Hex:
        Append(Out, "0x%llX", static_cast<unsigned long long>(ReadUnsigned(Node, F.Offset, F.Size)));
        break;
      case Decimal:
        Append(Out, "%llu", static_cast<unsigned long long>(ReadUnsigned(Node, F.Offset, F.Size)));
        break;
      case Hex64:
        // Prints 16 digits with leading zeros and no 0x, which is why ParseFields puts the prefix
        // back before parsing.
        Append(Out, "%016llX", static_cast<unsigned long long>(ReadUnsigned(Node, F.Offset, F.Size)));
        break;
      case Guid:
        AppendGuid(Out, ReadField<EFI_GUID>(Node, F.Offset));
        break;
      case None:
        break;
    }
  }
  Out.push_back(u')');
}

// Reverses PrintFields for rows described by fields alone. Parameters are written as they are
// parsed, so a false result can leave the earlier ones in Node.
bool ParseFields(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  UINTN Count = 0;
  while (Count < 6 && Kind.Fields[Count].Kind != None) {
    Count++;
  }
  // Missing trailing parameters are accepted and leave their fields as the caller prepared them;
  // extra ones have no field to go to.
  if (Params.size() > Count) {
    return false;
  }
  for (UINTN Index = 0; Index < Params.size(); Index++) {
    const Field &F = Kind.Fields[Index];
    // GUIDs leave the loop early because they do not fit the 64-bit number used for the other
    // kinds.
    if (F.Kind == Guid) {
      EFI_GUID Value;
      if (!ParseGuid(Params[Index], Value)) {
        return false;
      }
      WriteField(Node.data(), F.Offset, Value);
      continue;
    }
    UINT64 Value;
    bool Parsed = F.Kind == Hex64 ? ParseNumber(u"0x" + Params[Index], Value) : ParseNumber(Params[Index], Value);
    // Refuses a value with bits beyond the field: for one byte, 0x100 >> 8 is 1 and fails, while
    // 0xFF >> 8 is 0 and passes. The size test comes first because shifting a 64-bit value by 64
    // is undefined.
    if (!Parsed || (F.Size < 8 && Value >> (8 * F.Size) != 0)) {
      return false;
    }
    WriteUnsigned(Node.data(), F.Offset, F.Size, Value);
  }
  return true;
}

// Path(type,subtype,data), or the per-type form when the type is one of the five known ones.
void PrintGenericNode(std::u16string &Out, const UINT8 *Node, UINT16 Length) {
  static const char *const kTypeNames[] = {nullptr, "HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};
  // The array index is the type itself, and this range keeps it off the null entry at 0. Type 3,
  // subtype 99 with data bytes 12 34 prints as Msg(99,1234), and type 127 with the same content as
  // Path(127,99,1234).
  if (Node[0] >= 1 && Node[0] <= 5) {
    Append(Out, "%s(%u", kTypeNames[Node[0]], Node[1]);
  } else {
    Append(Out, "Path(%u,%u", Node[0], Node[1]);
  }
  // A bare 4-byte header prints without a trailing comma. The test also keeps the unsigned
  // subtraction from wrapping for shorter lengths.
  if (Length > 4) {
    Out.push_back(u',');
    AppendHexBytes(Out, Node + 4, Length - 4u);
  }
  Out.push_back(u')');
}

// Next counts the parameters used so far, so one path serves both forms. Path(3,99,1234) takes the
// type from the text and finds its data at index 2; Msg(99,1234) takes type 3 from the selector
// and finds it at index 1.
bool GenericFromText(std::vector<UINT8> &Node, const NodeKind &Kind, const std::vector<std::u16string> &Params) {
  UINTN Next = 0;
  UINT64 Type = Kind.Selector;
  UINT64 SubType;
  // Selector 0 marks the Path form, the one row whose type comes from the text. The empty test
  // protects the access to Params[0].
  if (Kind.Selector == 0 && (Params.empty() || !ParseNumber(Params[Next++], Type))) {
    return false;
  }
  // The subtype is required. Both numbers are checked against one byte here, because the casts
  // below would otherwise cut them off.
  if (Params.size() <= Next || !ParseNumber(Params[Next++], SubType) || Type > 0xFF || SubType > 0xFF) {
    return false;
  }
  std::vector<UINT8> Data;
  // Data is optional, but nothing may follow it. Parsing into a separate vector keeps Node
  // unchanged when the hex text is bad.
  if (Params.size() > Next + 1 || (Params.size() == Next + 1 && !ParseHexBytes(Params[Next], Data))) {
    return false;
  }
  // The row's own type and subtype are placeholders of 0, so the real ones replace them here.
  Node[0] = static_cast<UINT8>(Type);
  Node[1] = static_cast<UINT8>(SubType);
  // The data must begin at offset 4, so Node has to be a bare header on entry, the length listed
  // for these rows. The header's length bytes are not updated here.
  Node.insert(Node.end(), Data.begin(), Data.end());
  return true;
}

}  // namespace testbed::dptext
