// The CodeView debug record and the HII resource of a loaded image. Every record is checked to
// lie wholly inside the loaded image (or the resource directory) before it is read.
#include "PeCoffImageData.h"

// Fills in the optional results of a load: CodeViewData and PdbName from the debug entry, and
// HiiResource from the resource directory. The debug path needs DebugEntryRva set and the sections
// already copied, because it reads the entry from the loaded image; it may then fetch the record
// itself from the file. Absent data counts as success and leaves the fields as they were, while a
// malformed directory gives RETURN_UNSUPPORTED with ErrorCode set. Both paths work on offsets from
// the loaded base.
UINTN InternalPeCoffCodeViewNameOffset(UINT32 Signature) {
  switch (Signature) {
    case CODEVIEW_SIGNATURE_NB10:
      return sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY);
    case CODEVIEW_SIGNATURE_RSDS:
      return sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY);
    case CODEVIEW_SIGNATURE_MTOC:
      return sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY);
    default:
      return 0;
  }
}

RETURN_STATUS InternalPeCoffLoadCodeView(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info,
                                         UINT64 LastSectionEnd) {
  if (Context->DebugEntryRva == 0) {
    return RETURN_SUCCESS;
  }
  // RVAs of a TE image still count the stripped header bytes, so TeOffset comes off to get an
  // offset from the loaded base: RVA 0x1200 with TeOffset 0x200 lies at 0x1000. The first test
  // keeps that subtraction from going below zero.
  if (Context->DebugEntryRva < Info->TeOffset ||
      !InternalPeCoffRangeInImage(Context, (UINT64)Context->DebugEntryRva - Info->TeOffset,
                                  sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY))) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY *Entry =
      (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY *)PeCoffImageAddress(Context, (UINT64)Context->DebugEntryRva - Info->TeOffset);
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Copy;
  // The fields are judged on a local copy; a change to it reaches the image only when it is copied
  // back below.
  CopyMem(&Copy, Entry, sizeof(Copy));

  UINT64 DataOffset;
  if (Copy.RVA == 0 && Copy.FileOffset != 0) {
    // The data follows the last section: read it from the file there and record where it went.
    DataOffset = LastSectionEnd;
    // The new position is stored in the 32-bit RVA field below, so its sum with TeOffset has to
    // fit there.
    if (!InternalPeCoffRangeInImage(Context, DataOffset, Copy.SizeOfData) || Copy.FileOffset < Info->TeOffset ||
        DataOffset + Info->TeOffset > MAX_UINT32) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    if (Copy.SizeOfData > 0) {
      RETURN_STATUS Status = InternalPeCoffRead(Context, (UINT64)Copy.FileOffset - Info->TeOffset, Copy.SizeOfData,
                                                PeCoffImageAddress(Context, DataOffset));
      if (RETURN_ERROR(Status)) {
        return RETURN_LOAD_ERROR;
      }
    }
    // Adding TeOffset back turns the offset into an RVA again, and the image's own debug entry
    // then points at the data just read.
    Copy.RVA = (UINT32)(DataOffset + Info->TeOffset);
    CopyMem(Entry, &Copy, sizeof(Copy));
  } else {
    if (Copy.RVA < Info->TeOffset) {
      return RETURN_SUCCESS;
    }
    DataOffset = (UINT64)Copy.RVA - Info->TeOffset;
  }
  // An entry with neither an RVA nor a file offset also arrives here, with DataOffset 0 in a PE
  // image; without this return the image headers would be taken for the record.
  if (Copy.SizeOfData == 0 || Copy.RVA == 0) {
    return RETURN_SUCCESS;
  }
  // Four bytes are the least that will do, since the signature is read next.
  if (!InternalPeCoffRangeInImage(Context, DataOffset, Copy.SizeOfData) || Copy.SizeOfData < sizeof(UINT32)) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  CHAR8 *Record = (CHAR8 *)PeCoffImageAddress(Context, DataOffset);
  // Set before the signature is judged, so a record of an unknown kind is still reported, just
  // without a PdbName.
  Context->CodeViewData = Record;
  UINTN NameOffset = InternalPeCoffCodeViewNameOffset(ReadUnaligned32((CONST UINT32 *)Record));
  if (NameOffset == 0) {
    return RETURN_SUCCESS;
  }
  if (Copy.SizeOfData < NameOffset) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  // The name must end inside the record: nobody reads past it later.
  for (UINTN Index = NameOffset; Index < Copy.SizeOfData; Index++) {
    // PdbName points into the image and is not a copy. If no terminator turns up before
    // SizeOfData, it is left unset and the load still succeeds.
    if (Record[Index] == '\0') {
      Context->PdbName = Record + NameOffset;
      break;
    }
  }
  return RETURN_SUCCESS;
}

// A resource directory of Size bytes at Base; every offset read from it is checked against Size.
typedef struct {
  CONST UINT8 *Base;
  UINT32 Size;
} RESOURCE_VIEW;

// Comparing Length with the remainder avoids a sum that could overflow. With Size 100, offset 96
// and length 4 fit, but length 8 exceeds the 4 bytes left.
static BOOLEAN InternalResourceFits(CONST RESOURCE_VIEW *View, UINT64 Offset, UINT64 Length) {
  return Offset <= View->Size && Length <= View->Size - Offset;
}

// A FALSE result has two meanings, so the caller has to look at Inside first: FALSE there means
// the name runs out of the directory, TRUE means it is merely a different name.
static BOOLEAN InternalResourceNameIsHii(CONST RESOURCE_VIEW *View, UINT32 NameOffset, BOOLEAN *Inside) {
  *Inside = InternalResourceFits(View, NameOffset, sizeof(UINT16));
  if (!*Inside) {
    return FALSE;
  }
  // The name is a 16-bit character count followed by that many CHAR16 with no terminator, so "HII"
  // takes 2 + 6 bytes.
  UINT16 Length = ReadUnaligned16((CONST UINT16 *)(View->Base + NameOffset));
  *Inside = InternalResourceFits(View, (UINT64)NameOffset + sizeof(UINT16), (UINT64)Length * sizeof(CHAR16));
  if (!*Inside || Length != 3) {
    return FALSE;
  }
  CONST UINT8 *Text = View->Base + NameOffset + sizeof(UINT16);
  return ReadUnaligned16((CONST UINT16 *)Text) == 'H' && ReadUnaligned16((CONST UINT16 *)(Text + 2)) == 'I' &&
         ReadUnaligned16((CONST UINT16 *)(Text + 4)) == 'I';
}

// Subdirectories deeper than this are not followed: a well-formed directory has three levels,
// and a directory that points back into itself must not loop.
#define RESOURCE_MAXIMUM_DEPTH 8

RETURN_STATUS InternalPeCoffFindHiiResource(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info) {
  if (Info->Resources.Size == 0) {
    return RETURN_SUCCESS;
  }
  // The RVA is used without subtracting TeOffset, because the loader calls this for PE images
  // alone, where TeOffset is 0.
  if (!InternalPeCoffRangeInImage(Context, Info->Resources.VirtualAddress, Info->Resources.Size) ||
      Info->Resources.Size < sizeof(EFI_IMAGE_RESOURCE_DIRECTORY)) {
    Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
    return RETURN_UNSUPPORTED;
  }
  RESOURCE_VIEW View = {(CONST UINT8 *)PeCoffImageAddress(Context, Info->Resources.VirtualAddress),
                        Info->Resources.Size};
  EFI_IMAGE_RESOURCE_DIRECTORY Root;
  CopyMem(&Root, View.Base, sizeof(Root));
  // Named entries stand before the numbered ones in a resource directory, so this bound leaves the
  // numbered ones out.
  for (UINT32 Index = 0; Index < Root.NumberOfNamedEntries; Index++) {
    UINT64 EntryOffset = sizeof(Root) + (UINT64)Index * sizeof(EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY);
    if (!InternalResourceFits(&View, EntryOffset, sizeof(EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY))) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY Entry;
    CopyMem(&Entry, View.Base + EntryOffset, sizeof(Entry));
    if ((Entry.Name & EFI_IMAGE_RESOURCE_NAME_IS_STRING) == 0) {
      continue;
    }
    BOOLEAN Inside;
    BOOLEAN IsHii = InternalResourceNameIsHii(&View, Entry.Name & ~EFI_IMAGE_RESOURCE_NAME_IS_STRING, &Inside);
    if (!Inside) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    if (!IsHii) {
      continue;
    }
    // Follow the first entry of each subdirectory down to the data entry.
    UINT32 Depth = 0;
    // The flag is the top bit, and the other bits are an offset from the start of the resource
    // directory: 0x80000030 leads to the subdirectory at 0x30.
    while ((Entry.OffsetToData & EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0) {
      UINT32 Directory = Entry.OffsetToData & ~EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY;
      EFI_IMAGE_RESOURCE_DIRECTORY Sub;
      // Depth is raised before the comparison, so eight subdirectories are followed and a ninth is
      // refused. The length covers the header and its first entry, as both are copied below.
      if (++Depth > RESOURCE_MAXIMUM_DEPTH ||
          !InternalResourceFits(&View, Directory, sizeof(Sub) + sizeof(EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY))) {
        Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
        return RETURN_UNSUPPORTED;
      }
      CopyMem(&Sub, View.Base + Directory, sizeof(Sub));
      // With no entries, the bytes after the header would belong to something else and must not be
      // taken for an entry.
      if ((UINT32)Sub.NumberOfNamedEntries + Sub.NumberOfIdEntries == 0) {
        Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
        return RETURN_UNSUPPORTED;
      }
      CopyMem(&Entry, View.Base + Directory + sizeof(Sub), sizeof(Entry));
    }
    EFI_IMAGE_RESOURCE_DATA_ENTRY Data;
    if (!InternalResourceFits(&View, Entry.OffsetToData, sizeof(Data))) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    CopyMem(&Data, View.Base + Entry.OffsetToData, sizeof(Data));
    // Unlike the offsets followed so far, this one is an RVA of the image, so it is resolved
    // against the loaded base and not the directory.
    VOID *Resource = PeCoffImageAddress(Context, Data.OffsetToData);
    if (Resource == NULL) {
      Context->ErrorCode = IMAGE_ERROR_UNSUPPORTED;
      return RETURN_UNSUPPORTED;
    }
    Context->HiiResource = (PHYSICAL_ADDRESS)(UINTN)Resource;
    return RETURN_SUCCESS;
  }
  return RETURN_SUCCESS;
}
