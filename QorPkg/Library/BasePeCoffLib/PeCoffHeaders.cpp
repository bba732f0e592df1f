// Reading and checking an image's headers: the DOS stub, the PE32/PE32+ or TE header and the
// section table, every read through the caller's function.
#include "PeCoffInternal.h"

// Headers are taken from an untrusted-length source through the caller's ReadFile, decoded into
// one common description and checked before any field reaches a caller's use.
// InternalPeCoffReadHeaders leads: it finds the header, has InternalPeCoffDecodeHeaders unify TE,
// PE32 and PE32+, applies the checks of the format, fills the context and finally walks the
// section table. Fixed-size reads and one-byte probes go through InternalPeCoffRead, which treats
// a short read as a failure. Errors are reported twice, as a status and in Context->ErrorCode.
RETURN_STATUS InternalPeCoffRead(PE_COFF_IMAGE_CONTEXT *Context, UINT64 Offset, UINTN Size, VOID *Buffer) {
  // Written as a subtraction so that Offset + Size cannot wrap; it also guarantees that the cast
  // of Offset to UINTN below loses nothing.
  if (Offset > MAX_UINTN - Size) {
    Context->ErrorCode = IMAGE_ERROR_IMAGE_READ;
    return RETURN_UNSUPPORTED;
  }
  UINTN ReadSize = Size;
  RETURN_STATUS Status = Context->ReadFile(Context->ReadHandle, (UINTN)Offset, &ReadSize, Buffer);
  if (RETURN_ERROR(Status)) {
    Context->ErrorCode = IMAGE_ERROR_IMAGE_READ;
    return Status;
  }
  // ReadFile may succeed with fewer bytes than asked, which would leave part of Buffer unset.
  if (ReadSize != Size) {
    Context->ErrorCode = IMAGE_ERROR_IMAGE_READ;
    return RETURN_UNSUPPORTED;
  }
  return RETURN_SUCCESS;
}

// Reads the one byte at Offset: shows that the source reaches that far.
static RETURN_STATUS InternalPeCoffProbe(PE_COFF_IMAGE_CONTEXT *Context, UINT64 Offset) {
  UINT8 Byte;
  return InternalPeCoffRead(Context, Offset, 1, &Byte);
}

// Works only on the bytes already in Raw and does no reading. Info is cleared first, so
// directories the image lacks stay zero; ErrorCode is written only when FALSE is returned. Sizes
// and offsets are stored as found, and the check functions judge them afterwards.
BOOLEAN InternalPeCoffDecodeHeaders(CONST UINT8 *Raw, UINTN Length, UINT32 HeaderOffset, UINT16 MachineForMagic,
                                    PE_COFF_HEADER_INFO *Info, UINT32 *ErrorCode) {
  ZeroMem(Info, sizeof(*Info));
  if (Length >= sizeof(EFI_TE_IMAGE_HEADER) && ReadUnaligned16((CONST UINT16 *)Raw) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    EFI_TE_IMAGE_HEADER Te;
    CopyMem(&Te, Raw, sizeof(Te));
    Info->IsTe = TRUE;
    Info->Machine = Te.Machine;
    Info->Subsystem = Te.Subsystem;
    Info->NumberOfSections = Te.NumberOfSections;
    Info->SectionTableOffset = (UINT64)HeaderOffset + sizeof(EFI_TE_IMAGE_HEADER);
    Info->StrippedSize = Te.StrippedSize;
    // A TE image replaces the first StrippedSize bytes of the PE file with its own 40-byte header,
    // so everything behind moves down by the difference: 0x200 stripped bytes give 0x1D8. The
    // condition keeps a smaller StrippedSize from wrapping.
    Info->TeOffset = (Te.StrippedSize > sizeof(EFI_TE_IMAGE_HEADER)) ? Te.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER) : 0;
    Info->ImageBase = Te.ImageBase;
    Info->EntryRva = Te.AddressOfEntryPoint;
    Info->BaseOfCode = Te.BaseOfCode;
    // With BaseOfCode 0x240 and StrippedSize 0x200 this is 0x68. It wraps if BaseOfCode is the
    // smaller, which InternalPeCoffCheckTe refuses by comparing the two fields themselves.
    Info->HeadersSize = (UINT64)Te.BaseOfCode - Te.StrippedSize + sizeof(EFI_TE_IMAGE_HEADER);
    Info->NumberOfDirectories = 2;
    Info->Relocations = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    Info->Debug = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
    Info->HasRelocationDirectory = TRUE;
    Info->HasDebugDirectory = TRUE;
    return TRUE;
  }
  // The least that must be present is 26 bytes: the signature, the file header and the magic that
  // tells the two layouts apart.
  if (Length < sizeof(UINT32) + sizeof(EFI_IMAGE_FILE_HEADER) + sizeof(UINT16) ||
      ReadUnaligned32((CONST UINT32 *)Raw) != EFI_IMAGE_NT_SIGNATURE) {
    *ErrorCode = IMAGE_ERROR_INVALID_MACHINE_TYPE;
    return FALSE;
  }
  EFI_IMAGE_NT_HEADERS64 Pe;
  ZeroMem(&Pe, sizeof(Pe));
  // A short source leaves the tail of Pe zero; InternalPeCoffReadHeaders later insists that the
  // optional header was read whole.
  CopyMem(&Pe, Raw, MIN(Length, sizeof(Pe)));
  Info->Machine = Pe.FileHeader.Machine;
  Info->NumberOfSections = Pe.FileHeader.NumberOfSections;
  Info->Characteristics = Pe.FileHeader.Characteristics;
  Info->OptionalHeaderSize = Pe.FileHeader.SizeOfOptionalHeader;
  Info->SectionTableOffset = (UINT64)HeaderOffset + sizeof(UINT32) + sizeof(EFI_IMAGE_FILE_HEADER) +
                             Pe.FileHeader.SizeOfOptionalHeader;
  UINT16 Magic = Pe.OptionalHeader.Magic;
  // An IA64 image carrying the PE32 magic is decoded with the 64-bit layout.
  if (MachineForMagic == IMAGE_FILE_MACHINE_IA64 && Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  }
  Info->Magic = Magic;
  CONST EFI_IMAGE_DATA_DIRECTORY *Directory;
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    EFI_IMAGE_NT_HEADERS32 Pe32;
    ZeroMem(&Pe32, sizeof(Pe32));
    CopyMem(&Pe32, Raw, MIN(Length, sizeof(Pe32)));
    Info->Subsystem = Pe32.OptionalHeader.Subsystem;
    Info->SizeOfImage = Pe32.OptionalHeader.SizeOfImage;
    Info->SectionAlignment = Pe32.OptionalHeader.SectionAlignment;
    Info->HeadersSize = Pe32.OptionalHeader.SizeOfHeaders;
    Info->ImageBase = Pe32.OptionalHeader.ImageBase;
    Info->EntryRva = Pe32.OptionalHeader.AddressOfEntryPoint;
    Info->BaseOfCode = Pe32.OptionalHeader.BaseOfCode;
    Info->NumberOfDirectories = Pe32.OptionalHeader.NumberOfRvaAndSizes;
    static_assert(sizeof(Pe32.OptionalHeader.DataDirectory) == sizeof(Pe.OptionalHeader.DataDirectory));
    // The directories sit at different offsets in the two layouts; copying them into Pe lets the
    // code below serve both.
    CopyMem(Pe.OptionalHeader.DataDirectory, Pe32.OptionalHeader.DataDirectory, sizeof(Pe.OptionalHeader.DataDirectory));
  } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Info->Subsystem = Pe.OptionalHeader.Subsystem;
    Info->SizeOfImage = Pe.OptionalHeader.SizeOfImage;
    Info->SectionAlignment = Pe.OptionalHeader.SectionAlignment;
    Info->HeadersSize = Pe.OptionalHeader.SizeOfHeaders;
    Info->ImageBase = Pe.OptionalHeader.ImageBase;
    Info->EntryRva = Pe.OptionalHeader.AddressOfEntryPoint;
    Info->BaseOfCode = Pe.OptionalHeader.BaseOfCode;
    Info->NumberOfDirectories = Pe.OptionalHeader.NumberOfRvaAndSizes;
  } else {
    *ErrorCode = IMAGE_ERROR_INVALID_MACHINE_TYPE;
    return FALSE;
  }
  Directory = Pe.OptionalHeader.DataDirectory;
  // The clamp keeps the indexing inside the array, while Info keeps the original count for
  // InternalPeCoffCheckPe to refuse. A count of 5 covers entries 0-4, so it includes security (4)
  // but not relocations (5).
  UINT32 Count = MIN(Info->NumberOfDirectories, (UINT32)EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES);
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE) {
    Info->Resources = Directory[EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE];
  }
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) {
    Info->Security = Directory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY];
  }
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    Info->Relocations = Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    // Tells a directory that is absent from one that is present but empty.
    Info->HasRelocationDirectory = TRUE;
  }
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
    Info->Debug = Directory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
    Info->HasDebugDirectory = TRUE;
  }
  return TRUE;
}

RETURN_STATUS InternalPeCoffReadSection(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info,
                                        UINT32 Index, EFI_IMAGE_SECTION_HEADER *Section) {
  return InternalPeCoffRead(Context, Info->SectionTableOffset + (UINT64)Index * sizeof(*Section), sizeof(*Section),
                            Section);
}

// The TE header's own checks (step 3 of reading the headers).
static RETURN_STATUS InternalPeCoffCheckTe(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info) {
  // The lower bound makes TeOffset positive, and the upper one makes HeadersSize larger than the
  // TE header, so the subtraction in the probe below cannot wrap.
  if (Info->StrippedSize <= sizeof(EFI_TE_IMAGE_HEADER) || Info->StrippedSize >= Info->BaseOfCode) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  // The section table must lie inside the headers.
  if (Info->SectionTableOffset + (UINT64)Info->NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER) > Info->HeadersSize) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  RETURN_STATUS Status = InternalPeCoffProbe(Context, Info->HeadersSize - 1);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // A directory that claims content must say where it is; an address of zero is accepted only with
  // size zero.
  if ((Info->Relocations.Size != 0 && Info->Relocations.VirtualAddress == 0) ||
      (Info->Debug.Size != 0 && Info->Debug.VirtualAddress == 0)) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  return RETURN_SUCCESS;
}

// The PE32/PE32+ header checks (step 4 of reading the headers).
static RETURN_STATUS InternalPeCoffCheckPe(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info) {
  UINT32 FixedPart = (Info->Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) ? OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory)
                                                                       : OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
  // The optional header must end exactly after its directories, because the section table is
  // located from its size. For PE32+ with 16 entries that is 112 + 16 * 8 = 240 bytes.
  if (Info->NumberOfDirectories > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES ||
      Info->OptionalHeaderSize != FixedPart + Info->NumberOfDirectories * sizeof(EFI_IMAGE_DATA_DIRECTORY)) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  UINT64 OptionalEnd = Info->SectionTableOffset;
  UINT64 SectionTableSize = (UINT64)Info->NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER);
  // The first comparison must come first: it keeps the subtraction in the second from wrapping.
  if (OptionalEnd >= Info->SizeOfImage || Info->SizeOfImage - OptionalEnd < SectionTableSize) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  if (Info->HeadersSize <= OptionalEnd || Info->HeadersSize >= Info->SizeOfImage ||
      Info->HeadersSize - OptionalEnd < SectionTableSize) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  RETURN_STATUS Status = InternalPeCoffProbe(Context, Info->HeadersSize - 1);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  if (Info->Security.Size != 0) {
    // Unlike the other directories, the security entry holds a file offset, so its last byte can
    // be probed directly. The sum is made in 64 bits so that the limit check sees any overflow.
    UINT64 End = (UINT64)Info->Security.VirtualAddress + Info->Security.Size;
    if (End > MAX_UINT32) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    Status = InternalPeCoffProbe(Context, End - 1);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS InternalPeCoffReadHeaders(PE_COFF_IMAGE_CONTEXT *Context, PE_COFF_HEADER_INFO *Info) {
  Context->ErrorCode = IMAGE_ERROR_SUCCESS;
  EFI_IMAGE_DOS_HEADER Dos;
  RETURN_STATUS Status = InternalPeCoffRead(Context, 0, sizeof(Dos), &Dos);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // Without a DOS stub, as in a TE image, the header is expected at offset 0.
  UINT32 HeaderOffset = (Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE) ? Dos.e_lfanew : 0;
  Context->HeaderOffset = HeaderOffset;

  // The header may end close to the end of a small source: read what is there, then insist on
  // the part the header's own fields need.
  UINT8 Raw[PE_COFF_HEADER_READ_SIZE];
  ZeroMem(Raw, sizeof(Raw));
  UINTN Length = sizeof(Raw);
  Status = Context->ReadFile(Context->ReadHandle, HeaderOffset, &Length, Raw);
  if (RETURN_ERROR(Status) || Length < sizeof(EFI_TE_IMAGE_HEADER)) {
    Context->ErrorCode = IMAGE_ERROR_IMAGE_READ;
    return RETURN_ERROR(Status) ? Status : RETURN_UNSUPPORTED;
  }
  // Keeps Length within Raw even if the reader reports more than was asked for.
  Length = MIN(Length, sizeof(Raw));
  UINT32 ErrorCode = IMAGE_ERROR_SUCCESS;
  // These two bytes follow the four-byte PE signature. In a TE image they mean something else, but
  // the TE path does not use the argument.
  UINT16 Machine = (Length >= 6) ? ReadUnaligned16((CONST UINT16 *)(Raw + 4)) : 0;
  if (!InternalPeCoffDecodeHeaders(Raw, Length, HeaderOffset, Machine, Info, &ErrorCode)) {
    Context->ErrorCode = ErrorCode;
    return RETURN_UNSUPPORTED;
  }
  Status = Info->IsTe ? InternalPeCoffCheckTe(Context, Info) : InternalPeCoffCheckPe(Context, Info);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // The checked optional header must have been read whole.
  if (!Info->IsTe && Length < Info->SectionTableOffset - HeaderOffset) {
    Context->ErrorCode = IMAGE_ERROR_IMAGE_READ;
    return RETURN_UNSUPPORTED;
  }
  // The context is filled only after the format's checks pass. A later refusal, for the machine or
  // a section, leaves these fields set, so success must be judged by the status.
  Context->IsTe = Info->IsTe;
  Context->MachineType = Info->Machine;
  Context->Subsystem = Info->Subsystem;
  // A TE header carries neither an image size nor a section alignment, hence the zeros.
  Context->TotalSize = Info->IsTe ? 0 : Info->SizeOfImage;
  Context->Alignment = Info->IsTe ? 0 : Info->SectionAlignment;
  Context->HeadersSize = Info->HeadersSize;

  if (!PeCoffMachineSupported(Info->Machine)) {
    Context->ErrorCode = IMAGE_ERROR_INVALID_MACHINE_TYPE;
    return RETURN_UNSUPPORTED;
  }

  // Placement (PE): headers that pass the bounds checks may still describe an image that cannot
  // be placed as PE/COFF asks. Loaded anyway it would run shifted code, or code outside itself:
  // the section alignment must be a power of two that the image base and every code section
  // keep, the entry point must lie in the image past its headers, and the sections must follow
  // the headers and each other in ascending order without overlapping. (Small data sections
  // placed inside the alignment occur in real OS loaders and load as they are.)
  UINT32 SectionAlignment = Info->SectionAlignment;
  // Zero is tested first because the remainder below would divide by it. A power of two shares no
  // bit with its predecessor: 0x1000 & 0xFFF is 0, but 0x1800 & 0x17FF is 0x1000.
  if (!Info->IsTe && (SectionAlignment == 0 || (SectionAlignment & (SectionAlignment - 1)) != 0 ||
                      Info->ImageBase % SectionAlignment != 0 || Info->EntryRva < Info->HeadersSize ||
                      Info->EntryRva >= Info->SizeOfImage)) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_LOAD_ERROR;
  }
  // The lowest address the next section may use. After one at 0x1000 spanning 0x234 it is 0x1234,
  // so a section at 0x1200 is refused; with alignment 0x1000, one at 0x1240 passes if it is data
  // but not if it is code.
  UINT64 PlacedEnd = Info->HeadersSize;
  for (UINT32 Index = 0; Index < Info->NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    Status = InternalPeCoffReadSection(Context, Info, Index, &Section);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    if (!Info->IsTe) {
      // A section with no virtual size is taken to occupy its raw size.
      UINT64 Span = (Section.VirtualSize != 0) ? Section.VirtualSize : Section.SizeOfRawData;
      BOOLEAN Code = (Section.Characteristics & (EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE)) != 0;
      if ((Code && Section.VirtualAddress % SectionAlignment != 0) || Section.VirtualAddress < PlacedEnd ||
          Section.VirtualAddress + Span > Info->SizeOfImage) {
        Context->ErrorCode = IMAGE_ERROR_SECTION_NOT_LOADED;
        return RETURN_LOAD_ERROR;
      }
      PlacedEnd = Section.VirtualAddress + Span;
    }
    // Without file data there is nothing to probe, but a PE section has already had its placement
    // checked above.
    if (Section.SizeOfRawData == 0) {
      continue;
    }
    // TE sections are addressed as in the original PE file: correct them by the TE offset.
    UINT64 Address = Section.VirtualAddress;
    UINT64 FileOffset = Section.PointerToRawData;
    // Both are compared before the subtraction, which would otherwise wrap to a huge value. With a
    // TeOffset of 0x1D8, address 0x240 becomes 0x68, just past headers of 0x68 bytes.
    if (Address < Info->TeOffset || FileOffset < Info->TeOffset) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    Address -= Info->TeOffset;
    FileOffset -= Info->TeOffset;
    if (Address < Info->HeadersSize || FileOffset < Info->HeadersSize) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    if (FileOffset + Section.SizeOfRawData > MAX_UINT32) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    // Probing the last byte shows that the source holds the section's end without reading the
    // data; the size is nonzero here, so the subtraction stays in range.
    Status = InternalPeCoffProbe(Context, FileOffset + Section.SizeOfRawData - 1);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PeCoffReadHeaders(PE_COFF_IMAGE_CONTEXT *Context) {
  ASSERT(Context != NULL);
  PE_COFF_HEADER_INFO Info;
  // The decoded Info is dropped on return; callers get the result through the status and the
  // context's fields.
  return InternalPeCoffReadHeaders(Context, &Info);
}

// Applies the same IA64 rule as the decoder, so MachineType must already be set in Context.
// Reading through Pe32 works for both layouts because the magic is the optional header's first
// field.
UINT16 EFIAPI PeCoffGetPeMagic(PE_COFF_IMAGE_CONTEXT *Context, EFI_IMAGE_OPTIONAL_HEADER_PTR_UNION Headers) {
  UINT16 Magic = Headers.Pe32->OptionalHeader.Magic;
  if (Context->MachineType == IMAGE_FILE_MACHINE_IA64 && Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  }
  return Magic;
}

// A list of accepted machine types, applied to TE and PE images alike; any other makes
// InternalPeCoffReadHeaders return RETURN_UNSUPPORTED.
BOOLEAN EFIAPI PeCoffMachineSupported(UINT16 Machine) {
  switch (Machine) {
    case IMAGE_FILE_MACHINE_I386:
    case IMAGE_FILE_MACHINE_X64:
    case IMAGE_FILE_MACHINE_EBC:
    case IMAGE_FILE_MACHINE_ARM64:
      return TRUE;
    default:
      return FALSE;
  }
}
