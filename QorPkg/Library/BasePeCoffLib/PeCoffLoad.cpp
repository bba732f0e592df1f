// Image information and loading: the size and preferred base of an image, and its copy, section
// by section, to the caller's destination.
#include "PeCoffInternal.h"
#include "PeCoffImageData.h"

// Works out how much memory an image needs and then builds the image there. PeCoffGetImageInfo
// decodes the headers and locates the debug entry in the file; PeCoffLoadImage repeats this on a
// copy of the context, compares the result with the caller's buffer, then copies headers and
// sections and finally resolves the entry point, debug record and HII resource. Section and entry
// addresses pass through PeCoffImageAddress, which relies on TotalSize and LoadedBase being
// settled first. It vouches for a single byte, so a range needs its last byte checked too.
VOID *EFIAPI PeCoffImageAddress(PE_COFF_IMAGE_CONTEXT *Context, UINTN Address) {
  if (Address >= Context->TotalSize) {
    Context->ErrorCode = IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
    return NULL;
  }
  return (VOID *)(UINTN)(Context->LoadedBase + Address);
}

// Finds the CodeView entry of the debug directory in the source; a directory that lies in no
// section is ignored.
static RETURN_STATUS InternalPeCoffFindCodeView(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info) {
  if (!Info->HasDebugDirectory || Info->Debug.Size == 0) {
    return RETURN_SUCCESS;
  }
  UINT64 DebugRva = Info->Debug.VirtualAddress;
  UINT64 DirectoryFileOffset = 0;
  BOOLEAN Found = FALSE;
  // Nothing is loaded yet, so the directory's RVA must be turned into a file offset through the
  // section that contains it.
  for (UINT32 Index = 0; Index < Info->NumberOfSections && !Found; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    RETURN_STATUS Status = InternalPeCoffReadSection(Context, Info, Index, &Section);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    if (DebugRva >= Section.VirtualAddress && DebugRva < (UINT64)Section.VirtualAddress + Section.VirtualSize &&
        Section.PointerToRawData >= Info->TeOffset) {
      // For example, RVA 0x3010 in a PE section at 0x3000 whose raw data starts at 0x800 gives
      // file offset 0x810.
      DirectoryFileOffset = DebugRva - Section.VirtualAddress + Section.PointerToRawData - Info->TeOffset;
      Found = TRUE;
    }
  }
  if (!Found) {
    return RETURN_SUCCESS;
  }
  // Bounded by the directory's own size: one read per 28-byte entry.
  UINT32 Entries = Info->Debug.Size / sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
  for (UINT32 Index = 0; Index < Entries; Index++) {
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
    RETURN_STATUS Status = InternalPeCoffRead(Context, DirectoryFileOffset + (UINT64)Index * sizeof(Entry),
                                              sizeof(Entry), &Entry);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    if (Entry.Type == EFI_IMAGE_DEBUG_TYPE_CODEVIEW) {
      // Kept as an RVA with TeOffset still included; InternalPeCoffLoadCodeView subtracts it. The
      // second entry of a directory at 0x3010 is at 0x302C. The search stops at the first CodeView
      // entry.
      Context->DebugEntryRva = (UINT32)(DebugRva + (UINT64)Index * sizeof(Entry));
      if (Entry.RVA == 0 && Entry.FileOffset != 0) {
        // Not mapped by any section: loading places the data after the image.
        Context->TotalSize += Entry.SizeOfData;
      }
      break;
    }
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS InternalPeCoffGetImageInfo(PE_COFF_IMAGE_CONTEXT *Context, PE_COFF_HEADER_INFO *Info) {
  RETURN_STATUS Status = InternalPeCoffReadHeaders(Context, Info);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // On return LoadedBase holds the preferred base, not a destination. The caller puts the real
  // destination there before loading.
  Context->LoadedBase = Info->IsTe ? Info->ImageBase + Info->TeOffset : Info->ImageBase;
  Context->RunBase = 0;
  Context->DebugEntryRva = 0;
  Context->CodeViewData = NULL;
  Context->PdbName = NULL;
  Context->HiiResource = 0;
  // A TE header has no relocations-stripped flag, so a missing relocation directory address stands
  // for it.
  Context->NoRelocations = Info->IsTe ? (Info->Relocations.VirtualAddress == 0)
                                      : ((Info->Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0);
  // A TE header carries no image size, so it is derived here: a last section at 0x4000 of 0x300
  // bytes with TeOffset 0x200 gives 0x4100.
  if (Info->IsTe && Info->NumberOfSections > 0) {
    // The loaded TE image ends with its last section.
    EFI_IMAGE_SECTION_HEADER Section;
    Status = InternalPeCoffReadSection(Context, Info, Info->NumberOfSections - 1, &Section);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    UINT64 End = (UINT64)Section.VirtualAddress + Section.VirtualSize;
    Context->TotalSize = (End > Info->TeOffset) ? End - Info->TeOffset : 0;
  }
  // Comes last because it may add the size of unmapped debug data to TotalSize, which must already
  // be set.
  return InternalPeCoffFindCodeView(Context, Info);
}

RETURN_STATUS EFIAPI PeCoffGetImageInfo(PE_COFF_IMAGE_CONTEXT *Context) {
  if (Context == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  PE_COFF_HEADER_INFO Info;
  return InternalPeCoffGetImageInfo(Context, &Info);
}

// Copies one section's raw data and zeroes the rest of it.
static RETURN_STATUS InternalPeCoffLoadSection(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info,
                                               CONST EFI_IMAGE_SECTION_HEADER *Section) {
  // Reads the smaller of the two sizes, except that a virtual size of 0 means the raw size.
  // Virtual 0x300 with raw 0x200 reads 0x200 and zeroes 0x100; virtual 0 with raw 0x200 reads
  // 0x200.
  UINT64 ReadSize = Section->VirtualSize;
  if (Section->VirtualSize == 0 || Section->SizeOfRawData < Section->VirtualSize) {
    ReadSize = Section->SizeOfRawData;
  }
  UINT64 Span = MAX(ReadSize, (UINT64)Section->VirtualSize);
  // An empty section has no last byte, and Span - 1 below would wrap.
  if (Span == 0) {
    return RETURN_SUCCESS;
  }
  if (Section->VirtualAddress < Info->TeOffset) {
    Context->ErrorCode = IMAGE_ERROR_SECTION_NOT_LOADED;
    return RETURN_LOAD_ERROR;
  }
  UINT64 Offset = (UINT64)Section->VirtualAddress - Info->TeOffset;
  // The first and the last byte are both resolved, which proves that the whole span lies in the
  // destination before a byte is written.
  UINT8 *Base = (UINT8 *)PeCoffImageAddress(Context, Offset);
  UINT8 *End = (UINT8 *)PeCoffImageAddress(Context, Offset + Span - 1);
  if (Base == NULL || End == NULL) {
    Context->ErrorCode = IMAGE_ERROR_SECTION_NOT_LOADED;
    return RETURN_LOAD_ERROR;
  }
  // The file pointer is tested only when there is something to read, so a section of pure zero
  // data may leave it at 0.
  if (ReadSize > 0) {
    if (Section->PointerToRawData < Info->TeOffset) {
      Context->ErrorCode = IMAGE_ERROR_SECTION_NOT_LOADED;
      return RETURN_LOAD_ERROR;
    }
    RETURN_STATUS Status = InternalPeCoffRead(Context, (UINT64)Section->PointerToRawData - Info->TeOffset,
                                              (UINTN)ReadSize, Base);
    if (RETURN_ERROR(Status)) {
      return RETURN_LOAD_ERROR;
    }
  }
  // The destination may hold old contents, and the program expects the part without file data to
  // start as zeros.
  if (ReadSize < Section->VirtualSize) {
    ZeroMem(Base + ReadSize, (UINTN)(Section->VirtualSize - ReadSize));
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PeCoffLoadImage(PE_COFF_IMAGE_CONTEXT *Context) {
  ASSERT(Context != NULL);
  PE_COFF_IMAGE_CONTEXT Check;
  // Gathering the information overwrites LoadedBase and TotalSize, so it runs on a copy; the
  // caller's destination and buffer size stay intact for the comparisons below.
  CopyMem(&Check, Context, sizeof(Check));
  PE_COFF_HEADER_INFO Info;
  RETURN_STATUS Status = InternalPeCoffGetImageInfo(&Check, &Info);
  if (RETURN_ERROR(Status)) {
    Context->ErrorCode = Check.ErrorCode;
    return Status;
  }
  if (Context->TotalSize < Check.TotalSize) {
    Context->ErrorCode = IMAGE_ERROR_INVALID_IMAGE_SIZE;
    return RETURN_BUFFER_TOO_SMALL;
  }
  if (Context->LoadedBase == 0) {
    Context->ErrorCode = IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
    return RETURN_INVALID_PARAMETER;
  }
  // Without relocations the image can run only at its preferred base. A runtime driver is refused
  // even there, because it has to be relocated again when the operating system switches to virtual
  // addresses.
  if (Check.NoRelocations) {
    if (Context->LoadedBase != Check.LoadedBase) {
      Context->ErrorCode = IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
      return RETURN_INVALID_PARAMETER;
    }
    if (Check.Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      Context->ErrorCode = IMAGE_ERROR_INVALID_SUBSYSTEM;
      return RETURN_LOAD_ERROR;
    }
  }
  // From here on the context describes the image being loaded; every address check inside the
  // destination is against the size the image needs.
  Context->ErrorCode = IMAGE_ERROR_SUCCESS;
  Context->TotalSize = Check.TotalSize;
  Context->MachineType = Check.MachineType;
  Context->Subsystem = Check.Subsystem;
  Context->IsTe = Check.IsTe;
  Context->NoRelocations = Check.NoRelocations;
  Context->HeaderOffset = Check.HeaderOffset;
  Context->HeadersSize = Check.HeadersSize;
  Context->Alignment = Check.Alignment;
  Context->DebugEntryRva = Check.DebugEntryRva;
  Context->CodeViewData = NULL;
  Context->PdbName = NULL;
  Context->HiiResource = 0;

  // The zero test guards the division. With an alignment of 0x1000, a base of 0x80001800 is
  // refused.
  if (!Info.IsTe && Info.SectionAlignment != 0 && (Context->LoadedBase % Info.SectionAlignment) != 0) {
    Context->ErrorCode = IMAGE_ERROR_INVALID_SECTION_ALIGNMENT;
    return RETURN_INVALID_PARAMETER;
  }
  // The header read below writes straight to LoadedBase without PeCoffImageAddress, so its size is
  // checked here.
  if (Info.HeadersSize > Context->TotalSize) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  Status = InternalPeCoffRead(Context, 0, (UINTN)Info.HeadersSize, (VOID *)(UINTN)Context->LoadedBase);
  if (RETURN_ERROR(Status)) {
    return RETURN_LOAD_ERROR;
  }

  // Starting at the headers' end gives unmapped debug data a place even in an image without
  // sections.
  UINT64 LastSectionEnd = Info.HeadersSize;
  for (UINT32 Index = 0; Index < Info.NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    Status = InternalPeCoffReadSection(Context, &Info, Index, &Section);
    if (RETURN_ERROR(Status)) {
      return RETURN_LOAD_ERROR;
    }
    Status = InternalPeCoffLoadSection(Context, &Info, &Section);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    if (Section.VirtualAddress >= Info.TeOffset) {
      // Each section replaces the value, so the last one in the table decides. The larger size
      // counts: a PE section at 0x5000 with virtual size 0x100 and raw size 0x200 gives 0x5200.
      LastSectionEnd = (UINT64)Section.VirtualAddress + MAX(Section.VirtualSize, Section.SizeOfRawData) - Info.TeOffset;
    }
  }

  if (Info.EntryRva < Info.TeOffset) {
    Context->ErrorCode = IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
    return RETURN_LOAD_ERROR;
  }
  VOID *Entry = PeCoffImageAddress(Context, (UINT64)Info.EntryRva - Info.TeOffset);
  if (Entry == NULL) {
    return RETURN_LOAD_ERROR;
  }
  Context->Entry = (PHYSICAL_ADDRESS)(UINTN)Entry;
  // Sets aside 8 bytes for each 16-bit unit of the relocation directory: 12 bytes give 6 units and
  // 48 bytes. Block headers are counted too, so this is an upper bound on the fixups.
  Context->FixupDataSize = Info.HasRelocationDirectory
                               ? (UINT64)(Info.Relocations.Size / sizeof(UINT16)) * sizeof(UINT64)
                               : 0;

  // Must follow the section loop, since the debug entry is read from the loaded image and
  // LastSectionEnd is final only now.
  Status = InternalPeCoffLoadCodeView(Context, &Info, LastSectionEnd);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // A TE header has just the relocation and debug directories, so there is no resource directory
  // to search.
  if (!Info.IsTe) {
    Status = InternalPeCoffFindHiiResource(Context, &Info);
  }
  return Status;
}
