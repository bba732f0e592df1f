// smbiosview: the display levels, the state that lasts across runs, and the views over the 2.x
// and 3.0 tables (entry point, statistics, query by type or handle).
#pragma once

#include "LibSmbiosView.h"

// Display levels: every printing routine takes one as its Option.
constexpr UINT8 SHOW_NONE = 0;
constexpr UINT8 SHOW_OUTLINE = 1;
constexpr UINT8 SHOW_NORMAL = 2;
constexpr UINT8 SHOW_DETAIL = 3;
constexpr UINT8 SHOW_ALL = 4;

// The query view's level: SHOW_DETAIL until a run with "-a" sets SHOW_ALL, for the rest of the
// shell's life.
extern UINT8 gSmbiosShowLevel;
// The version of the table being viewed, read by the decoders' version gates.
extern UINT8 gSmbiosViewMajor;
extern UINT8 gSmbiosViewMinor;

// One record of the statistics that "-s" lists.
struct SMBIOS_STAT_RECORD {
  UINT16 Index;
  UINT8 Type;
  UINT16 Handle;
  UINT32 Offset;  // from the start of the structure table
  UINT16 Length;  // with the strings
};

CONST CHAR16 *ShowLevelName(UINT8 Level);
VOID SmbiosEntryPointShow(SMBIOS_TABLE_ENTRY_POINT *EntryPoint, UINT8 Option);
VOID Smbios3EntryPointShow(SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint, UINT8 Option);
EFI_STATUS SmbiosStatsBuild(VOID);
EFI_STATUS Smbios3StatsBuild(VOID);
EFI_STATUS SmbiosStatsShow(UINT8 Option);
// Frees both statistics arrays (the end of every run).
VOID SmbiosStatsFree(VOID);
EFI_STATUS Smbios3StatsShow(UINT8 Option);
EFI_STATUS SmbiosQueryView(UINT8 QueryType, UINT16 QueryHandle, UINT8 Option, BOOLEAN RandomView);
EFI_STATUS Smbios3QueryView(UINT8 QueryType, UINT16 QueryHandle, UINT8 Option, BOOLEAN RandomView);

// One structure field by field, after its hex dump.
EFI_STATUS SmbiosStructureShow(SMBIOS_STRUCT_REF Structure, UINT8 Option);
