// smbiosview's structure decoder and the decoders of its coded fields: each takes the field's
// value and the display level (Option) and prints the field's title, then at SHOW_OUTLINE and
// SHOW_NORMAL the raw value, from SHOW_DETAIL the decoded text.
#pragma once

#include "LibSmbiosView.h"

// Prints an HII string of the Debug-1 package at the cursor.
#define SMBIOS_PRINT_HII(Id, ...) ShellPrintHiiFmt(-1, -1, NULL, (Id), gDebug1HiiHandle, ##__VA_ARGS__)

// The version gate of the decoders: the viewed table's version is above Major.Minor.
BOOLEAN SmbiosVersionAbove(UINT8 Major, UINT8 Minor);

VOID BiosCharacteristicsShow(UINT64 Value, UINT8 Option);
VOID BiosCharExt1Show(UINT8 Value, UINT8 Option);
VOID BiosCharExt2Show(UINT8 Value, UINT8 Option);
VOID ProcessorFamilyShow(UINT8 Value, UINT8 Option);
VOID ProcessorFamily2Show(UINT16 Value, UINT8 Option);
VOID ProcessorVoltageShow(UINT8 Value, UINT8 Option);
VOID ProcessorStatusShow(UINT8 Value, UINT8 Option);
VOID MaxModuleSizeShow(UINT8 SizeExponent, UINT8 SlotCount, UINT8 Option);
// Count handles from Handles (little-endian words, read unaligned).
VOID ControllerSlotHandlesShow(CONST UINT8 *Handles, UINT8 Count, UINT8 Option);
VOID BankConnectionsShow(UINT8 Value, UINT8 Option);
VOID ModuleSizeShow(UINT8 Value, UINT8 Option);
VOID CacheConfigurationShow(UINT16 Value, UINT8 Option);
VOID SlotIdShow(UINT16 SlotId, UINT8 SlotType, UINT8 Option);
VOID BootStatusShow(UINT8 Value, UINT8 Option);
VOID SbdsDateShow(UINT16 Value, UINT8 Option);
VOID ResetCapabilitiesShow(UINT8 Value, UINT8 Option);
VOID HardwareSecurityShow(UINT8 Value, UINT8 Option);
VOID RemoteAccessConnectionsShow(UINT8 Value, UINT8 Option);
VOID PowerSupplyCharacteristicsShow(UINT16 Value, UINT8 Option);
#if !QOR_RELEASE_OLDER
VOID TpmCharacteristicsShow(UINT64 Value, UINT8 Option);
#endif

// The system event log (type 15): the structure's fields, then, from SHOW_DETAIL, the log area
// when it is memory-mapped. EFI_UNSUPPORTED for another access method.
EFI_STATUS SelStructureShow(CONST UINT8 *Structure, UINT8 Option);
VOID SelAccessMethodShow(UINT8 Value, UINT8 Option);
VOID SelLogStatusShow(UINT8 Value, UINT8 Option);
VOID SelHeaderFormatShow(UINT8 Value, UINT8 Option);
VOID SelRecordLengthShow(UINT8 Value, UINT8 Option);
// The log header of Format at Header; Size is how many bytes of the log area follow Header
// (the type 1 header is shown only when its 16 bytes lie inside it).
VOID SelHeaderShow(UINT8 Format, CONST UINT8 *Header, UINTN Size);
VOID SelType1HeaderShow(CONST UINT8 *Header);
// The variable data of a record: Data points at its format byte, Size bytes of the record follow.
VOID SelVariableDataShow(UINT8 Format, CONST UINT8 *Data, UINTN Size);
VOID SelRecordsShow(CONST UINT8 *LogData, UINT16 Length);
