// The lookup, the bit sets, the display frame, the value tables and the structure-type names.
#include "QueryTable.h"

#include "../Debug1Commands.h"
#include "SmbiosView.h"

namespace {

#include "ValueTables.inc"

// Every key here fits in one byte, so its high byte is 0 and the lookup treats the row as a single
// value. Type numbers without a row, such as 44 or 125, print "Undefined Value"; in a
// QOR_RELEASE_OLDER build that includes 43.
CONST SmbiosTextEntry mStructureTypeNames[] = {
    {0, u" BIOS Information"},
    {1, u" System Information"},
    {2, u" Base Board Information"},
    {3, u" System Enclosure"},
    {4, u" Processor Information"},
    {5, u" Memory Controller Information "},
    {6, u" Memory Module Information "},
    {7, u" Cache Information "},
    {8, u" Port Connector Information "},
    {9, u" System Slots "},
    {10, u" On Board Devices Information  "},
    {11, u" OEM Strings"},
    {12, u" System Configuration Options "},
    {13, u" BIOS Language Information  "},
    {14, u" Group Associations "},
    {15, u" System Event Log "},
    {16, u" Physical Memory Array "},
    {17, u" Memory Device "},
    {18, u" 32-bit Memory Error Information "},
    {19, u" Memory Array Mapped Address "},
    {20, u" Memory Device Mapped Address  "},
    {21, u" Built-in Pointing Device "},
    {22, u" Portable Battery "},
    {23, u" System Reset "},
    {24, u" Hardware Security "},
    {25, u" System Power Controls "},
    {26, u" Voltage Probe "},
    {27, u" Cooling Device "},
    {28, u" Temperature Probe "},
    {29, u" Electrical Current Probe "},
    {30, u" Out-of-Band Remote Access  "},
    {31, u" Boot Integrity Services (BIS) Entry Point"},
    {32, u" System Boot Information "},
    {33, u" 64-bit Memory Error Information "},
    {34, u" Management Device "},
    {35, u" Management Device Component "},
    {36, u" Management Device Threshold Data "},
    {37, u" Memory Channel "},
    {38, u" IPMI Device Information "},
    {39, u" System Power Supply"},
    {40, u" Additional Information"},
    {41, u" Onboard Devices Extended Information"},
    {42, u" Management Controller Host Interface"},
#if !QOR_RELEASE_OLDER
    {43, u" TPM Device"},
#endif
    {126, u" Inactive"},
    {127, u" End-of-Table "},
};

// What one simple display needs to print its field. Count travels with Rows because a pointer no
// longer knows its array's size.
struct ValueDisplay {
  EFI_STRING_ID Title;
  CONST SmbiosTextEntry *Rows;
  UINTN Count;
  // SmbiosDisplay picks its printing routine by this flag, so it must agree with how the table's
  // keys are written: bit numbers for a bit set, values or ranges for a lookup.
  BOOLEAN Bits;  // a bit set; otherwise a lookup of the low byte
};

// Table has to be the array itself, not a pointer to it, or ARRAY_SIZE would not give the row
// count. Title is pasted onto the common string prefix, so a mistyped title fails to compile.
#define LOOKUP(Title, Table) {STR_SMBIOSVIEW_TITLE_##Title, Table, ARRAY_SIZE(Table), FALSE}
#define BITS(Title, Table) {STR_SMBIOSVIEW_TITLE_##Title, Table, ARRAY_SIZE(Table), TRUE}

// In the order of SmbiosDisplayId.
constexpr ValueDisplay mDisplays[] = {
    LOOKUP(SYSTEM_WAKEUP_TYPE, mType1WakeUpType),
    BITS(BASE_BOARD_FEATURE_FLAGS, mType2FeatureFlags),
    LOOKUP(BASE_BOARD_BOARD_TYPE, mType2BoardType),
    LOOKUP(CHASSIS_STATUS, mType3BootUpPowerSupplyAndThermalStates),
    LOOKUP(CHASSIS_SECURITY, mType3SecurityStatus),
    LOOKUP(PROCESSOR_TYPE, mType4ProcessorType),
    BITS(PROCESSOR_CHARACTERISTICS, mType4ProcessorCharacteristics),
    LOOKUP(PROCESSOR_UPGRADE, mType4ProcessorUpgrade),
    LOOKUP(MC_ERROR_DETECT, mType5ErrorDetectingMethod),
    BITS(MC_ERROR_CORRECT, mType5ErrorCorrectingCapability),
    LOOKUP(MC_INTERLEAVE, mType5SupportedAndCurrentInterleave),
    BITS(MC_SPEED, mType5SupportedSpeeds),
    BITS(MC_VOLTAGES, mType5MemoryModuleVoltages),
    BITS(MM_MEMORY_TYPE, mTypes5And6MemoryTypes),
    BITS(MM_ERROR_STATUS, mType6ErrorStatus),
    LOOKUP(CACHE_ERROR_TYPE, mType7ErrorCorrectionType),
    LOOKUP(CACHE_SYSTEM_TYPE, mType7SystemCacheType),
    LOOKUP(CACHE_ASSOCIATIVITY, mType7Associativity),
    LOOKUP(PORT_CONNECTOR_TYPE, mType8InternalAndExternalConnectorTypes),
    LOOKUP(PORT_TYPE, mType8PortType),
    LOOKUP(SLOT_TYPE, mType9SlotType),
    LOOKUP(SLOT_DATA_BUS_WIDTH, mType9DataBusWidth),
    LOOKUP(SLOT_CURRENT_USAGE, mType9CurrentUsage),
    LOOKUP(SLOT_LENGTH, mType9SlotLength),
    BITS(SLOT_CHARACTERISTICS1, mType9Characteristics1),
    BITS(SLOT_CHARACTERISTICS2, mType9Characteristics2),
    LOOKUP(ONBOARD_DEVICE_TYPE, mTypes10And41OnboardDeviceType),
    LOOKUP(PMA_LOCATION, mType16Location),
    LOOKUP(PMA_USE, mType16Use),
    LOOKUP(PMA_ERROR_CORRECTION, mType16ErrorCorrection),
    LOOKUP(MD_FORM_FACTOR, mType17FormFactor),
    LOOKUP(MD_TYPE, mType17MemoryType),
    BITS(MD_TYPE_DETAIL, mType17TypeDetail),
    LOOKUP(ME_TYPE, mTypes18And33ErrorType),
    LOOKUP(ME_GRANULARITY, mTypes18And33ErrorGranularity),
    LOOKUP(ME_OPERATION, mTypes18And33ErrorOperation),
    LOOKUP(POINTING_TYPE, mType21PointingDeviceType),
    LOOKUP(POINTING_INTERFACE, mType21Interface),
    LOOKUP(BATTERY_CHEMISTRY, mType22DeviceChemistry),
    LOOKUP(VOLTAGE_STATUS, mType26ProbeStatus),
    LOOKUP(VOLTAGE_LOCATION, mType26ProbeLocation),
    LOOKUP(COOLING_STATUS, mType27Status),
    LOOKUP(COOLING_TYPE, mType27DeviceType),
    LOOKUP(TEMPERATURE_STATUS, mType28ProbeStatus),
    LOOKUP(TEMPERATURE_LOCATION, mType28ProbeLocation),
    LOOKUP(CURRENT_STATUS, mType29ProbeStatus),
    LOOKUP(CURRENT_LOCATION, mType29ProbeLocation),
    LOOKUP(MGMT_DEVICE_TYPE, mType34DeviceType),
    LOOKUP(MGMT_ADDRESS_TYPE, mType34AddressType),
    LOOKUP(MEMORY_CHANNEL_TYPE, mType37ChannelType),
    LOOKUP(BMC_INTERFACE_TYPE, mType38InterfaceType),
    LOOKUP(MC_HOST_INTERFACE_TYPE, mType42InterfaceType),
    LOOKUP(SEL_TYPE, mSelEventType),
    LOOKUP(SEL_VARIABLE_FORMAT, mSelVariableFormat),
    BITS(POST_FIRST_DWORD, mPostResultsFirst),
    BITS(POST_SECOND_DWORD, mPostResultsSecond),
};
// This compares only the counts. Two swapped rows still compile and would print each field under
// the other's title, so a new display goes at the same position in the enum and in this array.
static_assert(ARRAY_SIZE(mDisplays) == DisplayCount, "one display per SmbiosDisplayId");

#undef LOOKUP
#undef BITS

// The title; TRUE when the level asks for the decoded form. At SHOW_OUTLINE and SHOW_NORMAL the
// raw value is printed here.
BOOLEAN DisplayFrame(EFI_STRING_ID Title, UINT32 Raw, UINT8 Option) {
  ShellPrintHiiFmt(-1, -1, NULL, Title, gDebug1HiiHandle);
  if (Option == SHOW_NONE) {
    return FALSE;
  }
  // The caller's own decoding is skipped on FALSE, so the raw line here is the whole output after
  // the title at these two levels.
  if (Option < SHOW_DETAIL) {
    ShellPrintFmt(-1, -1, u"0x%x\n", Raw);
    return FALSE;
  }
  return TRUE;
}

// With the 66-character buffer a text of up to 64 characters keeps its line end, one of 65 loses
// it, and a longer one is cut to 65.
VOID PrintLookup(CONST SmbiosTextEntry *Table, UINTN Count, UINT8 Key) {
  CHAR16 Info[kSmbiosInfoLength];
  SetMem(Info, sizeof(Info), 0);
  SmbiosTableLookup(Table, Count, Key, Info, kSmbiosInfoLength);
  ShellPrintFmt(-1, -1, u"%s", Info);
}

}  // namespace

// Scans the rows in array order and stops at the first match, so where a range and a single value
// overlap the earlier row wins. InfoLength counts characters, not bytes, and must be at least 1,
// because InfoLength - 1 is computed unsigned.
UINT8 SmbiosTableLookup(CONST SmbiosTextEntry *Table, UINTN Count, UINT8 Key, CHAR16 *Info, UINTN InfoLength) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // A row key of 0x0902 gives First 2 and Last 9, so the keys 2 to 9 share that row's text.
    UINT8 First = static_cast<UINT8>(Table[Index].Key & 0xFF);
    UINT8 Last = static_cast<UINT8>(Table[Index].Key >> 8);
    // A single-value row has a high byte of 0, which is never above First, so it falls to the
    // comparison of the whole key. A row such as 0x0505 is neither a range nor equal to any
    // one-byte key and would match nothing; one value is written 0x0005.
    BOOLEAN Range = Last > First;
    if ((Range && Key >= First && Key <= Last) || Table[Index].Key == Key) {
      UINTN Length = StrLen(Table[Index].Text);
      if (Length > InfoLength - 1) {
        Length = InfoLength - 1;
      }
      CopyMem(Info, Table[Index].Text, Length * sizeof(CHAR16));
      Info[Length] = 0;
      // The line end needs a place for itself and one for the terminator, which moves one
      // character on. When only the terminator fits, the text stays without it.
      if (Length + 1 < InfoLength) {
        Info[Length] = u'\n';
        Info[Length + 1] = 0;
      }
      return Key;
    }
  }
  // The message takes 17 characters with its terminator, which is the room a caller's buffer needs
  // for a miss.
  StrCopyS(Info, InfoLength, u"Undefined Value\n");
  return 0xFF;
}

// Works on its own copy of Bits and clears each bit once it is printed, so what remains at the end
// is what the table has no row for. With rows for bits 0 and 2, a value of 0x85 prints their two
// texts and leaves 0x80 as reserved.
VOID SmbiosBitsShow(CONST SmbiosTextEntry *Table, UINTN Count, UINT32 Bits) {
  BOOLEAN Printed = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Shifting a 32-bit value by 32 or more is undefined, so a key past 31 becomes an empty mask
    // that matches nothing.
    UINT32 Bit = Table[Index].Key < 32 ? (1u << Table[Index].Key) : 0;
    if ((Bits & Bit) != 0) {
      if (Printed) {
        ShellPrintFmt(-1, -1, u" | ");
      }
      ShellPrintFmt(-1, -1, u"%s", Table[Index].Text);
      Printed = TRUE;
      // Clearing the bit also means that a second row with the same key would not print.
      Bits &= ~Bit;
    }
  }
  // Printed records matched rows, not set bits: a value with only unknown bits prints this line
  // and the reserved bits as well.
  if (!Printed) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_NO_INFO, gDebug1HiiHandle);
  }
  if (Bits != 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_RESERVED_BITS, gDebug1HiiHandle, Bits);
  }
  ShellPrintFmt(-1, -1, u"\n");
}

// Id indexes the array unchecked, so it must be below DisplayCount.
VOID SmbiosDisplay(SmbiosDisplayId Id, UINT32 Value, UINT8 Option) {
  CONST ValueDisplay &Display = mDisplays[Id];
  if (!DisplayFrame(Display.Title, Value, Option)) {
    return;
  }
  if (Display.Bits) {
    SmbiosBitsShow(Display.Rows, Display.Count, Value);
  } else {
    // The raw form shows the full value but the lookup sees one byte: 0x0103 prints as 0x103 at
    // SHOW_NORMAL and is looked up as 3 from SHOW_DETAIL.
    PrintLookup(Display.Rows, Display.Count, static_cast<UINT8>(Value));
  }
}

VOID DisplayChassisType(UINT8 Value, UINT8 Option) {
  if (!DisplayFrame(STR_SMBIOSVIEW_TITLE_CHASSIS_TYPES, Value, Option)) {
    return;
  }
  // The lock bit has to be masked off first, or it would become part of the key: 0x83 is looked up
  // as 3 and then gets the lock line.
  PrintLookup(mType3ChassisType, ARRAY_SIZE(mType3ChassisType), Value & 0x7F);
  if ((Value & 0x80) != 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_CHASSIS_LOCK, gDebug1HiiHandle);
  }
}

VOID DisplayCacheSramType(UINT16 Value, UINT8 Option) {
  // The cut comes before the frame, so the raw form loses the high byte too: 0x0120 prints as
  // 0x20.
  UINT8 Low = static_cast<UINT8>(Value);
  if (DisplayFrame(STR_SMBIOSVIEW_TITLE_CACHE_SRAM_TYPE, Low, Option)) {
    SmbiosBitsShow(mType7CurrentSramType, ARRAY_SIZE(mType7CurrentSramType), Low);
  }
}

VOID DisplaySystemManagementType(UINT32 Value, UINT8 Option) {
  if (!DisplayFrame(STR_SMBIOSVIEW_TITLE_SYSTEM_MANAGEMENT_TYPES, Value, Option)) {
    return;
  }
  // The tests depend on their order. Bit 31 comes first because such values are also above
  // 0x1FFFF; then 0x20000 and up is reserved, 0x10000 to 0x1FFFF is out of range, and 0x31 to
  // 0xFFFF is reserved again.
  if ((Value & 0x80000000u) != 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_OEM_ASSIGNED, gDebug1HiiHandle);
  } else if (Value > 0x1FFFF) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_SM_RESERVED, gDebug1HiiHandle);
  } else if (Value >= 0x10000) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_SM_OUT_OF_RANGE, gDebug1HiiHandle);
  } else if (Value > 0x30) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_SM_RESERVED, gDebug1HiiHandle);
  } else {
    // At most 0x30 reaches this point, so the cast to one byte loses nothing.
    PrintLookup(mSystemManagementType, ARRAY_SIZE(mSystemManagementType), static_cast<UINT8>(Value));
  }
}

VOID DisplayStructureType(UINT8 Type, UINT8 Option) {
  if (DisplayFrame(STR_SMBIOSVIEW_STRUCTURE_TYPE, Type, Option)) {
    PrintLookup(mStructureTypeNames, ARRAY_SIZE(mStructureTypeNames), Type);
  }
}
