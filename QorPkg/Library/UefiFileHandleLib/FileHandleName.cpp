// A file's full path, rebuilt from its own name and its parents' names, and the prepending
// string helper it grows the path with.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

// Builds a path from its end to its start. The walk begins at the file itself, opens ".." from
// each level, and stops at the record with an empty name, which marks the root. Each name goes in
// front of the text gathered so far, and the text and its capacity are carried from one step to
// the next. When the helper returns NULL it has not changed the caller's pointer, so the walk
// frees the partial path and hands out NULL with the error.
CHAR16 *EFIAPI StrGrowPrepend(CHAR16 **Destination, UINTN *CurrentSize, CONST CHAR16 *Source, UINTN Count) {
  ASSERT (Destination != NULL);
  ASSERT (Source != NULL);
  if (Count == 0) {
    Count = StrSize(Source);
  }
  ASSERT (Count >= sizeof(CHAR16) && (Count % sizeof(CHAR16)) == 0);
  // The count includes a terminator that is not copied: 6 bytes give 4 bytes of text, so two
  // characters of the source.
  UINTN TextBytes = Count - sizeof(CHAR16);
  UINTN ExistingSize = *Destination != NULL ? StrSize(*Destination) : sizeof(CHAR16);
  UINTN Needed = ExistingSize + TextBytes;
  CHAR16 *String = *Destination;
  if (CurrentSize != NULL) {
    UINTN Capacity = *Destination != NULL ? *CurrentSize : 0;
    UINTN NewCapacity = Capacity;
    // Grows in whole steps of the count: 12 bytes of string in a 14-byte buffer plus 4 bytes of
    // text need 16, so a count of 6 makes it 20.
    while (NewCapacity < Needed) {
      NewCapacity += Count;
    }
    if (String == NULL || NewCapacity != Capacity) {
      String = (CHAR16 *) ReallocatePoolBuffer(Capacity, NewCapacity, *Destination);
      if (String == NULL) {
        return NULL;
      }
      *CurrentSize = NewCapacity;
    }
  } else {
    // Exactly what is needed, keeping the existing string (the old buffer is given back).
    String = (CHAR16 *) AllocateZeroedPool(Needed);
    if (String == NULL) {
      return NULL;
    }
    if (*Destination != NULL) {
      CopyMem(String, *Destination, ExistingSize);
      FreePoolBuffer(*Destination);
    }
  }
  // A first buffer starts as an empty string, so the move below has a terminator to carry.
  if (*Destination == NULL && CurrentSize != NULL) {
    String[0] = 0;
  }
  // The old string moves back with its terminator before the source is written; the other order
  // would overwrite its start. The two ranges may overlap, which CopyMem allows.
  CopyMem((UINT8 *) String + TextBytes, String, ExistingSize);
  CopyMem(String, Source, TextBytes);
  *Destination = String;
  return String;
}

EFI_STATUS EFIAPI FileHandleGetFileName(CONST EFI_FILE_HANDLE Handle, CHAR16 **FullFileName) {
  if (Handle == NULL || FullFileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FullFileName = NULL;
  UINTN Capacity = 0;
  EFI_FILE_HANDLE CurrentHandle = NULL;
  EFI_STATUS Status = Handle->Open(Handle, &CurrentHandle, (CHAR16 *) u".", EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    return StrGrowPrepend(FullFileName, &Capacity, u"\\", 0) != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // From the file up to the root: "\" once, then each name followed by "\" in front.
  for (;;) {
    EFI_FILE_INFO *Info = FileHandleGetInfo(CurrentHandle);
    if (Info == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    if (Info->FileName[0] == 0) {
      if (*FullFileName == NULL && StrGrowPrepend(FullFileName, &Capacity, u"\\", 0) == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
      }
      FreePoolBuffer(Info);
      break;
    }
    if ((*FullFileName == NULL && StrGrowPrepend(FullFileName, &Capacity, u"\\", 0) == NULL) ||
        StrGrowPrepend(FullFileName, &Capacity, Info->FileName, 0) == NULL ||
        StrGrowPrepend(FullFileName, &Capacity, u"\\", 0) == NULL) {
      FreePoolBuffer(Info);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    FreePoolBuffer(Info);
    EFI_FILE_HANDLE Parent = NULL;
    // The child is closed only once its parent is open, so the close after the loop has exactly
    // one handle left on every way out.
    Status = CurrentHandle->Open(CurrentHandle, &Parent, (CHAR16 *) u"..", EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR (Status)) {
      break;
    }
    CurrentHandle->Close(CurrentHandle);
    CurrentHandle = Parent;
  }
  if (!EFI_ERROR (Status) && *FullFileName != NULL) {
    UINTN Length = StrLen(*FullFileName);
    // The walk leaves "\a\b.txt\" for a file, and the last "\" is cut; a directory keeps it, and
    // so does the root's lone "\". The caller's handle is asked, because CurrentHandle has reached
    // the root by now.
    if (Length > 1 && (*FullFileName)[Length - 1] == u'\\' && FileHandleIsDirectory(Handle) != EFI_SUCCESS) {
      (*FullFileName)[Length - 1] = 0;
    }
  }
  CurrentHandle->Close(CurrentHandle);
  if (EFI_ERROR (Status) && *FullFileName != NULL) {
    FreePoolBuffer(*FullFileName);
    *FullFileName = NULL;
  }
  return Status;
}
