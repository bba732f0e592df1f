// The value tables of smbiosview's decoders: one lookup and one bit-set routine serve every
// table, and every value display shares one frame (title, raw value or decoded text by level).
#pragma once

#include <Uefi.h>

// A row: in a lookup table the low byte of Key is a value (or the first of a range) and the high
// byte the range's last value (0: a single value); in a bit table Key is a bit number.
struct SmbiosTextEntry {
  UINT16 Key;
  CONST CHAR16 *Text;
};

// Characters of a lookup display's text buffer.
constexpr UINTN kSmbiosInfoLength = 66;

// The first row matching Key, in array order: its text (at most InfoLength - 1 characters, then
// "\n" when there is room) in Info, and Key. No row: "Undefined Value\n" and 0xFF.
UINT8 SmbiosTableLookup(CONST SmbiosTextEntry *Table, UINTN Count, UINT8 Key, CHAR16 *Info, UINTN InfoLength);
// The texts of the bits set in Bits, in array order, joined by " | "; "No Info" when none, then
// the reserved bits left over; a line end last.
VOID SmbiosBitsShow(CONST SmbiosTextEntry *Table, UINTN Count, UINT32 Bits);

// The value displays, each named after its field; SmbiosDisplay shows one.
enum SmbiosDisplayId : UINT8 {
  DisplaySystemWakeupType,
  DisplayBaseBoardFeatureFlags,
  DisplayBaseBoardBoardType,
  DisplayChassisStatus,
  DisplayChassisSecurityStatus,
  DisplayProcessorType,
  DisplayProcessorCharacteristics,
  DisplayProcessorUpgrade,
  DisplayMcErrorDetectMethod,
  DisplayMcErrorCorrectCapability,
  DisplayMcInterleave,
  DisplayMcMemorySpeed,
  DisplayMcModuleVoltages,
  DisplayMemoryModuleTypes,
  DisplayMemoryModuleErrorStatus,
  DisplayCacheErrorCorrectingType,
  DisplayCacheSystemCacheType,
  DisplayCacheAssociativity,
  DisplayPortConnectorType,
  DisplayPortType,
  DisplaySlotType,
  DisplaySlotDataBusWidth,
  DisplaySlotCurrentUsage,
  DisplaySlotLength,
  DisplaySlotCharacteristics1,
  DisplaySlotCharacteristics2,
  DisplayOnboardDeviceType,
  DisplayMemoryArrayLocation,
  DisplayMemoryArrayUse,
  DisplayMemoryArrayErrorCorrection,
  DisplayMemoryDeviceFormFactor,
  DisplayMemoryDeviceType,
  DisplayMemoryDeviceTypeDetail,
  DisplayMemoryErrorType,
  DisplayMemoryErrorGranularity,
  DisplayMemoryErrorOperation,
  DisplayPointingDeviceType,
  DisplayPointingDeviceInterface,
  DisplayBatteryChemistry,
  DisplayVoltageProbeStatus,
  DisplayVoltageProbeLocation,
  DisplayCoolingDeviceStatus,
  DisplayCoolingDeviceType,
  DisplayTemperatureProbeStatus,
  DisplayTemperatureProbeLocation,
  DisplayCurrentProbeStatus,
  DisplayCurrentProbeLocation,
  DisplayManagementDeviceType,
  DisplayManagementAddressType,
  DisplayMemoryChannelType,
  DisplayBmcInterfaceType,
  DisplayMcHostInterfaceType,
  DisplaySelEventType,
  DisplaySelVariableFormat,
  DisplayPostResultsFirst,
  DisplayPostResultsSecond,
  DisplayCount
};

// The display's title; at SHOW_NONE nothing more; at SHOW_OUTLINE and SHOW_NORMAL "0x%x\n" with
// Value; from SHOW_DETAIL the looked-up text (a lookup display takes Value's low byte) or the
// texts of the set bits.
VOID SmbiosDisplay(SmbiosDisplayId Id, UINT32 Value, UINT8 Option);
// The displays with rules of their own.
// Chassis type: the lookup takes bits 6..0, the raw form the whole byte; bit 7 adds the lock line.
VOID DisplayChassisType(UINT8 Value, UINT8 Option);
// Cache SRAM type: the bits of the word field's low byte.
VOID DisplayCacheSramType(UINT16 Value, UINT8 Option);
// System management type of the event log (a dword).
VOID DisplaySystemManagementType(UINT32 Value, UINT8 Option);
// The header's structure-type display.
VOID DisplayStructureType(UINT8 Type, UINT8 Option);
