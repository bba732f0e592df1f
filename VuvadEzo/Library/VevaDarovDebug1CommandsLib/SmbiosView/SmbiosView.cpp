// smbiosview: the command (options, the 2.x pass, then the 3.0 pass), the entry-point displays,
// the statistics of each table and the query view by type or handle.
#include "SmbiosView.h"

#include "../Debug1Commands.h"

// Level at which QueryView prints the structures; the command raises it to SHOW_ALL for -a.
UINT8 gSmbiosShowLevel = SHOW_DETAIL;
// Version of the table in view. QueryView stores both numbers from the entry point before it shows
// any structure, so that decoders which depend on the version see the right table when the run
// moves from the 2.x table to the 3.0 one.
UINT8 gSmbiosViewMajor;
UINT8 gSmbiosViewMinor;

namespace {

constexpr CONST CHAR16 *kName = u"smbiosview";
// Stands for "no type filter" in a query. It shares the range of the real type numbers, so a query
// for type 0xFE shows every type.
constexpr UINT8 kAnyType = 0xFE;

CONST SHELL_PARAM_CHECK mSmbiosViewParamList[] = {
    {u"-t", ParamValue}, {u"-h", ParamValue}, {u"-s", ParamFlag}, {u"-a", ParamFlag}, {NULL, ParamFlag}};

// The statistics of the run, one array per table.
SMBIOS_STAT_RECORD *mStatistics;
// Each array belongs to this module: StatsBuild allocates it, replacing an earlier one, and
// SmbiosStatsFree releases it. NULL means not built.
SMBIOS_STAT_RECORD *mStatistics3;

// Leaves the cursor on the line; callers print the line end themselves.
VOID PrintLine(UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    ShellPrintFmt(-1, -1, u"=");
  }
}

// Count bytes as an ASCII string (the anchors are not NUL-terminated).
VOID BytesToAsciiz(CHAR8 *Destination, CONST UINT8 *Source, UINTN Count) {
  // Destination must hold Count + 1 characters. The callers' six-character buffers fit the longest
  // anchor, five characters, and its terminator.
  CopyMem(Destination, Source, Count);
  Destination[Count] = 0;
}

// Walks the table once and fills one record per structure. A walk that ends before Count still
// succeeds, and the records it did not reach keep the zeroes of the allocation. The pool has room
// for one record more than Count, so a count of 0 still asks for a non-empty buffer.
EFI_STATUS StatsBuild(BOOLEAN Three, SMBIOS_STAT_RECORD **Records, UINTN Count) {
  if (*Records != NULL) {
    FreePoolBuffer(*Records);
    *Records = NULL;
  }
  *Records = static_cast<SMBIOS_STAT_RECORD *>(AllocateZeroedPool((Count + 1) * sizeof(SMBIOS_STAT_RECORD)));
  if (*Records == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_OUT_OF_MEM, gDebug1HiiHandle);
    return EFI_OUT_OF_RESOURCES;
  }
  // The two tables' lookups share one signature, so a single walk serves both.
  UINT8 (*ByHandle)(UINT16 *, UINT8 **, UINT16 *) = Three ? Smbios3StructureByHandle : SmbiosStructureByHandle;
  UINT16 Handle = kSmbiosNoHandle;
  // Called with kSmbiosNoHandle and no buffers, the lookup only replaces Handle with the table's
  // first handle.
  ByHandle(&Handle, NULL, NULL);
  UINT32 Offset = 0;
  // Index runs from 1 because it is the number stored in the record; the array slot is Index - 1.
  // Count bounds the walk, so it can neither overrun the array nor loop forever.
  for (UINTN Index = 1; Index <= Count && Handle != kSmbiosNoHandle; Index++) {
    UINT8 *Buffer = NULL;
    UINT16 Length = 0;
    // This call does two things: it returns the structure of Handle and moves Handle on to the
    // next one, with kSmbiosNoHandle after the last.
    if (ByHandle(&Handle, &Buffer, &Length) != kSmbiosFound) {
      break;
    }
    SMBIOS_STAT_RECORD &Record = (*Records)[Index - 1];
    Record.Index = static_cast<UINT16>(Index);
    Record.Type = Buffer[0];
    // The handle is assembled from its little-endian bytes, as a structure may start at an
    // unaligned address: 0x34 0x12 gives 0x1234.
    Record.Handle = static_cast<UINT16>(Buffer[2] | Buffer[3] << 8);
    // The offset is the sum of the lengths before this record. Lengths of 24 and 27 put the second
    // structure at 24 and the third at 51, so Offset may grow only after it is stored.
    Record.Offset = Offset;
    Record.Length = Length;
    Offset += Length;
  }
  return EFI_SUCCESS;
}

// Prints the entry point and then one line per record. Records must come from StatsBuild for the
// same table, with the same Count, since Count alone limits the loop.
EFI_STATUS StatsShow(UINT8 Option, BOOLEAN Three, SMBIOS_STAT_RECORD *Records, UINTN Count) {
  if (Option == SHOW_NONE) {
    return EFI_SUCCESS;
  }
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint = NULL;
  SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint3 = NULL;
  if (Three) {
    Smbios3EntryPointGet(&EntryPoint3);
  } else {
    SmbiosEntryPointGet(&EntryPoint);
  }
  // Only the requested entry point was fetched and the other is still NULL, so both are NULL
  // exactly when the requested one is missing.
  if (EntryPoint == NULL && EntryPoint3 == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE, gDebug1HiiHandle);
    return EFI_UNSUPPORTED;
  }
  ShellPrintFmt(-1, -1, u"\n");
  PrintLine(60);
  ShellPrintFmt(-1, -1, u"\n");
  if (Three) {
    Smbios3EntryPointShow(EntryPoint3, Option);
  } else {
    SmbiosEntryPointShow(EntryPoint, Option);
  }
  // The record list starts at SHOW_NORMAL, so at this level missing statistics are no error.
  if (Option <= SHOW_OUTLINE) {
    return EFI_SUCCESS;
  }
  if (Records == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_CANNOT_ACCESS_STATS, gDebug1HiiHandle);
    return EFI_NOT_FOUND;
  }
  PrintLine(60);
  ShellPrintFmt(-1, -1, u"\n");
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST SMBIOS_STAT_RECORD &Record = Records[Index];
    ShellPrintFmt(-1, -1, u"Index=%04d   ", Record.Index);
    ShellPrintFmt(-1, -1, u"Type=%03d   ", Record.Type);
    ShellPrintFmt(-1, -1, u"Handle=0x%04x   ", Record.Handle);
    if (Option != SHOW_NORMAL) {
      ShellPrintFmt(-1, -1, u"Offset=0x%04x   ", Record.Offset);
      ShellPrintFmt(-1, -1, u"Length=0x%04x", Record.Length);
    }
    ShellPrintFmt(-1, -1, u"\n");
  }
  return EFI_SUCCESS;
}

// Shows the entry point, echoes the query, then walks the structures from QueryHandle and dumps
// those of the wanted type. RandomView means that no handle was asked for: the walk then covers
// the table instead of ending at the first match. Option governs only the entry point; the
// structures follow gSmbiosShowLevel. A query that matches nothing still returns success.
EFI_STATUS QueryView(BOOLEAN Three, UINT8 QueryType, UINT16 QueryHandle, UINT8 Option, BOOLEAN RandomView) {
  UINTN Count = 0;
  if (Three) {
    SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint = NULL;
    Smbios3EntryPointGet(&EntryPoint);
    if (EntryPoint == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE, gDebug1HiiHandle);
      return EFI_BAD_BUFFER_SIZE;
    }
    // The anchor has no terminator, so exactly its five characters are compared. A mismatch
    // returns without a message.
    if (CompareMem(EntryPoint->AnchorString, "_SM3_", 5) != 0) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Smbios3EntryPointShow(EntryPoint, Option);
    gSmbiosViewMajor = EntryPoint->MajorVersion;
    gSmbiosViewMinor = EntryPoint->MinorVersion;
    // The 3.0 entry point gives a maximum table size but no structure count. The count comes from
    // the measurement made in Smbios3StatsBuild, which therefore has to run before this query.
    Count = Smbios3MeasuredCount();
  } else {
    SMBIOS_TABLE_ENTRY_POINT *EntryPoint = NULL;
    SmbiosEntryPointGet(&EntryPoint);
    if (EntryPoint == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE, gDebug1HiiHandle);
      return EFI_BAD_BUFFER_SIZE;
    }
    if (CompareMem(EntryPoint->AnchorString, "_SM_", 4) != 0) {
      return EFI_BAD_BUFFER_SIZE;
    }
    SmbiosEntryPointShow(EntryPoint, Option);
    gSmbiosViewMajor = EntryPoint->MajorVersion;
    gSmbiosViewMinor = EntryPoint->MinorVersion;
    Count = EntryPoint->NumberOfSmbiosStructures;
  }
  PrintLine(57);
  ShellPrintFmt(-1, -1, u"\n");
  ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_QUERY_STRUCT_COND, gDebug1HiiHandle);
  if (QueryType == kAnyType) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_QUERYTYPE_RANDOM, gDebug1HiiHandle);
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_QUERYTYPE, gDebug1HiiHandle, QueryType);
  }
  if (RandomView) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_QUERYHANDLE_RANDOM, gDebug1HiiHandle);
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_QUERYHANDLE, gDebug1HiiHandle, QueryHandle);
  }
  ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_SHOWTYPE, gDebug1HiiHandle);
  ShellPrintFmt(-1, -1, u"%s", ShowLevelName(gSmbiosShowLevel));
  ShellPrintFmt(-1, -1, u"\n\n");

  UINT8 (*ByHandle)(UINT16 *, UINT8 **, UINT16 *) = Three ? Smbios3StructureByHandle : SmbiosStructureByHandle;
  UINT16 Handle = QueryHandle;
  // Count limits the walk even if the handles should lead back to an earlier structure.
  for (UINTN Index = 0; Index < Count && Handle != kSmbiosNoHandle; Index++) {
    UINT8 *Buffer = NULL;
    UINT16 Length = 0;
    // The lookup overwrites Handle with the next handle, so the current one is kept here for the
    // heading.
    UINT16 This = Handle;
    if (ByHandle(&Handle, &Buffer, &Length) != kSmbiosFound) {
      break;
    }
    // A structure of another type is skipped without ending the walk. Given both a type and a
    // handle, the query thus shows the first structure of that type at or after the handle.
    if (QueryType == kAnyType || QueryType == Buffer[0]) {
      ShellPrintFmt(-1, -1, u"\n");
      PrintLine(57);
      ShellPrintFmt(-1, -1, u"\n");
      ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TYPE_HANDLE_DUMP_STRUCT, gDebug1HiiHandle, Buffer[0], This);
      // Index counts every structure walked, including the skipped ones, and starts at 0 from
      // QueryHandle, so with a given handle it is not the position in the table.
      ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_INDEX_LENGTH, gDebug1HiiHandle, Index, Length);
#if QOR_RELEASE_OLDER
      ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ADDR_OLDER, gDebug1HiiHandle, static_cast<UINT32>(reinterpret_cast<UINTN>(Buffer)));
#else
      ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ADDR, gDebug1HiiHandle, Buffer);
#endif
      ShellHexDump(0, 0, Length, Buffer);
      // The hex dump above appears at every level; SHOW_NONE drops only the decoded form.
      if (gSmbiosShowLevel != SHOW_NONE) {
        SmbiosStructureShow(Buffer, gSmbiosShowLevel);
        ShellPrintFmt(-1, -1, u"\n");
      }
      if (!RandomView) {
        break;
      }
      // Polled after each dumped structure, so the user can stop a long listing. The command takes
      // EFI_ABORTED as an error and does not go on to the next table.
      if (ShellGetExecutionBreak()) {
        return EFI_ABORTED;
      }
    }
  }
  ShellPrintFmt(-1, -1, u"\n");
  PrintLine(57);
  ShellPrintFmt(-1, -1, u"\n");
  return EFI_SUCCESS;
}

}  // namespace

CONST CHAR16 *ShowLevelName(UINT8 Level) {
  switch (Level) {
    case SHOW_NONE:
      return u"SHOW_NONE";
    case SHOW_OUTLINE:
      return u"SHOW_OUTLINE";
    case SHOW_NORMAL:
      return u"SHOW_NORMAL";
    case SHOW_DETAIL:
      return u"SHOW_DETAIL";
    case SHOW_ALL:
      return u"SHOW_ALL";
    default:
      return u"Undefined type";
  }
}

// SHOW_OUTLINE prints only the closing blank line, SHOW_NORMAL adds the main fields and
// SHOW_DETAIL the intermediate part. A NULL entry point is reported even at SHOW_NONE, as that
// test comes first.
VOID SmbiosEntryPointShow(SMBIOS_TABLE_ENTRY_POINT *EntryPoint, UINT8 Option) {
  if (EntryPoint == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_NULL, gDebug1HiiHandle);
    return;
  }
  if (Option == SHOW_NONE) {
    return;
  }
  if (Option >= SHOW_NORMAL) {
    CHAR8 Anchor[6];
    BytesToAsciiz(Anchor, EntryPoint->AnchorString, 4);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ENTRY_POINT, gDebug1HiiHandle);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ANCHOR, gDebug1HiiHandle, Anchor);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_EPS_CHECKSUM, gDebug1HiiHandle, EntryPoint->EntryPointStructureChecksum);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ENTRY_POINT_LEN, gDebug1HiiHandle, EntryPoint->EntryPointLength);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_VERSION, gDebug1HiiHandle, EntryPoint->MajorVersion,
                     EntryPoint->MinorVersion);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_NUMBER_STRUCT, gDebug1HiiHandle, EntryPoint->NumberOfSmbiosStructures);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_MAX_STRUCT_SIZE, gDebug1HiiHandle, EntryPoint->MaxStructureSize);
#if QOR_RELEASE_OLDER
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_ADDR_OLDER, gDebug1HiiHandle, EntryPoint->TableAddress);
#else
    // The 2.x table address is a 32-bit number, so it is widened to UINTN before it becomes a
    // pointer.
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_ADDR, gDebug1HiiHandle,
                     reinterpret_cast<VOID *>(static_cast<UINTN>(EntryPoint->TableAddress)));
#endif
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_LENGTH, gDebug1HiiHandle, EntryPoint->TableLength);
  }
  if (Option >= SHOW_DETAIL) {
    CHAR8 Inter[6];
    BytesToAsciiz(Inter, EntryPoint->IntermediateAnchorString, 5);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ENTRY_POINT_REVISION, gDebug1HiiHandle, EntryPoint->EntryPointRevision);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_BCD_REVISION, gDebug1HiiHandle, EntryPoint->SmbiosBcdRevision);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_INTER_ANCHOR, gDebug1HiiHandle, Inter);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_INTER_CHECKSUM, gDebug1HiiHandle, EntryPoint->IntermediateChecksum);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_FORMATTED_AREA, gDebug1HiiHandle);
    ShellHexDump(2, 0, 5, EntryPoint->FormattedArea);
  }
  ShellPrintFmt(-1, -1, u"\n");
}

// Same levels as the 2.x display. This entry point has no intermediate anchor or formatted area,
// so SHOW_DETAIL adds just the revision.
VOID Smbios3EntryPointShow(SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint, UINT8 Option) {
  if (EntryPoint == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_NULL, gDebug1HiiHandle);
    return;
  }
  if (Option == SHOW_NONE) {
    return;
  }
  if (Option >= SHOW_NORMAL) {
    CHAR8 Anchor[6];
    BytesToAsciiz(Anchor, EntryPoint->AnchorString, 5);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_64_BIT_ENTRY_POINT, gDebug1HiiHandle);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ANCHOR, gDebug1HiiHandle, Anchor);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_EPS_CHECKSUM, gDebug1HiiHandle, EntryPoint->EntryPointStructureChecksum);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ENTRY_POINT_LEN, gDebug1HiiHandle, EntryPoint->EntryPointLength);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_VERSION, gDebug1HiiHandle, EntryPoint->MajorVersion,
                     EntryPoint->MinorVersion);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_SMBIOS_DOCREV, gDebug1HiiHandle, EntryPoint->DocRev);
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_MAX_SIZE, gDebug1HiiHandle, EntryPoint->TableMaximumSize);
#if QOR_RELEASE_OLDER
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_ADDR_OLDER, gDebug1HiiHandle, static_cast<UINT32>(EntryPoint->TableAddress));
#else
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_ADDR, gDebug1HiiHandle,
                     reinterpret_cast<VOID *>(static_cast<UINTN>(EntryPoint->TableAddress)));
#endif
  }
  if (Option >= SHOW_DETAIL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_ENTRY_POINT_REVISION, gDebug1HiiHandle, EntryPoint->EntryPointRevision);
  }
  ShellPrintFmt(-1, -1, u"\n");
}

EFI_STATUS SmbiosStatsBuild(VOID) {
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint = NULL;
  SmbiosEntryPointGet(&EntryPoint);
  if (EntryPoint == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE, gDebug1HiiHandle);
    return EFI_NOT_FOUND;
  }
  // The anchor is checked before the structure count is used, because that count sizes the
  // allocation.
  if (CompareMem(EntryPoint->AnchorString, "_SM_", 4) != 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_DAMAGED, gDebug1HiiHandle);
    return EFI_INVALID_PARAMETER;
  }
  return StatsBuild(FALSE, &mStatistics, EntryPoint->NumberOfSmbiosStructures);
}

EFI_STATUS Smbios3StatsBuild(VOID) {
  SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint = NULL;
  Smbios3EntryPointGet(&EntryPoint);
  if (EntryPoint == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE, gDebug1HiiHandle);
    return EFI_NOT_FOUND;
  }
  if (CompareMem(EntryPoint->AnchorString, "_SM3_", 5) != 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_TABLE_DAMAGED, gDebug1HiiHandle);
    return EFI_INVALID_PARAMETER;
  }
  // Measuring has to come before Smbios3MeasuredCount below. The same count later bounds
  // Smbios3StatsShow and the 3.0 query.
  if (EFI_ERROR(Smbios3MeasureOpened())) {
    return EFI_INVALID_PARAMETER;
  }
  return StatsBuild(TRUE, &mStatistics3, Smbios3MeasuredCount());
}

VOID SmbiosStatsFree(VOID) {
  SMBIOS_STAT_RECORD *CONST Arrays[] = {mStatistics, mStatistics3};
  for (SMBIOS_STAT_RECORD *Array : Arrays) {
    if (Array != NULL) {
      FreePoolBuffer(Array);
    }
  }
  // The loop freed through copies of the pointers, so the globals are cleared separately. A
  // pointer left here would be freed again by the next StatsBuild.
  mStatistics = NULL;
  mStatistics3 = NULL;
}

EFI_STATUS SmbiosStatsShow(UINT8 Option) {
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint = NULL;
  SmbiosEntryPointGet(&EntryPoint);
  // The count is the field SmbiosStatsBuild sized the array with. Without an entry point it is 0,
  // and StatsShow reports the missing table.
  return StatsShow(Option, FALSE, mStatistics, EntryPoint != NULL ? EntryPoint->NumberOfSmbiosStructures : 0);
}

EFI_STATUS Smbios3StatsShow(UINT8 Option) { return StatsShow(Option, TRUE, mStatistics3, Smbios3MeasuredCount()); }

EFI_STATUS SmbiosQueryView(UINT8 QueryType, UINT16 QueryHandle, UINT8 Option, BOOLEAN RandomView) {
  return QueryView(FALSE, QueryType, QueryHandle, Option, RandomView);
}

EFI_STATUS Smbios3QueryView(UINT8 QueryType, UINT16 QueryHandle, UINT8 Option, BOOLEAN RandomView) {
  return QueryView(TRUE, QueryType, QueryHandle, Option, RandomView);
}

// Checks the options, opens both tables, then makes one pass per opened table: build the
// statistics, then show either them (-s) or the query view. With no option every structure of both
// tables is shown. Once the tables have been tried, all paths run through the common cleanup at
// the end.
SHELL_STATUS EFIAPI SmbiosviewCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mStatistics = NULL;
  mStatistics3 = NULL;
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(mSmbiosViewParamList, kName, FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  BOOLEAN Type = ShellParamGetFlag(Package, u"-t");
  BOOLEAN ByHandle = ShellParamGetFlag(Package, u"-h");
  BOOLEAN Stats = ShellParamGetFlag(Package, u"-s");
  BOOLEAN All = ShellParamGetFlag(Package, u"-a");
  if (ShellParamCount(Package) > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, kName);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Type && ShellParamGetValue(Package, u"-t") == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDebug1HiiHandle, kName, u"-t");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (ByHandle && ShellParamGetValue(Package, u"-h") == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDebug1HiiHandle, kName, u"-h");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Type + ByHandle + Stats + All > 1) {
    // Each flag counts as 0 or 1, so a sum above 1 means that two of the four options were
    // combined; they exclude each other.
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, kName);
    ShellStatus = SHELL_INVALID_PARAMETER;
  }
  // No table is open and no statistics exist yet, so the parsed command line is all there is to
  // release.
  if (ShellStatus != SHELL_SUCCESS) {
    ShellParamFree(Package);
    return ShellStatus;
  }
  // Both opens are tried, and one success is enough; the loop below skips the table that did not
  // open.
  BOOLEAN Opened = !EFI_ERROR(SmbiosTableOpen());
  BOOLEAN Opened3 = !EFI_ERROR(Smbios3TableOpen());
  if (!Opened && !Opened3) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SMBIOSVIEW_CANNOT_GET_TABLE, gDebug1HiiHandle);
    ShellStatus = SHELL_NOT_FOUND;
  } else {
    UINT8 QueryType = Type ? static_cast<UINT8>(ShellTextToUintn(ShellParamGetValue(Package, u"-t"))) : kAnyType;
    if (All) {
      gSmbiosShowLevel = SHOW_ALL;
    }
    BOOLEAN Ended = FALSE;
    for (UINTN Pass = 0; Pass < 2 && !Ended; Pass++) {
      BOOLEAN Three = Pass == 1;
      if (!(Three ? Opened3 : Opened)) {
        continue;
      }
      // For the 3.0 table the build comes first, ahead of any lookup by handle, since it also
      // measures the table. A failure leaves the loop but still reaches the cleanup.
      if (Three && EFI_ERROR(Smbios3StatsBuild())) {
        ShellStatus = SHELL_NOT_FOUND;
        break;
      }
      UINT16 Handle = kSmbiosNoHandle;
      (Three ? Smbios3StructureByHandle : SmbiosStructureByHandle)(&Handle, NULL, NULL);
      BOOLEAN RandomView = TRUE;
      if (ByHandle) {
        // The handle from -h replaces the table's first handle as the starting point, and clearing
        // RandomView makes the query stop at its first match.
        Handle = static_cast<UINT16>(ShellTextToUintn(ShellParamGetValue(Package, u"-h")));
        RandomView = FALSE;
      }
      if (!Three && EFI_ERROR(SmbiosStatsBuild())) {
        ShellStatus = SHELL_NOT_FOUND;
        break;
      }
      // A failure in the statistics is recorded but the next table still gets its pass, while a
      // failed or aborted query ends the run. A later success does not reset the recorded status.
      if (Stats) {
        if (EFI_ERROR(Three ? Smbios3StatsShow(SHOW_DETAIL) : SmbiosStatsShow(SHOW_DETAIL))) {
          ShellStatus = SHELL_NOT_FOUND;
        }
      } else if (EFI_ERROR(Three ? Smbios3QueryView(QueryType, Handle, gSmbiosShowLevel, RandomView)
                                 : SmbiosQueryView(QueryType, Handle, gSmbiosShowLevel, RandomView))) {
        ShellStatus = SHELL_NOT_FOUND;
        Ended = TRUE;
      }
    }
  }
  // Reached whether or not the passes succeeded. The close calls are made for both tables,
  // including one that did not open.
  SmbiosStatsFree();
  ShellParamFree(Package);
  SmbiosTableClose();
  Smbios3TableClose();
  return ShellStatus;
}
