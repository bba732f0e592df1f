// Facts read directly from an image already in memory: entry point, machine, debug file name,
// and the start of the image that holds an address.
#include "PeCoffImageData.h"

// The PE or TE header of an image in memory, behind its DOS header when it has one.
static CONST UINT8 *InternalImageHeaders(CONST VOID *Image) {
  CONST EFI_IMAGE_DOS_HEADER *Dos = (CONST EFI_IMAGE_DOS_HEADER *)Image;
  // Without the DOS signature, the image is taken to begin with its PE or TE header. The result is
  // not yet identified; callers test its signature themselves.
  if (Dos->e_magic == EFI_IMAGE_DOS_SIGNATURE) {
    return (CONST UINT8 *)Image + Dos->e_lfanew;
  }
  return (CONST UINT8 *)Image;
}

// The result is an address inside the image where it now lies, so the image must be laid out as
// loaded. EntryPoint is written only on success.
RETURN_STATUS EFIAPI PeCoffGetEntryPoint(VOID *Image, VOID **EntryPoint) {
  ASSERT(Image != NULL);
  ASSERT(EntryPoint != NULL);
  CONST UINT8 *Headers = InternalImageHeaders(Image);
  if (ReadUnaligned16((CONST UINT16 *)Headers) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    // The RVA counts the stripped bytes, but memory begins at the TE header. With StrippedSize
    // 0x228 the gap is 0x228 - 40 = 0x200, so entry RVA 0x1200 lies 0x1000 bytes after the header.
    CONST EFI_TE_IMAGE_HEADER *Te = (CONST EFI_TE_IMAGE_HEADER *)Headers;
    *EntryPoint = (VOID *)(Headers + Te->AddressOfEntryPoint + sizeof(EFI_TE_IMAGE_HEADER) - Te->StrippedSize);
    return RETURN_SUCCESS;
  }
  if (ReadUnaligned32((CONST UINT32 *)Headers) == EFI_IMAGE_NT_SIGNATURE) {
    // AddressOfEntryPoint has the same place in PE32 and PE32+ headers, so the 32-bit structure
    // serves both.
    CONST EFI_IMAGE_NT_HEADERS32 *Pe = (CONST EFI_IMAGE_NT_HEADERS32 *)Headers;
    *EntryPoint = (VOID *)((UINT8 *)Image + Pe->OptionalHeader.AddressOfEntryPoint);
    return RETURN_SUCCESS;
  }
  return RETURN_UNSUPPORTED;
}

// Returns 0 when the headers are neither TE nor PE. The machine field precedes the optional
// header, so PE32 and PE32+ need no distinction here.
UINT16 EFIAPI PeCoffLoaderGetMachineType(VOID *Image) {
  CONST UINT8 *Headers = InternalImageHeaders(Image);
  if (ReadUnaligned16((CONST UINT16 *)Headers) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    return ((CONST EFI_TE_IMAGE_HEADER *)Headers)->Machine;
  }
  if (ReadUnaligned32((CONST UINT32 *)Headers) == EFI_IMAGE_NT_SIGNATURE) {
    return ((CONST EFI_IMAGE_NT_HEADERS32 *)Headers)->FileHeader.Machine;
  }
  return 0;
}

// Returns a pointer into the image, not a copy, so it lasts no longer than the image does. NULL
// stands for no image, unknown headers or no usable record.
VOID *EFIAPI PeCoffGetPdbPath(VOID *Image) {
  if (Image == NULL) {
    return NULL;
  }
  CONST UINT8 *Headers = InternalImageHeaders(Image);
  EFI_IMAGE_DATA_DIRECTORY Directory;
  UINT32 TeOffset = 0;
  UINT64 SizeOfImage = MAX_UINT32;  // TE headers do not say; PE headers bound every record below
  if (ReadUnaligned16((CONST UINT16 *)Headers) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    CONST EFI_TE_IMAGE_HEADER *Te = (CONST EFI_TE_IMAGE_HEADER *)Headers;
    // The unsigned subtraction for TeOffset would wrap if the stripped size were smaller than the
    // TE header.
    if (Te->StrippedSize < sizeof(EFI_TE_IMAGE_HEADER)) {
      return NULL;
    }
    Directory = Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
    TeOffset = Te->StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  } else if (ReadUnaligned32((CONST UINT32 *)Headers) == EFI_IMAGE_NT_SIGNATURE) {
    CONST EFI_IMAGE_NT_HEADERS32 *Pe32 = (CONST EFI_IMAGE_NT_HEADERS32 *)Headers;
    CONST EFI_IMAGE_NT_HEADERS64 *Pe64 = (CONST EFI_IMAGE_NT_HEADERS64 *)Headers;
    UINT16 Machine = Pe32->FileHeader.Machine;
    // The directory table sits at different offsets in PE32 and PE32+, so the layout must be
    // settled before the count or a directory is read. An I386 image is read as PE32 whatever its
    // magic says.
    BOOLEAN Plus = (Machine != IMAGE_FILE_MACHINE_I386) && Pe32->OptionalHeader.Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    UINT32 Count = Plus ? Pe64->OptionalHeader.NumberOfRvaAndSizes : Pe32->OptionalHeader.NumberOfRvaAndSizes;
    // The debug directory is the seventh, so a count of 6 means that its slot does not exist.
    if (Count <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
      return NULL;
    }
    Directory = Plus ? Pe64->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG]
                     : Pe32->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
    SizeOfImage = Plus ? Pe64->OptionalHeader.SizeOfImage : Pe32->OptionalHeader.SizeOfImage;
  } else {
    return NULL;
  }
  // The sum is made in 64 bits so that a large address and size cannot wrap past the limit.
  if (Directory.VirtualAddress < TeOffset || (UINT64)Directory.VirtualAddress + Directory.Size > SizeOfImage) {
    return NULL;
  }
  CONST UINT8 *Entries = (CONST UINT8 *)Image + Directory.VirtualAddress - TeOffset;
  // Offset never passes Size, because a step is taken only after a whole entry fitted. A trailing
  // fragment is ignored: 60 bytes give entries at 0 and 28 and leave 4 unread.
  for (UINT32 Offset = 0; Directory.Size - Offset >= sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
       Offset += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
    CopyMem(&Entry, Entries + Offset, sizeof(Entry));
    if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW || Entry.SizeOfData == 0) {
      continue;
    }
    // The first CodeView entry with data decides the outcome; if its range is bad the search ends
    // with NULL and later entries are not tried.
    if (Entry.RVA < TeOffset || Entry.SizeOfData < sizeof(UINT32) ||
        (UINT64)Entry.RVA + Entry.SizeOfData > SizeOfImage) {
      return NULL;
    }
    CONST UINT8 *Record = (CONST UINT8 *)Image + Entry.RVA - TeOffset;
    UINTN NameOffset = InternalPeCoffCodeViewNameOffset(ReadUnaligned32((CONST UINT32 *)Record));
    if (NameOffset == 0 || Entry.SizeOfData < NameOffset) {
      return NULL;
    }
    return (VOID *)(Record + NameOffset);
  }
  return NULL;
}

// Searches downward in 4-byte steps from the address rounded down, so 0x1007 starts at 0x1004.
// Memory from there down to the header must be readable. The search is debug code: where that is
// disabled, the result is 0, the same as when nothing is found.
UINTN EFIAPI FindImageBaseFromAddress(UINTN Address) {
  UINTN Found = 0;
  DEBUG_CODE_BEGIN();
  for (UINTN Candidate = Address & ~(UINTN)3; Candidate != 0; Candidate -= 4) {
    CONST EFI_IMAGE_DOS_HEADER *Dos = (CONST EFI_IMAGE_DOS_HEADER *)Candidate;
    if (Dos->e_magic == EFI_IMAGE_DOS_SIGNATURE) {
      UINTN Headers = Candidate + Dos->e_lfanew;
      // Two matching bytes may be chance, so the offset must also lead upward to a PE signature
      // that lies below the address searched for.
      if (Headers > Candidate && Headers < Address &&
          ReadUnaligned32((CONST UINT32 *)Headers) == EFI_IMAGE_NT_SIGNATURE) {
        Found = Candidate;
        break;
      }
    }
    if (Dos->e_magic == EFI_TE_IMAGE_HEADER_SIGNATURE) {
      UINT16 Machine = ((CONST EFI_TE_IMAGE_HEADER *)Candidate)->Machine;
      // A TE header has no second signature to confirm it, so a known machine type serves as the
      // confirmation.
      if (Machine == IMAGE_FILE_MACHINE_I386 || Machine == IMAGE_FILE_MACHINE_IA64 || Machine == IMAGE_FILE_MACHINE_EBC ||
          Machine == IMAGE_FILE_MACHINE_X64 || Machine == IMAGE_FILE_MACHINE_ARM64 ||
          Machine == IMAGE_FILE_MACHINE_ARMTHUMB_MIXED) {
        Found = Candidate;
        break;
      }
    }
  }
  DEBUG_CODE_END();
  return Found;
}

// FileHandle is the address of the image itself. No length is known here, so the full request is
// copied, ReadSize stays unchanged and the caller must keep within the image.
RETURN_STATUS EFIAPI PeCoffReadFromMemory(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  ASSERT(ReadSize != NULL);
  CopyMem(Buffer, (UINT8 *)FileHandle + FileOffset, *ReadSize);
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PeCoffReadFromBuffer(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  ASSERT(FileHandle != NULL && ReadSize != NULL);
  CONST PE_COFF_BUFFER *Source = (CONST PE_COFF_BUFFER *)FileHandle;
  // Reading past the end is a short read, not an error, and ReadSize tells the caller. From a
  // 100-byte buffer, 40 bytes at offset 80 yield 20, and at offset 100 yield 0.
  if (FileOffset >= Source->Size) {
    *ReadSize = 0;
    return RETURN_SUCCESS;
  }
  *ReadSize = MIN(*ReadSize, Source->Size - FileOffset);
  CopyMem(Buffer, Source->Data + FileOffset, *ReadSize);
  return RETURN_SUCCESS;
}
