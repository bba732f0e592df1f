// memmap: the UEFI memory map with per-type page totals, as a table or as standard-format output.
// Types of 15 and more (OEM and operating-system types) count in the total and are totalled per
// type (the current release; the older one skips them).
#include "Debug1Commands.h"

#if QOR_RELEASE_OLDER
// The older strings take other argument lists: the table string ends with the total in megabytes
// and in bytes, and the -sfo string has no persistent field. The print calls below switch their
// last arguments under the same condition, so both must change together.
#define STR_MEMMAP_LIST_SUMM STR_MEMMAP_LIST_SUMM_OLDER
#define STR_MEMMAP_LIST_SUMM_SFO STR_MEMMAP_LIST_SUMM_SFO_OLDER
#endif

namespace {

// This is both the size of the tables and the bound tested before a descriptor type is used as an
// index, so type 14 is the last one looked up and type 15 takes the other branch.
constexpr UINT32 kKnownTypes = 15;  // UEFI memory types 0-14

// The row position is the UEFI type number, because the command indexes the table directly with
// the descriptor's type. A new row can only go at the end, together with a larger kKnownTypes.
struct MEMMAP_TYPE_ROW {
  CONST CHAR16 *ShortName;  // table rows
  CONST CHAR16 *LongName;   // -sfo rows
  // FALSE for reserved, unusable and the two memory-mapped I/O types: their ranges are listed and
  // summed per type, but add nothing to the total.
  BOOLEAN InTotal;          // counts in "Total Memory"
};

constexpr MEMMAP_TYPE_ROW mMemmapTypes[kKnownTypes] = {
    {u"Reserved", u"Reserved", FALSE},
    {u"LoaderCode", u"LoaderCode", TRUE},
    {u"LoaderData", u"LoaderData", TRUE},
    {u"BS_Code", u"BootServiceCode", TRUE},
    {u"BS_Data", u"BootServiceData", TRUE},
    {u"RT_Code", u"RuntimeCode", TRUE},
    {u"RT_Data", u"RuntimeData", TRUE},
    {u"Available", u"Available", TRUE},
    {u"Unusable", u"UnusableMemory", FALSE},
    {u"ACPI_Recl", u"ACPIReclaimMemory", TRUE},
    {u"ACPI_NVS", u"ACPIMemoryNVS", TRUE},
    {u"MMIO", u"MemoryMappedIO", FALSE},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace", FALSE},
    {u"PalCode", u"PalCode", TRUE},
    {u"Persistent", u"Persistent", TRUE},
};

#if !QOR_RELEASE_OLDER

// One record per distinct type of 15 or more. The record comes from pool, belongs to the list it
// is linked into, and is recovered from its embedded Link with BASE_CR.
struct MEMMAP_OTHER_TYPE_ENTRY {
  UINT32 Type;
  UINT64 Pages;
  LIST_LINK Link;
};

// Adds Pages to the record of Type, creating it in its place of the ascending list.
VOID MemmapAddOtherType(LIST_LINK *List, UINT32 Type, UINT64 Pages) {
  LIST_LINK *Link = GetFirstNode(List);
  MEMMAP_OTHER_TYPE_ENTRY *Entry = NULL;
  for (; !IsHeadNode(List, Link); Link = GetNextNode(List, Link)) {
    Entry = BASE_CR(Link, MEMMAP_OTHER_TYPE_ENTRY, Link);
    // Stops at the first type that is not smaller, which is either the record itself or the one to
    // insert before. With 0x70000000 and 0x80000000 listed, 0x75000000 stops at 0x80000000 and
    // goes between them.
    if (Entry->Type >= Type) {
      break;
    }
  }
  // The head test must come first. On an empty list Entry is still NULL, and after a walk off the
  // end it is the last smaller record, not a match.
  if (IsHeadNode(List, Link) || Entry->Type != Type) {
    Entry = static_cast<MEMMAP_OTHER_TYPE_ENTRY *>(AllocateZeroedPool(sizeof(MEMMAP_OTHER_TYPE_ENTRY)));
    // Without memory the type gets no line of its own in the summary; the caller has already added
    // its pages to the total.
    if (Entry == NULL) {
      return;
    }
    Entry->Type = Type;
    InsertAtListTail(Link, &Entry->Link);  // before Link (at the tail when the walk ran off the end)
  }
  // Serves new and found records alike, since a new one starts zeroed: two descriptors of one type
  // with 16 and 4 pages leave 20.
  Entry->Pages += Pages;
}

VOID MemmapFreeOtherTypes(LIST_LINK *List) {
  // Unlinks before freeing, because the link lies inside the record. Taking the first node again
  // on each pass avoids reading a next pointer from freed memory.
  while (!IsListEmpty(List)) {
    LIST_LINK *Link = GetFirstNode(List);
    RemoveListEntry(Link);
    FreePoolBuffer(BASE_CR(Link, MEMMAP_OTHER_TYPE_ENTRY, Link));
  }
}

#endif

// Pages are 4096 bytes, so 3 pages give 12288.
UINT64 Bytes(UINT64 Pages) { return MultU64x64(Pages, EFI_PAGE_SIZE); }

}  // namespace

SHELL_STATUS EFIAPI MemmapCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(gDebug1SfoParamList, u"memmap", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  if (Debug1ArgumentCount(Package) > 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"memmap");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Sfo = ShellParamGetFlag(Package, u"-sfo");
  UINTN Size = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  UINT8 *Map = NULL;
  // With no buffer and a size of 0 this call is expected to fail with EFI_BUFFER_TOO_SMALL and
  // deliver the needed size. After any other result Map stays NULL and the command ends in the
  // failure branch below.
  EFI_STATUS Status = gBS->GetMemoryMap(&Size, NULL, &MapKey, &DescriptorSize, &Version);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Allocating the buffer can itself split regions and lengthen the map, so spare room is added.
    // With 48-byte descriptors, 1024 bytes hold 21 more.
    Size += 1024;
    Map = static_cast<UINT8 *>(AllocateZeroedPool(Size));
    Status = Map == NULL ? EFI_OUT_OF_RESOURCES
                         : gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &MapKey,
                                             &DescriptorSize, &Version);
  }
  // The descriptor size is the step of the walk below: 0 would never advance, and less than the
  // structure would let the field reads run past the last entry.
  if (EFI_ERROR(Status) || Map == NULL || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_GET_FAILED, gDebug1HiiHandle, u"memmap");
    if (Map != NULL) {
      FreePoolBuffer(Map);
    }
    ShellParamFree(Package);
    return SHELL_ACCESS_DENIED;
  }
  ASSERT(Version == EFI_MEMORY_DESCRIPTOR_VERSION);
  if (Sfo) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_SFO_HEADER, gDebug1HiiHandle, u"memmap");
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_LIST_HEAD, gDebug1HiiHandle);
  }
  UINT64 Pages[kKnownTypes] = {};
  UINT64 TotalPages = 0;
#if !QOR_RELEASE_OLDER
  LIST_LINK OtherTypes;
  InitListHead(&OtherTypes);
#endif
  // Steps by the size the firmware reported, which may exceed sizeof(EFI_MEMORY_DESCRIPTOR);
  // indexing Map as an array of that structure would drift off the entries. Size is by now the
  // number of bytes filled in, not the number allocated.
  for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    CONST EFI_MEMORY_DESCRIPTOR *D = reinterpret_cast<CONST EFI_MEMORY_DESCRIPTOR *>(Map + Offset);
    // The last byte of the range, inclusive: a start of 0x100000 with 16 pages ends at 0x10FFFF.
    UINT64 End = D->PhysicalStart + Bytes(D->NumberOfPages) - 1;
    if (D->Type < kKnownTypes) {
      CONST MEMMAP_TYPE_ROW &Row = mMemmapTypes[D->Type];
      if (Sfo) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_LIST_ITEM_SFO, gDebug1HiiHandle, Row.LongName, D->PhysicalStart,
                         End, D->NumberOfPages, D->Attribute);
      } else {
        ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_LIST_ITEM, gDebug1HiiHandle, Row.ShortName, D->PhysicalStart, End,
                         D->NumberOfPages, D->Attribute);
      }
      // Summed whatever InTotal says, because the summary also reports types left out of the
      // total, such as reserved and MMIO.
      Pages[D->Type] += D->NumberOfPages;
      if (Row.InTotal) {
        TotalPages += D->NumberOfPages;
      }
#if !QOR_RELEASE_OLDER
    } else {
      // With -sfo these types give no row, yet their pages still enter the total below.
      if (!Sfo) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_LIST_ITEM_OTHER, gDebug1HiiHandle, D->Type, D->PhysicalStart, End,
                         D->NumberOfPages, D->Attribute);
      }
      TotalPages += D->NumberOfPages;
      MemmapAddOtherType(&OtherTypes, D->Type, D->NumberOfPages);
#endif
    }
  }
  UINT64 Total = Bytes(TotalPages);
  if (!Sfo) {
    // Reserved, LoaderCode, LoaderData, BS_Code, BS_Data, RT_Code, RT_Data, ACPI_Recl, ACPI_NVS,
    // MMIO, MMIO_Port, PalCode, Available (and Persistent): pages and bytes of each.
    ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_LIST_SUMM, gDebug1HiiHandle, Pages[0], Bytes(Pages[0]), Pages[1],
                     Bytes(Pages[1]), Pages[2], Bytes(Pages[2]), Pages[3], Bytes(Pages[3]), Pages[4], Bytes(Pages[4]),
                     Pages[5], Bytes(Pages[5]), Pages[6], Bytes(Pages[6]), Pages[9], Bytes(Pages[9]), Pages[10],
                     Bytes(Pages[10]), Pages[11], Bytes(Pages[11]), Pages[12], Bytes(Pages[12]), Pages[13],
                     Bytes(Pages[13]), Pages[7], Bytes(Pages[7])
#if !QOR_RELEASE_OLDER
                     , Pages[14], Bytes(Pages[14])
#else
                     , DivU64x32(Total, SIZE_1MB), Total
#endif
    );
#if !QOR_RELEASE_OLDER
    // The lines come out in ascending type order because MemmapAddOtherType keeps the list sorted.
    for (LIST_LINK *Link = GetFirstNode(&OtherTypes); !IsHeadNode(&OtherTypes, Link);
         Link = GetNextNode(&OtherTypes, Link)) {
      CONST MEMMAP_OTHER_TYPE_ENTRY *Entry = BASE_CR(Link, MEMMAP_OTHER_TYPE_ENTRY, Link);
      ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_LIST_SUMM_OTHER, gDebug1HiiHandle, Entry->Type, Entry->Pages,
                       Bytes(Entry->Pages));
    }
    // The megabyte figure is rounded down: 1572864 bytes show as 1.
    ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_LIST_SUMM_TOTAL, gDebug1HiiHandle, DivU64x32(Total, SIZE_1MB), Total);
#endif
  } else {
    // Total, reserved, BS code, BS data, RT code, RT data, loader code, loader data, available,
    // MMIO, MMIO port, unusable, ACPI reclaim, ACPI NVS, PAL code (and persistent), in bytes.
    ShellPrintHiiFmt(-1, -1, NULL, STR_MEMMAP_LIST_SUMM_SFO, gDebug1HiiHandle, Total, Bytes(Pages[0]),
                     Bytes(Pages[3]), Bytes(Pages[4]), Bytes(Pages[5]), Bytes(Pages[6]), Bytes(Pages[1]),
                     Bytes(Pages[2]), Bytes(Pages[7]), Bytes(Pages[11]), Bytes(Pages[12]), Bytes(Pages[8]),
                     Bytes(Pages[9]), Bytes(Pages[10]), Bytes(Pages[13])
#if !QOR_RELEASE_OLDER
                     , Bytes(Pages[14])
#endif
    );
  }
#if !QOR_RELEASE_OLDER
  // Needed for both output formats, since the walk fills the list even with -sfo, and the list
  // head goes away with this stack frame.
  MemmapFreeOtherTypes(&OtherTypes);
#endif
  FreePoolBuffer(Map);
  ShellParamFree(Package);
  return SHELL_SUCCESS;
}
