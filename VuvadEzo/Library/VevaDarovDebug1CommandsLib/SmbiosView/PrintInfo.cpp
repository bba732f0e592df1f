// The structure decoder: the common header, then one field sequence per structure type. No field
// is read beyond the structure's formatted length: a field that is not there is not printed, and
// counts taken from the data are clipped to what the structure holds.
#include "PrintInfo.h"

#include "../Debug1Commands.h"
#include "QueryTable.h"
#include "SmbiosView.h"

namespace {

// The fields of one structure, printed in the program's forms.
class Fields {
 public:
  // The formatted length, cut at the end of the table when the structure runs past it.
  Fields(SMBIOS_STRUCT_REF Structure, UINT8 Option)
      : mStructure(Structure), mLength(Structure[1]), mOption(Option) {
    // SmbiosBytesLeft gives 0 for a structure outside both opened tables. The length then becomes
    // 0, Has fails for every field, and nothing past the header is printed.
    UINTN Left = SmbiosBytesLeft(Structure);
    if (Left < mLength) {
      // The cast loses nothing, because Left is below a length that itself fits in a byte.
      mLength = static_cast<UINT8>(Left);
    }
  }

  UINT8 Length() const { return mLength; }
  UINT8 Option() const { return mOption; }
  // Offsets count from the structure's first byte, header included. With a length of 0x14 a word
  // at 0x12 is present, since it ends exactly at 0x14, but a word at 0x13 is not.
  BOOLEAN Has(UINTN Offset, UINTN Size) const { return Offset + Size <= mLength; }
  // No bounds check here: a caller must first prove with Has or Length that the bytes behind the
  // pointer belong to the structure.
  CONST UINT8 *At(UINTN Offset) const { return mStructure + Offset; }
  // An absent byte reads as 0, so a count taken this way makes its loop run zero times. Where 0
  // would be printed as if it were data, callers ask Has first.
  UINT8 Byte(UINTN Offset) const { return Has(Offset, 1) ? mStructure[Offset] : 0; }
  // Like Byte, the wider reads give 0 when even one byte of the field lies outside the structure;
  // a field is never read in part.
  UINT16 Word(UINTN Offset) const { return static_cast<UINT16>(Read(Offset, 2)); }
  UINT32 Dword(UINTN Offset) const { return static_cast<UINT32>(Read(Offset, 4)); }
  UINT64 Qword(UINTN Offset) const { return Read(Offset, 8); }

  // The text of string Number of the structure; "" for 0 or a number past the last string.
  CONST CHAR8 *StringNumbered(UINT8 Number) const {
    // SmbiosStringAt takes the reference by address and may move it, so it gets a local copy. A
    // one-byte Number can't equal kSmbiosWalkStep, so no step is taken from here.
    SMBIOS_STRUCT_REF Ref = mStructure;
    CONST CHAR8 *Text = SmbiosStringAt(&Ref, Number);
    return Text != NULL ? Text : "";
  }
  VOID String(CONST CHAR8 *Name, UINTN Offset) const {
    // The byte at Offset is a string number, not text. An absent field prints nothing, while a
    // present field holding 0 still prints its name with empty text.
    if (Has(Offset, 1)) {
      ShellPrintFmt(-1, -1, u"%a: %a\n", Name, StringNumbered(mStructure[Offset]));
    }
  }
  VOID Decimal(CONST CHAR8 *Name, UINTN Offset, UINTN Size) const {
    if (Has(Offset, Size)) {
      ShellPrintFmt(-1, -1, u"%a: %d\n", Name, static_cast<UINT32>(Read(Offset, Size)));
    }
  }
  VOID Hex(CONST CHAR8 *Name, UINTN Offset, UINTN Size) const {
    if (Has(Offset, Size)) {
      ShellPrintFmt(-1, -1, u"%a: 0x%x\n", Name, static_cast<UINT32>(Read(Offset, Size)));
    }
  }
  VOID WideHex(CONST CHAR8 *Name, UINTN Offset) const {
    // Needs the full 8 bytes and the %lx form; Hex would cut the value to its low 32 bits.
    if (Has(Offset, 8)) {
      ShellPrintFmt(-1, -1, u"%a: 0x%lx\n", Name, Read(Offset, 8));
    }
  }
  VOID Dump(CONST CHAR8 *Name, UINTN Offset, UINTN Size) const {
    if (Has(Offset, Size)) {
      DumpBytes(Name, mStructure + Offset, Size);
    }
  }
  // Static and unchecked, so that it can also dump bytes whose range the caller has worked out
  // itself, as ShowType40 does. Dump is the form that checks the range.
  static VOID DumpBytes(CONST CHAR8 *Name, CONST UINT8 *Bytes, UINTN Size) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_DUMP);
    ShellPrintFmt(-1, -1, u"%a", Name);
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_SIZE, Size);
    ShellHexDump(0, 0, Size, const_cast<UINT8 *>(Bytes));
  }
  // A value display of a byte, word or dword field, after Label (an HII text, 0 for none).
  VOID Show(SmbiosDisplayId Id, UINTN Offset, UINTN Size, EFI_STRING_ID Label = 0) const {
    // The label is printed only once the field is known to be there, so no heading is left without
    // a value.
    if (Has(Offset, Size)) {
      if (Label != 0) {
        SMBIOS_PRINT_HII(Label);
      }
      SmbiosDisplay(Id, static_cast<UINT32>(Read(Offset, Size)), mOption);
    }
  }
  // A decoder routine of a field of its value's width, after Label (an HII text, 0 for none).
  template <typename T>
  VOID Decode(VOID (*Routine)(T, UINT8), UINTN Offset, EFI_STRING_ID Label = 0) const {
    // The routine's first parameter type sets the field width: a routine taking UINT8 reads one
    // byte, one taking UINT16 reads two. Changing a routine's signature therefore changes what is
    // read and checked here.
    if (Has(Offset, sizeof(T))) {
      if (Label != 0) {
        SMBIOS_PRINT_HII(Label);
      }
      Routine(static_cast<T>(Read(Offset, sizeof(T))), mOption);
    }
  }

 private:
  // Joins little-endian bytes by starting at the highest one: 0x34 0x12 gives 0x12 first, then
  // 0x1234. Going byte by byte also means the field needs no alignment, which packed structures
  // don't offer. Size may be at most 8.
  UINT64 Read(UINTN Offset, UINTN Size) const {
    UINT64 Value = 0;
    if (Has(Offset, Size)) {
      for (UINTN Index = Size; Index > 0; Index--) {
        Value = Value << 8 | mStructure[Offset + Index - 1];
      }
    }
    return Value;
  }

  SMBIOS_STRUCT_REF mStructure;
  // In bytes with the 4-byte header included; it can be below 4, even 0, after the cut in the
  // constructor, so subtractions from it need a check first.
  UINT8 mLength;
  UINT8 mOption;
};

// A probe's status (bits 7..5) and location or type (bits 4..0) from one byte.
VOID ShowStatusPair(CONST Fields &F, UINTN Offset, SmbiosDisplayId Status, SmbiosDisplayId Second) {
  // Both halves come from one byte: 0x67 gives status 3 (0x67 >> 5) and second value 7 (0x67 &
  // 0x1F).
  if (F.Has(Offset, 1)) {
    SmbiosDisplay(Status, F.Byte(Offset) >> 5, F.Option());
    SmbiosDisplay(Second, F.Byte(Offset) & 0x1F, F.Option());
  }
}

// The value block that the voltage, temperature and current probes have in common, printed as
// stored. A structure of length 0x14 ends before NominalValue, and that line is then left out.
VOID ShowProbeValues(CONST Fields &F) {
  F.Hex("MaximumValue", 0x06, 2);
  F.Hex("MinimumValue", 0x08, 2);
  F.Hex("Resolution", 0x0a, 2);
  F.Hex("Tolerance", 0x0c, 2);
  F.Hex("Accuracy", 0x0e, 2);
  F.Hex("OEMDefined", 0x10, 4);
  F.Hex("NominalValue", 0x14, 2);
}

// The leading fields that types 18 and 33 share, up to offset 0x0a. The addresses after them
// differ in width, 4 bytes in type 18 and 8 in type 33, so each caller prints its own.
VOID ShowMemoryError(CONST Fields &F) {
  F.Show(DisplayMemoryErrorType, 0x04, 1);
  F.Show(DisplayMemoryErrorGranularity, 0x05, 1);
  F.Show(DisplayMemoryErrorOperation, 0x06, 1);
  F.Hex("VendorSyndrome", 0x07, 4);
}

// "Device Enabled" or "Device Disabled" by bit 7, then the device type of bits 6..0.
VOID ShowOnboardDevice(CONST Fields &F, UINTN Offset) {
  if (!F.Has(Offset, 1)) {
    return;
  }
  UINT8 Value = F.Byte(Offset);
#if QOR_RELEASE_OLDER
  // This build passes the byte undivided, bit 7 included, and prints no enabled or disabled line.
  SmbiosDisplay(DisplayOnboardDeviceType, Value, F.Option());
#else
  // For 0x83 this prints the enabled text and then device type 3.
  SMBIOS_PRINT_HII((Value & 0x80) != 0 ? STR_SMBIOSVIEW_DEVICE_ENABLED : STR_SMBIOSVIEW_DEVICE_DISABLED);
  SmbiosDisplay(DisplayOnboardDeviceType, Value & 0x7F, F.Option());
#endif
}

VOID ShowType0(CONST Fields &F) {
  F.String("Vendor", 0x04);
  F.String("BiosVersion", 0x05);
#if QOR_RELEASE_OLDER
  F.Decimal("BiosSegment", 0x06, 2);
#else
  F.Hex("BiosSegment", 0x06, 2);
#endif
  F.String("BiosReleaseDate", 0x08);
  // An absent byte would read as 0 and print as 64, hence the check. The stored value counts 64 KB
  // blocks less one: 0x0F gives 64 * 16 = 1024.
  if (F.Has(0x09, 1)) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BIOS_SIZE, 64 * (F.Byte(0x09) + 1));
  }
  if (F.Has(0x0a, 8)) {
    BiosCharacteristicsShow(F.Qword(0x0a), F.Option());
  }
  F.Decode(BiosCharExt1Show, 0x12);
  F.Decode(BiosCharExt2Show, 0x13);
  // The comparison is strict, so these fields appear from version 2.4 on. The same reading holds
  // for every SmbiosVersionAbove test below.
  if (SmbiosVersionAbove(2, 3)) {
    F.Decimal("SystemBiosMajorRelease", 0x14, 1);
    F.Decimal("SystemBiosMinorRelease", 0x15, 1);
    F.Decimal("EmbeddedControllerFirmwareMajorRelease", 0x16, 1);
    F.Decimal("EmbeddedControllerFirmwareMinorRelease", 0x17, 1);
  }
#if !QOR_RELEASE_OLDER
  // One little-endian word holds a 14-bit size and, in its top two bits, the unit. Bytes 0x20 0x40
  // give High 0x40, so the size is 0 * 256 + 32 and the unit GB.
  if (SmbiosVersionAbove(3, 0) && F.Has(0x18, 2)) {
    UINT8 High = F.Byte(0x19);
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_EXTENDED_BIOS_SIZE, (High & 0x3F) * 256 + F.Byte(0x18),
                     (High & 0xC0) != 0 ? u"GB" : u"MB");
  }
#endif
}

VOID ShowType1(CONST Fields &F) {
  F.String("Manufacturer", 0x04);
  F.String("ProductName", 0x05);
  F.String("Version", 0x06);
  F.String("SerialNumber", 0x07);
  // Dumped as 16 bytes in stored order; the fields of the UUID are not regrouped or byte-swapped.
  F.Dump("Uuid", 0x08, 16);
  F.Show(DisplaySystemWakeupType, 0x18, 1);
  if (SmbiosVersionAbove(2, 3)) {
    F.String("SKUNumber", 0x19);
    F.String("Family", 0x1a);
  }
}

VOID ShowType2(CONST Fields &F) {
  F.String("Manufacturer", 0x04);
  F.String("ProductName", 0x05);
  F.String("Version", 0x06);
  F.String("SerialNumber", 0x07);
  F.String("AssetTag", 0x08);
  F.Show(DisplayBaseBoardFeatureFlags, 0x09, 1);
  F.String("LocationInChassis", 0x0a);
  F.Hex("ChassisHandle", 0x0b, 2);
  F.Show(DisplayBaseBoardBoardType, 0x0d, 1);
}

VOID ShowType3(CONST Fields &F) {
  F.String("Manufacturer", 0x04);
  // The same byte is shown twice, first as a plain number and then through its decoder.
  F.Decimal("Type", 0x05, 1);
  F.Decode(DisplayChassisType, 0x05);
  F.String("Version", 0x06);
  F.String("SerialNumber", 0x07);
  F.String("AssetTag", 0x08);
  // The three states use the same value display, so only the labels tell them apart.
  F.Show(DisplayChassisStatus, 0x09, 1, STR_SMBIOSVIEW_BOOTUP_STATE);
  F.Show(DisplayChassisStatus, 0x0a, 1, STR_SMBIOSVIEW_POWER_SUPPLY_STATE);
  F.Show(DisplayChassisStatus, 0x0b, 1, STR_SMBIOSVIEW_THERMAL_STATE);
  F.Show(DisplayChassisSecurityStatus, 0x0c, 1, STR_SMBIOSVIEW_SECURITY_STATUS);
  if (SmbiosVersionAbove(2, 2)) {
    F.Dump("OemDefined", 0x0d, 4);
#if !QOR_RELEASE_OLDER
    F.Decimal("Height", 0x11, 1);
    F.Decimal("NumberofPowerCords", 0x12, 1);
#endif
  }
#if !QOR_RELEASE_OLDER
  if (SmbiosVersionAbove(2, 6) && F.Has(0x13, 2)) {
    // After the contained elements: their count times their record length.
    F.String("SKUNumber", 0x15 + static_cast<UINTN>(F.Byte(0x13)) * F.Byte(0x14));
  }
#endif
}

VOID ShowType4(CONST Fields &F) {
#if QOR_RELEASE_OLDER
  F.String("Socket", 0x04);
#else
  F.String("SocketDesignation", 0x04);
#endif
  F.Show(DisplayProcessorType, 0x05, 1);
  // 0xFE in the one-byte family field means that the real family is in the word at 0x28. That word
  // is used only if the version and the length both allow it; otherwise the byte is decoded as it
  // is, 0xFE included.
  if (SmbiosVersionAbove(2, 5) && F.Has(0x28, 2) && F.Byte(0x06) == 0xFE) {
    ProcessorFamily2Show(F.Word(0x28), F.Option());
  } else {
    F.Decode(ProcessorFamilyShow, 0x06);
  }
  F.String("ProcessorManufacture", 0x07);
  F.Dump("ProcessorId", 0x08, 8);
  F.String("ProcessorVersion", 0x10);
  F.Decode(ProcessorVoltageShow, 0x11);
  F.Decimal("ExternalClock", 0x12, 2);
  F.Decimal("MaxSpeed", 0x14, 2);
  F.Decimal("CurrentSpeed", 0x16, 2);
  F.Decode(ProcessorStatusShow, 0x18);
  F.Show(DisplayProcessorUpgrade, 0x19, 1);
  F.Hex("L1CacheHandle", 0x1a, 2);
  F.Hex("L2CacheHandle", 0x1c, 2);
  F.Hex("L3CacheHandle", 0x1e, 2);
  if (SmbiosVersionAbove(2, 2)) {
    F.String("SerialNumber", 0x20);
    F.String("AssetTag", 0x21);
    F.String("PartNumber", 0x22);
  }
  if (SmbiosVersionAbove(2, 4)) {
    F.Decimal("CoreCount", 0x23, 1);
    F.Decimal("EnabledCoreCount", 0x24, 1);
    F.Decimal("ThreadCount", 0x25, 1);
    F.Show(DisplayProcessorCharacteristics, 0x26, 2);
  }
  // Tests the major version alone so that 3.0 itself counts; SmbiosVersionAbove(3, 0) would leave
  // it out.
  if (gSmbiosViewMajor > 2) {
    F.Decimal("CoreCount2", 0x2a, 2);
    F.Decimal("EnabledCoreCount2", 0x2c, 2);
    F.Decimal("ThreadCount2", 0x2e, 2);
  }
}

VOID ShowType5(CONST Fields &F) {
  // Read up front because the size display, the handle list and the offset of the last field all
  // depend on it. It is 0 when the structure ends before 0x0e.
  UINTN Slots = F.Byte(0x0e);
  F.Show(DisplayMcErrorDetectMethod, 0x04, 1);
  F.Show(DisplayMcErrorCorrectCapability, 0x05, 1);
  F.Show(DisplayMcInterleave, 0x06, 1, STR_SMBIOSVIEW_SUPPORT);
  F.Show(DisplayMcInterleave, 0x07, 1, STR_SMBIOSVIEW_CURRENT);
  if (F.Has(0x08, 1)) {
    MaxModuleSizeShow(F.Byte(0x08), static_cast<UINT8>(Slots), F.Option());
  }
  F.Show(DisplayMcMemorySpeed, 0x09, 2);
  F.Show(DisplayMemoryModuleTypes, 0x0b, 2);
  F.Show(DisplayMcModuleVoltages, 0x0d, 1);
  F.Decimal("AssociatedMemorySlotNum", 0x0e, 1);
  if (F.Has(0x0e, 1)) {
    // Only the handles that lie inside the structure.
    UINTN Present = F.Length() > 0x0f ? (F.Length() - 0x0f) / 2 : 0;
    // At gives an unchecked pointer, so the smaller count is what keeps the routine inside the
    // structure. With length 0x15 and 4 slots claimed, (0x15 - 0x0f) / 2 = 3 handles are shown.
    ControllerSlotHandlesShow(F.At(0x0f), static_cast<UINT8>(Slots < Present ? Slots : Present), F.Option());
  }
  // Sits behind the full handle list, so the offset uses the claimed count and not the clipped
  // one: 4 slots put it at 0x17. If the list was clipped, this offset is past the end too and Show
  // prints nothing.
  F.Show(DisplayMcErrorCorrectCapability, 0x0f + 2 * Slots, 1);
}

VOID ShowType6(CONST Fields &F) {
  F.String("SocketDesignation", 0x04);
  F.Decode(BankConnectionsShow, 0x05);
  F.Decimal("CurrentSpeed", 0x06, 1);
  F.Show(DisplayMemoryModuleTypes, 0x07, 2);
  // Installed and enabled size have the same one-byte coding and share a routine; the label names
  // which one follows.
  F.Decode(ModuleSizeShow, 0x09, STR_SMBIOSVIEW_INSTALLED);
  F.Decode(ModuleSizeShow, 0x0a, STR_SMBIOSVIEW_ENABLED);
  F.Show(DisplayMemoryModuleErrorStatus, 0x0b, 1);
}

VOID ShowType7(CONST Fields &F) {
  F.String("SocketDesignation", 0x04);
  F.Decode(CacheConfigurationShow, 0x05);
  F.Hex("MaximumCacheSize", 0x07, 2);
  F.Hex("InstalledSize", 0x09, 2);
  F.Hex("SupportedSRAMType", 0x0b, 2);
  // Printed raw here and decoded on the next line, from the same word.
  F.Hex("CurrentSRAMType", 0x0d, 2);
  F.Decode(DisplayCacheSramType, 0x0d);
  F.Hex("CacheSpeed", 0x0f, 1);
  F.Show(DisplayCacheErrorCorrectingType, 0x10, 1);
  F.Show(DisplayCacheSystemCacheType, 0x11, 1);
  F.Show(DisplayCacheAssociativity, 0x12, 1);
#if !QOR_RELEASE_OLDER
  if (SmbiosVersionAbove(3, 0)) {
    F.Hex("MaximumCacheSize2", 0x13, 4);
    F.Hex("InstalledSize2", 0x17, 4);
  }
#endif
}

VOID ShowType8(CONST Fields &F) {
  F.String("InternalReferenceDesignator", 0x04);
  F.Show(DisplayPortConnectorType, 0x05, 1, STR_SMBIOSVIEW_INTERNAL);
  F.String("ExternalReferenceDesignator", 0x06);
  F.Show(DisplayPortConnectorType, 0x07, 1, STR_SMBIOSVIEW_EXTERNAL);
  F.Show(DisplayPortType, 0x08, 1);
}

VOID ShowType9(CONST Fields &F) {
  F.String("SlotDesignation", 0x04);
  F.Show(DisplaySlotType, 0x05, 1);
  F.Show(DisplaySlotDataBusWidth, 0x06, 1);
  F.Show(DisplaySlotCurrentUsage, 0x07, 1);
  F.Show(DisplaySlotLength, 0x08, 1);
  // The slot type at 0x05 goes along with the ID, since how an ID is read depends on the kind of
  // slot. The type lies at a lower offset, so it is present whenever the ID is.
  if (F.Has(0x09, 2)) {
    SlotIdShow(F.Word(0x09), F.Byte(0x05), F.Option());
  }
  F.Show(DisplaySlotCharacteristics1, 0x0b, 1);
  F.Show(DisplaySlotCharacteristics2, 0x0c, 1);
  if (SmbiosVersionAbove(2, 5)) {
    F.Hex("SegmentGroupNum", 0x0d, 2);
    F.Hex("BusNum", 0x0f, 1);
    F.Hex("DevFuncNum", 0x10, 1);
  }
}

VOID ShowType10(CONST Fields &F) {
  // There is no count field: the number of devices follows from the length, two bytes each after
  // the header. Length 0x08 gives 2 devices, at 0x04 and 0x06, and an odd last byte is ignored.
  // The test for 4 keeps a cut length from turning negative and then into a huge count.
  UINTN Devices = F.Length() >= 4 ? (F.Length() - 4) / 2 : 0;
  for (UINTN Index = 0; Index < Devices; Index++) {
    ShowOnboardDevice(F, 0x04 + 2 * Index);
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_DESCRIPTION_STRING);
    // The second byte of each pair is a string number; StringNumbered is called directly because
    // the label is already printed.
    ShellPrintFmt(-1, -1, u"%a\n", F.StringNumbered(F.Byte(0x05 + 2 * Index)));
  }
}

VOID ShowStringList(CONST Fields &F) {
  F.Decimal("StringCount", 0x04, 1);
  UINTN Count = F.Byte(0x04);
  // Number is wider than the count byte, so the loop also ends for a count of 255. A number past
  // the last string prints an empty line.
  for (UINTN Number = 1; Number <= Count; Number++) {
    ShellPrintFmt(-1, -1, u"%a\n", F.StringNumbered(static_cast<UINT8>(Number)));
  }
}

VOID ShowType13(CONST Fields &F) {
  F.Decimal("InstallableLanguages", 0x04, 1);
  F.Decimal("Flags", 0x05, 1);
  F.Dump("Reserved", 0x06, 15);
  F.String("CurrentLanguages", 0x15);
}

VOID ShowType14(CONST Fields &F) {
  // Items are three bytes each after the 5 fixed ones: length 0x0b gives (11 - 5) / 3 = 2 items,
  // at 0x05 and 0x08. Each is a type byte followed by a handle word, numbered from 1 in the
  // output.
  UINTN Items = F.Length() >= 5 ? (F.Length() - 5) / 3 : 0;
  F.String("GroupName", 0x04);
  for (UINTN Index = 0; Index < Items; Index++) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_ITEM_TYPE, Index + 1, F.Byte(0x05 + 3 * Index));
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_ITEM_HANDLE, Index + 1, F.Word(0x06 + 3 * Index));
  }
}

VOID ShowType16(CONST Fields &F) {
  F.Show(DisplayMemoryArrayLocation, 0x04, 1);
  F.Show(DisplayMemoryArrayUse, 0x05, 1);
  F.Show(DisplayMemoryArrayErrorCorrection, 0x06, 1);
  F.Hex("MaximumCapacity", 0x07, 4);
  F.Hex("MemoryErrorInformationHandle", 0x0b, 2);
  F.Hex("NumberOfMemoryDevices", 0x0d, 2);
  if (SmbiosVersionAbove(2, 6)) {
    F.WideHex("ExtendedMaximumCapacity", 0x0f);
  }
}

VOID ShowType17(CONST Fields &F) {
  F.Hex("MemoryArrayHandle", 0x04, 2);
  F.Hex("MemoryErrorInformationHandle", 0x06, 2);
  F.Decimal("TotalWidth", 0x08, 2);
  F.Decimal("DataWidth", 0x0a, 2);
  // The stored word without a unit. ExtendedSize further down is printed as a separate line and
  // doesn't replace this one.
  F.Decimal("Size", 0x0c, 2);
  F.Show(DisplayMemoryDeviceFormFactor, 0x0e, 1);
  F.Hex("DeviceSet", 0x0f, 1);
  F.String("DeviceLocator", 0x10);
  F.String("BankLocator", 0x11);
  F.Show(DisplayMemoryDeviceType, 0x12, 1);
  F.Show(DisplayMemoryDeviceTypeDetail, 0x13, 2);
  F.Hex("Speed", 0x15, 2);
  F.String("Manufacturer", 0x17);
  F.String("SerialNumber", 0x18);
  F.String("AssetTag", 0x19);
  F.String("PartNumber", 0x1a);
  // Later versions appended fields, so the tests climb: Attributes from 2.6, the next two from
  // 2.7, the voltages from 2.8. Has still drops a field that a short structure lacks.
  if (SmbiosVersionAbove(2, 5)) {
    F.Hex("Attributes", 0x1b, 1);
  }
  if (SmbiosVersionAbove(2, 6)) {
    F.Decimal("ExtendedSize", 0x1c, 4);
    F.Decimal("ConfiguredMemoryClockSpeed", 0x20, 2);
  }
  if (SmbiosVersionAbove(2, 7)) {
    F.Decimal("MinimumVoltage", 0x22, 2);
    F.Decimal("MaximumVoltage", 0x24, 2);
    F.Decimal("ConfiguredVoltage", 0x26, 2);
  }
}

VOID ShowType18(CONST Fields &F) {
  ShowMemoryError(F);
  F.Hex("MemoryArrayErrorAddress", 0x0b, 4);
  F.Hex("DeviceErrorAddress", 0x0f, 4);
  F.Hex("ErrorResolution", 0x13, 4);
}

VOID ShowType19(CONST Fields &F) {
  F.Hex("StartingAddress", 0x04, 4);
  F.Hex("EndingAddress", 0x08, 4);
  F.Hex("MemoryArrayHandle", 0x0c, 2);
  F.Hex("PartitionWidth", 0x0e, 1);
  if (SmbiosVersionAbove(2, 6)) {
    // The two 8-byte addresses follow each other without a gap, 0x0f to 0x16 and 0x17 to 0x1e, so
    // a structure of length 0x17 shows only the first.
    F.WideHex("ExtendedStartingAddress", 0x0f);
    F.WideHex("ExtendedEndingAddress", 0x17);
  }
}

VOID ShowType20(CONST Fields &F) {
  F.Hex("StartingAddress", 0x04, 4);
  F.Hex("EndingAddress", 0x08, 4);
  F.Hex("MemoryDeviceHandle", 0x0c, 2);
  F.Hex("MemoryArrayMappedAddressHandle", 0x0e, 2);
  F.Hex("PartitionRowPosition", 0x10, 1);
  F.Hex("InterleavePosition", 0x11, 1);
  F.Hex("InterleavedDataDepth", 0x12, 1);
  if (SmbiosVersionAbove(2, 6)) {
    F.WideHex("ExtendedStartingAddress", 0x13);
    F.WideHex("ExtendedEndingAddress", 0x1b);
  }
}

VOID ShowType21(CONST Fields &F) {
  F.Show(DisplayPointingDeviceType, 0x04, 1);
  F.Show(DisplayPointingDeviceInterface, 0x05, 1);
  F.Decimal("NumberOfButtons", 0x06, 1);
}

VOID ShowType22(CONST Fields &F) {
  F.String("Location", 0x04);
  F.String("Manufacturer", 0x05);
  F.String("ManufactureDate", 0x06);
  F.String("SerialNumber", 0x07);
  F.String("DeviceName", 0x08);
  F.Show(DisplayBatteryChemistry, 0x09, 1);
  F.Hex("DeviceCapacity", 0x0a, 2);
  F.Hex("DesignVoltage", 0x0c, 2);
  F.String("SBDSVersionNumber", 0x0e);
  F.Hex("MaximumErrorInBatteryData", 0x0f, 1);
  F.Hex("SBDSSerialNumber", 0x10, 2);
  F.Decode(SbdsDateShow, 0x12);
  F.String("SBDSDeviceChemistry", 0x14);
  F.Hex("DesignCapacityMultiplier", 0x15, 1);
  F.Hex("OEMSpecific", 0x16, 4);
}

VOID ShowType23(CONST Fields &F) {
  F.Decode(ResetCapabilitiesShow, 0x04);
  F.Hex("ResetCount", 0x05, 2);
  F.Hex("ResetLimit", 0x07, 2);
  F.Hex("TimerInterval", 0x09, 2);
  F.Hex("Timeout", 0x0b, 2);
}

VOID ShowType25(CONST Fields &F) {
  // As stored: the standard's BCD digits print as hexadecimal.
  F.Hex("NextScheduledPowerOnMonth", 0x04, 1);
  // A stored 0x25 prints as 0x25 and reads as day 25; Decimal would print 37.
  F.Hex("NextScheduledPowerOnDayOfMonth", 0x05, 1);
  F.Hex("NextScheduledPowerOnHour", 0x06, 1);
  F.Hex("NextScheduledPowerOnMinute", 0x07, 1);
  F.Hex("NextScheduledPowerOnSecond", 0x08, 1);
}

VOID ShowType27(CONST Fields &F) {
  F.Hex("TemperatureProbeHandle", 0x04, 2);
  // Status and device type share this byte, as in the probes, but the fields after it are laid out
  // differently, so ShowProbe can't be used.
  ShowStatusPair(F, 0x06, DisplayCoolingDeviceStatus, DisplayCoolingDeviceType);
  F.Hex("CoolingUnitGroup", 0x07, 1);
  F.Hex("OEMDefined", 0x08, 4);
  F.Hex("NominalSpeed", 0x0c, 2);
  if (SmbiosVersionAbove(2, 6)) {
    F.String("Description", 0x0e);
  }
}

// Types 26, 28 and 29 have the same layout; the two display ids choose the texts for status and
// location.
VOID ShowProbe(CONST Fields &F, SmbiosDisplayId Status, SmbiosDisplayId Location) {
  F.String("Description", 0x04);
  ShowStatusPair(F, 0x05, Status, Location);
  ShowProbeValues(F);
}

VOID ShowType33(CONST Fields &F) {
  ShowMemoryError(F);
  F.WideHex("MemoryArrayErrorAddress", 0x0b);
  F.WideHex("DeviceErrorAddress", 0x13);
  F.Hex("ErrorResolution", 0x1b, 4);
}

VOID ShowType34(CONST Fields &F) {
  F.String("Description", 0x04);
  F.Show(DisplayManagementDeviceType, 0x05, 1);
  F.Hex("Address", 0x06, 4);
  F.Show(DisplayManagementAddressType, 0x0a, 1);
}

VOID ShowType35(CONST Fields &F) {
  F.String("Description", 0x04);
  F.Hex("ManagementDeviceHandle", 0x05, 2);
  F.Hex("ComponentHandle", 0x07, 2);
  F.Hex("ThresholdHandle", 0x09, 2);
}

VOID ShowType36(CONST Fields &F) {
  F.Hex("LowerThresholdNonCritical", 0x04, 2);
  F.Hex("UpperThresholdNonCritical", 0x06, 2);
  F.Hex("LowerThresholdCritical", 0x08, 2);
  F.Hex("UpperThresholdCritical", 0x0a, 2);
  F.Hex("LowerThresholdNonRecoverable", 0x0c, 2);
  F.Hex("UpperThresholdNonRecoverable", 0x0e, 2);
}

VOID ShowType37(CONST Fields &F) {
  F.Show(DisplayMemoryChannelType, 0x04, 1);
  F.Hex("MaximumChannelLoad", 0x05, 1);
  F.Hex("MemoryDeviceCount", 0x06, 1);
  UINTN Count = F.Byte(0x06);
  // The claimed count is only an upper limit, because each entry must fit whole. With length 0x0d
  // and 4 devices claimed, the entries at 0x07 and 0x0a are shown and the one at 0x0d ends the
  // loop.
  for (UINTN Index = 0; Index < Count && F.Has(0x07 + 3 * Index, 3); Index++) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_MEMORY_DEVICE, Index + 1);
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_DEVICE_LOAD, F.Byte(0x07 + 3 * Index));
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_DEVICE_HANDLE, F.Word(0x08 + 3 * Index));
  }
}

VOID ShowType38(CONST Fields &F) {
  F.Show(DisplayBmcInterfaceType, 0x04, 1);
  F.Hex("IPMISpecificationRevision", 0x05, 1);
  F.Hex("I2CSlaveAddress", 0x06, 1);
  F.Hex("NVStorageDeviceAddress", 0x07, 1);
  F.WideHex("BaseAddress", 0x08);
}

VOID ShowType39(CONST Fields &F) {
  F.Hex("PowerUnitGroup", 0x04, 1);
  F.String("Location", 0x05);
  F.String("DeviceName", 0x06);
  F.String("Manufacturer", 0x07);
  F.String("SerialNumber", 0x08);
  F.String("AssetTagNumber", 0x09);
  F.String("ModelPartNumber", 0x0a);
  F.String("RevisionLevel", 0x0b);
  F.Hex("MaxPowerCapacity", 0x0c, 2);
  F.Decode(PowerSupplyCharacteristicsShow, 0x0e);
  F.Hex("InputVoltageProbeHandle", 0x10, 2);
  F.Hex("CoolingDeviceHandle", 0x12, 2);
  F.Hex("InputCurrentProbeHandle", 0x14, 2);
}

VOID ShowType40(CONST Fields &F) {
  F.Hex("NumberOfAdditionalInformationEntries", 0x04, 1);
  UINTN Count = F.Byte(0x04);
  UINTN Entry = 0x05;
  for (UINTN Index = 0; Index < Count; Index++) {
    // An entry shorter than its 5 fixed bytes, or one reaching past the structure, ends the list.
    UINTN EntryLength = F.Byte(Entry);
    // The minimum of 5 also guarantees that Entry moves forward and that EntryLength - 5 below
    // can't wrap. An absent length byte reads as 0 and ends the list as well.
    if (!F.Has(Entry, 1) || EntryLength < 5 || !F.Has(Entry, EntryLength)) {
      break;
    }
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_ENTRY_LENGTH, EntryLength);
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_REFERENCED_HANDLE, F.Word(Entry + 1));
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_REFERENCED_OFFSET, F.Byte(Entry + 3));
    F.String("String", Entry + 4);
    // The value takes what is left after the 5 fixed bytes: an entry of length 7 has 2 value
    // bytes, one of length 5 has none. The check of the whole entry above covers this unchecked
    // dump.
    Fields::DumpBytes("Value", F.At(Entry + 5), EntryLength - 5);
    Entry += EntryLength;
  }
}

VOID ShowType41(CONST Fields &F) {
  F.String("ReferenceDesignation", 0x04);
  if (F.Has(0x05, 1)) {
    UINT8 Value = F.Byte(0x05);
    // The same split as in ShowOnboardDevice, but made in both builds.
    SMBIOS_PRINT_HII((Value & 0x80) != 0 ? STR_SMBIOSVIEW_DEVICE_ENABLED : STR_SMBIOSVIEW_DEVICE_DISABLED);
    SmbiosDisplay(DisplayOnboardDeviceType, Value & 0x7F, F.Option());
  }
  F.Hex("DeviceTypeInstance", 0x06, 1);
  F.Hex("SegmentGroupNum", 0x07, 2);
  F.Hex("BusNum", 0x09, 1);
  F.Hex("DevFuncNum", 0x0a, 1);
}

#if !QOR_RELEASE_OLDER
// Exists only in the newer build; in the older one type 43 falls to the default text for undefined
// types.
VOID ShowType43(CONST Fields &F) {
  F.Dump("VendorID", 0x04, 4);
  F.Hex("MajorSpecVersion", 0x08, 1);
  F.Hex("MinorSpecVersion", 0x09, 1);
  F.Hex("FirmwareVersion1", 0x0a, 4);
  F.Hex("FirmwareVersion2", 0x0e, 4);
  F.String("Description", 0x12);
  if (F.Has(0x13, 8)) {
    TpmCharacteristicsShow(F.Qword(0x13), F.Option());
  }
  F.Hex("OemDefined", 0x1b, 4);
}
#endif

}  // namespace

// Strictly above, compared with the version held in gSmbiosViewMajor and gSmbiosViewMinor, which
// must be set before structures are shown. At 2.6 the test (2, 5) holds and (2, 6) does not; at
// 3.0 every test with major 2 holds and (3, 0) does not.
BOOLEAN SmbiosVersionAbove(UINT8 Major, UINT8 Minor) {
  return gSmbiosViewMajor > Major || (gSmbiosViewMajor == Major && gSmbiosViewMinor > Minor);
}

// The four header bytes are read before any bounds check, so Structure must point at a readable
// header. For the fields to appear it must also lie in an opened table.
EFI_STATUS SmbiosStructureShow(SMBIOS_STRUCT_REF Structure, UINT8 Option) {
  if (Structure == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option == SHOW_NONE) {
    return EFI_SUCCESS;
  }
  // The type is named with SHOW_DETAIL whatever Option says, so an outline has it too.
  DisplayStructureType(Structure[0], SHOW_DETAIL);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_FORMAT_PART_LEN, Structure[1]);
  // The handle is stored low byte first: 0x34 0x12 prints as handle 0x1234.
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_STRUCT_HANDLE, Structure[2] | Structure[3] << 8);
  if (Option == SHOW_OUTLINE) {
    return EFI_SUCCESS;
  }
  // From here on the field printers go through F, which carries both the length limit and Option.
  Fields F(Structure, Option);
  switch (Structure[0]) {
    case 0: ShowType0(F); break;
    case 1: ShowType1(F); break;
    case 2: ShowType2(F); break;
    case 3: ShowType3(F); break;
    case 4: ShowType4(F); break;
    case 5: ShowType5(F); break;
    case 6: ShowType6(F); break;
    case 7: ShowType7(F); break;
    case 8: ShowType8(F); break;
    case 9: ShowType9(F); break;
    case 10: ShowType10(F); break;
    case 11:
    case 12: ShowStringList(F); break;
    case 13: ShowType13(F); break;
    case 14: ShowType14(F); break;
    // This routine gets the raw structure and not F, so the limits kept by Fields don't reach it.
    // Its status is passed on to the caller.
    case 15: return SelStructureShow(Structure, Option);
    case 16: ShowType16(F); break;
    case 17: ShowType17(F); break;
    case 18: ShowType18(F); break;
    case 19: ShowType19(F); break;
    case 20: ShowType20(F); break;
    case 21: ShowType21(F); break;
    case 22: ShowType22(F); break;
    case 23: ShowType23(F); break;
    case 24: F.Decode(HardwareSecurityShow, 0x04); break;
    case 25: ShowType25(F); break;
    case 26: ShowProbe(F, DisplayVoltageProbeStatus, DisplayVoltageProbeLocation); break;
    case 27: ShowType27(F); break;
    case 28: ShowProbe(F, DisplayTemperatureProbeStatus, DisplayTemperatureProbeLocation); break;
    case 29: ShowProbe(F, DisplayCurrentProbeStatus, DisplayCurrentProbeLocation); break;
    case 30:
      F.String("ManufacturerName", 0x04);
      F.Decode(RemoteAccessConnectionsShow, 0x05);
      break;
    case 31: SMBIOS_PRINT_HII(STR_SMBIOSVIEW_TYPE31); break;
    case 32:
      F.Dump("Reserved", 0x04, 6);
      F.Decode(BootStatusShow, 0x0a);
      break;
    case 33: ShowType33(F); break;
    case 34: ShowType34(F); break;
    case 35: ShowType35(F); break;
    case 36: ShowType36(F); break;
    case 37: ShowType37(F); break;
    case 38: ShowType38(F); break;
    case 39: ShowType39(F); break;
    case 40: ShowType40(F); break;
    case 41: ShowType41(F); break;
#if QOR_RELEASE_OLDER
    // The older build prints the interface type as a bare number, the newer one through its value
    // display.
    case 42: F.Hex("InterfaceType", 0x04, 1); break;
#else
    case 42: F.Show(DisplayMcHostInterfaceType, 0x04, 1); break;
    case 43: ShowType43(F); break;
#endif
    case 126: SMBIOS_PRINT_HII(STR_SMBIOSVIEW_INACTIVE_STRUCT); break;
    case 127: SMBIOS_PRINT_HII(STR_SMBIOSVIEW_THIS_STRUCT_END_TABLE); break;
    // An unknown type is not an error: the header and this text are printed and the result is
    // still EFI_SUCCESS, so a caller can't tell it from a decoded type by the status.
    default: SMBIOS_PRINT_HII(STR_SMBIOSVIEW_STRUCT_TYPE_UNDEFINED); break;
  }
  return EFI_SUCCESS;
}
